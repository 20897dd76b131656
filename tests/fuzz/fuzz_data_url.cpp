// data: URLs are answered by the shell itself, from whatever text the page asks for.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/services/http/data_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lumetra::shell::http::DataUrl out;
  (void)lumetra::shell::http::DecodeDataUrl(std::string_view(reinterpret_cast<const char*>(data), size), &out);
  return 0;
}
