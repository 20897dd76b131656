// Content types for served assets: recognised from the leading bytes, else from the file extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumetra::shell {

// The type named by the leading bytes (images, audio, video, archives, documents, fonts, executables,
// HTML, XML, shell scripts), or "" when nothing is recognised. Plain text is never recognised.
std::string_view SniffContentType(const uint8_t* data, size_t size);

// The type for the text after the last "." of `path`, compared as written; "text/html" when there is
// no "." or the extension is unknown.
std::string_view ContentTypeForExtension(std::string_view path);

// The type an asset at `path` (the requested path, not the record found) is served with: sniffed
// unless the path ends in ".svg" (SVG often starts like XML), else by extension.
std::string_view AssetContentType(std::string_view path, const uint8_t* data, size_t size);

}  // namespace lumetra::shell
