#include "shell/services/http/http_service.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <map>
#include <string>

#include "shell/core/page_origin.h"
#include "shell/services/http/cookie_jar.h"
#include "shell/services/http/fetch_request.h"
#include "shell/services/http/transfer.h"
#include "shell/services/http/transfer_engine.h"

namespace lumetra::shell {

namespace {

using http::FetchPlan;
using http::Transfer;

constexpr char kCookieFile[] = ".cookies";

// The prepared request, as the page holds it under a resource id until it sends it.
class RequestHandle : public Resource {
 public:
  RequestHandle(std::shared_ptr<Transfer> transfer, FetchPlan plan, http::ProxyChoice proxy)
      : transfer(std::move(transfer)), plan_(std::move(plan)), proxy_(std::move(proxy)) {}
  void close() override { transfer->cancel(); }

  // The plan, once: a second send finds it gone.
  bool takePlan(FetchPlan* plan, http::ProxyChoice* proxy) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!plan_) return false;
    *plan = std::move(*plan_);
    *proxy = std::move(proxy_);
    plan_.reset();
    return true;
  }

  const std::shared_ptr<Transfer> transfer;

 private:
  std::mutex mu_;
  std::optional<FetchPlan> plan_;
  http::ProxyChoice proxy_;
};

// Ids released by the service on its own, remembered for a while (with the reason) so that a call racing
// the release still gets the answer it would have had: "Request canceled", the end of an empty body, or
// that the body is over (the page keeps reads in flight past the end).
class RecentIds {
 public:
  void add(Rid rid, Transfer::Released why) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!ids_.emplace(rid, why).second) return;
    order_.push_back(rid);
    if (order_.size() > kKeep) {
      ids_.erase(order_.front());
      order_.pop_front();
    }
  }
  std::optional<Transfer::Released> find(Rid rid) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = ids_.find(rid);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }

 private:
  static constexpr size_t kKeep = 1024;
  mutable std::mutex mu_;
  std::map<Rid, Transfer::Released> ids_;
  std::deque<Rid> order_;
};

bool ReadRid(const InvokeBody& body, Rid* rid) {
  if (body.isBytes() || !body.json.is_object()) return false;
  auto it = body.json.find("rid");
  if (it == body.json.end() || !it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX) return false;
  *rid = it->get<Rid>();
  return true;
}

// Everything the commands share; worker-pool tasks hold it, so it outlives a service destroyed under them.
class HttpCore : public std::enable_shared_from_this<HttpCore> {
 public:
  HttpCore(ServiceContext* context, HttpServiceOptions options)
      : context_(context), options_(std::move(options)) {}

  Status start() {
    std::filesystem::path file;
    if (!context_->dataDir.empty()) file = context_->dataDir / kCookieFile;
    jar_ = std::make_shared<http::CookieJar>(file);
    if (Status s = jar_->load(); !s.ok()) return s;
    std::weak_ptr<HttpCore> weak = weak_from_this();
    engine_ = http::TransferEngine::Start(
        jar_, [pool = context_->pool](std::function<void()> task) { pool->post(std::move(task)); },
        [weak](const http::HttpRequest& request) {
          auto self = weak.lock();
          return self ? self->proxyFor(request) : http::ProxyChoice{};
        },
        http::TransferEngine::Limits{options_.stallBytes, options_.stallSeconds});
    return Status::OK();
  }

  void shutdown() {
    if (engine_) engine_->stop();
    if (jar_) jar_->flush();
  }

