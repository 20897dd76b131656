// The GTK 3 / WebKitGTK form of the shell: window, web view, the page and bridge schemes, automation.
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "shell/core/assets.h"
#include "shell/core/bridge_protocol.h"
#include "shell/core/router.h"
#include "shell/core/window_host.h"
#include "shell/platform/gtk/gtk_dialogs.h"
#include "shell/platform/gtk/web_extension/page_delivery.h"
#include "shell/platform/gtk/web_extension/sealed_bytes.h"
#include "shell/platform/platform.h"
#include "shell/services/core/core_services.h"

namespace lumetra::generated {
extern const std::string_view kBridgeScript;
}

namespace lumetra::shell {

namespace {

constexpr const char* kLocalPagePattern = "lumetra://localhost/*";

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// Finishes a scheme request with status, headers and body. Main thread only.
void FinishRequest(WebKitURISchemeRequest* request, int status, const std::string& contentType,
                   std::vector<uint8_t> body, const std::vector<std::pair<std::string, std::string>>& extra) {
  auto* bytes = new std::vector<uint8_t>(std::move(body));
  const gint64 size = static_cast<gint64>(bytes->size());
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Script cannot read Content-Type across schemes unless it is also a header.
  soup_message_headers_replace(headers, "Content-Type", contentType.c_str());
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
  for (const auto& [name, value] : extra) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

HeaderMap RequestHeaders(WebKitURISchemeRequest* request) {
  HeaderMap out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string lower(name);
    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    out[lower] = value;
  }
  return out;
}

// The extension's folder next to the running program, or "" when the module is not there.
std::string ExtensionFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::filesystem::path folder = exe.parent_path() / kExtensionFolder;
  if (!std::filesystem::is_regular_file(folder / kExtensionFile, ec)) return {};
  return folder.string();
}

std::string FreshReplyTicket() {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return std::string(hex, 32);
}

class GtkShell;

// No exception may leave a GLib callback: it would end the program in the middle of the loop.
template <typename Fn>
void Guarded(const char* what, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    g_warning("lumetra: %s failed: %s", what, e.what());
  } catch (...) {
    g_warning("lumetra: %s failed", what);
  }
}

// One window with its web view.
struct ShellWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool fullscreen = false;
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  bool inspectorOpen = false;
};

class GtkShell : public WindowHost {
 public:
  GtkShell(ShellBuilder builder, ShellContext context, const PlatformOptions& options)
      : credential_(builder.credential()),
        setupHook_(builder.setupHook()),
        context_(std::move(context)),
        options_(options),
        router_(&context_.permissions) {
    for (auto& s : MakeCoreServices()) router_.add(std::move(s));
    for (auto& s : builder.takeServices()) router_.add(std::move(s));
  }

