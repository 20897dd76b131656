// Running work on the GTK main loop from any thread, and keeping exceptions out of GLib callbacks.
#pragma once

#include <glib.h>

#include <exception>
#include <functional>

namespace lumetra::shell {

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

// Queues `task` for the main loop; safe from any thread.
void RunOnMain(std::function<void()> task);

}  // namespace lumetra::shell
