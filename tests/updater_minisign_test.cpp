// Minisign signatures made by the minisign tool, checked against the update key, and the ways a
// download or its signature can be altered.
#include <gtest/gtest.h>

#include "shell/services/updater/minisign.h"
#include "tests/updater_fixtures.h"

namespace lumetra::shell::updater {
namespace {

using testsupport::FromBase64;
using testsupport::JoinLines;
using testsupport::ReadUpdaterFixture;
using testsupport::SignatureLines;
using testsupport::ToBase64;
using testsupport::UpdaterFixtureBytes;

// The public key as the service receives it: the whole text of the key file, comment line
// included, in Base64.
std::string TestKey() { return ToBase64(ReadUpdaterFixture("test.pub")); }

// Replaces the key id inside a signature line with another one.
std::string WithKeyId(const std::string& signatureFile, const std::string& keyIdFrom) {
  // The decoded signature line holds two bytes of algorithm, then the eight-byte key id, then the
  // signature; only the id bytes are swapped, so the signature itself still belongs to the key
  // that made signatureFile.
  auto lines = SignatureLines(signatureFile);
  std::string line = FromBase64(lines[1]);
  std::string id = FromBase64(SignatureLines(keyIdFrom)[1]).substr(2, 8);
  line.replace(2, 8, id);
  // Re-encoded in place, so the untrusted comment, trusted comment and global signature lines stay
  // as they were.
  lines[1] = ToBase64(line);
  return JoinLines(lines);
}

TEST(UpdaterMinisign, VerifiesAndRejects) {
  const std::string good = ReadUpdaterFixture("sample.deb.minisig");
  const std::vector<uint8_t> deb = UpdaterFixtureBytes("sample.deb");
  // Byte 20 must exist for the flip below.
  ASSERT_GT(deb.size(), 20u);
  std::vector<uint8_t> tampered = deb;
  tampered[20] ^= 1;
  std::vector<uint8_t> longer = deb;
  longer.push_back('x');
  auto comment = SignatureLines(good);
  // Only the trusted comment text changes; the global signature over it is kept, so verification
  // has to notice the mismatch.
  comment[2] = "trusted comment: lumetra update test fixture, altered";

  struct Case {
    const char* name;
    std::string signatureFile;
    std::vector<uint8_t> data;
    const char* error;  // "" when the signature must hold
  } cases[] = {
      {"prehashed", good, deb, ""},
      {"plain Ed25519", ReadUpdaterFixture("sample.deb.legacy.minisig"), deb, ""},
      {"zip", ReadUpdaterFixture("sample-exe.zip.minisig"), UpdaterFixtureBytes("sample-exe.zip"), ""},
      {"another key", ReadUpdaterFixture("sample.deb.other.minisig"), deb, "signature was made with key"},
      {"another key posing as ours",
       WithKeyId(ReadUpdaterFixture("sample.deb.other.minisig"), good), deb, "download does not match"},
      {"tampered byte", good, tampered, "download does not match"},
      {"tampered byte, plain form", ReadUpdaterFixture("sample.deb.legacy.minisig"), tampered,
       "download does not match"},
      {"appended byte", good, longer, "download does not match"},
      {"another file's signature", ReadUpdaterFixture("sample.exe.minisig"), deb, "download does not match"},
      {"tampered trusted comment", JoinLines(comment), deb, "trusted comment does not match"},
      {"missing lines", JoinLines({SignatureLines(good)[0], SignatureLines(good)[1]}), deb, "Invalid signature"},
      {"not a minisign file", "hello\nworld\nagain\nand again\n", deb, "Invalid signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Key and signature file both go in as Base64 of their whole text, as a manifest carries them;
    // the key is read again for every case.
    Status s = VerifyMinisign(TestKey(), ToBase64(c.signatureFile), c.data);
    if (*c.error == '\0') {
      EXPECT_TRUE(s.ok()) << s.message();
    } else {
      ASSERT_FALSE(s.ok());
      // Only a fragment of the message is required, so the wording around it may change.
      EXPECT_NE(s.message().find(c.error), std::string::npos) << s.message();
    }
  }
}

TEST(UpdaterMinisign, RejectsUndecodableTexts) {
  const std::vector<uint8_t> deb = UpdaterFixtureBytes("sample.deb");
  const std::string sig = ToBase64(ReadUpdaterFixture("sample.deb.minisig"));
  auto pubLines = SignatureLines(ReadUpdaterFixture("test.pub"));
  // The decoded key record cut to its first 40 bytes, which drops the tail of the Ed25519 key
  // after the algorithm and id.
  std::string shortKey = FromBase64(pubLines[1]).substr(0, 40);

  struct Case {
    const char* name;
    std::string pubkey, signature;
    const char* error;
  } cases[] = {
      {"signature not Base64", TestKey(), "%%%", "Invalid signature"},
      {"signature empty", TestKey(), "", "Invalid signature"},
      {"key not Base64", "%%%", sig, "Invalid public key"},
      {"key line only, no comment", ToBase64(pubLines[1]), sig, "Invalid public key"},
      {"short key line", ToBase64(pubLines[0] + "\n" + ToBase64(shortKey) + "\n"), sig, "Invalid public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case must fail, and the message must name which of the two texts could not be decoded.
    Status s = VerifyMinisign(c.pubkey, c.signature, deb);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.error), std::string::npos) << s.message();
  }
}

TEST(UpdaterMinisign, KeyIdReadsAsTheToolPrintsIt) {
  MinisignPublicKey key;
  ASSERT_TRUE(DecodePublicKey(TestKey(), &key).ok());
  const std::string comment = SignatureLines(ReadUpdaterFixture("test.pub"))[0];
  // The tool prints the key id as the last 16 characters of the key file's comment line; KeyIdText
  // must render the decoded id the same way.
  EXPECT_EQ(comment.substr(comment.size() - 16), KeyIdText(key.keyId));

  MinisignSignature sig;
  ASSERT_TRUE(DecodeSignature(ToBase64(ReadUpdaterFixture("sample.deb.minisig")), &sig).ok());
  // The main fixture uses the prehashed form, where a hash of the file is signed rather than its
  // bytes; the legacy fixture signs the bytes directly.
  EXPECT_TRUE(sig.prehashed);
  // The signature's id must equal the key's, which is what lets VerifyMinisign report a signature
  // from another key.
  EXPECT_EQ(sig.keyId, key.keyId);
  // Only the text after the "trusted comment: " prefix is kept.
  EXPECT_EQ(sig.trustedComment, "lumetra update test fixture");
  // The same struct is decoded into again, so prehashed must be overwritten rather than left true
  // from the first decode.
  ASSERT_TRUE(DecodeSignature(ToBase64(ReadUpdaterFixture("sample.deb.legacy.minisig")), &sig).ok());
  EXPECT_FALSE(sig.prehashed);
}

}  // namespace
}  // namespace lumetra::shell::updater
