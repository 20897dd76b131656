// Answering a request on one of the shell's custom schemes, and reading its headers.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/bridge_protocol.h"

namespace lumetra::shell {

using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

// Finishes a scheme request with status, headers and body. Main thread only.
void FinishRequest(WebKitURISchemeRequest* request, int status, const std::string& contentType,
                   std::vector<uint8_t> body, const ExtraHeaders& extra);

// The request's headers with lower-case names.
HeaderMap RequestHeaders(WebKitURISchemeRequest* request);

}  // namespace lumetra::shell
