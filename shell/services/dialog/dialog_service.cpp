/*
 * Implements the dialog service: file open and save dialogs, and message, ask and confirm boxes
 * shown through the dialog host in the service context. Arguments are read through Args, which
 * keeps the first type error so a call is refused as a whole before any dialog opens. The host
 * calls back with the result; chosen paths are then checked and added to the shared PickedPaths
 * set on the worker pool before the reply, so the page can use a chosen file as soon as it hears
 * of it.
 */
#include "shell/services/dialog/dialog_service.h"

#include <nlohmann/json.hpp>

#include "config/shell_config.h"
#include "shell/core/dialog_host.h"

namespace lumetra::shell {

namespace {

using nlohmann::json;

// Reads the optional members of a command's arguments; the first type error is kept.
class Args {
 public:
  // Holds a reference to the object, which must outlive the Args; each reader returns an empty
  // default for a missing or null member and after a type error.
  Args(const json& object, std::string command) : object_(object), command_(std::move(command)) {}

  std::string text(const char* name) {
    auto it = object_.find(name);
    if (it == object_.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    fail(name, "a string");
    return {};
  }
  bool flag(const char* name) {
    auto it = object_.find(name);
    if (it == object_.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    fail(name, "a boolean");
    return false;
  }
  // Any malformed entry or non-string extension records the error and yields an empty list.
  // Example: [{"name":"Images","extensions":["png","jpg"]}] gives one filter with two extensions.
  std::vector<FileFilter> filters(const char* name) {
    std::vector<FileFilter> out;
    auto it = object_.find(name);
    if (it == object_.end() || it->is_null()) return out;
    if (!it->is_array()) {
      fail(name, "a list of {name, extensions}");
      return {};
    }
    for (const json& entry : *it) {
      auto n = entry.is_object() ? entry.find("name") : entry.end();
      auto e = entry.is_object() ? entry.find("extensions") : entry.end();
      if (!entry.is_object() || n == entry.end() || !n->is_string() || e == entry.end() || !e->is_array()) {
        fail(name, "a list of {name, extensions}");
        return {};
      }
      FileFilter filter{n->get<std::string>(), {}};
      for (const json& ext : *e) {
        if (!ext.is_string()) {
          fail(name, "extensions as strings");
          return {};
        }
        filter.extensions.push_back(ext.get<std::string>());
      }
      out.push_back(std::move(filter));
    }
    return out;
  }
  // Only the first failure is kept, so the reply names the earliest bad argument read.
  void fail(const char* name, const char* expected) {
    if (error_.empty())
      error_ = "invalid args `" + std::string(name) + "` for command `" + command_ + "`: expected " + expected;
  }
  const std::string& error() const { return error_; }

 private:
  const json& object_;
  std::string command_;
  std::string error_;
};

// Returns a static empty object for non-objects, so a caller passing a temporary json() gets a
// reference that stays valid.
const json& ObjectOrEmpty(const json& value) {
  static const json empty = json::object();
  return value.is_object() ? value : empty;
}

// Relies on nlohmann's dump throwing on invalid UTF-8 under its default strict error handling.
bool ValidUtf8(const std::string& text) {
  try {
    (void)json(text).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

class DialogService : public Service {
 public:
  explicit DialogService(std::shared_ptr<PickedPaths> picked) : picked_(std::move(picked)) {}
  std::string_view name() const override { return "dialog"; }

  bool handle(Invocation& call) override {
    const std::string& c = call.command;
    if (c != "open" && c != "save" && c != "message" && c != "ask" && c != "confirm") return false;
    if (!context_ || !context_->dialogs) {
      call.reply(InvokeReply::Error("dialogs are not available"));
      return true;
    }
    // A bytes body is treated as an empty object, so message commands then fail on the missing
    // message.
    const json& args = call.body.isBytes() ? ObjectOrEmpty(json()) : ObjectOrEmpty(call.body.json);
    if (c == "open" || c == "save") fileDialog(call, args);
    else messageDialog(call, args);
    return true;
  }

 private:
  void fileDialog(Invocation& call, const json& args) {
    const std::string& c = call.command;
    auto it = args.find("options");
    // options may be absent or null, but any other non-object value is refused.
    if (it != args.end() && !it->is_null() && !it->is_object()) {
      call.reply(InvokeReply::Error("invalid args `options` for command `" + c + "`: expected an object"));
      return;
    }
    Args options(it == args.end() ? ObjectOrEmpty(json()) : ObjectOrEmpty(*it), c);
    FileDialogOptions o;
    o.title = options.text("title");
    o.defaultPath = options.text("defaultPath");
    o.filters = options.filters("filters");
    // multiple and directory are read only for open.
    if (c == "open") {
      o.multiple = options.flag("multiple");
      o.directory = options.flag("directory");
    }
    if (!options.error().empty()) {
      call.reply(InvokeReply::Error(options.error()));
      return;
    }
    ReplyFn reply = call.reply;
    const bool multiple = o.multiple;
    WorkerPool* pool = context_->pool;
    std::shared_ptr<PickedPaths> picked = picked_;
    // Shared by both file dialogs: nullopt or an empty list answers null, any path that is not
    // valid UTF-8 fails the whole call, and otherwise the reply is the array when multiple was
    // asked for and the first path alone when not.
    auto finish = [reply, multiple, pool, picked](std::optional<std::vector<std::string>> paths) {
      auto task = [reply, multiple, picked, paths = std::move(paths)] {
        if (!paths || paths->empty()) return reply(InvokeReply::Json(nullptr));
        for (const auto& p : *paths)
          if (!ValidUtf8(p)) return reply(InvokeReply::Error("the chosen path is not valid UTF-8"));
        // Admitted before the page hears of it, so its next call may use the file at once.
        for (const auto& p : *paths) picked->add(p);
        reply(InvokeReply::Json(multiple ? json(*paths) : json(paths->front())));
      };
      // Canonical forms need file-system look-ups: not on the thread that ran the dialog.
      if (pool) pool->post(std::move(task));
      else task();
    };
    if (c == "open") {
      context_->dialogs->open(std::move(o), finish);
    } else {
      // A saved path is wrapped in a one-element list so it goes through the same checks and
      // admission as opened ones.
      context_->dialogs->save(std::move(o), [finish](std::optional<std::string> path) {
        if (!path) return finish(std::nullopt);
        finish(std::vector<std::string>{std::move(*path)});
      });
    }
  }

  void messageDialog(Invocation& call, const json& args) {
    const std::string& c = call.command;
    auto text = args.find("message");
    if (text == args.end() || !text->is_string()) {
      call.reply(InvokeReply::Error("invalid args `message` for command `" + c + "`: expected a string"));
      return;
    }
    Args a(args, c);
    MessageOptions o;
    o.message = text->get<std::string>();
    o.title = a.text("title");
    // An empty or missing title falls back to the configured product name.
    if (o.title.empty() && context_->config) o.title = context_->config->productName;
    // Missing or "info" leaves the kind as MessageOptions sets it; any other text is an argument
    // error.
    std::string kind = a.text("kind");
    if (kind == "warning") o.kind = MessageKind::kWarning;
    else if (kind == "error") o.kind = MessageKind::kError;
    else if (!kind.empty() && kind != "info") a.fail("kind", "\"info\", \"warning\" or \"error\"");
    if (c == "message") {
      o.buttons = MessageButtons::kOk;
      o.okLabel = a.text("okLabel");
    } else if (c == "ask") {
      o.buttons = MessageButtons::kYesNo;
      o.okLabel = a.text("yesLabel");
      o.cancelLabel = a.text("noLabel");
    } else {
      o.buttons = MessageButtons::kOkCancel;
      o.okLabel = a.text("okLabel");
      o.cancelLabel = a.text("cancelLabel");
    }
    if (!a.error().empty()) {
      call.reply(InvokeReply::Error(a.error()));
      return;
    }
    ReplyFn reply = call.reply;
    // message replies null whatever the host reports; ask and confirm reply with the host's
    // boolean.
    const bool answers = c != "message";
    context_->dialogs->message(std::move(o), [reply, answers](bool yes) {
      reply(answers ? InvokeReply::Json(yes) : InvokeReply::Json(nullptr));
    });
  }

  std::shared_ptr<PickedPaths> picked_;
};

}  // namespace

std::unique_ptr<Service> MakeDialogService() { return MakeDialogService(PickedPaths::ForThisRun()); }

std::unique_ptr<Service> MakeDialogService(std::shared_ptr<PickedPaths> picked) {
  return std::make_unique<DialogService>(std::move(picked));
}

}  // namespace lumetra::shell
