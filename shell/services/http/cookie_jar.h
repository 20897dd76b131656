// The cookie store that every request of the HTTP service shares, kept in a file across restarts.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/core/status.h"

namespace lumetra::shell::http {

class CookieJar : public std::enable_shared_from_this<CookieJar> {
 public:
  // `file` empty: cookies live in memory only.
  explicit CookieJar(std::filesystem::path file);
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // The curl share that holds the cookies (with DNS and TLS sessions); set on every easy handle.
  CURLSH* share() const { return share_; }

  // Reads the file (Netscape cookie-file lines). A missing file is an empty jar.
  Status load();
  // Writes every unexpired cookie to the file through a temporary file and a rename, readable by the
  // user only.
  Status save();
  // A response set cookies: save soon on `post`, bursts of changes folded into one write.
  void changed(const std::function<void(std::function<void()>)>& post);
  // Writes now when a change has not been saved yet.
  void flush();

 private:
  Status saveLocked();  // saveMu_ held
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  const std::filesystem::path file_;
  CURLSH* share_ = nullptr;
  CURL* handle_ = nullptr;  // reads and writes the shared cookies; used under saveMu_
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex saveMu_;
  std::atomic<bool> dirty_{false};
  std::atomic<bool> scheduled_{false};
};

}  // namespace lumetra::shell::http
