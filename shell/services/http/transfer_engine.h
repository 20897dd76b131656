// Drives every HTTP transfer of the service on one thread with one curl multi handle, so any number of
// requests can be in flight without holding a worker thread each.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shell/services/http/cookie_jar.h"
#include "shell/services/http/fetch_request.h"
#include "shell/services/http/proxy.h"
#include "shell/services/http/transfer.h"

namespace lumetra::shell::http {

class TransferEngine : public std::enable_shared_from_this<TransferEngine> {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // Picks the proxy for a redirection target; may block, so it runs through `post`.
  using ProxyFor = std::function<ProxyChoice(const HttpRequest&)>;

  // A transfer that receives fewer than `stallBytes` within any `stallSeconds` fails; 0 seconds: never.
  struct Limits {
    uint64_t stallBytes = 1024;
    long stallSeconds = 60;
  };

  static std::shared_ptr<TransferEngine> Start(std::shared_ptr<CookieJar> jar, Post post, ProxyFor proxyFor,
                                               Limits limits);
  ~TransferEngine();

  // Sends `request` for `transfer` through `proxy`. After stop() the transfer fails at once.
  void run(std::shared_ptr<Transfer> transfer, HttpRequest request, ProxyChoice proxy);
  // Ends the thread; transfers still running fail with "Request canceled".
  void stop();

 private:
  struct Hop;

  TransferEngine(std::shared_ptr<CookieJar> jar, Post post, ProxyFor proxyFor, Limits limits);
  void loop();
  bool queue(std::function<void()> task);  // false after stop()
  // On the engine thread:
  void begin(std::shared_ptr<Hop> hop);
  void done(CURL* easy, CURLcode result);
  void drop(uint64_t id);
  void resume(uint64_t id);
  void follow(std::shared_ptr<Hop> hop);
  void release(Hop& hop);
  // Fails the transfers that moved too little for too long.
  void endStalled();

  static size_t OnHeader(char* data, size_t size, size_t count, void* hop);
  static size_t OnBody(char* data, size_t size, size_t count, void* hop);

  const std::shared_ptr<CookieJar> jar_;
  const Post post_;
  const ProxyFor proxyFor_;
  const Limits limits_;
  CURLM* multi_ = nullptr;

  std::mutex mu_;
  std::vector<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;

  uint64_t nextId_ = 1;  // under mu_
  // Engine thread only:
  std::unordered_map<uint64_t, std::shared_ptr<Hop>> active_;
  std::vector<uint64_t> toFlush_;  // transfers that took bytes in this round
  bool shuttingDown_ = false;
};

}  // namespace lumetra::shell::http