  int run(int* argc, char*** argv) {
    if (!gtk_init_check(argc, argv)) {
      std::fprintf(stderr, "Failed to setup app: cannot open a display for the window\n");
      return 101;
    }
    dataDir_ = std::filesystem::path(g_get_user_data_dir()) / context_.config.identifier;
    std::error_code ec;
    std::filesystem::create_directories(dataDir_, ec);
    std::filesystem::permissions(dataDir_, std::filesystem::perms::owner_all, ec);

    pool_ = std::make_unique<WorkerPool>();
    serviceContext_.config = &context_.config;
    serviceContext_.package = &context_.packageInfo;
    serviceContext_.permissions = &context_.permissions;
    serviceContext_.resources = &resources_;
    serviceContext_.pool = pool_.get();
    serviceContext_.window = this;
    dialogs_ = MakeGtkDialogHost([this]() -> GtkWindow* {
      ShellWindow* w = mainWindow();
      return w ? GTK_WINDOW(w->window) : nullptr;
    });
    serviceContext_.dialogs = dialogs_.get();
    serviceContext_.runOnMain = [](std::function<void()> task) { RunOnMain(std::move(task)); };
    serviceContext_.channelSink = [this](ChannelMessage m) {
      RunOnMain([this, m = std::move(m)]() mutable { deliverChannelMessage(std::move(m)); });
    };
    serviceContext_.exitProgram = [this](int code) {
      RunOnMain([this, code] {
        exitCode_ = code;
        for (auto& w : windows_) gtk_widget_hide(w->window);
        gtk_main_quit();
      });
    };
    serviceContext_.dataDir = dataDir_;
    serviceContext_.pageOrigin = std::string(kPageOrigin);
    router_.setChannelFetchHandler([this](CallRequest& call) { collectParked(call); });

    Status s = router_.initAll(serviceContext_);
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.message().c_str());
      return 101;
    }

    if (!createWebContext()) return 101;

    // Once the loop is running: the windows to create at start, then the start-up hook.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer self) -> gboolean {
      static_cast<GtkShell*>(self)->onLoopReady();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
    gtk_main();
    pool_.reset();
    return exitCode_;
  }

  // --- WindowHost ---------------------------------------------------------------------------------------
  WindowState state() override {
    WindowState s;
    ShellWindow* w = mainWindow();
    if (!w) return s;
    GtkWindow* win = GTK_WINDOW(w->window);
    s.label = w->label;
    s.title = gtk_window_get_title(win) ? gtk_window_get_title(win) : "";
    int scale = gtk_widget_get_scale_factor(w->window);
    s.scaleFactor = scale;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(win, &x, &y);
    gtk_window_get_size(win, &width, &height);
    s.innerX = s.outerX = x * scale;
    s.innerY = s.outerY = y * scale;
    s.innerWidth = width * scale;
    s.innerHeight = height * scale;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      s.outerX = frame.x * scale;
      s.outerY = frame.y * scale;
      s.outerWidth = frame.width * scale;
      s.outerHeight = frame.height * scale;
    } else {
      s.outerWidth = s.innerWidth;
      s.outerHeight = s.innerHeight;
    }
    s.fullscreen = w->fullscreen;
    s.maximized = w->maximized;
    s.minimized = w->minimized;
    s.focused = gtk_window_is_active(win);
    s.visible = gtk_widget_get_visible(w->window);
    s.decorated = gtk_window_get_decorated(win);
    s.resizable = gtk_window_get_resizable(win);
    s.closable = gtk_window_get_deletable(win);
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    s.theme = dark ? "dark" : "light";
    return s;
  }

  void setFullscreen(bool value) override {
    ShellWindow* w = mainWindow();
    if (!w) return;
    if (value) gtk_window_fullscreen(GTK_WINDOW(w->window));
    else gtk_window_unfullscreen(GTK_WINDOW(w->window));
  }

  void toggleMaximize() override {
    ShellWindow* w = mainWindow();
    if (!w) return;
    if (w->maximized) gtk_window_unmaximize(GTK_WINDOW(w->window));
    else gtk_window_maximize(GTK_WINDOW(w->window));
  }

  void toggleDevtools() override {
    ShellWindow* w = mainWindow();
    if (!w || !context_.config.windowDefinitions.front().devtoolsEnabled()) return;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
    // The state follows our own calls as well as the inspector's signals, which come late or not at all:
    // every press toggles.
    const bool open = w->inspectorOpen;
    if (open) webkit_web_inspector_close(inspector);
    else webkit_web_inspector_show(inspector);
    w->inspectorOpen = !open;
  }

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) out.push_back(ToMonitor(gdk_display_get_monitor(display, i)));
    return out;
  }

  bool currentMonitor(Monitor* out) override {
    ShellWindow* w = mainWindow();
    GdkWindow* gdk = w ? gtk_widget_get_window(w->window) : nullptr;
    if (!gdk) return false;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
    if (!m) return false;
    *out = ToMonitor(m);
    return true;
  }

  bool primaryMonitor(Monitor* out) override {
    GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default());
    if (!m) m = gdk_display_get_monitor(gdk_display_get_default(), 0);
    if (!m) return false;
    *out = ToMonitor(m);
    return true;
  }

  bool monitorFromPoint(double x, double y, Monitor* out) override {
    GdkMonitor* m = gdk_display_get_monitor_at_point(gdk_display_get_default(), static_cast<int>(x), static_cast<int>(y));
    if (!m) return false;
    *out = ToMonitor(m);
    return true;
  }

  void cursorPosition(double* x, double* y) override {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int ix = 0, iy = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &ix, &iy);
    *x = ix;
    *y = iy;
  }

 private:
  static void RunOnMain(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
      Guarded("main-loop task", *static_cast<std::function<void()>*>(p));
      return G_SOURCE_REMOVE;
    }, heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  static Monitor ToMonitor(GdkMonitor* m) {
    Monitor out;
    GdkRectangle geo, work;
    gdk_monitor_get_geometry(m, &geo);
    gdk_monitor_get_workarea(m, &work);
    int scale = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    out.name = model ? model : "";
    out.x = geo.x * scale;
    out.y = geo.y * scale;
    out.width = geo.width * scale;
    out.height = geo.height * scale;
    out.workX = work.x * scale;
    out.workY = work.y * scale;
    out.workWidth = work.width * scale;
    out.workHeight = work.height * scale;
    out.scaleFactor = scale;
    return out;
  }

  ShellWindow* mainWindow() { return windows_.empty() ? nullptr : windows_.front().get(); }

  ShellWindow* windowForView(WebKitWebView* view) {
    for (auto& w : windows_)
      if (w->view == view) return w.get();
    return nullptr;
  }

  bool createWebContext() {
    std::string base = dataDir_.string();
    std::string cache = (dataDir_ / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr);
    webContext_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (!webContext_) {
      std::fprintf(stderr, "Failed to setup app: the web view could not be started\n");
      return false;
    }
    // Large byte replies reach the page through the web-process extension when it is installed.
    std::string extensions = ExtensionFolder();
    if (!extensions.empty() && sodium_init() >= 0) {
      webkit_web_context_set_web_extensions_directory(webContext_, extensions.c_str());
      pageDelivery_ = true;
    }
    webkit_web_context_register_uri_scheme(webContext_, std::string(kPageScheme).c_str(), &GtkShell::OnPageRequest, this, nullptr);
    webkit_web_context_register_uri_scheme(webContext_, std::string(kIpcScheme).c_str(), &GtkShell::OnIpcRequest, this, nullptr);
    // Secure and CORS-enabled, but never "local": local schemes break module workers.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(webContext_);
    for (std::string_view scheme : {kPageScheme, kIpcScheme}) {
      std::string s(scheme);
      webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
    }
#ifdef LUMETRA_ALLOW_AUTOMATION
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(webContext_, TRUE);
      g_signal_connect(webContext_, "automation-started", G_CALLBACK(&GtkShell::OnAutomationStarted), this);
    }
