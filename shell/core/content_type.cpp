/*
 * Recognises an asset's type from its leading bytes and falls back to its file extension.
 * SniffContentType tries the fixed prefix table in order, then the RIFF and ftyp container forms,
 * then short magics that need a second field to be believed, then tar and bzip2, and last the HTML
 * and XML starts. The first hit wins, and when nothing is recognised the result is an empty view.
 * AssetContentType chooses between sniffing and the extension table.
 */
#include "shell/core/content_type.h"

#include <array>

namespace lumetra::shell {

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;

  bool at(size_t offset, std::string_view pattern) const {
    // Testing offset > size first keeps size - offset from wrapping. A pattern reaching past the
    // end simply fails, so callers may probe any offset.
    if (offset > size || size - offset < pattern.size()) return false;
    return std::string_view(reinterpret_cast<const char*>(data) + offset, pattern.size()) == pattern;
  }
  bool starts(std::string_view pattern) const { return at(0, pattern); }
  // Unlike at(), this reads four bytes without a check, so callers first make sure offset + 4 fits
  // within size.
  uint32_t le32(size_t offset) const {
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
           uint32_t(data[offset + 3]) << 24;
  }
};

using namespace std::string_view_literals;

struct Signature {
  std::string_view magic;
  std::string_view type;
};

// Fixed prefixes. Order matters only where one prefix extends another.
constexpr std::array kPrefixes = {
    Signature{"\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{"\xff\xd8\xff"sv, "image/jpeg"},
    Signature{"GIF87a"sv, "image/gif"},
    Signature{"GIF89a"sv, "image/gif"},
    Signature{"II*\0"sv, "image/tiff"},
    Signature{"MM\0*"sv, "image/tiff"},
    Signature{"\0\0\1\0"sv, "image/vnd.microsoft.icon"},
    Signature{"\x1a\x45\xdf\xa3"sv, "video/webm"},
    Signature{"ID3"sv, "audio/mpeg"},
    Signature{"\xff\xfb"sv, "audio/mpeg"},
    Signature{"\xff\xf3"sv, "audio/mpeg"},
    Signature{"\xff\xf2"sv, "audio/mpeg"},
    Signature{"OggS"sv, "audio/ogg"},
    Signature{"fLaC"sv, "audio/flac"},
    Signature{"MThd"sv, "audio/midi"},
    Signature{"PK\3\4"sv, "application/zip"},
    Signature{"PK\5\6"sv, "application/zip"},
    Signature{"PK\7\x08"sv, "application/zip"},
    Signature{"\x1f\x8b"sv, "application/gzip"},
    Signature{"\xfd\x37\x7a\x58\x5a\0"sv, "application/x-xz"},
    Signature{"7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
    Signature{"Rar!\x1a\x07"sv, "application/vnd.rar"},
    Signature{"%PDF-"sv, "application/pdf"},
    Signature{"{\\rtf"sv, "application/rtf"},
    Signature{"SQLite format 3\0"sv, "application/vnd.sqlite3"},
    Signature{"wOFF"sv, "font/woff"},
    Signature{"wOF2"sv, "font/woff2"},
    Signature{"\0\1\0\0\0"sv, "font/ttf"},
    Signature{"OTTO"sv, "font/otf"},
    Signature{"\x7f" "ELF"sv, "application/x-executable"},
    Signature{"\0asm"sv, "application/wasm"},
    Signature{"#!"sv, "text/x-shellscript"},
};

// Patterns a browser takes as the start of an HTML document, matched case-insensitively after
// leading whitespace and followed by a space or ">".
constexpr std::array kHtmlStarts = {
    "<!doctype html"sv, "<html"sv, "<head"sv, "<script"sv, "<iframe"sv, "<h1"sv, "<div"sv, "<font"sv,
    "<table"sv,         "<a"sv,    "<style"sv, "<title"sv, "<b"sv,      "<body"sv, "<br"sv, "<p"sv,
    "<!--"sv,
};

uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c - 'A' + 'a') : c; }

