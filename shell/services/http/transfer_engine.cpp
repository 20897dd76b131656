#include "shell/services/http/transfer_engine.h"

#include "shell/core/stall_watch.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

namespace lumetra::shell::http {

namespace {

// Body bytes of a redirection answer read (and dropped) before the connection is given up instead.
constexpr size_t kMaxRedirectBody = 64 * 1024;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// HTTP/2 carries no reason phrase; give the usual one.
std::string CanonicalReason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

const std::string* FindHeader(const HeaderList& headers, std::string_view lowerName) {
  for (const auto& [name, value] : headers) {
    if (name == lowerName) return &value;
  }
  return nullptr;
}

bool HasHeader(const HeaderList& headers, std::string_view lowerName) {
  for (const auto& h : headers) {
    if (Lower(h.first) == lowerName) return true;
  }
  return false;
}

// The engine's thread serves every transfer: one task that throws must not end the program or the others.
template <typename Fn>
void Guarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumetra: http engine: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "lumetra: http engine: unknown failure\n");
  }
}

// A curl callback must not throw: what went wrong is kept on the hop, and 0 ends its transfer.
template <typename HopT, typename Fn>
size_t CaughtOnHop(HopT* hop, const char* reading, Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    hop->failure = std::string("error reading ") + reading + " for url (" + hop->request.url.href + "): " + e.what();
  } catch (...) {
    hop->failure = std::string("error reading ") + reading + " for url (" + hop->request.url.href + "): internal error";
  }
  return 0;
}

}  // namespace

struct TransferEngine::Hop {
  TransferEngine* engine = nullptr;
  uint64_t id = 0;
  std::shared_ptr<Transfer> transfer;
  HttpRequest request;
  ProxyChoice proxy;
  long redirects = 0;

  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  // The answer being read.
  long status = 0;
  std::string reason;
  HeaderList headers;
  bool headDone = false;
  bool setCookie = false;
  std::optional<HttpRequest> redirect;  // the next hop, once this answer has been read
  std::string failure;                  // why this hop was broken off on purpose
  size_t discarded = 0;
  bool flushQueued = false;  // listed for a flush at the end of this round
  std::optional<StallWatch> stall;

  size_t onHeader(char* data, size_t len);
  size_t onBody(char* data, size_t len);

  void resetAnswer() {
    status = 0;
    reason.clear();
    headers.clear();
    headDone = false;
    setCookie = false;
    redirect.reset();
    failure.clear();
    discarded = 0;
    error[0] = '\0';
  }
};

std::shared_ptr<TransferEngine> TransferEngine::Start(std::shared_ptr<CookieJar> jar, Post post, ProxyFor proxyFor,
                                                      Limits limits) {
  std::shared_ptr<TransferEngine> engine(
      new TransferEngine(std::move(jar), std::move(post), std::move(proxyFor), limits));
  engine->thread_ = std::thread([raw = engine.get()] { raw->loop(); });
  return engine;
}

TransferEngine::TransferEngine(std::shared_ptr<CookieJar> jar, Post post, ProxyFor proxyFor, Limits limits)
    : jar_(std::move(jar)), post_(std::move(post)), proxyFor_(std::move(proxyFor)), limits_(limits) {
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
}

TransferEngine::~TransferEngine() {
  stop();
  curl_multi_cleanup(multi_);
}

void TransferEngine::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TransferEngine::queue(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  curl_multi_wakeup(multi_);
  return true;
}

void TransferEngine::run(std::shared_ptr<Transfer> transfer, HttpRequest request, ProxyChoice proxy) {
  auto hop = std::make_shared<Hop>();
  hop->engine = this;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hop->id = nextId_++;
  }
  hop->transfer = transfer;
  hop->request = std::move(request);
  hop->proxy = std::move(proxy);
  std::weak_ptr<TransferEngine> weak = weak_from_this();
  const uint64_t id = hop->id;
  transfer->setControl({
      [weak, id] {
        if (auto e = weak.lock()) e->queue([raw = e.get(), id] { raw->resume(id); });
      },
      [weak, id] {
        if (auto e = weak.lock()) e->queue([raw = e.get(), id] { raw->drop(id); });
      },
      [weak] {
        if (auto e = weak.lock()) curl_multi_wakeup(e->multi_);
      },
  });
  if (!queue([this, hop] { begin(hop); })) transfer->finish(Status::Error(kCanceledText));
}

