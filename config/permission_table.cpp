// The resolved permission table: every key the window "main" may call from the local page.
#include <initializer_list>
#include <string>

#include "config/shell_config.h"

namespace lumetra {

namespace {

// A service and its command names; BuildPermissions turns each pair into the key
// "plugin:<service>|<command>".
struct ServiceCommands {
  const char* service;
  std::initializer_list<const char*> commands;
};

// Keys that two permissions reach, and which therefore carry two identical grants.
constexpr const char* kDoubleGrants[] = {
    "plugin:fs|read_text_file",
    "plugin:notification|is_permission_granted",
    "plugin:notification|notify",
    "plugin:notification|request_permission",
    "plugin:window|is_fullscreen",
};

// HTTP commands and the scope id of each.
constexpr std::pair<const char*, uint64_t> kHttpCommands[] = {
    {"fetch", 1}, {"fetch_cancel", 2}, {"fetch_send", 3}, {"fetch_read_body", 4}, {"fetch_cancel_body", 5},
};

// Every command listed here is granted with no scope. For example, service "fs" with command
// "read_text_file" gives the key "plugin:fs|read_text_file", which also appears in kDoubleGrants
// and so receives two identical grants.
const ServiceCommands kGranted[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
    {"credentials", {"delete", "get", "set"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
            "read_text_file_lines_next", "scope-app-index", "scope-app-recursive", "write_text_file"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"media", {"ready"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                "primary_monitor", "scale_factor", "set_fullscreen", "theme", "title"}},
};

}  // namespace

// Grants are appended to whatever lists `out` already holds, so a second call on the same table
// doubles every grant. The command scopes and the "fs" service scope are assigned and replace what
// was there.
Status BuildPermissions(shell::ShellPermissions* out) {
  auto mainWindow = shell::LabelPattern::Compile("main");
  // This return happens before anything is written to `out`.
  if (!mainWindow) return Status::Error("invalid window label pattern");

  // Every grant allows only windows matching "main" and only the local origin; the optional scope
  // id is the only thing that differs.
  auto grantFor = [&](std::optional<uint64_t> scope) {
    shell::CommandGrant g;
    g.scopeId = scope;
    g.windowPatterns = {*mainWindow};
    g.origin.local = true;
    return g;
  };
  // A linear scan of kDoubleGrants decides between one copy and two for each key.
  auto add = [&](const std::string& key, std::optional<uint64_t> scope) {
    int copies = 1;
    for (const char* twice : kDoubleGrants)
      if (key == twice) copies = 2;
    // For a new key, operator[] creates an empty list before the grants are appended.
    auto& list = out->grantedCommands[key];
    for (int i = 0; i < copies; ++i) list.push_back(grantFor(scope));
  };

  for (const auto& entry : kGranted)
    for (const char* command : entry.commands) add(std::string("plugin:") + entry.service + "|" + command, std::nullopt);

  const nlohmann::json httpAllow = nlohmann::json::array({{{"url", "http://**"}}, {{"url", "https://**"}}});
  for (const auto& [command, scope] : kHttpCommands) {
    add(std::string("plugin:http|") + command, scope);
    shell::Scope s;
    for (const auto& entry : httpAllow) s.allow.push_back(entry);
    // Each HTTP command has its own scope id, 1 to 5, so each gets a separate copy of the allow
    // list. For example, "fetch" yields the key "plugin:http|fetch" with scope 1, and
    // commandScopes[1] holds both entries.
    out->commandScopes[scope] = std::move(s);
  }

  // The file service gets no path from the table: only files the user picks become reachable.
  out->serviceScopes["fs"] = shell::Scope{};
  return Status::OK();
}

}  // namespace lumetra
