/*
 * Defines the shell's built-in services and the factory that lists them. Each service answers a
 * call by its command name in handle, returning false for names it does not know so the call
 * counts as not handled. Window and web-view queries that touch the window are validated on the
 * calling thread, then run on the main thread through OnMain, which captures the reply callback
 * and answers later. Resource closing goes to the resource table in the service context, and four
 * placeholder services answer nothing.
 */
#include "shell/services/core/core_services.h"

#include "config/shell_config.h"
#include "shell/core/window_host.h"
#include "shell/services/updater/update_platform.h"

namespace lumetra::shell {

namespace {

using nlohmann::json;

// Holds only a name; because handle returns false for every command, each call sent to it is
// reported as not handled.
class EmptyService : public Service {
 public:
  explicit EmptyService(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  bool handle(Invocation&) override { return false; }

 private:
  std::string name_;
};

class AppService : public Service {
 public:
  std::string_view name() const override { return "app"; }
  // Replies synchronously from the package and configuration data in the service context; the
  // listener commands are accepted and answered with null without registering anything.
  bool handle(Invocation& call) override {
    const auto& c = call.command;
    if (c == "name") call.reply(InvokeReply::Json(context_->package->name));
    else if (c == "version") call.reply(InvokeReply::Json(context_->package->version.str()));
    else if (c == "identifier") call.reply(InvokeReply::Json(context_->config->identifier));
    else if (c == "shell_version") call.reply(InvokeReply::Json(LUMETRA_SHELL_VERSION));
    else if (c == "bundle_type") call.reply(InvokeReply::Json(BundleType()));
    else if (c == "register_listener" || c == "remove_listener") call.reply(InvokeReply::Json(nullptr));
    else return false;
    return true;
  }

 private:
  static constexpr const char* LUMETRA_SHELL_VERSION = "1.0.0";
  // The installer kind, read as the update service reads it; null when the marker names none.
  static json BundleType() {
    std::string kind = updater::BundleTypeFromMarker(kInstallerKindMarker);
    // An empty kind from the marker becomes JSON null rather than an empty string.
    return kind.empty() ? json(nullptr) : json(kind);
  }
};

// Builds the nested object the page expects: the whole monitor's position and size, the same pair
// for its work area, and the scale factor, with each field passed through unchanged.
json MonitorJson(const Monitor& m) {
  return json{{"name", m.name},
              {"position", {{"x", m.x}, {"y", m.y}}},
              {"size", {{"width", m.width}, {"height", m.height}}},
              {"workArea",
               {{"position", {{"x", m.workX}, {"y", m.workY}}},
                {"size", {{"width", m.workWidth}, {"height", m.workHeight}}}}},
              {"scaleFactor", m.scaleFactor}};
}

// Runs `fn` on the main thread (where the window lives) and replies with its result.
template <typename Fn>
void OnMain(ServiceContext* ctx, Invocation& call, Fn fn) {
  // The reply is copied so the deferred lambda holds its own callback and never refers back to
  // `call`.
  ReplyFn reply = call.reply;
  // Without a window the error is sent at once and fn never runs.
  if (!ctx->window) {
    reply(InvokeReply::Error("window not available"));
    return;
  }
  ctx->runOnMain([ctx, reply, fn]() mutable { reply(fn(*ctx->window)); });
}

// Decides whether a call targets this window: a bytes body, a non-object body, a missing label or
// a non-string label all count as ours, and only a string label different from call.windowLabel is
// refused. Example: {"label":"main"} on a call whose windowLabel is "settings" is refused.
bool LabelIsOurs(const Invocation& call) {
  if (call.body.isBytes() || !call.body.json.is_object()) return true;
  auto it = call.body.json.find("label");
  return it == call.body.json.end() || !it->is_string() || *it == call.windowLabel;
}

class WindowService : public Service {
 public:
  std::string_view name() const override { return "window"; }
  bool handle(Invocation& call) override {
    // Held as a string because the main-thread lambda captures it by value.
    const std::string c = call.command;
    // Unknown names return false before the label check, so they are never answered as "window not
    // found".
    if (!Known(c)) return false;
    if (!LabelIsOurs(call)) {
      call.reply(InvokeReply::Error("window not found"));
      return true;
    }
    if (c == "get_all_windows") {
      // Only this call's own window is listed, so the array holds a single label.
      call.reply(InvokeReply::Json(json::array({call.windowLabel})));
      return true;
    }
    bool value = false;
    // The argument is checked here, before the hop to the main thread, so a bad value is refused
    // synchronously and the window is never touched.
    if (c == "set_fullscreen") {
      auto it = call.body.json.find("value");
      if (call.body.isBytes() || it == call.body.json.end() || !it->is_boolean()) {
        call.reply(InvokeReply::Error("invalid args `value` for command `set_fullscreen`: expected a boolean"));
        return true;
      }
      value = it->get<bool>();
    }
    // The body is copied for the lambda; a bytes body becomes an empty object so the argument
    // reads below fall back to their defaults.
    json args = call.body.isBytes() ? json::object() : call.body.json;
    OnMain(context_, call, [c, value, args](WindowHost& w) -> InvokeReply {
      if (c == "set_fullscreen") {
        w.setFullscreen(value);
        return InvokeReply::Json(nullptr);
      }
      if (c == "internal_toggle_maximize") {
        w.toggleMaximize();
        return InvokeReply::Json(nullptr);
      }
      if (c == "available_monitors") {
        json list = json::array();
        for (const auto& m : w.monitors()) list.push_back(MonitorJson(m));
        return InvokeReply::Json(list);
      }
      if (c == "current_monitor" || c == "primary_monitor" || c == "monitor_from_point") {
        Monitor m;
        // Each lookup fills m and reports whether a monitor was found; monitor_from_point reads x
        // and y with 0.0 as the default for each, so {"x": 10} looks at point (10, 0). No match
        // replies null.
        bool found = c == "current_monitor"   ? w.currentMonitor(&m)
                     : c == "primary_monitor" ? w.primaryMonitor(&m)
                                              : w.monitorFromPoint(args.value("x", 0.0), args.value("y", 0.0), &m);
        return InvokeReply::Json(found ? MonitorJson(m) : json(nullptr));
      }
      if (c == "cursor_position") {
        double x = 0, y = 0;
        w.cursorPosition(&x, &y);
        return InvokeReply::Json(json{{"x", x}, {"y", y}});
      }
      // Every remaining command is answered from this one state snapshot.
      WindowState s = w.state();
      if (c == "inner_position") return InvokeReply::Json(json{{"x", s.innerX}, {"y", s.innerY}});
      if (c == "outer_position") return InvokeReply::Json(json{{"x", s.outerX}, {"y", s.outerY}});
      if (c == "inner_size") return InvokeReply::Json(json{{"width", s.innerWidth}, {"height", s.innerHeight}});
      if (c == "outer_size") return InvokeReply::Json(json{{"width", s.outerWidth}, {"height", s.outerHeight}});
      if (c == "scale_factor") return InvokeReply::Json(s.scaleFactor);
      if (c == "title") return InvokeReply::Json(s.title);
      if (c == "theme") return InvokeReply::Json(s.theme);
      if (c == "is_fullscreen") return InvokeReply::Json(s.fullscreen);
      if (c == "is_maximized") return InvokeReply::Json(s.maximized);
      if (c == "is_minimized") return InvokeReply::Json(s.minimized);
      if (c == "is_focused") return InvokeReply::Json(s.focused);
      if (c == "is_visible") return InvokeReply::Json(s.visible);
      if (c == "is_decorated") return InvokeReply::Json(s.decorated);
      if (c == "is_resizable") return InvokeReply::Json(s.resizable);
      if (c == "is_maximizable") return InvokeReply::Json(s.maximizable);
      if (c == "is_minimizable") return InvokeReply::Json(s.minimizable);
      if (c == "is_closable") return InvokeReply::Json(s.closable);
      if (c == "is_always_on_top") return InvokeReply::Json(s.alwaysOnTop);
      if (c == "is_enabled") return InvokeReply::Json(s.enabled);
      return InvokeReply::Error("Command " + c + " not found");
    });
    return true;
  }

