// Byte replies handed from the shell to the page's process in a sealed memory file, and read there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumetra::shell {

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

// A memory file holding `size` bytes from `data`, sealed against writing, shrinking, growing and further
// sealing, so that its reader gets exactly the bytes the shell wrote. Invalid (with `*why` set) when the
// file cannot be made.
UniqueFd SealBytes(const uint8_t* data, size_t size, std::string* why);

// Reads all of `fd` into `out` when it is a memory file of exactly `size` bytes carrying every seal that
// SealBytes sets; otherwise false and `*why`. Reads from the start, whatever the descriptor's offset.
bool ReadSealedBytes(int fd, uint8_t* out, size_t size, std::string* why);

}  // namespace lumetra::shell
