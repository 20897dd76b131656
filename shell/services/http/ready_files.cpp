/*
 * Keeps a stock of memory files with `capacity` bytes reserved, filled by a thread running loop().
 * take() marks files wanted, stamps the time and wakes that thread, which refills up to `keep`,
 * and drops the whole stock once no take has come for `idle`. Making, reserving and freeing files
 * all happen with the mutex released.
 */
#include "shell/services/http/ready_files.h"

#include <utility>

namespace lumetra::shell::http {

ReadyFiles::ReadyFiles(size_t capacity, size_t keep, std::chrono::milliseconds idle)
    : capacity_(capacity), keep_(keep), idle_(idle), thread_([this] { loop(); }) {}

ReadyFiles::~ReadyFiles() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

SealableFile ReadyFiles::take(std::string* why) {
  SealableFile file;
  {
    std::lock_guard<std::mutex> lock(mu_);
    wanted_ = true;
    lastTake_ = std::chrono::steady_clock::now();
    if (!ready_.empty()) {
      file = std::move(ready_.front());
      ready_.pop_front();
    }
  }
  wake_.notify_all();
  if (file.valid()) return file;
  return SealableFile::Create(why);
}

SealableFile ReadyFiles::takeIfReady() {
  std::lock_guard<std::mutex> lock(mu_);
  if (ready_.empty()) return {};
  SealableFile file = std::move(ready_.front());
  ready_.pop_front();
  return file;
}

size_t ReadyFiles::ready() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ready_.size();
}

void ReadyFiles::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (stopping_) return;
    if (wanted_ && std::chrono::steady_clock::now() - lastTake_ >= idle_) {
      // No body has needed one for a while: the memory goes back.
      wanted_ = false;
      // The files are freed after unlocking, so take() is not blocked while their pages go back.
      std::deque<SealableFile> idle = std::move(ready_);
      ready_.clear();
      lock.unlock();
      idle.clear();
      lock.lock();
      continue;
    }
    if (wanted_ && ready_.size() < keep_) {
      lock.unlock();
      std::string why;
      SealableFile file = SealableFile::Create(&why);
      bool made = file.valid() && file.reserve(capacity_, &why);
      lock.lock();
      if (made) {
        ready_.push_back(std::move(file));
        continue;
      }
      // No memory to be had now: bodies make their files as they go, and this tries again later.
      wake_.wait_for(lock, idle_);
      continue;
    }
    if (wanted_) {
      // Sleeps until the idle deadline, when the drop above fires, unless a take wakes it sooner.
      wake_.wait_until(lock, lastTake_ + idle_);
    } else {
      wake_.wait(lock);
    }
  }
}

}  // namespace lumetra::shell::http
