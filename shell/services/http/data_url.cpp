/*
 * Parses a data URL into a media type and bytes: the scheme is matched without case, the fragment
 * dropped, the payload percent-decoded and, when the media type ends in ";base64", base64-decoded.
 */
#include "shell/services/http/data_url.h"

#include <cctype>

#include "shell/core/percent_decode.h"

namespace lumetra::shell::http {

namespace {

constexpr char kProcessError[] = "failed to process data url";
constexpr char kDecodeError[] = "failed to decode data url into bytes";

bool IsAsciiSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

int Base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Forgiving base64: white space ignored, padding optional, but a lone trailing symbol or a stray
// character is an error.
bool Base64Decode(std::string_view in, std::vector<uint8_t>* out) {
  std::vector<uint8_t> s;
  s.reserve(in.size());
  for (unsigned char c : in) {
    if (!IsAsciiSpace(c)) s.push_back(c);
  }
  if (s.size() % 4 == 0) {
    // Padding is stripped only from a length that is a multiple of four; "QQ=" keeps its '=',
    // which then fails as a stray character.
    for (int k = 0; k < 2 && !s.empty() && s.back() == '='; ++k) s.pop_back();
  }
  // One leftover symbol carries six bits, too few for a byte; two or three leftovers yield one or
  // two bytes.
  if (s.size() % 4 == 1) return false;
  out->clear();
  out->reserve(s.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t c : s) {
    int v = Base64Value(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Emits a byte once eight bits are held: "QQ" gives 16 then 16, twelve bits, and the top
      // eight, 65, are output; the remaining four bits are dropped.
      out->push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

bool EndsWithBase64(std::string_view mediaType, std::string_view* rest) {
  // ";base64" at the end, any case, white space allowed around the word.
  std::string_view t = Trim(mediaType);
  constexpr std::string_view kWord = "base64";
  if (t.size() < kWord.size()) return false;
  std::string_view tail = t.substr(t.size() - kWord.size());
  for (size_t i = 0; i < kWord.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != kWord[i]) return false;
  }
  std::string_view before = Trim(t.substr(0, t.size() - kWord.size()));
  if (before.empty() || before.back() != ';') return false;
  *rest = before.substr(0, before.size() - 1);
  return true;
}

}  // namespace

Status DecodeDataUrl(std::string_view url, DataUrl* out) {
  std::string_view s = Trim(url);
  // Fewer than five characters cannot hold "data:", and the check keeps the loop below inside the
  // string.
  if (s.size() < 5) return Status::Error(kProcessError);
  for (size_t i = 0; i < 5; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != "data:"[i]) return Status::Error(kProcessError);
  }
  s.remove_prefix(5);
  // The fragment is cut before the comma is sought, so a comma after '#' does not count.
  if (size_t hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  size_t comma = s.find(',');
  if (comma == std::string_view::npos) return Status::Error(kProcessError);
  std::string_view mediaType = Trim(s.substr(0, comma));
  std::string payload = PercentDecode(s.substr(comma + 1));

  std::string_view withoutBase64;
  bool base64 = EndsWithBase64(mediaType, &withoutBase64);
  if (base64) mediaType = Trim(withoutBase64);

  // ";base64" alone leaves an empty type and gets the default; ";charset=utf-8" becomes
  // "text/plain;charset=utf-8".
  if (mediaType.empty()) {
    out->mediaType = "text/plain;charset=US-ASCII";
  } else if (mediaType.front() == ';') {
    out->mediaType = "text/plain" + std::string(mediaType);
  } else {
    out->mediaType = std::string(mediaType);
  }
  if (base64) {
    if (!Base64Decode(payload, &out->bytes)) return Status::Error(kDecodeError);
  } else {
    out->bytes.assign(payload.begin(), payload.end());
  }
  return Status::OK();
}

}  // namespace lumetra::shell::http
