// Paths and contents of the update service's test fixtures (tests/fixtures/updater, made by its
// make-fixtures.sh), and Base64 as the update settings and manifests carry it.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lumetra::testsupport {

// Resolves against the folder of this header as recorded in __FILE__ at compile time, so fixtures
// are found from any working directory as long as the source tree stays where the build saw it.
inline std::filesystem::path UpdaterFixture(const std::string& name) {
  return std::filesystem::path(__FILE__).parent_path() / "fixtures" / "updater" / name;
}

// Reads the whole file in binary mode, so line endings and NUL bytes come through unchanged; a
// file that cannot be opened gives an empty string rather than an error.
inline std::string ReadUpdaterFixture(const std::string& name) {
  std::ifstream in(UpdaterFixture(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> UpdaterFixtureBytes(const std::string& name) {
  std::string text = ReadUpdaterFixture(name);
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::string ToBase64(const std::string& bytes) {
  // The encoded length counts the NUL that sodium_bin2base64 writes after the text, so for 3 input
  // bytes the buffer holds 4 characters plus that NUL, which the resize below drops.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string FromBase64(const std::string& text) {
  // Decoded data is never longer than its Base64 text, so text.size() is room enough; the real
  // decoded size arrives in length.
  std::string out(text.size(), '\0');
  size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// The signature file's lines: [0] untrusted comment, [1] signature, [2] trusted comment, [3] its signature.
inline std::vector<std::string> SignatureLines(const std::string& file) {
  // Splits on '\n' only, so a '\r' stays at the end of its line; a final newline adds no empty
  // last line, while an empty line in the middle is kept: "a\n\nb\n" gives {"a", "", "b"}.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < file.size()) {
    size_t nl = file.find('\n', at);
    if (nl == std::string::npos) nl = file.size();
    lines.push_back(file.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

inline std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  // Every line, the last one included, ends in '\n', so JoinLines(SignatureLines(f)) gives back f
  // when f ends in a newline.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace lumetra::testsupport
