// Large byte replies handed to the page's process: the sealed memory file that carries them, what its
// reader accepts, and which pages and tickets the extension takes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "shell/core/bridge_protocol.h"
#include "shell/platform/gtk/web_extension/page_delivery.h"
#include "shell/platform/linux/sealed_bytes.h"

namespace lumetra::shell {
namespace {

// Byte i holds i % 251, so each byte's value follows from its offset. A slice cut from offset n of
// a longer pattern carries on the same sequence.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  return bytes;
}

TEST(SealedBytes, CarriesTheBytesUnchanged) {
  // The sizes are one byte, a page plus 3 and 1 MiB plus 1, each just past a boundary.
  for (size_t size : {size_t{1}, size_t{4096 + 3}, size_t{(1u << 20) + 1}}) {
    std::vector<uint8_t> bytes = Pattern(size);
    std::string why;
    UniqueFd file = SealBytes(bytes.data(), bytes.size(), &why);
    ASSERT_TRUE(file.valid()) << why;
    // The writer leaves the offset at the end; the reader must not depend on it.
    std::vector<uint8_t> read(size);
    // The reader is told the size to expect, and it must match the file exactly.
    ASSERT_TRUE(ReadSealedBytes(file.get(), read.data(), size, &why)) << why;
    EXPECT_EQ(read, bytes) << "size " << size;
  }
}

// Written bit by bit, into pages allocated ahead or not: the reader gets exactly what was appended, and
// pages reserved but never written do not travel with the file.
TEST(SealedBytes, AppendedFileCarriesWhatWasWritten) {
  // reserve is how much to allocate ahead of writing, and pieces are the sizes appended in turn.
  struct Case {
    const char* name;
    size_t reserve;
    std::vector<size_t> pieces;
  } cases[] = {
      {"nothing reserved", 0, {1, 4095, 70000}},
      {"reserved and filled", 3u << 20, {1u << 20, 1u << 20, 1u << 20}},
      {"reserved, a little written", 8u << 20, {100, 5000}},
      {"reserved, nothing written", 1u << 20, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    SealableFile file = SealableFile::Create(&why);
    ASSERT_TRUE(file.valid()) << why;
    if (c.reserve) {
      ASSERT_TRUE(file.reserve(c.reserve, &why)) << why;
    }
    std::vector<uint8_t> all;
    for (size_t piece : c.pieces) {
      // For pieces {1, 4095}, the second step builds Pattern(4096) and drops its first byte. The
      // pieces joined therefore equal Pattern of the total.
      std::vector<uint8_t> bytes = Pattern(all.size() + piece);
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(all.size()));
      ASSERT_EQ(file.append(bytes.data(), bytes.size(), &why), bytes.size()) << why;
      all.insert(all.end(), bytes.begin(), bytes.end());
    }
    // The size counts what was appended, not what was reserved.
    EXPECT_EQ(file.size(), all.size());
    std::vector<uint8_t> back;
    ASSERT_TRUE(file.readBack(&back, &why)) << why;
    EXPECT_EQ(back, all) << "read back before sealing";

    UniqueFd sealed = file.seal(&why);
    ASSERT_TRUE(sealed.valid()) << why;
    // Sealing moves the descriptor out, so the SealableFile is no longer valid afterwards.
    EXPECT_FALSE(file.valid()) << "the file is handed over";
    std::vector<uint8_t> read(all.size());
    ASSERT_TRUE(ReadSealedBytes(sealed.get(), read.data(), all.size(), &why)) << why;
    EXPECT_EQ(read, all);
    struct stat st;
    ASSERT_EQ(fstat(sealed.get(), &st), 0);
    // st_blocks counts 512-byte units. With 8 MiB reserved and 5100 bytes written, at most 5100 +
    // 8192 bytes may stay allocated.
    EXPECT_LE(static_cast<size_t>(st.st_blocks) * 512, all.size() + 2 * 4096) << "reserved pages kept";
  }
}

TEST(SealedBytes, CannotBeChangedOnceSealed) {
  std::vector<uint8_t> bytes = Pattern(8192);
  std::string why;
  UniqueFd file = SealBytes(bytes.data(), bytes.size(), &why);
  ASSERT_TRUE(file.valid()) << why;
  const uint8_t one = 1;
  // Each attempt to change the file has to fail: a write, a shrink, a growth, a writable shared
  // mapping and even one more seal.
  EXPECT_LT(pwrite(file.get(), &one, 1, 0), 0) << "written";
  EXPECT_NE(ftruncate(file.get(), 10), 0) << "shrunk";
  EXPECT_NE(ftruncate(file.get(), 1 << 20), 0) << "grown";
  EXPECT_EQ(mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0), MAP_FAILED)
      << "mapped for writing";
  EXPECT_NE(fcntl(file.get(), F_ADD_SEALS, F_SEAL_FUTURE_WRITE), 0) << "sealed again";
}

