// Minisign public keys and signatures, and the check of a signature over downloaded bytes.
#pragma once

#include <array>
#include <filesystem>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/status.h"

namespace lumetra::shell::updater {

using KeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
  KeyId keyId{};
  std::array<uint8_t, 32> key{};  // Ed25519
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the bytes; "Ed": the bytes
  KeyId keyId{};
  std::array<uint8_t, 64> signature{};
  std::string trustedComment;
  std::array<uint8_t, 64> globalSignature{};  // over `signature` followed by the trusted comment
};

// `base64` is the Base64 text of a whole minisign public-key file (comment line and key line).
Status DecodePublicKey(std::string_view base64, MinisignPublicKey* out);
// `base64` is the Base64 text of a whole minisign signature file (four lines).
Status DecodeSignature(std::string_view base64, MinisignSignature* out);

// Checks that `signature` was made by `key` over `data`, trusted comment included.
Status VerifySignature(const MinisignPublicKey& key, const MinisignSignature& signature, const uint8_t* data,
                       size_t size);

// Decodes both texts and verifies: the one call the update service makes.
Status VerifyMinisign(std::string_view pubkeyBase64, std::string_view signatureBase64,
                      const std::vector<uint8_t>& data);

// The same over a file's content, read through a read-only mapping rather than a copy.
Status VerifyMinisignFile(std::string_view pubkeyBase64, std::string_view signatureBase64,
                          const std::filesystem::path& file);

// A key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string KeyIdText(const KeyId& id);

}  // namespace lumetra::shell::updater
