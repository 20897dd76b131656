// The shell's windows, each holding one web view on the local page, and what the core window services ask
// of them. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "config/shell_config.h"
#include "shell/core/dialog_host.h"
#include "shell/core/page_deaths.h"
#include "shell/core/window_host.h"

namespace lumetra::shell {

struct ShellWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool fullscreen = false;
  bool maximized = false;
  bool minimized = false;
  bool inspectorOpen = false;
  std::string pageUrl;  // the local page the window shows
  PageDeaths deaths;
};

class ShellWindows : public WindowHost {
 public:
  // `icon` must outlive the windows. The last window closed ends the main loop.
  ShellWindows(bool devtoolsEnabled, const WindowIcon* icon) : devtoolsEnabled_(devtoolsEnabled), icon_(icon) {}

  // Creates a window as `def` says and loads the local page in it. Takes over the reference on `content`.
  ShellWindow* create(const WindowDefinition& def, bool automation, WebKitWebContext* context,
                      WebKitUserContentManager* content, DialogHost* dialogs);

  ShellWindow* main() { return windows_.empty() ? nullptr : windows_.front().get(); }
  ShellWindow* forView(WebKitWebView* view);
  void hideAll();

  // --- WindowHost ---
  WindowState state() override;
  void setFullscreen(bool value) override;
  void toggleMaximize() override;
  void toggleDevtools() override;
  std::vector<Monitor> monitors() override;
  bool currentMonitor(Monitor* out) override;
  bool primaryMonitor(Monitor* out) override;
  bool monitorFromPoint(double x, double y, Monitor* out) override;
  void cursorPosition(double* x, double* y) override;

 private:
  static gboolean OnWindowState(GtkWidget* widget, GdkEventWindowState* event, ShellWindows* self);
  static void OnWindowDestroy(GtkWidget* widget, ShellWindows* self);
  static void OnViewClose(WebKitWebView* view, ShellWindows* self);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, ShellWindows* self);
  static gboolean OnInspectorOpened(WebKitWebInspector* inspector, ShellWindows* self);
  static void OnInspectorClosed(WebKitWebInspector* inspector, ShellWindows* self);
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 ShellWindows* self);

  const bool devtoolsEnabled_;
  const WindowIcon* const icon_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
};

}  // namespace lumetra::shell