  void run(const std::string& command, const Invocation& call) {
    if (command == "fetch") return fetch(call);
    Rid rid = 0;
    if (!ReadRid(call.body, &rid)) {
      return call.reply(InvokeReply::Error("invalid args `rid` for command `" + command + "`: expected a resource id"));
    }
    if (command == "fetch_send") return send(rid, call.reply);
    if (command == "fetch_read_body") {
      // The read's place in the body, optional: the page asks for several at once by naming them.
      std::optional<uint64_t> index;
      auto it = call.body.json.find("index");
      if (it != call.body.json.end() && !it->is_null()) {
        if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<int64_t>() < 0)) {
          return call.reply(InvokeReply::Error("invalid args `index` for command `fetch_read_body`: expected a number"));
        }
        index = it->get<uint64_t>();
      }
      return read(rid, index, call.reply);
    }
    if (command == "fetch_cancel") return cancelRequest(rid, call.reply);
    return cancelBody(rid, call.reply);
  }

 private:
  http::ProxyChoice proxyFor(const http::HttpRequest& request) const {
    return http::ProxyForRequest(request, options_.env, options_.desktopProxy);
  }

  std::string origin() const { return context_->pageOrigin.empty() ? std::string(kPageOrigin) : context_->pageOrigin; }

  void fetch(const Invocation& call) {
    if (call.body.isBytes()) {
      return call.reply(InvokeReply::Error("invalid args `clientConfig` for command `fetch`: expected JSON"));
    }
    http::UrlScope scope = http::UrlScope::FromScope(ScopesForCall(*context_->permissions, "http", call.grants));
    FetchPlan plan;
    if (Status s = http::PrepareFetch(call.body.json, scope, origin(), &plan); !s.ok()) {
      return call.reply(InvokeReply::Error(s.message()));
    }
    http::ProxyChoice proxy;
    if (plan.kind == FetchPlan::Kind::kHttp) proxy = proxyFor(plan.http);
    std::weak_ptr<HttpCore> weak = weak_from_this();
    auto transfer = std::make_shared<Transfer>(
        context_->resources, bufferFor(plan),
        [weak](Rid rid, Transfer::Released why) {
          if (auto self = weak.lock()) self->released_.add(rid, why);
        },
        files_);
    Rid rid = context_->resources->add(std::make_shared<RequestHandle>(transfer, std::move(plan), std::move(proxy)));
    transfer->setRequestRid(rid);
    call.reply(InvokeReply::Json(rid));
  }

  // The service's bound, or the caller's smaller one; never so small that a body waits on every byte.
  size_t bufferFor(const FetchPlan& plan) const {
    constexpr size_t kLeast = 64 * 1024;
    if (plan.kind != FetchPlan::Kind::kHttp || !plan.http.bufferBytes) return options_.maxBufferedBytes;
    const size_t asked = std::max(kLeast, static_cast<size_t>(*plan.http.bufferBytes));
    return std::min(options_.maxBufferedBytes, asked);
  }

  void send(Rid rid, const ReplyFn& reply) {
    auto handle = context_->resources->get<RequestHandle>(rid);
    if (!handle) {
      // A cancel that overtook this send released the id already.
      bool canceled = released_.find(rid) == Transfer::Released::kCanceled;
      return reply(InvokeReply::Error(canceled ? http::kCanceledText : unknown(rid)));
    }
    FetchPlan plan;
    http::ProxyChoice proxy;
    if (!handle->takePlan(&plan, &proxy)) {
      return reply(InvokeReply::Error("the request has already been sent"));
    }
    const std::shared_ptr<Transfer>& transfer = handle->transfer;
    if (!transfer->beginSend(reply)) return;
    if (plan.kind == FetchPlan::Kind::kData) {
      http::ResponseHead head;
      head.status = 200;
      head.statusText = "OK";
      head.url = plan.dataUrl;
      head.headers.emplace_back("content-type", plan.data.mediaType);
      transfer->headArrived(std::move(head));
      const auto& bytes = plan.data.bytes;
      if (!bytes.empty()) transfer->offer(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      transfer->finish(Status::OK());
      return;
    }
    engine_->run(transfer, std::move(plan.http), std::move(proxy));
  }

  void read(Rid rid, std::optional<uint64_t> index, const ReplyFn& reply) {
    auto body = context_->resources->get<http::BodyHandle>(rid);
    if (!body) {
      auto why = released_.find(rid);
      if (why == Transfer::Released::kEndedUnread) return reply(InvokeReply::Bytes({1}));
      if (why == Transfer::Released::kEnded) return reply(InvokeReply::Error(http::kEndedText));
      return reply(InvokeReply::Error(why ? http::kCanceledText : unknown(rid)));
    }
    body->transfer->read(reply, index);
  }

  // Cancels are idempotent: an id that is already gone is answered like one canceled now.
  void cancelRequest(Rid rid, const ReplyFn& reply) {
    if (auto handle = context_->resources->get<RequestHandle>(rid)) {
      handle->transfer->cancel();  // releases the id itself
      context_->resources->take(rid);
    }
    reply(InvokeReply::Json(nullptr));
  }

  void cancelBody(Rid rid, const ReplyFn& reply) {
    if (auto body = context_->resources->get<http::BodyHandle>(rid)) {
      body->transfer->cancel();
      context_->resources->take(rid);
    }
    reply(InvokeReply::Json(nullptr));
  }

  static std::string unknown(Rid rid) { return "unknown resource id " + std::to_string(rid); }

  ServiceContext* const context_;
  const HttpServiceOptions options_;
  std::shared_ptr<http::CookieJar> jar_;
  std::shared_ptr<http::TransferEngine> engine_;
  RecentIds released_;
  // Enough for the read-ahead of one fast body (a block filling, two waiting) and the next block.
  const std::shared_ptr<http::ReadyFiles> files_ = std::make_shared<http::ReadyFiles>(http::kMaxChunk + 1, 3);
};

class HttpService : public Service {
 public:
  explicit HttpService(HttpServiceOptions options) : options_(std::move(options)) {}
  ~HttpService() override {
    if (core_) core_->shutdown();
  }

  std::string_view name() const override { return "http"; }

  Status init(ServiceContext& context) override {
    context_ = &context;
    // Idempotent and reference-counted; the shell builds its services on the main thread, one by one.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Status::Error("cannot initialise libcurl");
    core_ = std::make_shared<HttpCore>(context_, options_);
    return core_->start();
  }

  bool handle(Invocation& call) override {
    const std::string& c = call.command;
    if (c != "fetch" && c != "fetch_send" && c != "fetch_read_body" && c != "fetch_cancel" &&
        c != "fetch_cancel_body") {
      return false;
    }
    // Everything, even the cheap commands, runs on the worker pool: the main thread only hands calls over.
    auto task = [core = core_, call = std::move(call)]() mutable {
      // A command that throws fails with its text; the pool and the program go on.
      try {
        core->run(call.command, call);
      } catch (const std::exception& e) {
        call.reply(InvokeReply::Error(std::string("http: ") + e.what()));
      } catch (...) {
        call.reply(InvokeReply::Error("http: internal error"));
      }
    };
    context_->pool->post(std::move(task));
    return true;
  }

 private:
  const HttpServiceOptions options_;
  std::shared_ptr<HttpCore> core_;
};

}  // namespace

std::unique_ptr<Service> MakeHttpService() { return MakeHttpService(HttpServiceOptions{}); }

std::unique_ptr<Service> MakeHttpService(HttpServiceOptions options) {
  return std::make_unique<HttpService>(std::move(options));
}

}  // namespace lumetra::shell
