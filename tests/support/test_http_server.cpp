#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace lumetra::testsupport {

namespace {

// The step of every poll and sleep; the server's read and accept polls wait five steps (100 ms),
// so a stop is noticed within about that.
constexpr int kPollStepMs = 20;

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower needs a value representable as unsigned char, hence the cast before it, so bytes above
  // 127 are passed correctly.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Any other code still gets a reason phrase, so the status line stays well formed for any
    // status a handler chooses.
    default: return "Status";
  }
}

// Ends each line with CRLF but adds no blank line: callers append their length or encoding header
// and the terminating CRLF themselves.
std::string Head(int status, const Headers& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  return out;
}

// Reads until `buffer` holds `want` bytes; false when the peer closed or the server stops.
bool ReadMore(int fd, std::string* buffer, const std::atomic<bool>& stopping) {
  char chunk[16384];
  // Appends whatever one recv brings and returns true; false on a poll error other than EINTR, on
  // end of stream or a recv error, or once stopping is set. Callers loop until their own condition
  // holds.
  while (!stopping) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kPollStepMs * 5);
    if (r < 0 && errno != EINTR) return false;
    // A timeout or an interrupted poll goes round again, so `stopping` is rechecked at least every
    // 100 ms.
    if (r <= 0) continue;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer->append(chunk, static_cast<size_t>(n));
    return true;
  }
  return false;
}

}  // namespace

// Names are compared exactly; serve stores them lower-cased, so callers must pass lower case.
bool TestRequest::has(std::string_view lowerName) const { return count(lowerName) > 0; }

std::string TestRequest::header(std::string_view lowerName) const {
  for (const auto& [n, v] : headers) {
    // Returns the first match only; count tells how many times the header came.
    if (n == lowerName) return v;
  }
  return "";
}

size_t TestRequest::count(std::string_view lowerName) const {
  return static_cast<size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == lowerName; }));
}

void Signal::set() {
  // Notified under the lock: a waiter that wakes may destroy the signal as soon as it gets the lock.
  std::lock_guard<std::mutex> lock(mu_);
  set_ = true;
  cv_.notify_all();
}

bool Signal::isSet() const {
  std::lock_guard<std::mutex> lock(mu_);
  return set_;
}

bool Signal::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate covers spurious wakeups and returns true at once when the flag was set before
  // the wait began.
  return cv_.wait_for(lock, timeout, [this] { return set_; });
}

bool TestExchange::write(std::string_view raw) {
  while (!raw.empty()) {
    // send may write only part of the data, so the loop advances by what was sent. MSG_NOSIGNAL
    // makes a write to a closed peer fail with an error instead of raising SIGPIPE in the test
    // process.
    ssize_t n = ::send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // EAGAIN is retried until the server stops.
        if (*stopping_) return false;
        continue;
      }
      return false;
    }
    raw.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void TestExchange::respond(int status, std::string_view body, const Headers& headers) {
  std::string out = Head(status, headers);
  // Content-Length always states the body's size, even for HEAD, where the body itself is left out
  // below.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!keepAlive_) out += "Connection: close\r\n";
  out += "\r\n";
  if (request_.method != "HEAD") out += body;
  // A failed write is not reported; a handler that needs to know uses the chunked calls, which
  // return it.
  write(out);
}

bool TestExchange::startChunked(int status, const Headers& headers) {
  std::string out = Head(status, headers);
  out += "Transfer-Encoding: chunked\r\n";
  if (!keepAlive_) out += "Connection: close\r\n";
  out += "\r\n";
  return write(out);
}

bool TestExchange::chunk(std::string_view data) {
  if (data.empty()) return true;  // an empty chunk would end the body
  char size[32];
  // The chunk size goes out in hex, e.g. 300 bytes gives "12c\r\n", then the data and a closing
  // CRLF.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return write(size) && write(data) && write("\r\n");
}

// The zero-size chunk plus an empty trailer section ends the chunked body.
bool TestExchange::endChunked() { return write("0\r\n\r\n"); }

bool TestExchange::clientClosed() {
  // POLLRDHUP is Linux-specific; the zero timeout makes this a check that never blocks.
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) return true;
  char c;
  // Readable without a hang-up flag: a peek returning 0 means an orderly close, while pending data
  // is left for later reads and counts as open.
  return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool TestExchange::waitFor(const Signal& signal, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The signal is checked before the hang-up, so a signal already set wins even if the client
    // has gone.
    if (signal.wait(std::chrono::milliseconds(kPollStepMs))) return true;
    if (*stopping_ || clientClosed()) return false;
  }
  return false;
}

bool TestExchange::waitForClientClose(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline && !*stopping_) {
    if (clientClosed()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
  }
  return false;
}