void TransferEngine::begin(std::shared_ptr<Hop> hop) {
  if (hop->transfer->canceled()) return;
  if (shuttingDown_) {
    hop->transfer->finish(Status::Error(kCanceledText));
    return;
  }
  const HttpRequest& req = hop->request;
  CURL* e = curl_easy_init();
  hop->easy = e;
  curl_easy_setopt(e, CURLOPT_PRIVATE, hop.get());
  curl_easy_setopt(e, CURLOPT_URL, req.url.href.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirections are followed here, hop by hop
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // Fewer, larger writes for fast bodies (curl's own tool reads 100 KiB at a time).
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, hop->error);
  curl_easy_setopt(e, CURLOPT_SHARE, jar_->share());
  curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // switches the cookie engine on; no file is read here
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, req.acceptEncoding.c_str());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TransferEngine::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, hop.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TransferEngine::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, hop.get());
  if (req.connectTimeoutMs) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, *req.connectTimeoutMs);
  // No overall limit (streams and guides run long), but a transfer that receives next to nothing for a
  // long stretch, the head included, fails instead of hanging (endStalled). A transfer we hold back is
  // not measured.
  if (limits_.stallSeconds > 0) {
    hop->stall.emplace(limits_.stallBytes, std::chrono::seconds(limits_.stallSeconds), StallWatch::Clock::now());
  }
  // Always explicit, so curl never consults the environment on its own.
  curl_easy_setopt(e, CURLOPT_PROXY, hop->proxy.proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, hop->proxy.noProxy.c_str());
  if (!hop->proxy.username.empty() || !hop->proxy.password.empty()) {
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, hop->proxy.username.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, hop->proxy.password.c_str());
  }

  bool sendsBody = req.hasBody || req.method == "POST" || req.method == "PUT";
  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    // A POST or PUT without a body still goes with Content-Length 0.
    static const char kEmpty[] = "";
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                     req.body.empty() ? kEmpty : reinterpret_cast<const char*>(req.body.data()));
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  curl_slist* list = nullptr;
  for (const auto& [name, value] : req.headers) {
    // "Name:" would tell curl to remove its own header; "Name;" sends an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  list = curl_slist_append(list, "Expect:");  // browsers never wait for 100-continue
  if (sendsBody && !HasHeader(req.headers, "content-type")) {
    list = curl_slist_append(list, "Content-Type:");  // curl would claim a form otherwise
  }
  hop->headerList = list;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
    release(*hop);
    hop->transfer->finish(Status::Error("error sending request for url (" + req.url.href + "): cannot start"));
    return;
  }
  active_[hop->id] = std::move(hop);
}

void TransferEngine::release(Hop& hop) {
  if (hop.easy) {
    curl_multi_remove_handle(multi_, hop.easy);
    curl_easy_cleanup(hop.easy);
    hop.easy = nullptr;
  }
  curl_slist_free_all(hop.headerList);
  hop.headerList = nullptr;
}

// No exception may leave a callback of curl: the transfer fails with its text instead, and curl breaks it off.
size_t TransferEngine::OnHeader(char* data, size_t size, size_t count, void* self) {
  Hop* hop = static_cast<Hop*>(self);
  return CaughtOnHop(hop, "response", [&] { return hop->onHeader(data, size * count); });
}

