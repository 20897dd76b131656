// Byte replies handed from the shell to the page's process in a sealed memory file, and read there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumetra::shell {

// Byte replies this large or larger go to the page as sealed memory files. The bridge scheme hands a body
// to the page 8 KiB per engine message (about 35 ms a MiB); a file costs about 3 ms a reply and little per
// byte, so it pays from a few dozen KiB on.
inline constexpr size_t kSealedReplyMinBytes = 64 * 1024;

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// A memory file filled by appending and then sealed as SealBytes seals, so that bytes that arrive bit by
// bit are written once, straight into the memory that is handed over.
class SealableFile {
 public:
  SealableFile() = default;
  // Invalid (with `*why` set) when no memory file can be made.
  static SealableFile Create(std::string* why);

  bool valid() const { return fd_.valid(); }
  size_t size() const { return size_; }
  // Allocates the pages for `capacity` bytes now, so that appending them later only copies; false (with
  // `*why`) when the memory cannot be had. What is left unwritten is given back when the file is sealed.
  bool reserve(size_t capacity, std::string* why);
  // Appends `size` bytes; the count written, which falls short only when the file takes no more.
  size_t append(const uint8_t* data, size_t size, std::string* why);
  // The bytes written so far, read back; false (with `*why`) when they cannot be.
  bool readBack(std::vector<uint8_t>* out, std::string* why) const;
  // Seals the file against any change and hands it over; invalid (the file left as it was) on failure.
  UniqueFd seal(std::string* why);

 private:
  UniqueFd fd_;
  size_t size_ = 0;
  size_t reserved_ = 0;
};

// A memory file holding `size` bytes from `data`, sealed against writing, shrinking, growing and further
// sealing, so that its reader gets exactly the bytes the shell wrote. Invalid (with `*why` set) when the
// file cannot be made.
UniqueFd SealBytes(const uint8_t* data, size_t size, std::string* why);

// Reads all of `fd` into `out` when it is a memory file of exactly `size` bytes carrying every seal that
// SealBytes sets; otherwise false and `*why`. Reads from the start, whatever the descriptor's offset.
bool ReadSealedBytes(int fd, uint8_t* out, size_t size, std::string* why);

}  // namespace lumetra::shell