#endif
    return true;
  }

  void onLoopReady() {
    // Under automation the window is created when the driver asks for its browsing context.
    if (!options_.automation) {
      for (const auto& def : context_.config.windowDefinitions) {
        if (!def.create) continue;
        if (!createWindow(def, false)) return;
      }
      runSetupHook();
    }
  }

  void runSetupHook() {
    if (setupRan_) return;
    setupRan_ = true;
    if (setupHook_) {
      Status s = setupHook_();
      if (!s.ok()) fatal("Failed to setup app: " + s.message());
    }
  }

  void fatal(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    exitCode_ = 101;
    gtk_main_quit();
  }

  WebKitUserContentManager* makeContentManager(const std::string& label) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string script = ReplaceAll(std::string(generated::kBridgeScript), "__LUMETRA_INVOKE_KEY__", credential_);
    script = ReplaceAll(std::move(script), "__LUMETRA_WINDOW_LABEL__", label);
    const char* allow[] = {kLocalPagePattern, nullptr};
    // Only the top frame of the local page gets the bridge and its credential.
    WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, user);
    webkit_user_script_unref(user);
#ifdef LUMETRA_ALLOW_AUTOMATION
    // Test builds only: settings the harness hands the page (loopback endpoints), as JSON.
    if (const char* settings = g_getenv("LUMETRA_TEST_SETTINGS")) {
      auto parsed = nlohmann::json::parse(settings, nullptr, false);
      if (parsed.is_object()) {
        std::string js = "Object.defineProperty(window,'__LUMETRA_TEST_SETTINGS__',{value:Object.freeze(" +
                         parsed.dump() + ")});";
        WebKitUserScript* test = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(ucm, test);
        webkit_user_script_unref(test);
      }
    }
