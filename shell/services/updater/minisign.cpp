/*
 * Checks minisign signatures of update downloads with libsodium. The public key and signature
 * arrive as Base64 of whole minisign files, which are decoded into lines and fixed-size fields;
 * the key is decoded before the signature. VerifySignature requires matching key ids, checks the
 * Ed25519 signature over the data (or over its BLAKE2b hash for prehashed signatures), then checks
 * the global signature over the signature bytes and the trusted comment. VerifyMinisign works on
 * bytes in memory, VerifyMinisignFile on a file, mapped into memory outside Windows.
 */
#include "shell/services/updater/minisign.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fstream>
#include <iterator>
#endif

namespace lumetra::shell::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool FromBase64(std::string_view text, std::vector<uint8_t>* out, const char* ignore = nullptr) {
  // Every four Base64 characters decode to at most three bytes, plus a margin; the buffer is
  // trimmed to the decoded length afterwards.
  out->assign(text.size() / 4 * 3 + 3, 0);
  size_t length = 0;
  const char* end = nullptr;
  // Decoding fails unless the whole text is consumed; characters in `ignore` are skipped, and the
  // inner lines are decoded with none.
  if (sodium_base642bin(out->data(), out->size(), text.data(), text.size(), ignore, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return false;
  out->resize(length);
  return true;
}

// A trailing '\r' is dropped from each line, and a final newline adds no empty line.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The view borrows `bytes`, which must outlive it; the decoded lines point into it.
std::string_view AsText(const std::vector<uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string KeyIdText(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Bytes are written from last to first, two upper-case hex digits each: ids 01 02 ... 08 read
  // "0807060504030201".
  for (size_t i = id.size(); i-- > 0;) {
    text += kHex[id[i] >> 4];
    text += kHex[id[i] & 15];
  }
  return text;
}

Status DecodePublicKey(std::string_view base64, MinisignPublicKey* out) {
  std::vector<uint8_t> file, line;
  if (!FromBase64(base64, &file, " \t\r\n")) return Status::Error("Invalid public key: not Base64 text");
  auto lines = Lines(AsText(file));
  if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
    return Status::Error("Invalid public key: not a minisign public key file");
  // 42 bytes are a two-byte algorithm tag, an eight-byte key id and a 32-byte Ed25519 key.
  if (!FromBase64(lines[1], &line) || line.size() != 42)
    return Status::Error("Invalid public key: the key line is not a minisign key");
  if (line[0] != 'E' || line[1] != 'd') return Status::Error("Invalid public key: unsupported key algorithm");
  std::memcpy(out->keyId.data(), line.data() + 2, 8);
  std::memcpy(out->key.data(), line.data() + 10, 32);
  return Status::OK();
}

Status DecodeSignature(std::string_view base64, MinisignSignature* out) {
  std::vector<uint8_t> file, line, global;
  if (!FromBase64(base64, &file, " \t\r\n")) return Status::Error("Invalid signature: not Base64 text");
  auto lines = Lines(AsText(file));
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    return Status::Error("Invalid signature: not a minisign signature file");
  // 74 bytes are the two-byte algorithm tag, the eight-byte key id and a 64-byte signature.
  if (!FromBase64(lines[1], &line) || line.size() != 74)
    return Status::Error("Invalid signature: the signature line is not a minisign signature");
  // "Ed" signs the data itself; "ED" signs its hash.
  if (line[0] != 'E' || (line[1] != 'd' && line[1] != 'D'))
    return Status::Error("Invalid signature: unsupported signature algorithm");
  if (!FromBase64(lines[3], &global) || global.size() != 64)
    return Status::Error("Invalid signature: the trusted comment's signature is malformed");
  out->prehashed = line[1] == 'D';
  std::memcpy(out->keyId.data(), line.data() + 2, 8);
  std::memcpy(out->signature.data(), line.data() + 10, 64);
  // The trusted comment is kept exactly as written after its prefix, since the global signature
  // covers those bytes.
  out->trustedComment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out->globalSignature.data(), global.data(), 64);
  return Status::OK();
}

Status VerifySignature(const MinisignPublicKey& key, const MinisignSignature& sig, const uint8_t* data, size_t size) {
  // Repeated calls are allowed; only a negative result means the library could not start.
  if (sodium_init() < 0) return Status::Error("Signature verification failed: the crypto library did not start");
  // Key ids are compared before any signature check so a wrong key is reported with both ids.
  if (key.keyId != sig.keyId)
    return Status::Error("Signature verification failed: the signature was made with key " + KeyIdText(sig.keyId) +
                         ", not with the update key " + KeyIdText(key.keyId));
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const uint8_t* message = data;
  size_t messageSize = size;
  if (sig.prehashed) {
    // For prehashed signatures the 64-byte BLAKE2b digest of the data is what was signed.
    crypto_generichash(digest.data(), digest.size(), data, size, nullptr, 0);
    message = digest.data();
    messageSize = digest.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message, messageSize, key.key.data()) != 0)
    return Status::Error("Signature verification failed: the download does not match its signature");
  // The global signature covers the 64 signature bytes followed by the trusted comment text.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trustedComment.begin(), sig.trustedComment.end());
  if (crypto_sign_verify_detached(sig.globalSignature.data(), global.data(), global.size(), key.key.data()) != 0)
    return Status::Error("Signature verification failed: the trusted comment does not match its signature");
  return Status::OK();
}

namespace {

// The key first, then the signature: a bad key is named before a bad signature.
Status DecodeKeyAndSignature(std::string_view pubkeyBase64, std::string_view signatureBase64,
                             MinisignPublicKey* key, MinisignSignature* sig) {
  Status s = DecodePublicKey(pubkeyBase64, key);
  if (!s.ok()) return s;
  return DecodeSignature(signatureBase64, sig);
}

}  // namespace

Status VerifyMinisign(std::string_view pubkeyBase64, std::string_view signatureBase64,
                      const std::vector<uint8_t>& data) {
  MinisignPublicKey key;
  MinisignSignature sig;
  Status s = DecodeKeyAndSignature(pubkeyBase64, signatureBase64, &key, &sig);
  if (!s.ok()) return s;
  return VerifySignature(key, sig, data.data(), data.size());
}

Status VerifyMinisignFile(std::string_view pubkeyBase64, std::string_view signatureBase64,
                          const std::filesystem::path& file) {
  MinisignPublicKey key;
  MinisignSignature sig;
  Status s = DecodeKeyAndSignature(pubkeyBase64, signatureBase64, &key, &sig);
  if (!s.ok()) return s;
#ifndef _WIN32
  // O_NOFOLLOW refuses a symbolic link as the file itself.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Status::Error(std::string("could not read the update download: ") + std::strerror(errno));
  struct stat info;
  if (fstat(fd, &info) != 0) {
    std::string reason = std::strerror(errno);
    ::close(fd);
    return Status::Error("could not read the update download: " + reason);
  }
  const size_t size = static_cast<size_t>(info.st_size);
  // An empty file is verified without mapping, since a zero-length mapping fails.
  if (size == 0) {
    ::close(fd);
    return VerifySignature(key, sig, nullptr, 0);
  }
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return Status::Error(std::string("could not read the update download: ") + std::strerror(errno));
  s = VerifySignature(key, sig, static_cast<const uint8_t*>(mapped), size);
  munmap(mapped, size);
  return s;
#else
  // On Windows the whole download is read into memory before verification.
  std::ifstream in(file, std::ios::binary);
  if (!in) return Status::Error("could not read the update download");
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return VerifySignature(key, sig, data.data(), data.size());
#endif
}

}  // namespace lumetra::shell::updater
