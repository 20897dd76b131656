// A small threaded HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients: routes by path, answers
// written by the test (whole, chunked, slow, stalled), and a record of every request received.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumetra::testsupport {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct TestRequest {
  std::string method;
  std::string target;  // as sent: "/path?query", or "http://host/path" when the client took us for a proxy
  std::string path;    // the target's path, without query
  Headers headers;     // names in lower case
  std::string body;

  bool has(std::string_view lowerName) const;
  // The first value of a header; "" when absent.
  std::string header(std::string_view lowerName) const;
  // How many times the header came.
  size_t count(std::string_view lowerName) const;
};

// A flag set once, waited for by other threads.
class Signal {
 public:
  void set();
  bool isSet() const;
  bool wait(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

// The request on one connection and the means to answer it.
class TestExchange {
 public:
  TestExchange(int fd, TestRequest request, const std::atomic<bool>* stopping)
      : fd_(fd), request_(std::move(request)), stopping_(stopping) {}

  const TestRequest& request() const { return request_; }

  // A whole answer with Content-Length.
  void respond(int status, std::string_view body, const Headers& headers = {});
  // A chunked answer: the head, then chunks, then the last chunk. False once the client has gone.
  bool startChunked(int status, const Headers& headers = {});
  bool chunk(std::string_view data);
  bool endChunked();
  // Raw bytes on the connection.
  bool write(std::string_view raw);
  // Hangs up after this answer instead of keeping the connection.
  void closeAfter() { keepAlive_ = false; }

  // Waits until `signal` is set (true), or the client hangs up, the server stops or `timeout` passes (false).
  bool waitFor(const Signal& signal, std::chrono::milliseconds timeout);
  // Waits until the client hangs up (true), or the server stops or `timeout` passes (false).
  bool waitForClientClose(std::chrono::milliseconds timeout);
  bool clientClosed();

  bool keepAlive() const { return keepAlive_; }

 private:
  int fd_;
  TestRequest request_;
  const std::atomic<bool>* stopping_;
  bool keepAlive_ = true;
};

class TestHttpServer {
 public:
  using Handler = std::function<void(TestExchange&)>;

  // Listens on 127.0.0.1 on a free port. Unknown paths are answered 404.
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Routes an exact path (query ignored). Set routes before requests arrive.
  void route(const std::string& path, Handler handler);

  uint16_t port() const { return port_; }
  std::string url(std::string_view pathAndQuery) const;
  std::vector<TestRequest> requests() const;
  // The requests for one path, in arrival order.
  std::vector<TestRequest> requestsFor(std::string_view path) const;

 private:
  void acceptLoop();
  void serve(int fd);

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;

  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<TestRequest> requests_;
  std::vector<int> openFds_;
  std::vector<std::thread> connections_;
};

// A server that accepts connections and then never answers nor reads: the silent provider.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string url(std::string_view pathAndQuery) const;
  // Waits until a connection has been accepted.
  bool waitForConnection(std::chrono::milliseconds timeout);
  // Waits until the client has given up every accepted connection (at least one).
  bool waitForHangUp(std::chrono::milliseconds timeout);

 private:
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::vector<int> fds_;
};

}  // namespace lumetra::testsupport