TEST(SealedBytes, ReaderRefusesWhatIsNotSuchAFile) {
  std::vector<uint8_t> bytes = Pattern(4096);
  std::vector<uint8_t> read(bytes.size() + 1);
  std::string why;

  UniqueFd sealed = SealBytes(bytes.data(), bytes.size(), &why);
  ASSERT_TRUE(sealed.valid()) << why;
  // A size one byte off in either direction is refused.
  EXPECT_FALSE(ReadSealedBytes(sealed.get(), read.data(), bytes.size() + 1, &why)) << "announced larger";
  EXPECT_FALSE(ReadSealedBytes(sealed.get(), read.data(), bytes.size() - 1, &why)) << "announced smaller";

  // A memory file that its writer could still change under the reader.
  UniqueFd open(memfd_create("open", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  ASSERT_TRUE(open.valid());
  ASSERT_EQ(write(open.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_FALSE(ReadSealedBytes(open.get(), read.data(), bytes.size(), &why)) << "unsealed";
  // Once shrinking and growing are sealed, the file can still be written, so the reader still
  // refuses it and gives the reason "not sealed".
  ASSERT_EQ(fcntl(open.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
  EXPECT_FALSE(ReadSealedBytes(open.get(), read.data(), bytes.size(), &why)) << "still writable";
  EXPECT_EQ(why, "not sealed");

  // Not a memory file at all.
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  UniqueFd readEnd(pipes[0]), writeEnd(pipes[1]);
  // A pipe is refused even for a single byte.
  EXPECT_FALSE(ReadSealedBytes(readEnd.get(), read.data(), 1, &why)) << "a pipe";
}

TEST(PageDelivery, TakesOnlyTheLocalPage) {
  struct Case {
    const char* uri;
    bool local;
  } cases[] = {
      {"lumetra://localhost/", true},
      {"lumetra://localhost/index.html", true},
      {"lumetra://localhost", true},
      {"lumetra://localhost.example/", false},
      {"lumetra://localhost:8080/", false},
      {"lumetra://user@localhost/", false},
      {"lumetra://localhostx/", false},
      {"lumetra-ipc://localhost/", false},
      {"https://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  // Only the lumetra scheme with the host exactly localhost is accepted, with or without a path. A
  // port, user info, a longer host name or another scheme are refused.
  for (const auto& c : cases) EXPECT_EQ(IsLocalPageUri(c.uri), c.local) << c.uri;
}

TEST(PageDelivery, TakesOnlyWellFormedTickets) {
  struct Case {
    const char* ticket;
    bool ok;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", true},
      {"0123456789ABCDEF0123456789abcdef", false},
      {"0123456789abcdef0123456789abcde", false},
      {"0123456789abcdef0123456789abcdef0", false},
      {"0123456789abcdef0123456789abcdeg", false},
      {"", false},
  };
  // A ticket must be exactly 32 lowercase hex digits, the length ReplyTickets hands out.
  // Uppercase, 31 or 33 characters, a non-hex letter and an empty string are refused.
  for (const auto& c : cases) EXPECT_EQ(IsReplyTicket(c.ticket), c.ok) << c.ticket;
}

// Which replies count as bytes and may go through the extension.
TEST(PageDelivery, RawBytesReplies) {
  // These are the same types checked against the loopback endpoint, so the extension and the
  // endpoint must classify replies alike.
  for (const char* type : {"application/octet-stream", "video/mp2t", ""}) EXPECT_TRUE(IsRawBytesReply(type)) << type;
  for (const char* type : {"application/json", "Application/JSON; charset=utf-8", "text/plain", " text/plain;x"})
    EXPECT_FALSE(IsRawBytesReply(type)) << type;
}

}  // namespace
}  // namespace lumetra::shell
