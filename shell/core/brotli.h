// Brotli compression for the embedded assets: the build-time embedder compresses, the shell decompresses.
#pragma once

#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shell/core/status.h"

namespace lumetra::shell {

// Compresses `size` bytes at `data` into one complete Brotli stream. Defined here, not in the .cpp,
// so that the embedder (a standalone build tool) can use it without linking the shell core.
inline std::vector<uint8_t> BrotliCompress(const uint8_t* data, size_t size, int quality = BROTLI_MAX_QUALITY) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(size));
  size_t written = out.size();
  if (out.empty() ||
      !BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, size, data, &written, out.data())) {
    // MaxCompressedSize only fails for absurd sizes; the stored form of an empty input is one byte.
    out.clear();
    return out;
  }
  out.resize(written);
  return out;
}

// Decompresses one complete Brotli stream into `*out` (replacing its content). Truncated input,
// corrupt input and bytes after the end of the stream are errors.
Status BrotliDecompress(const uint8_t* data, size_t size, std::vector<uint8_t>* out);

}  // namespace lumetra::shell
