// The Secret Service backend (GNOME Keyring, KWallet and others), through libsecret.
#include <libsecret/secret.h>

#include <mutex>
#include <string>

#include "shell/services/credentials/secret_backend.h"

namespace lumetra::shell {

namespace {

using Clock = std::chrono::steady_clock;

Status Unavailable(const std::string& detail) {
  return Status::Error(std::string(kSecretStoreUnavailable) + ": " + detail);
}

bool IsTimeout(const Status& s) { return s.message() == std::string(kSecretStoreUnavailable) + ": timed out"; }

// One asynchronous libsecret operation driven to its end on a private main context of the calling thread.
// A timer on that context cancels it at the deadline, so a store that never answers cannot hold a call.
class BlockingCall {
 public:
  explicit BlockingCall(SecretBackend::Deadline deadline)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    timer_ = g_timeout_source_new(left > 0 ? static_cast<guint>(left) : 0);
    g_source_set_callback(timer_, &BlockingCall::OnTimeout, this, nullptr);
    g_source_attach(timer_, context_);
    g_main_context_push_thread_default(context_);
  }

  ~BlockingCall() {
    g_main_context_pop_thread_default(context_);
    g_source_destroy(timer_);
    g_source_unref(timer_);
    if (result_) g_object_unref(result_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  static void OnDone(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<BlockingCall*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }

  // Runs the context until the operation has finished (cancelled or not) and returns its result.
  GAsyncResult* wait() {
    while (!result_) g_main_context_iteration(context_, TRUE);
    return result_;
  }

  // The text for a failed operation; frees `error`.
  Status failure(GError* error) const {
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string detail = timedOut_ && cancelled ? "timed out" : error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return Unavailable(detail);
  }

 private:
  static gboolean OnTimeout(gpointer self) {
    auto* call = static_cast<BlockingCall*>(self);
    call->timedOut_ = true;
    g_cancellable_cancel(call->cancellable_);
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* timer_ = nullptr;
  GAsyncResult* result_ = nullptr;
  bool timedOut_ = false;
};

// The attributes of one connection's entry; the table borrows the strings.
class Attributes {
 public:
  Attributes(const std::string& app, const std::string& connection)
      : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>("app"), const_cast<char*>(app.c_str()));
    g_hash_table_insert(table_, const_cast<char*>("connection"), const_cast<char*>(connection.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table() const { return table_; }

 private:
  GHashTable* table_;
};

class LibsecretBackend : public SecretBackend {
 public:
  explicit LibsecretBackend(const std::string& identifier)
      : app_(identifier), schemaName_(identifier + ".connection") {
    // Without SECRET_SCHEMA_DONT_MATCH_NAME every search also matches the schema name, so items that
    // other programs made with look-alike attributes are never found, replaced or deleted.
    schema_.name = schemaName_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"app", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {"connection", SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  Status store(const std::string& connectionId, const std::string& password, Deadline deadline) override {
    const std::string label = "Lumetra connection " + connectionId;
    return run(deadline, [&](Deadline d) {
      Attributes attributes(app_, connectionId);
      // Stored with its length, so a password holding a NUL character comes back whole.
      SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
      BlockingCall call(d);
      secret_password_storev_binary(&schema_, attributes.table(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                    call.cancellable(), &BlockingCall::OnDone, &call);
      GError* error = nullptr;
      gboolean stored = secret_password_store_finish(call.wait(), &error);
      secret_value_unref(value);
      return stored ? Status::OK() : call.failure(error);
    });
  }

  Status lookup(const std::string& connectionId, std::optional<std::string>* password,
                Deadline deadline) override {
    return run(deadline, [&](Deadline d) {
      password->reset();
      Attributes attributes(app_, connectionId);
      BlockingCall call(d);
      secret_password_lookupv(&schema_, attributes.table(), call.cancellable(), &BlockingCall::OnDone, &call);
      GError* error = nullptr;
      SecretValue* value = secret_password_lookup_binary_finish(call.wait(), &error);
      if (error) return call.failure(error);
      if (value) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        password->emplace(bytes, length);
        secret_value_unref(value);
      }
      return Status::OK();
    });
  }

  Status remove(const std::string& connectionId, Deadline deadline) override {
    return run(deadline, [&](Deadline d) {
      Attributes attributes(app_, connectionId);
      BlockingCall call(d);
      secret_password_clearv(&schema_, attributes.table(), call.cancellable(), &BlockingCall::OnDone, &call);
      GError* error = nullptr;
      secret_password_clear_finish(call.wait(), &error);  // false without an error: nothing to remove
      return error ? call.failure(error) : Status::OK();
    });
  }

 private:
  // Runs one operation at a time. libsecret keeps its connection to the store for the whole process, and
  // after the store restarts that connection still points at the old one; so a failure drops it, and one
  // more try (while time remains) reaches the store anew.
  template <typename Op>
  Status run(Deadline deadline, Op op) {
    std::unique_lock<std::timed_mutex> lock(mu_, deadline);
    if (!lock.owns_lock() || Clock::now() >= deadline) return Unavailable("timed out");
    Status s = op(deadline);
    if (s.ok()) return s;
    secret_service_disconnect();
    if (IsTimeout(s) || Clock::now() >= deadline) return s;
    Status retry = op(deadline);
    if (!retry.ok()) secret_service_disconnect();
    return retry;
  }

  std::timed_mutex mu_;
  const std::string app_;
  const std::string schemaName_;
  SecretSchema schema_{};
};

}  // namespace

std::unique_ptr<SecretBackend> MakePlatformSecretBackend(const std::string& identifier) {
  return std::make_unique<LibsecretBackend>(identifier);
}

}  // namespace lumetra::shell