#endif
    return ucm;
  }

  ShellWindow* createWindow(const WindowDefinition& def, bool automation) {
    auto w = std::make_unique<ShellWindow>();
    w->label = def.label;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, def.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(def.width), static_cast<int>(def.height));
    gtk_window_set_resizable(win, def.resizable);
    gtk_window_set_decorated(win, def.decorations);
    gtk_window_set_deletable(win, def.closable);
    gtk_window_set_keep_above(win, def.alwaysOnTop);
    gtk_window_set_keep_below(win, def.alwaysOnBottom);
    gtk_window_set_skip_taskbar_hint(win, def.skipTaskbar);
    gtk_window_set_accept_focus(win, def.focusable);
    if (def.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (def.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(w->window);
      GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
      if (rgba && gdk_screen_is_composited(screen)) gtk_widget_set_visual(w->window, rgba);
      gtk_widget_set_app_paintable(w->window, TRUE);
    }
    const WindowIcon& icon = context_.defaultWindowIcon;
    if (icon.rgba && icon.size == static_cast<size_t>(icon.width * icon.height * 4)) {
      GdkPixbuf* pix = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                icon.width * 4, nullptr, nullptr);
      gtk_window_set_icon(win, pix);
      g_object_unref(pix);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, def.devtoolsEnabled());
    webkit_settings_set_enable_javascript(settings, !def.scriptsDisabled);
    if (def.userAgent) webkit_settings_set_user_agent(settings, def.userAgent->c_str());
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_media(settings, TRUE);
    webkit_settings_set_enable_mediasource(settings, TRUE);
#ifdef LUMETRA_ALLOW_AUTOMATION
    // Test builds can mirror the page's console to stdout for debugging a failing run.
    if (g_getenv("LUMETRA_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

    WebKitUserContentManager* ucm = makeContentManager(def.label);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_, "settings", settings,
                                           "user-content-manager", ucm, "is-controlled-by-automation",
                                           automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    if (def.transparent) {
      GdkRGBA clear = {0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    // The page's alert and confirm become native dialogs answered without blocking the loop.
    ConnectScriptDialogs(w->view, dialogs_.get());

    g_signal_connect(w->window, "window-state-event", G_CALLBACK(&GtkShell::OnWindowState), this);
    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkShell::OnWindowDestroy), this);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkShell::OnDecidePolicy), this);
    g_signal_connect(w->view, "close", G_CALLBACK(&GtkShell::OnViewClose), this);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&GtkShell::OnWebProcessTerminated), this);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
    g_signal_connect(inspector, "bring-to-front", G_CALLBACK(&GtkShell::OnInspectorOpened), this);
    g_signal_connect(inspector, "open-window", G_CALLBACK(&GtkShell::OnInspectorOpened), this);
    g_signal_connect(inspector, "attach", G_CALLBACK(&GtkShell::OnInspectorOpened), this);
    g_signal_connect(inspector, "closed", G_CALLBACK(&GtkShell::OnInspectorClosed), this);

    ShellWindow* raw = w.get();
    windows_.push_back(std::move(w));

    if (def.maximized) gtk_window_maximize(win);
    if (def.fullscreen) gtk_window_fullscreen(win);
    if (def.visible) gtk_widget_show_all(raw->window);
    if (def.focus) gtk_widget_grab_focus(GTK_WIDGET(raw->view));

    std::string url = std::string(kPageOrigin) + "/" + def.url;
    webkit_web_view_load_uri(raw->view, url.c_str());
    return raw;
  }

  // --- signals ------------------------------------------------------------------------------------------
  static gboolean OnWindowState(GtkWidget* widget, GdkEventWindowState* event, GtkShell* self) {
    for (auto& w : self->windows_) {
      if (w->window != widget) continue;
      w->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
      w->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
      w->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    }
    return FALSE;
  }

  static void OnWindowDestroy(GtkWidget* widget, GtkShell* self) {
    for (auto it = self->windows_.begin(); it != self->windows_.end(); ++it) {
      if ((*it)->window == widget) {
        self->windows_.erase(it);
        break;
      }
    }
    if (self->windows_.empty()) gtk_main_quit();
  }

  static void OnViewClose(WebKitWebView* view, GtkShell* self) {
    if (ShellWindow* w = self->windowForView(view)) gtk_widget_destroy(w->window);
  }

  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, GtkShell*) {
    // A crashed page comes back with its storage intact.
    if (reason == WEBKIT_WEB_PROCESS_CRASHED) webkit_web_view_reload(view);
  }

  static gboolean OnInspectorOpened(WebKitWebInspector* inspector, GtkShell* self) {
    for (auto& w : self->windows_)
      if (webkit_web_view_get_inspector(w->view) == inspector) w->inspectorOpen = true;
    return FALSE;
  }

  static void OnInspectorClosed(WebKitWebInspector* inspector, GtkShell* self) {
    for (auto& w : self->windows_)
      if (webkit_web_view_get_inspector(w->view) == inspector) w->inspectorOpen = false;
  }

  // The web view never leaves the local page: a dropped file or a stray navigation is refused, and a
  // followed link to the web opens in the user's browser instead.
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 GtkShell* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri && IsLocalPage(uri)) return FALSE;
    if (uri && std::string_view(uri) == "about:blank") return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      std::string_view u(uri ? uri : "");
      if (webkit_navigation_action_is_user_gesture(action) && (u.rfind("https://", 0) == 0 || u.rfind("http://", 0) == 0)) {
        ShellWindow* w = self->windowForView(view);
        gtk_show_uri_on_window(w ? GTK_WINDOW(w->window) : nullptr, uri, GDK_CURRENT_TIME, nullptr);
      }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

