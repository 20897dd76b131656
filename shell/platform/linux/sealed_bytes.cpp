#include "shell/platform/linux/sealed_bytes.h"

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

SealableFile SealableFile::Create(std::string* why) {
  SealableFile file;
  file.fd_ = UniqueFd(memfd_create("lumetra-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file.fd_.valid()) *why = Failure("memfd_create");
  return file;
}

size_t SealableFile::append(const uint8_t* data, size_t size, std::string* why) {
  // write() rather than a mapping: the kernel fills the file without mapping its pages into this process,
  // which costs more here than the copy.
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd_.get(), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = n < 0 ? Failure("write") : "the memory file takes no more";
      break;
    }
    done += static_cast<size_t>(n);
  }
  size_ += done;
  return done;
}

bool SealableFile::reserve(size_t capacity, std::string* why) {
  if (capacity <= reserved_) return true;
  // Allocated beyond the end: the file's size stays what has been written.
  if (fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(capacity)) != 0) {
    *why = Failure("fallocate");
    return false;
  }
  reserved_ = capacity;
  return true;
}

bool SealableFile::readBack(std::vector<uint8_t>* out, std::string* why) const {
  out->resize(size_);
  size_t done = 0;
  while (done < size_) {
    ssize_t n = pread(fd_.get(), out->data() + done, size_ - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = n < 0 ? Failure("read") : "the memory file ended early";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

UniqueFd SealableFile::seal(std::string* why) {
  if (reserved_ > size_) {
    // Best effort: pages reserved and never written go back before they travel with the file.
    fallocate(fd_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size_),
              static_cast<off_t>(reserved_ - size_));
    reserved_ = 0;
  }
  if (fcntl(fd_.get(), F_ADD_SEALS, kSeals) != 0) {
    *why = Failure("seal");
    return {};
  }
  size_ = 0;
  return std::move(fd_);
}

UniqueFd SealBytes(const uint8_t* data, size_t size, std::string* why) {
  SealableFile file = SealableFile::Create(why);
  if (!file.valid() || file.append(data, size, why) != size) return {};
  return file.seal(why);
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
  // Fault the destination in with one call rather than a trap per page as the copy first touches it, in
  // huge pages where the kernel offers them (a trap per 4 KiB page costs more than the copy here); a kernel
  // without either leaves it to the copy.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(out);
  const uintptr_t hugeFirst = (start + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t hugeLast = (start + size) & ~(kHuge - 1);
  if (hugeLast > hugeFirst) madvise(reinterpret_cast<void*>(hugeFirst), hugeLast - hugeFirst, MADV_HUGEPAGE);
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t last = (start + size) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
  // pread, not a mapping: mapping the file's pages into this process costs more than the kernel's copy.
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = n < 0 ? Failure("read") : "the file ended early";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace lumetra::shell
