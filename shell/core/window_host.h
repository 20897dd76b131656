// What the platform layer offers the core window and web-view services. Called on the main thread only.
#pragma once

#include <string>
#include <vector>

namespace lumetra::shell {

// Bounds in physical pixels; the work fields are a second rectangle in the same x, y, width,
// height layout.
struct Monitor {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;              // physical pixels
  int workX = 0, workY = 0, workWidth = 0, workHeight = 0;
  double scaleFactor = 1.0;
};

// The value state() returns; any field an implementation leaves unset keeps these defaults, such
// as scale 1.0, decorated, enabled and the "light" theme.
struct WindowState {
  std::string label;
  std::string title;
  int innerX = 0, innerY = 0, innerWidth = 0, innerHeight = 0;  // physical pixels
  int outerX = 0, outerY = 0, outerWidth = 0, outerHeight = 0;
  double scaleFactor = 1.0;
  bool fullscreen = false, maximized = false, minimized = false, focused = false, visible = false;
  bool decorated = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool alwaysOnTop = false, enabled = true;
  std::string theme = "light";
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual WindowState state() = 0;
  virtual void setFullscreen(bool value) = 0;
  virtual void toggleMaximize() = 0;
  virtual void toggleDevtools() = 0;
  virtual std::vector<Monitor> monitors() = 0;
  // These three look-ups report through the returned bool and write the monitor to `out`.
  virtual bool currentMonitor(Monitor* out) = 0;
  virtual bool primaryMonitor(Monitor* out) = 0;
  virtual bool monitorFromPoint(double x, double y, Monitor* out) = 0;
  // The position comes back through the two pointers, not as a return value.
  virtual void cursorPosition(double* x, double* y) = 0;
};

}  // namespace lumetra::shell
