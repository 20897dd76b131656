/*
 * Creates and tracks the shell's GTK top-level windows, each holding one WebKit view on the local
 * page. It answers window and monitor queries in device pixels by multiplying GDK's logical
 * coordinates by the scale factor. create builds the window and view from a WindowDefinition,
 * stores the ShellWindow in windows_, and connects signals whose handlers keep its cached
 * fullscreen, maximized, minimized and inspector flags current. Destroying the last window quits
 * the GTK main loop. The policy handler keeps navigation on the local page, and a crashed web
 * process is either reloaded or replaced by a static page.
 */
#include "shell/platform/gtk/shell_windows.h"

#include <string>
#include <string_view>

#include "shell/core/bridge_protocol.h"
#include "shell/core/permissions.h"
#include "shell/platform/gtk/gtk_dialogs.h"

namespace lumetra::shell {

namespace {

// Each GDK rectangle is in logical pixels, and multiplying by the integer scale gives device
// pixels: a monitor 1280 wide at scale 2 reports 2560. A monitor with no model gets an empty name.
Monitor ToMonitor(GdkMonitor* m) {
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

// What the window shows instead of a page that died twice within a minute: the shell's own page, with no
// script, so it cannot take the same road down; its button is a plain link back to the local page.
std::string StoppedPageHtml(const std::string& pageUrl, bool memory) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Lumetra</title><style>"
      "html,body{margin:0;height:100%;background:#0f1115;color:#e8eaf0;font:15px/1.5 sans-serif}"
      "body{display:flex;align-items:center;justify-content:center}"
      "main{max-width:440px;padding:28px 32px;border-radius:12px;background:#1a1d24;text-align:center}"
      "h1{font-size:19px;margin:0 0 10px}p{margin:0 0 20px;color:#b8bcc8}"
      "a{display:inline-block;padding:9px 22px;border-radius:8px;background:#3b82f6;color:#fff;"
      "text-decoration:none;font-weight:600}a:focus{outline:2px solid #93c5fd;outline-offset:2px}"
      "</style></head><body><main role=\"alert\"><h1 id=\"stopped-title\">The page stopped twice within a minute</h1>"
      "<p id=\"stopped-reason\">";
  // The reason line follows the termination reason, and pageUrl becomes the target of the retry
  // link.
  html += memory ? "It ran out of memory both times. " : "Its process died both times. ";
  html += "Lumetra did not reload it again by itself, so that it does not keep stopping.</p>"
          "<a id=\"stopped-retry\" href=\"";
  html += pageUrl;
  html += "\">Try Again</a></main></body></html>";
  return html;
}

}  // namespace

// Returns a default WindowState when main() yields no window. Inner position and size come from
// the GTK window. Outer ones come from the GDK frame extents, which include decorations, and fall
// back to the inner values before the window is realized.
WindowState ShellWindows::state() {
  WindowState s;
  ShellWindow* w = main();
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
  // These three flags are the values last cached by OnWindowState, not a fresh query.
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

// The cached fullscreen flag changes only later, when the window-state-event arrives.
void ShellWindows::setFullscreen(bool value) {
  ShellWindow* w = main();
  if (!w) return;
  if (value) gtk_window_fullscreen(GTK_WINDOW(w->window));
  else gtk_window_unfullscreen(GTK_WINDOW(w->window));
}

void ShellWindows::toggleMaximize() {
  ShellWindow* w = main();
  if (!w) return;
  // Chooses by the cached maximized flag, so a call made before the window manager's state event
  // lands acts on the previous state.
  if (w->maximized) gtk_window_unmaximize(GTK_WINDOW(w->window));
  else gtk_window_maximize(GTK_WINDOW(w->window));
}

void ShellWindows::toggleDevtools() {
  ShellWindow* w = main();
  // Does nothing when devtools were not enabled.
  if (!w || !devtoolsEnabled_) return;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
  // The state follows our own calls as well as the inspector's signals, which come late or not at all:
  // every press toggles.
  const bool open = w->inspectorOpen;
  if (open) webkit_web_inspector_close(inspector);
  else webkit_web_inspector_show(inspector);
  w->inspectorOpen = !open;
}

std::vector<Monitor> ShellWindows::monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  // Monitors come in the display's own index order.
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) out.push_back(ToMonitor(gdk_display_get_monitor(display, i)));
  return out;
}