bool IsWhitespace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view SniffText(Bytes b) {
  size_t i = 0;
  if (b.starts("\xef\xbb\xbf")) i = 3;  // UTF-8 byte order mark
  while (i < b.size && IsWhitespace(b.data[i])) ++i;
  for (std::string_view start : kHtmlStarts) {
    size_t end = i + start.size();
    // A buffer holding just "<html" with nothing after it is not taken as HTML, because the byte
    // after the pattern must be a space or ">". Likewise "<pre>" does not match "<p".
    if (end >= b.size) continue;  // needs the terminating byte too
    bool match = true;
    for (size_t k = 0; k < start.size() && match; ++k) match = Lower(b.data[i + k]) == uint8_t(start[k]);
    if (match && (b.data[end] == ' ' || b.data[end] == '>')) return "text/html";
  }
  // The XML check needs no terminator and also runs after the skipped byte order mark and
  // whitespace.
  if (b.at(i, "<?xml")) return "application/xml";
  return {};
}

// RIFF containers: the form type follows the chunk size.
std::string_view SniffRiff(Bytes b) {
  if (!b.starts("RIFF")) return {};
  if (b.at(8, "WEBP")) return "image/webp";
  if (b.at(8, "WAVE")) return "audio/wav";
  if (b.at(8, "AVI ")) return "video/x-msvideo";
  return {};
}

// The ISO base media file ("ftyp" box): the major brand tells stills and audio from video.
std::string_view SniffFtyp(Bytes b) {
  if (!b.at(4, "ftyp")) return {};
  if (b.at(8, "avif") || b.at(8, "avis")) return "image/avif";
  if (b.at(8, "heic") || b.at(8, "heix") || b.at(8, "mif1")) return "image/heic";
  if (b.at(8, "M4A ")) return "audio/mp4";
  // Any other brand, known or not, is reported as video.
  return "video/mp4";
}

}  // namespace

std::string_view SniffContentType(const uint8_t* data, size_t size) {
  Bytes b{data, size};
  for (const Signature& s : kPrefixes) {
    // The first match in table order wins.
    if (b.starts(s.magic)) return s.type;
  }
  if (std::string_view t = SniffRiff(b); !t.empty()) return t;
  if (std::string_view t = SniffFtyp(b); !t.empty()) return t;
  // Two-byte magics that text can start with: also check fields a real file has.
  if (b.starts("BM") && size >= 26 && b.le32(6) == 0) return "image/bmp";  // reserved words are zero
  // With size >= 64 the offset field at 0x3c..0x3f is in bounds. A PE offset pointing past the end
  // just fails the at() check.
  if (b.starts("MZ") && size >= 64) {
    uint32_t pe = b.le32(0x3c);
    if (b.at(pe, std::string_view("PE\0\0", 4))) return "application/vnd.microsoft.portable-executable";
  }
  // Shorter buffers fail the bounded check, so a tiny input never reads past its end.
  if (b.at(257, std::string_view("ustar", 5))) return "application/x-tar";
  // The digit after the prefix is checked too, so text that merely starts with those letters stays
  // unrecognised.
  if (b.starts("BZh") && size > 3 && data[3] >= '1' && data[3] <= '9') return "application/x-bzip2";
  return SniffText(b);
}

std::string_view ContentTypeForExtension(std::string_view path) {
  // The last dot anywhere in the path counts, so "dir.v1/page" yields the extension "v1/page" and
  // falls to the default.
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string_view ext = path.substr(dot + 1);
  static constexpr std::array<Signature, 16> kExtensions = {{
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  // Comparison is exact and case-sensitive: "style.CSS" finds no entry and is served as
  // "text/html".
  for (const Signature& e : kExtensions) {
    if (e.magic == ext) return e.type;
  }
  return "text/html";
}

std::string_view AssetContentType(std::string_view path, const uint8_t* data, size_t size) {
  // SVG skips sniffing because its first bytes could be recognised as XML or HTML. Every other
  // path is sniffed first, so a PNG saved as "x.txt" is still served as image/png.
  if (!path.ends_with(".svg")) {
    if (std::string_view sniffed = SniffContentType(data, size); !sniffed.empty()) return sniffed;
  }
  return ContentTypeForExtension(path);
}

}  // namespace lumetra::shell
