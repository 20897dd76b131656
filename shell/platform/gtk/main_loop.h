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

// Runs `task` on the main loop's thread: at once when called there while the loop runs, else queued.
// Safe from any thread. Once CloseMainLoopTasks() has been called, tasks are let go of unrun.
void RunOnMain(std::function<void()> task);

// The main loop has ended and the shell is being taken down: no task runs from here on.
void CloseMainLoopTasks();

}  // namespace lumetra::shell
