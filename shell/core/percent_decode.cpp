/*
 * Copies the text byte by byte, replacing each valid %XX with the one byte it encodes.
 */
#include "shell/core/percent_decode.h"

namespace lumetra::shell {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2*16+15 = 47, the byte '/'.
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The decoded byte is not scanned again: "%2541" yields "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace lumetra::shell