bool ShellWindows::currentMonitor(Monitor* out) {
  ShellWindow* w = main();
  GdkWindow* gdk = w ? gtk_widget_get_window(w->window) : nullptr;
  // Returns false while the window is not realized, since GDK needs its GdkWindow to find the
  // monitor.
  if (!gdk) return false;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
  if (!m) return false;
  *out = ToMonitor(m);
  return true;
}

bool ShellWindows::primaryMonitor(Monitor* out) {
  GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default());
  // Falls back to monitor 0 when the display names no primary monitor.
  if (!m) m = gdk_display_get_monitor(gdk_display_get_default(), 0);
  if (!m) return false;
  *out = ToMonitor(m);
  return true;
}

bool ShellWindows::monitorFromPoint(double x, double y, Monitor* out) {
  // The point is truncated to whole pixels, so 10.9 becomes 10, and it is passed to GDK without
  // scaling.
  GdkMonitor* m = gdk_display_get_monitor_at_point(gdk_display_get_default(), static_cast<int>(x), static_cast<int>(y));
  if (!m) return false;
  *out = ToMonitor(m);
  return true;
}

void ShellWindows::cursorPosition(double* x, double* y) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int ix = 0, iy = 0;
  // Without a pointer device the position stays 0, 0.
  if (pointer) gdk_device_get_position(pointer, nullptr, &ix, &iy);
  *x = ix;
  *y = iy;
}

ShellWindow* ShellWindows::create(const WindowDefinition& def, bool automation, WebKitWebContext* context,
                                  WebKitUserContentManager* content, DialogHost* dialogs) {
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
  // The RGBA visual is set only on a compositing screen, while app-paintable is set either way so
  // GTK does not paint the window background.
  if (def.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w->window);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    if (rgba && gdk_screen_is_composited(screen)) gtk_widget_set_visual(w->window, rgba);
    gtk_widget_set_app_paintable(w->window, TRUE);
  }
  // The icon is used only when its byte count matches width*height*4 exactly, so 64 by 64 needs
  // 16384 bytes. The pixbuf borrows the rgba bytes without copying and has no destroy function, so
  // they must stay valid while the window holds the icon.
  const WindowIcon& icon = *icon_;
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
  // Compositing stays on, with or without a GPU (see UseSoftwareRenderingDefaults).
#ifdef LUMETRA_ALLOW_AUTOMATION
  // Test builds can mirror the page's console to stdout for debugging a failing run.
  if (g_getenv("LUMETRA_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

  // The context, content manager and automation flag are construct-only properties of the view, so
  // they are given here at creation.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                         "user-content-manager", content, "is-controlled-by-automation",
                                         automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // Gives up the reference on content that the caller handed in; the view keeps its own.
  g_object_unref(content);
  if (def.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  // The page's alert and confirm become native dialogs answered without blocking the loop.
  ConnectScriptDialogs(w->view, dialogs);

  // The handlers receive this ShellWindows as user data, so it must outlive every window it
  // creates.
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(&ShellWindows::OnWindowState), this);
  g_signal_connect(w->window, "destroy", G_CALLBACK(&ShellWindows::OnWindowDestroy), this);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&ShellWindows::OnDecidePolicy), this);
  g_signal_connect(w->view, "close", G_CALLBACK(&ShellWindows::OnViewClose), this);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&ShellWindows::OnWebProcessTerminated), this);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
  g_signal_connect(inspector, "bring-to-front", G_CALLBACK(&ShellWindows::OnInspectorOpened), this);
  g_signal_connect(inspector, "open-window", G_CALLBACK(&ShellWindows::OnInspectorOpened), this);
  g_signal_connect(inspector, "attach", G_CALLBACK(&ShellWindows::OnInspectorOpened), this);
  g_signal_connect(inspector, "closed", G_CALLBACK(&ShellWindows::OnInspectorClosed), this);

  ShellWindow* raw = w.get();
  // The window joins windows_ before it is maximized, shown or loaded, so the state and policy
  // handlers fired by those steps can find it.
  windows_.push_back(std::move(w));

  if (def.maximized) gtk_window_maximize(win);
  if (def.fullscreen) gtk_window_fullscreen(win);
  if (def.visible) gtk_widget_show_all(raw->window);
  if (def.focus) gtk_widget_grab_focus(GTK_WIDGET(raw->view));

  // Kept so the stopped page can link back. A definition url of "index.html" gives the origin
  // followed by "/index.html".
  raw->pageUrl = std::string(kPageOrigin) + "/" + def.url;
  webkit_web_view_load_uri(raw->view, raw->pageUrl.c_str());
  return raw;
}

