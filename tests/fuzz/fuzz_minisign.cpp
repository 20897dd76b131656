// Signatures arrive in the unsigned manifest; the key is ours, but both decoders take any text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/services/updater/minisign.h"

namespace updater = lumetra::shell::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t cut = text.find('\n');
  std::string_view first = text.substr(0, cut);
  std::string_view second = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  updater::MinisignPublicKey key;
  (void)updater::DecodePublicKey(first, &key);
  updater::MinisignSignature signature;
  (void)updater::DecodeSignature(second, &signature);
  (void)updater::VerifyMinisign(first, second, std::vector<uint8_t>(data, data + size));
  return 0;
}
