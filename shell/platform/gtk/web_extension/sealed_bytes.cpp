#include "shell/platform/gtk/web_extension/sealed_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace lumetra::shell {

namespace {

constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

std::string Failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

UniqueFd SealBytes(const uint8_t* data, size_t size, std::string* why) {
  UniqueFd fd(memfd_create("lumetra-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) {
    *why = Failure("memfd_create");
    return {};
  }
  // write() rather than a mapping: the kernel fills the file without faulting pages into this process.
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd.get(), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = Failure("write");
      return {};
    }
    done += static_cast<size_t>(n);
  }
  if (fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) {
    *why = Failure("seal");
    return {};
  }
  return fd;
}

bool ReadSealedBytes(int fd, uint8_t* out, size_t size, std::string* why) {
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0) {
    *why = Failure("not a memory file");
    return false;
  }
  if ((seals & kSeals) != kSeals) {
    *why = "not sealed";
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<size_t>(st.st_size) != size) {
    *why = "size differs";
    return false;
  }
  if (size == 0) return true;
  // A mapping populated in one call and one copy measure faster than read(). Sealed against shrinking,
  // the file cannot vanish under the mapping.
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) {
    *why = Failure("mmap");
    return false;
  }
  // Fault the destination in with one call rather than a trap per page as the copy first touches it, in
  // huge pages where the kernel offers them (under half the time for an 8 MiB chunk); a kernel without
  // either leaves it to the copy.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(out);
  const uintptr_t hugeFirst = (start + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t hugeLast = (start + size) & ~(kHuge - 1);
  if (hugeLast > hugeFirst) madvise(reinterpret_cast<void*>(hugeFirst), hugeLast - hugeFirst, MADV_HUGEPAGE);
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t last = (start + size) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  std::memcpy(out, mapped, size);
  munmap(mapped, size);
  return true;
}

}  // namespace lumetra::shell