size_t TransferEngine::Hop::onHeader(char* data, size_t len) {
  Hop* hop = this;
  if (stall) stall->moved(len, StallWatch::Clock::now());
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (hop->headDone) return len;  // trailers after the body

  if (line.rfind("HTTP/", 0) == 0) {
    hop->headers.clear();
    size_t sp = line.find(' ');
    std::string rest(sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1));
    hop->status = std::strtol(rest.c_str(), nullptr, 10);
    size_t sp2 = rest.find(' ');
    hop->reason = sp2 == std::string::npos ? "" : std::string(TrimSpace(std::string_view(rest).substr(sp2 + 1)));
    return len;
  }

  if (!line.empty()) {
    if ((line.front() == ' ' || line.front() == '\t') && !hop->headers.empty()) {
      hop->headers.back().second += " " + std::string(TrimSpace(line));  // folded continuation line
      return len;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name = Lower(TrimSpace(line.substr(0, colon)));
    if (name == "set-cookie") hop->setCookie = true;
    hop->headers.emplace_back(std::move(name), std::string(TrimSpace(line.substr(colon + 1))));
    return len;
  }

  // End of one answer's head.
  if (hop->setCookie) {
    hop->setCookie = false;
    hop->engine->jar_->changed(hop->engine->post_);
  }
  if (hop->status >= 100 && hop->status < 200 && hop->status != 101) {
    hop->status = 0;  // an interim answer; the real one follows
    hop->headers.clear();
    return len;
  }
  const std::string* location = FindHeader(hop->headers, "location");
  if (IsRedirectStatus(hop->status) && location && !location->empty() && hop->request.maxRedirections > 0) {
    if (hop->redirects >= hop->request.maxRedirections) {
      hop->failure = "error following redirect for url (" + hop->request.url.href + "): too many redirects";
      return 0;  // breaks the transfer off
    }
    HttpRequest next;
    if (Status s = FollowRedirect(hop->request, hop->status, *location, &next); !s.ok()) {
      hop->failure = s.message();
      return 0;
    }
    hop->redirect = std::move(next);
    return len;
  }
  hop->headDone = true;
  ResponseHead head;
  head.status = hop->status;
  head.statusText = hop->reason.empty() ? CanonicalReason(hop->status) : hop->reason;
  head.url = hop->request.url.href;
  head.headers = hop->headers;
  hop->transfer->headArrived(std::move(head));
  return len;
}

size_t TransferEngine::OnBody(char* data, size_t size, size_t count, void* self) {
  Hop* hop = static_cast<Hop*>(self);
  return CaughtOnHop(hop, "response body", [&] { return hop->onBody(data, size * count); });
}

size_t TransferEngine::Hop::onBody(char* data, size_t len) {
  Hop* hop = this;
  if (hop->redirect) {
    hop->discarded += len;
    return hop->discarded > kMaxRedirectBody ? 0 : len;
  }
  if (stall) stall->moved(len, StallWatch::Clock::now());
  if (!hop->headDone) return len;
  if (!hop->transfer->offer(data, len)) {
    if (stall) stall->hold();
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!hop->flushQueued) {
    hop->flushQueued = true;
    hop->engine->toFlush_.push_back(hop->id);
  }
  return len;
}

void TransferEngine::done(CURL* easy, CURLcode result) {
  char* priv = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
  auto it = active_.find(reinterpret_cast<Hop*>(priv)->id);
  if (it == active_.end()) return;
  std::shared_ptr<Hop> hop = std::move(it->second);
  active_.erase(it);
  release(*hop);
  if (hop->setCookie) jar_->changed(post_);
  if (hop->transfer->canceled()) return;
  if (hop->redirect) {
    follow(std::move(hop));
    return;
  }
  if (!hop->failure.empty()) {
    hop->transfer->finish(Status::Error(hop->failure));
    return;
  }
  const std::string& url = hop->request.url.href;
  if (result == CURLE_OK) {
    hop->transfer->finish(hop->headDone ? Status::OK()
                                        : Status::Error("error sending request for url (" + url + "): no response"));
    return;
  }
  std::string detail = hop->error[0] ? std::string(hop->error) : std::string(curl_easy_strerror(result));
  // curl holds what it decoded while we hold a transfer back, up to its own bound, and fails past it: a
  // compressed answer that inflates faster than the page reads.
  if (result == CURLE_OUT_OF_MEMORY && hop->headDone && FindHeader(hop->headers, "content-encoding")) {
    detail = "the answer is too large once decompressed";
  }
  hop->transfer->finish(Status::Error((hop->headDone ? "error reading response body for url (" :
                                                       "error sending request for url (") + url + "): " + detail));
}

