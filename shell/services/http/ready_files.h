// Memory files for response bodies with their pages allocated ahead, on a thread of their own: here
// fresh pages cost far more than copying bytes into them, and the transfer thread only copies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "shell/platform/linux/sealed_bytes.h"

namespace lumetra::shell::http {

class ReadyFiles {
 public:
  // Files with room for `capacity` bytes; up to `keep` of them are held ready while bodies arrive, and
  // given back once none has been taken for `idle`.
  ReadyFiles(size_t capacity, size_t keep, std::chrono::milliseconds idle = std::chrono::seconds(5));
  ~ReadyFiles();
  ReadyFiles(const ReadyFiles&) = delete;
  ReadyFiles& operator=(const ReadyFiles&) = delete;

  // A ready file, or a fresh one when none is (invalid, with `*why`, when no file can be made); another
  // is made ready in its place.
  SealableFile take(std::string* why);
  // A file that is ready already, or an invalid one; it asks for none in its place.
  SealableFile takeIfReady();
  // How many are ready now.
  size_t ready() const;

 private:
  void loop();

  const size_t capacity_;
  const size_t keep_;
  const std::chrono::milliseconds idle_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<SealableFile> ready_;
  bool wanted_ = false;  // bodies are arriving: keep files ready
  bool stopping_ = false;
  std::chrono::steady_clock::time_point lastTake_;
  std::thread thread_;
};

}  // namespace lumetra::shell::http
