/*
 * Decodes one whole Brotli stream held in memory into a growing output vector, using the streaming
 * decoder so the output size need not be known ahead. All input is handed over at once, so a
 * decoder that still asks for more input means the stream was cut short.
 */
#include "shell/core/brotli.h"

#include <brotli/decode.h>

#include <memory>
#include <string>

namespace lumetra::shell {

Status BrotliDecompress(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  // The deleter frees the decoder on every return path, the error ones included.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return Status::Error("brotli: out of memory");

  out->clear();
  // Text assets compress about 4:1; start near that and grow geometrically.
  out->resize(size * 4 + 1024);
  const uint8_t* next_in = data;
  size_t available_in = size;
  size_t produced = 0;
  for (;;) {
    uint8_t* next_out = out->data() + produced;
    size_t available_out = out->size() - produced;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    produced = out->size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        out->resize(produced);
        if (available_in != 0) return Status::Error("brotli: trailing bytes after the stream");
        return Status::OK();
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Doubling keeps the number of decode passes logarithmic. The output pointer is rebuilt
        // from `produced` on the next pass because resizing may move the buffer.
        out->resize(out->size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        out->clear();
        return Status::Error("brotli: truncated stream");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        out->clear();
        return Status::Error(std::string("brotli: ") +
                             BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

}  // namespace lumetra::shell
