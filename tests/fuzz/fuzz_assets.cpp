// Page request paths and the bytes whose type is sniffed before they are served.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/core/assets.h"
#include "shell/core/content_type.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto normalized = lumetra::shell::NormalizeAssetPath(text);
  (void)lumetra::shell::ContentTypeForExtension(normalized.path);
  (void)lumetra::shell::AssetContentType(text, data, size);
  (void)lumetra::shell::SniffContentType(data, size);
  lumetra::shell::AssetProvider none;
  (void)lumetra::shell::ServeAsset(none, text);
  return 0;
}
