/*
 * Keeps HTTP cookies, DNS entries and TLS sessions in one curl share, with a mutex per kind of
 * shared data, and mirrors the cookies to a Netscape-format file. A private easy handle on that
 * share feeds file lines in at load and lists the cookies back out at save, under saveMu_ at both.
 * changed marks the jar dirty and posts at most one pending flush, which writes only if the jar is
 * still dirty when it runs.
 */
#include "shell/services/http/cookie_jar.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace lumetra::shell::http {

namespace {

// A Netscape line: domain, subdomains, path, secure, expiry (0: session), name, value, tab separated.
bool Expired(const std::string& line, time_t now) {
  // Skips the four tab-separated fields before the expiry; a line with fewer tabs counts as
  // unexpired and is kept.
  size_t pos = 0;
  for (int field = 0; field < 4; ++field) {
    pos = line.find('\t', pos);
    if (pos == std::string::npos) return false;
    ++pos;
  }
  long long expiry = std::atoll(line.c_str() + pos);
  // Zero marks a session cookie, which is never dropped here; an expiry of 100 with the clock past
  // 100 is dropped.
  return expiry != 0 && expiry < static_cast<long long>(now);
}

Status WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error(std::string("cannot write the cookie file: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return Status::OK();
}

}  // namespace

CookieJar::CookieJar(std::filesystem::path file) : file_(std::move(file)) {
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieJar::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieJar::Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  handle_ = curl_easy_init();
  curl_easy_setopt(handle_, CURLOPT_SHARE, share_);
}

CookieJar::~CookieJar() {
  curl_easy_cleanup(handle_);
  curl_share_cleanup(share_);
}

void CookieJar::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // locks_ holds CURL_LOCK_DATA_LAST mutexes, so the modulo keeps the index in range and each kind
  // of shared data gets its own mutex.
  static_cast<CookieJar*>(self)->locks_[static_cast<size_t>(data) % CURL_LOCK_DATA_LAST].lock();
}

void CookieJar::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CookieJar*>(self)->locks_[static_cast<size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
}

Status CookieJar::load() {
  if (file_.empty()) return Status::OK();
  std::ifstream in(file_);
  if (!in) return Status::OK();
  // handle_ is touched only under saveMu_, so loading cannot overlap a save.
  std::lock_guard<std::mutex> lock(saveMu_);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Comments and blank lines are skipped by curl itself, "#HttpOnly_" lines are cookies.
    if (line.empty() || line.rfind("Set-Cookie:", 0) == 0) continue;
    curl_easy_setopt(handle_, CURLOPT_COOKIELIST, line.c_str());
  }
  return Status::OK();
}

Status CookieJar::save() {
  std::lock_guard<std::mutex> lock(saveMu_);
  // Cleared even when the write fails; only a later change marks the jar dirty again.
  dirty_ = false;
  return saveLocked();
}

Status CookieJar::saveLocked() {
  if (file_.empty()) return Status::OK();
  curl_slist* cookies = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_COOKIELIST, &cookies) != CURLE_OK) {
    return Status::Error("cannot read the cookie store");
  }
  std::string text = "# Netscape HTTP Cookie File\n";
  time_t now = std::time(nullptr);
  for (curl_slist* c = cookies; c; c = c->next) {
    std::string line = c->data;
    if (!Expired(line, now)) text += line + "\n";
  }
  curl_slist_free_all(cookies);

  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  std::filesystem::path temp = file_;
  temp += ".tmp";
  // Mode 0600 limits the file to its owner; O_TRUNC discards a temporary left by an earlier failed
  // save.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Status::Error(std::string("cannot write the cookie file: ") + std::strerror(errno));
  Status s = WriteAll(fd, text);
  if (s.ok() && ::fsync(fd) != 0) s = Status::Error(std::string("cannot write the cookie file: ") + std::strerror(errno));
  ::close(fd);
  // The fsync puts the data on disk first, and the rename swaps the new file in whole, so a reader
  // finds either the old cookies or the new ones.
  if (s.ok() && ::rename(temp.c_str(), file_.c_str()) != 0) {
    s = Status::Error(std::string("cannot replace the cookie file: ") + std::strerror(errno));
  }
  // On any failure the temporary is removed and the old file stays as it was.
  if (!s.ok()) ::unlink(temp.c_str());
  return s;
}

void CookieJar::changed(const std::function<void(std::function<void()>)>& post) {
  dirty_ = true;
  // Only the first change of a burst posts a task; later ones just set dirty_.
  if (scheduled_.exchange(true)) return;
  // A weak pointer lets a jar destroyed before the task runs go untouched; a jar not owned by a
  // shared_ptr gets an empty one, and its task does nothing.
  std::weak_ptr<CookieJar> weak = weak_from_this();
  post([weak] {
    if (auto self = weak.lock()) {
      // Cleared before the flush, so a change during the write posts another task.
      self->scheduled_ = false;
      self->flush();
    }
  });
}

void CookieJar::flush() {
  // Under the lock, so that a flush returns only once any save begun elsewhere is on disk.
  std::lock_guard<std::mutex> lock(saveMu_);
  if (!dirty_.exchange(false)) return;
  if (Status s = saveLocked(); !s.ok()) std::fprintf(stderr, "lumetra: http: %s\n", s.message().c_str());
}

}  // namespace lumetra::shell::http
