// Bridge calls as the transport reads them: a path, a few headers and a body, all chosen by the page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/core/bridge_protocol.h"
#include "shell/core/percent_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layout: path \n content-type \n callback \n error \n body...
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string fields[4];
  size_t at = 0;
  for (auto& field : fields) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    field = text.substr(at, end - at);
    at = end < text.size() ? end + 1 : end;
  }
  lumetra::shell::RawCall raw;
  raw.path = fields[0];
  raw.headers["content-type"] = fields[1];
  raw.headers["lumetra-callback"] = fields[2];
  raw.headers["lumetra-error"] = fields[3];
  raw.headers["lumetra-invoke-key"] = "k";
  raw.body.assign(text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
  std::string why;
  (void)lumetra::shell::ParseCall(raw, "k", &why);
  (void)lumetra::shell::PercentDecode(fields[0]);
  return 0;
}