// Linear search that returns nullptr for a view not made here or already destroyed.
ShellWindow* ShellWindows::forView(WebKitWebView* view) {
  for (auto& w : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

void ShellWindows::hideAll() {
  for (auto& w : windows_) gtk_widget_hide(w->window);
}

gboolean ShellWindows::OnWindowState(GtkWidget* widget, GdkEventWindowState* event, ShellWindows* self) {
  for (auto& w : self->windows_) {
    if (w->window != widget) continue;
    // Each flag is overwritten from the new state bitmask, so a bit that clears turns its flag
    // off.
    w->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    w->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    w->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  }
  // Returning FALSE lets GTK's own handlers see the event too.
  return FALSE;
}

void ShellWindows::OnWindowDestroy(GtkWidget* widget, ShellWindows* self) {
  for (auto it = self->windows_.begin(); it != self->windows_.end(); ++it) {
    if ((*it)->window == widget) {
      self->windows_.erase(it);
      break;
    }
  }
  // Once no window is left, the GTK main loop is told to quit.
  if (self->windows_.empty()) gtk_main_quit();
}

void ShellWindows::OnViewClose(WebKitWebView* view, ShellWindows* self) {
  // A script that closes the view destroys its window, which then goes through OnWindowDestroy.
  if (ShellWindow* w = self->forView(view)) gtk_widget_destroy(w->window);
}

void ShellWindows::OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          ShellWindows* self) {
  // Only a death is brought back; a process ended on purpose stays ended.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  ShellWindow* w = self->forView(view);
  if (!w) return;
  const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
  // A crashed page comes back with its storage intact, and the page itself knows which load it was in.
  if (w->deaths.shouldReload(PageDeaths::Clock::now())) {
    g_message("the page's process %s; reloading the page", memory ? "ran out of memory" : "died");
    webkit_web_view_reload(view);
    return;
  }
  g_message("the page's process %s again within a minute; not reloading it", memory ? "ran out of memory" : "died");
  // The static page replaces the view's content with no base URI, and any later termination goes
  // through the same check again.
  webkit_web_view_load_html(view, StoppedPageHtml(w->pageUrl, memory).c_str(), nullptr);
}

// Shared by three inspector signals; returning FALSE leaves each signal's default handling in
// place.
gboolean ShellWindows::OnInspectorOpened(WebKitWebInspector* inspector, ShellWindows* self) {
  for (auto& w : self->windows_)
    if (webkit_web_view_get_inspector(w->view) == inspector) w->inspectorOpen = true;
  return FALSE;
}

void ShellWindows::OnInspectorClosed(WebKitWebInspector* inspector, ShellWindows* self) {
  for (auto& w : self->windows_)
    if (webkit_web_view_get_inspector(w->view) == inspector) w->inspectorOpen = false;
}

// The web view never leaves the local page: a dropped file or a stray navigation is refused, and a
// followed link to the web opens in the user's browser instead.
gboolean ShellWindows::OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, ShellWindows* self) {
  // Responses are left to WebKit's default handling; only navigation and new-window decisions are
  // filtered.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // Navigations to the local page and to about:blank go ahead under WebKit's default handling.
  if (uri && IsLocalPage(uri)) return FALSE;
  if (uri && std::string_view(uri) == "about:blank") return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    std::string_view u(uri ? uri : "");
    // Only a user-initiated http or https link goes to the desktop's URI handler. Anything else is
    // just dropped, such as a new window opened by script.
    if (webkit_navigation_action_is_user_gesture(action) && (u.rfind("https://", 0) == 0 || u.rfind("http://", 0) == 0)) {
      ShellWindow* w = self->forView(view);
      gtk_show_uri_on_window(w ? GTK_WINDOW(w->window) : nullptr, uri, GDK_CURRENT_TIME, nullptr);
    }
  }
  // Ignoring the decision and returning TRUE stops the navigation and marks the decision as
  // handled.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace lumetra::shell
