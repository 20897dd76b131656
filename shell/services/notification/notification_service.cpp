/*
 * Shows desktop notifications through libnotify for the page's notification commands. Permission
 * questions are always answered as granted. A notify or show call takes its title, body and icon
 * from an "options" object or from the top-level arguments, and the posting itself runs on the
 * context's pool, because it goes through the session bus; the reply is sent from there.
 */
#include "shell/services/notification/notification_service.h"

#include <libnotify/notify.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "config/shell_config.h"

namespace lumetra::shell {

namespace {

using nlohmann::json;

struct Note {
  std::string title, body, icon;
};

// libnotify keeps one process-wide connection; its set-up is not thread-safe.
bool EnsureNotify(const std::string& appName) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  // Initialisation runs only if no earlier call has succeeded; a failed attempt is tried again on
  // the next notification.
  return notify_is_initted() || notify_init(appName.c_str());
}

InvokeReply Post(const Note& note, const std::string& appName) {
  if (!EnsureNotify(appName)) return InvokeReply::Error("notifications are not available");
  // Empty body or icon texts are passed as null, so the notification carries no body or icon
  // rather than an empty one.
  NotifyNotification* n = notify_notification_new(note.title.c_str(), note.body.empty() ? nullptr : note.body.c_str(),
                                                  note.icon.empty() ? nullptr : note.icon.c_str());
  GError* error = nullptr;
  gboolean shown = notify_notification_show(n, &error);
  // The notification object is released as soon as it has been shown or has failed; the outcome is
  // already in `shown`.
  g_object_unref(n);
  if (!shown) {
    // The error may be unset even on failure, so a fixed reason is used then.
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return InvokeReply::Error("notification could not be shown: " + why);
  }
  return InvokeReply::Json(nullptr);
}

class NotificationService : public Service {
 public:
  std::string_view name() const override { return "notification"; }

  bool handle(Invocation& call) override {
    const std::string& c = call.command;
    if (c == "is_permission_granted") call.reply(InvokeReply::Json(true));
    else if (c == "request_permission" || c == "permission_state") call.reply(InvokeReply::Json("granted"));
    else if (c == "notify" || c == "show") notify(call);
    else return false;
    return true;
  }

 private:
  void notify(Invocation& call) {
    const json empty = json::object();
    // A byte body, or JSON that is not an object, is read as an empty object, which then fails for
    // its missing title.
    const json& args = !call.body.isBytes() && call.body.json.is_object() ? call.body.json : empty;
    auto o = args.find("options");
    // {"options": {"title": "Hi"}} and {"title": "Hi"} give the same note; a non-object "options"
    // falls back to the top level.
    const json& fields = o != args.end() && o->is_object() ? *o : args;
    auto text = [&fields](const char* name) {
      auto it = fields.find(name);
      return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto title = fields.find("title");
    // Only the title is required; a missing or non-string body or icon becomes an empty text.
    if (title == fields.end() || !title->is_string()) {
      call.reply(InvokeReply::Error("invalid args `options` for command `" + call.command + "`: expected a `title` string"));
      return;
    }
    Note note{title->get<std::string>(), text("body"), text("icon")};
    std::string appName = context_->config && !context_->config->productName.empty() ? context_->config->productName
                                                                                      : std::string("Lumetra");
    // The reply is copied so the pool task can answer after this call has returned.
    ReplyFn reply = call.reply;
    // Posting talks to the session bus and may wait on it.
    context_->pool->post([note, appName, reply] { reply(Post(note, appName)); });
  }
};

}  // namespace

std::unique_ptr<Service> MakeNotificationService() { return std::make_unique<NotificationService>(); }

}  // namespace lumetra::shell
