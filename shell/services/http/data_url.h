// "data:" URLs (RFC 2397), which the HTTP service answers itself without a network request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/status.h"

namespace lumetra::shell::http {

struct DataUrl {
  std::string mediaType;  // as written, "text/plain;charset=US-ASCII" when the URL names none
  std::vector<uint8_t> bytes;
};

// Fails with "failed to process data url" when the text is no data URL (no "data:" or no ","), and with
// "failed to decode data url into bytes" when a base64 payload does not decode.
Status DecodeDataUrl(std::string_view url, DataUrl* out);

}  // namespace lumetra::shell::http
