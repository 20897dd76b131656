/*
 * Implements the credentials service, which stores, reads and deletes one password per connection
 * id through a SecretBackend. handle validates arguments on the calling thread and answers bad
 * ones at once; valid calls become tasks that SerialStore runs one after another on the worker
 * pool, each with a deadline fixed when the call arrived. init must run before handle, since only
 * init chooses the backend and wraps it in the SerialStore. A task still replies when the backend
 * throws.
 */
#include "shell/services/credentials/credentials_service.h"

#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "config/shell_config.h"

namespace lumetra::shell {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxConnectionIdLength = 128;
constexpr std::string_view kIdPunctuation = "-_.:+=@~";

// Runs store calls one at a time on the worker pool, in the order the page made them, so that a "set"
// followed at once by a "delete" of the same connection can never land the other way round.
class SerialStore {
 public:
  using Task = std::function<void(SecretBackend&)>;

  SerialStore(WorkerPool* pool, std::unique_ptr<SecretBackend> backend)
      : pool_(pool), backend_(std::move(backend)) {}

  // Static and taking the shared pointer so the posted drain holds its own reference and keeps the
  // store alive until its queue is empty. draining_ keeps at most one drain posted: with set then
  // delete arriving, the first call posts a drain, the second only appends, and the drain runs
  // them in that order.
  static void Enqueue(const std::shared_ptr<SerialStore>& self, Task task) {
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->pending_.push_back(std::move(task));
      if (self->draining_) return;
      self->draining_ = true;
    }
    self->pool_->post([self] { self->drain(); });
  }

 private:
  // Tasks are taken under the lock but run outside it, so Enqueue never waits on a slow store.
  // draining_ is cleared under the same lock that finds the queue empty, so a task pushed
  // meanwhile is either seen by this loop or starts a new drain.
  void drain() {
    for (;;) {
      Task task;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (pending_.empty()) {
          draining_ = false;
          return;
        }
        task = std::move(pending_.front());
        pending_.pop_front();
      }
      task(*backend_);
    }
  }

  WorkerPool* pool_;
  std::unique_ptr<SecretBackend> backend_;
  std::mutex mu_;
  std::deque<Task> pending_;
  // True while a drain is posted or running; read and written only under mu_.
  bool draining_ = false;
};

std::string ArgsError(std::string_view arg, std::string_view command, std::string_view expected) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " +
         std::string(expected);
}

// Reads a string argument; null when the body is not an object or the argument is missing or not a string.
const json* StringArg(const Invocation& call, const char* name) {
  if (call.body.isBytes() || !call.body.json.is_object()) return nullptr;
  auto it = call.body.json.find(name);
  if (it == call.body.json.end() || !it->is_string()) return nullptr;
  return &*it;
}

class CredentialsService : public Service {
 public:
  CredentialsService(std::unique_ptr<SecretBackend> backend, std::chrono::milliseconds timeout)
      : backend_(std::move(backend)), timeout_(timeout) {}

  std::string_view name() const override { return "credentials"; }

  Status init(ServiceContext& context) override {
    context_ = &context;
    if (!context.pool) return Status::Error("credentials: no worker pool");
    // A backend given to the constructor is kept; otherwise the platform store is made from the
    // configured identifier, which must not be empty.
    if (!backend_) {
      if (!context.config || context.config->identifier.empty())
        return Status::Error("credentials: no application identifier");
      backend_ = MakePlatformSecretBackend(context.config->identifier);
    }
    // The backend moves into the store, leaving backend_ null after init.
    store_ = std::make_shared<SerialStore>(context.pool, std::move(backend_));
    return Status::OK();
  }

  bool handle(Invocation& call) override {
    const std::string command = call.command;
    if (command != "set" && command != "get" && command != "delete") return false;

    // A missing or non-string connectionId, or one IsSafeConnectionId refuses, is answered
    // synchronously and nothing is queued.
    const json* id = StringArg(call, "connectionId");
    if (!id || !IsSafeConnectionId(id->get_ref<const std::string&>())) {
      call.reply(InvokeReply::Error(ArgsError("connectionId", command,
                                              "expected 1 to 128 letters, digits or any of -_.:+=@~")));
      return true;
    }
    std::string password;
    // Only set reads a password; any string is accepted, the empty one included.
    if (command == "set") {
      const json* value = StringArg(call, "password");
      if (!value) {
        call.reply(InvokeReply::Error(ArgsError("password", command, "expected a string")));
        return true;
      }
      password = value->get<std::string>();
    }

    // The deadline counts from the call's arrival, so a call queued behind a stuck one still answers in time.
    SerialStore::Enqueue(store_, [command, connectionId = id->get<std::string>(), password = std::move(password),
                                  deadline = Clock::now() + timeout_, reply = call.reply](SecretBackend& backend) {
      // Exceptions are caught inside the task so the page still gets a reply and drain goes on to
      // the next task.
      try {
        Run(command, connectionId, password, deadline, reply, backend);
      } catch (const std::exception& e) {
        reply(InvokeReply::Error(std::string("credentials: ") + e.what()));
      } catch (...) {
        reply(InvokeReply::Error("credentials: internal error"));
      }
    });
    return true;
  }

 private:
  static void Run(const std::string& command, const std::string& connectionId, const std::string& password,
                  Clock::time_point deadline, const ReplyFn& reply, SecretBackend& backend) {
    if (command == "set") {
      Status s = backend.store(connectionId, password, deadline);
      reply(s.ok() ? InvokeReply::Json(nullptr) : InvokeReply::Error(s.message()));
    } else if (command == "get") {
      // found stays empty when there is no entry, which becomes a null reply.
      std::optional<std::string> found;
      Status s = backend.lookup(connectionId, &found, deadline);
      // A secret that is not valid UTF-8 arrives with its bad bytes replaced (InvokeReply::Json).
      if (!s.ok()) reply(InvokeReply::Error(s.message()));
      else reply(InvokeReply::Json(found ? json(*found) : json(nullptr)));
    } else {
      Status s = backend.remove(connectionId, deadline);
      reply(s.ok() ? InvokeReply::Json(nullptr) : InvokeReply::Error(s.message()));
    }
  }

  std::unique_ptr<SecretBackend> backend_;  // until init hands it to store_
  std::chrono::milliseconds timeout_;
  std::shared_ptr<SerialStore> store_;
};

}  // namespace

// Bytes are checked against ASCII ranges, so any non-ASCII byte is refused. Example: "db-1@host"
// passes, "db 1" fails on the space, and a 129-character id fails on length.
bool IsSafeConnectionId(std::string_view id) {
  if (id.empty() || id.size() > kMaxConnectionIdLength) return false;
  for (char c : id) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kIdPunctuation.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::unique_ptr<Service> MakeCredentialsService() { return MakeCredentialsService(nullptr); }

std::unique_ptr<Service> MakeCredentialsService(std::unique_ptr<SecretBackend> backend,
                                                std::chrono::milliseconds timeout) {
  return std::make_unique<CredentialsService>(std::move(backend), timeout);
}

}  // namespace lumetra::shell