#ifdef LUMETRA_ALLOW_AUTOMATION
  static void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, GtkShell* self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.config.productName.c_str());
    const SemVer& v = self->context_.packageInfo.version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::OnAutomationCreateView), self);
  }

  static WebKitWebView* OnAutomationCreateView(WebKitAutomationSession*, GtkShell* self) {
    // The first browsing context the driver asks for is the main window itself.
    const WindowDefinition& def = self->context_.config.windowDefinitions.front();
    ShellWindow* w = self->createWindow(def, true);
    self->runSetupHook();
    return w ? w->view : nullptr;
  }
#endif

  // --- the page scheme ----------------------------------------------------------------------------------
  static void OnPageRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view u(uri ? uri : "");
    // Only the fixed host serves the page.
    if (!IsLocalPage(u)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    size_t pathStart = u.find('/', u.find("//") + 2);
    std::string_view path = pathStart == std::string_view::npos ? std::string_view("/") : u.substr(pathStart);
    AssetResponse r = ServeAsset(*self->context_.assets, path);
    FinishRequest(request, r.status, r.contentType, std::move(r.body), {});
  }

  // --- the bridge scheme --------------------------------------------------------------------------------
  struct PendingBody {
    GtkShell* shell;
    WebKitURISchemeRequest* request;
    GOutputStream* sink;
  };

  static void OnIpcRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "OPTIONS") {
      FinishRequest(request, 204, "text/plain", {},
                    {{"Access-Control-Allow-Methods", "POST"}, {"Access-Control-Allow-Headers", "*"}});
      return;
    }
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    g_object_ref(request);
    if (!body) {
      self->handleCall(request, {});
      return;
    }
    // Read the body off the main thread's critical path: splice it asynchronously into memory.
    auto* pending = new PendingBody{self, request, g_memory_output_stream_new_resizable()};
    g_output_stream_splice_async(pending->sink, body,
                                 static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                       G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                                 G_PRIORITY_DEFAULT, nullptr, &GtkShell::OnBodyRead, pending);
    g_object_unref(body);
  }

  static void OnBodyRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingBody*>(data);
    GError* error = nullptr;
    g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
    std::vector<uint8_t> bytes;
    if (error) {
      g_error_free(error);
      FinishRequest(pending->request, 400, "text/plain", {}, {});
      g_object_unref(pending->request);
    } else {
      auto* mem = G_MEMORY_OUTPUT_STREAM(pending->sink);
      auto* p = static_cast<const uint8_t*>(g_memory_output_stream_get_data(mem));
      bytes.assign(p, p + g_memory_output_stream_get_data_size(mem));
      pending->shell->handleCall(pending->request, std::move(bytes));
    }
    g_object_unref(pending->sink);
    delete pending;
  }

  // Takes over the reference on `request`.
  void handleCall(WebKitURISchemeRequest* request, std::vector<uint8_t> body) {
    RawCall raw;
    raw.path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    raw.headers = RequestHeaders(request);
    raw.body = std::move(body);

    std::string why;
    auto parsed = ParseCall(raw, credential_, &why);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    ShellWindow* window = view ? windowForView(view) : nullptr;
    if (!parsed || !window) {
      // Not executed; the reason is not the page's business.
      FinishRequest(request, 400, "text/plain", {}, {});
      g_object_unref(request);
      return;
    }

    // The calling page as the engine knows it, never as page script says.
    const char* viewUri = webkit_web_view_get_uri(view);
    std::string pageUrl = viewUri ? viewUri : "";
    auto origin = raw.headers.find("origin");
    if (origin != raw.headers.end() && origin->second != kPageOrigin && origin->second != "null")
      pageUrl = origin->second;

    CallRequest call;
    call.key = std::move(parsed->key);
    call.body = std::move(parsed->body);
    call.headers = std::move(parsed->headers);
    call.windowLabel = window->label;
    call.webviewLabel = window->label;
    call.pageUrl = std::move(pageUrl);
    auto once = std::make_shared<std::atomic<bool>>(false);
    g_object_ref(view);
    call.reply = [this, request, view, once](InvokeReply reply) {
      if (once->exchange(true)) return;
      // The scheme feeds a body to the page 8 KiB per engine message: large bytes go through the extension
      // when it is there, and over the scheme otherwise.
      if (pageDelivery_ && reply.ok && reply.body.size() >= kPageDeliveryMinBytes && IsRawBytesReply(reply.contentType)) {
        std::string why;
        UniqueFd file = SealBytes(reply.body.data(), reply.body.size(), &why);
        if (file.valid()) {
          const size_t size = reply.body.size();
          std::vector<uint8_t>().swap(reply.body);  // the file holds the bytes now
          auto pending = std::make_unique<PageDelivery>(
              PageDelivery{this, request, view, FreshReplyTicket(), std::move(file), size, std::move(reply)});
          RunOnMain([p = pending.release()] { p->shell->sendToPage(p); });
          return;
        }
        g_warning("byte reply not handed to the page: %s", why.c_str());
      }
      finishLater(request, view, std::move(reply));
    };
    ReplyFn reply = call.reply;
    try {
      router_.dispatch(std::move(call));
    } catch (const std::exception& e) {
      reply(InvokeReply::Error(std::string("the command failed: ") + e.what()));
    } catch (...) {
      reply(InvokeReply::Error("the command failed"));
    }
  }

  static std::vector<std::pair<std::string, std::string>> ReplyHeaders(bool ok) {
    return {{std::string(kHeaderStatus), ok ? "ok" : "error"},
            {"Access-Control-Expose-Headers",
             std::string(kHeaderStatus) + ", Content-Type, " + std::string(kHeaderReplyDelivered)}};
  }

  // Finishes a call from any thread with the reply itself as the body. Takes over the references on
  // `request` and `view`.
  void finishLater(WebKitURISchemeRequest* request, WebKitWebView* view, InvokeReply reply) {
    auto extra = ReplyHeaders(reply.ok);
    RunOnMain([request, view, reply = std::move(reply), extra = std::move(extra)]() mutable {
      FinishRequest(request, 200, reply.contentType, std::move(reply.body), extra);
      g_object_unref(request);
      g_object_unref(view);
    });
  }

  // A large byte reply on its way to the page through the extension.
  struct PageDelivery {
    GtkShell* shell;
    WebKitURISchemeRequest* request;
    WebKitWebView* view;
    std::string ticket;
    UniqueFd file;  // the reply's bytes
    size_t size;
    InvokeReply reply;  // status and content type; the body is in the file
  };

  // Main thread. The extension answers only once the bridge holds the bytes, so the page finds them when
  // the call's reply names the ticket.
  void sendToPage(PageDelivery* p) {
    GUnixFDList* fds = g_unix_fd_list_new();
    GError* error = nullptr;
    g_unix_fd_list_append(fds, p->file.get(), &error);  // duplicates the descriptor
    if (error) {
      g_error_free(error);
      g_object_unref(fds);
      return pageDeliveryDone(p, false);
    }
    GVariant* params = g_variant_new(kReplyBytesParameters, p->ticket.c_str(), static_cast<guint64>(p->size));
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(kReplyBytesMessage, params, fds);
    g_object_unref(fds);
    webkit_web_view_send_message_to_page(
        p->view, message, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<PageDelivery*>(data);
          GError* error = nullptr;
          WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
          bool delivered = answer && g_strcmp0(webkit_user_message_get_name(answer), kReplyBytesDelivered) == 0;
          if (answer) g_object_unref(answer);
          if (error) g_error_free(error);
          p->shell->pageDeliveryDone(p, delivered);
        },
        p);
  }

  void pageDeliveryDone(PageDelivery* raw, bool delivered) {
    std::unique_ptr<PageDelivery> p(raw);
    if (!delivered) {
      // No extension, or not the local page: the bytes go over the scheme instead.
      InvokeReply reply = std::move(p->reply);
      reply.body.resize(p->size);
      std::string why;
      if (!ReadSealedBytes(p->file.get(), reply.body.data(), p->size, &why)) reply = InvokeReply::Error(why);
      return finishLater(p->request, p->view, std::move(reply));
    }
    auto extra = ReplyHeaders(true);
    extra.emplace_back(std::string(kHeaderReplyDelivered), p->ticket);
    FinishRequest(p->request, 200, p->reply.contentType, {}, extra);
    g_object_unref(p->request);
    g_object_unref(p->view);
  }

  // --- channels -----------------------------------------------------------------------------------------
  void deliverChannelMessage(ChannelMessage m) {
    ShellWindow* w = mainWindow();
    if (!w) return;
    std::string js;
    if (m.end) {
      js = "window.ShellBridge.__deliver(" + std::to_string(m.callbackId) + ",{\"index\":" + std::to_string(m.index) +
           ",\"end\":true})";
    } else {
      std::string payload;
      if (!m.isBytes) payload = m.json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (!m.isBytes && payload.size() <= kInlineMessageLimit) {
        js = "window.ShellBridge.__deliver(" + std::to_string(m.callbackId) + ",{\"index\":" +
             std::to_string(m.index) + ",\"message\":" + payload + "})";
      } else {
        uint32_t id = m.callbackId;
        uint64_t index = m.index;
        uint64_t park = parked_.park(std::move(m));
        js = "window.ShellBridge.__collect(" + std::to_string(id) + "," + std::to_string(index) + "," +
             std::to_string(park) + ")";
      }
    }
    webkit_web_view_evaluate_javascript(w->view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void collectParked(CallRequest& call) {
    auto it = call.headers.find(std::string(kHeaderParked));
    uint64_t id = 0;
    if (it != call.headers.end()) id = std::strtoull(it->second.c_str(), nullptr, 10);
    auto m = parked_.take(id);
    if (!m) {
      call.reply(InvokeReply::Error("channel message not found"));
      return;
    }
    call.reply(m->isBytes ? InvokeReply::Bytes(std::move(m->bytes)) : InvokeReply::Json(m->json));
  }

  std::string credential_;
  std::function<Status()> setupHook_;
  ShellContext context_;
  PlatformOptions options_;
  Router router_;
  ResourceTable resources_;
  ParkedMessages parked_;
  std::unique_ptr<WorkerPool> pool_;
  bool pageDelivery_ = false;  // the web-process extension is installed
  std::unique_ptr<DialogHost> dialogs_;
  ServiceContext serviceContext_;
  std::filesystem::path dataDir_;
  WebKitWebContext* webContext_ = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  bool setupRan_ = false;
  int exitCode_ = 0;
};

}  // namespace

int BuildAndRunShell(ShellBuilder builder, ShellContext context, const PlatformOptions& options) {
  // GTK wants argc/argv; the program defines no options of its own.
  int argc = 1;
  char name[] = "lumetra";
  char* args[] = {name, nullptr};
  char** argv = args;
  auto shell = std::make_unique<GtkShell>(std::move(builder), std::move(context), options);
  return shell->run(&argc, &argv);
}

}  // namespace lumetra::shell