TestHttpServer::TestHttpServer() {
  // Port 0 lets the kernel pick a free port, which getsockname then reads back. The accept thread
  // starts last, after listenFd_ and port_ are in place.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 128);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  // Order matters. The accept thread is joined first so no connection is added afterwards. Open
  // sockets are shut down under the lock, which wakes their serve threads. The thread list is then
  // swapped out and joined without mu_, because serve takes mu_ at its end to drop its descriptor,
  // and joining while holding it would deadlock.
  stopping_ = true;
  acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  ::close(listenFd_);
}

void TestHttpServer::route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[path] = std::move(handler);
}

std::string TestHttpServer::url(std::string_view pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

std::vector<TestRequest> TestHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A copy taken under the lock, so callers can read it while serve threads keep appending.
  return requests_;
}

std::vector<TestRequest> TestHttpServer::requestsFor(std::string_view path) const {
  std::vector<TestRequest> out;
  for (auto& r : requests()) {
    // Matches the path with the query already stripped, so "/a?x=1" and "/a" both count for "/a".
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void TestHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, kPollStepMs * 5) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The descriptor and its thread are recorded under one lock, so the destructor sees every
    // connection that was started.
    std::lock_guard<std::mutex> lock(mu_);
    openFds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void TestHttpServer::serve(int fd) {
  // The buffer lives across requests on one connection, so bytes read past one request's body are
  // kept for the next.
  std::string buffer;
  bool open = true;
  while (open && !stopping_) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(fd, &buffer, stopping_)) {
        open = false;
        break;
      }
    }
    if (!open) break;
    TestRequest req;
    // The head ends before the "\r\n\r\n", which is erased with it further down.
    std::string_view head(buffer.data(), end);
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    req.method = std::string(requestLine.substr(0, sp1));
    // The target lies between the first and the last space: "GET /a?b HTTP/1.1" gives method "GET"
    // and target "/a?b".
    req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view path = req.target;
    if (size_t scheme = path.find("://"); scheme != std::string_view::npos) {
      size_t slash = path.find('/', scheme + 3);
      path = slash == std::string_view::npos ? "/" : path.substr(slash);
    }
    req.path = std::string(path.substr(0, path.find('?')));
    // Header lines start after the request line; a line without a colon is skipped.
    size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      if (next == std::string_view::npos) next = head.size();
      std::string_view line = head.substr(pos, next - pos);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        req.headers.emplace_back(Lower(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
      }
      pos = next + 2;
    }
    buffer.erase(0, end + 4);
    size_t length = 0;
    for (const auto& [n, v] : req.headers) {
      // With several Content-Length headers the last one wins; without any the body is empty.
      if (n == "content-length") length = std::stoul(v);
    }
    while (buffer.size() < length) {
      if (!ReadMore(fd, &buffer, stopping_)) {
        open = false;
        break;
      }
    }
    if (!open) break;
    req.body = buffer.substr(0, length);
    buffer.erase(0, length);

    Handler handler;
    {
      // The handler is copied under the lock and called after releasing it, so a handler can call
      // requests() without deadlocking.
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
      auto it = routes_.find(req.path);
      if (it != routes_.end()) handler = it->second;
    }
    bool clientCloses = Lower(req.header("connection")) == "close";
    TestExchange exchange(fd, std::move(req), &stopping_);
    // A client's "Connection: close" is applied before the handler runs, so respond and
    // startChunked add the matching header.
    if (clientCloses) exchange.closeAfter();
    if (handler) {
      handler(exchange);
    } else {
      exchange.respond(404, "no route");
    }
    // The handler may also call closeAfter; either way the connection ends after this answer.
    open = exchange.keepAlive();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The descriptor leaves openFds_ before it is closed, so the destructor's shutdown pass never
    // reaches a number that is already closed and possibly reused.
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  }
  ::close(fd);
}

SilentServer::SilentServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, kPollStepMs) <= 0) continue;
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      fds_.push_back(fd);
    }
  });
}

SilentServer::~SilentServer() {
  stopping_ = true;
  acceptThread_.join();
  // The accept thread is already joined here, so fds_ no longer changes and needs no lock.
  for (int fd : fds_) ::close(fd);
  ::close(listenFd_);
}

std::string SilentServer::url(std::string_view pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

bool SilentServer::waitForConnection(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!fds_.empty()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
  }
  return false;
}

bool SilentServer::waitForHangUp(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    bool allClosed = true;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // With nothing accepted yet the answer stays false: a hang-up needs at least one connection.
      if (fds_.empty()) allClosed = false;
      for (int fd : fds_) {
        // Whatever the client sent is read and dropped only now, to see the end behind it.
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        }
        // recv returns 0 only at end of stream; -1 with EAGAIN means the connection is still open.
        // A closed socket keeps returning 0 on later passes, so it stays counted as closed.
        if (n != 0) allClosed = false;
      }
    }
    if (allClosed) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
  }
  return false;
}

}  // namespace lumetra::testsupport