void TransferEngine::follow(std::shared_ptr<Hop> hop) {
  hop->request = std::move(*hop->redirect);
  hop->redirects++;
  hop->resetAnswer();
  // The desktop's proxy for the new target may take a lookup that blocks: do it off this thread.
  std::weak_ptr<TransferEngine> weak = weak_from_this();
  post_([weak, hop] {
    auto self = weak.lock();
    if (!self) {
      hop->transfer->finish(Status::Error(kCanceledText));
      return;
    }
    hop->proxy = self->proxyFor_(hop->request);
    if (!self->queue([raw = self.get(), hop] { raw->begin(hop); })) {
      hop->transfer->finish(Status::Error(kCanceledText));
    }
  });
}

void TransferEngine::drop(uint64_t id) {
  auto it = active_.find(id);
  if (it == active_.end()) return;
  std::shared_ptr<Hop> hop = std::move(it->second);
  active_.erase(it);
  release(*hop);
}

void TransferEngine::resume(uint64_t id) {
  auto it = active_.find(id);
  if (it == active_.end() || !it->second->easy) return;
  if (it->second->stall) it->second->stall->resume(StallWatch::Clock::now());
  curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
}

void TransferEngine::endStalled() {
  const auto now = StallWatch::Clock::now();
  std::vector<uint64_t> stalled;
  for (auto& [id, hop] : active_) {
    if (hop->stall && hop->stall->stalled(now)) stalled.push_back(id);
  }
  for (uint64_t id : stalled) {
    auto it = active_.find(id);
    std::shared_ptr<Hop> hop = std::move(it->second);
    active_.erase(it);
    release(*hop);
    if (hop->transfer->canceled()) continue;
    const std::string detail = "Operation too slow. Less than " + std::to_string(hop->stall->minBytes()) +
                               " bytes received in the last " + std::to_string(limits_.stallSeconds) + " seconds";
    hop->transfer->finish(Status::Error((hop->headDone ? "error reading response body for url (" :
                                                         "error sending request for url (") +
                                        hop->request.url.href + "): " + detail));
  }
}

void TransferEngine::loop() {
  for (;;) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) break;
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) Guarded(task);
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        CURL* easy = msg->easy_handle;
        CURLcode result = msg->data.result;
        Guarded([&] { done(easy, result); });
      }
    }
    // What this round brought goes to readers waiting for it (finished transfers had theirs in done()).
    for (uint64_t id : std::exchange(toFlush_, {})) {
      auto it = active_.find(id);
      if (it == active_.end()) continue;
      it->second->flushQueued = false;
      Guarded([&] { it->second->transfer->flush(); });
    }
    Guarded([&] { endStalled(); });
    // Readers held back for more bytes get what there is once it has waited long enough.
    int timeoutMs = 1000;
    for (auto& entry : active_) {
      Transfer& transfer = *entry.second->transfer;
      if (!transfer.holding()) continue;
      Guarded([&] { transfer.flush(); });
      if (transfer.holding()) timeoutMs = static_cast<int>(Transfer::kHoldFor.count());
    }
    curl_multi_poll(multi_, nullptr, 0, timeoutMs, nullptr);
  }
  // Stopping: queued work runs once more so that every waiting send is answered, then the rest is failed.
  shuttingDown_ = true;
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) Guarded(task);
  auto active = std::move(active_);
  active_.clear();
  for (auto& [id, hop] : active) {
    release(*hop);
    hop->transfer->finish(Status::Error(kCanceledText));
  }
}

}  // namespace lumetra::shell::http
