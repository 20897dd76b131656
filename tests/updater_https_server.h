// A small HTTPS/1.1 server on 127.0.0.1 for the update service's tests: a test certificate, answers
// by path, one request per connection, and a record of the requests it received.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct _GCancellable GCancellable;
typedef struct _GSocketListener GSocketListener;
typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _GIOStream GIOStream;

namespace lumetra::testsupport {

struct HttpsRequest {
  std::string method;
  std::string target;                         // "/path?query"
  std::string path;                           // without the query
  std::map<std::string, std::string> headers;  // lower-case names

  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
  }
};

struct HttpsReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool announceLength = true;  // false: no Content-Length, the body ends when the connection closes
};

class HttpsTestServer {
 public:
  using Handler = std::function<HttpsReply(const HttpsRequest&)>;

  // Certificate and key files in PEM form.
  HttpsTestServer(std::string certFile, std::string keyFile);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // Listens on a free port of 127.0.0.1; false (with the reason in `error`) when it cannot.
  bool start(std::string* error);
  void stop();

  // Answers requests for `path` (query ignored); other paths get 404.
  void route(const std::string& path, Handler handler);
  void serve(const std::string& path, HttpsReply reply);

  std::string url(const std::string& pathAndQuery) const;
  std::vector<HttpsRequest> requests() const;
  std::vector<HttpsRequest> requestsFor(const std::string& path) const;

 private:
  void loop();
  void exchange(GIOStream* tls);

  std::string certFile_, keyFile_;
  GTlsCertificate* certificate_ = nullptr;
  GSocketListener* listener_ = nullptr;
  GCancellable* cancel_ = nullptr;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<HttpsRequest> requests_;
};

}  // namespace lumetra::testsupport