 private:
  // Linear search over the command names this service accepts; handle gives up on any name not
  // listed here.
  static bool Known(const std::string& c) {
    static const char* kCommands[] = {
        "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
        "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
        "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "set_fullscreen", "theme", "title"};
    for (const char* k : kCommands)
      if (c == k) return true;
    return false;
  }
};

class WebviewService : public Service {
 public:
  std::string_view name() const override { return "webview"; }
  bool handle(Invocation& call) override {
    const std::string c = call.command;
    // Answered from the invocation alone: one entry pairing this window's label with the web
    // view's label.
    if (c == "get_all_webviews") {
      call.reply(InvokeReply::Json(json::array({json{{"windowLabel", call.windowLabel}, {"label", call.webviewLabel}}})));
    } else if (c == "internal_toggle_devtools") {
      OnMain(context_, call, [](WindowHost& w) {
        w.toggleDevtools();
        return InvokeReply::Json(nullptr);
      });
    } else if (c == "webview_position" || c == "webview_size") {
      // c is captured by value because the lambda runs later on the main thread.
      OnMain(context_, call, [c](WindowHost& w) {
        WindowState s = w.state();
        // The web view fills the window's inner area.
        return c == "webview_position" ? InvokeReply::Json(json{{"x", 0}, {"y", 0}})
                                       : InvokeReply::Json(json{{"width", s.innerWidth}, {"height", s.innerHeight}});
      });
    } else {
      return false;
    }
    return true;
  }
};

class ResourcesService : public Service {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(Invocation& call) override {
    if (call.command != "close") return false;
    const json& args = call.body.json;
    // The rid must be a non-negative integer, so negative, fractional or string ids are refused
    // with an argument error before the table is consulted.
    if (call.body.isBytes() || !args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned()) {
      call.reply(InvokeReply::Error("invalid args `rid` for command `close`: expected a resource id"));
      return true;
    }
    // When close returns false the id is echoed in the error; for {"rid": 7} the reply is
    // "resource id 7 is invalid".
    if (!context_->resources->close(args["rid"].get<Rid>())) {
      call.reply(InvokeReply::Error("resource id " + std::to_string(args["rid"].get<Rid>()) + " is invalid"));
      return true;
    }
    call.reply(InvokeReply::Json(nullptr));
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> MakeEmptyService(std::string name) { return std::make_unique<EmptyService>(std::move(name)); }

// Builds the services in a fixed order: the four working ones, then empty placeholders named
// event, path, image and menu, eight in all.
std::vector<std::unique_ptr<Service>> MakeCoreServices() {
  std::vector<std::unique_ptr<Service>> list;
  list.push_back(std::make_unique<AppService>());
  list.push_back(std::make_unique<WindowService>());
  list.push_back(std::make_unique<WebviewService>());
  list.push_back(std::make_unique<ResourcesService>());
  for (const char* name : {"event", "path", "image", "menu"}) list.push_back(MakeEmptyService(name));
  return list;
}

}  // namespace lumetra::shell
