#include "shell/platform/gtk/main_loop.h"

#include <atomic>

namespace lumetra::shell {

namespace {

// Set once the main loop has ended: the objects the tasks reach are being taken down.
std::atomic<bool> gClosed{false};

gboolean RunTask(gpointer p) {
  if (!gClosed.load(std::memory_order_acquire)) Guarded("main-loop task", *static_cast<std::function<void()>*>(p));
  return G_SOURCE_REMOVE;
}

void DropTask(gpointer p) { delete static_cast<std::function<void()>*>(p); }

}  // namespace

void RunOnMain(std::function<void()> task) {
  if (gClosed.load(std::memory_order_acquire)) return;
  GMainContext* main = g_main_context_default();
  // On the loop's own thread while it runs, at once. Never through g_main_context_invoke from another
  // thread: when no loop holds the context (before the loop starts, once it has ended) that runs the task
  // right there, on the caller's thread, beside the main thread's own work on the same objects.
  if (g_main_context_is_owner(main)) {
    Guarded("main-loop task", task);
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunTask, new std::function<void()>(std::move(task)), DropTask);
  g_source_attach(source, main);
  g_source_unref(source);
}

void CloseMainLoopTasks() { gClosed.store(true, std::memory_order_release); }

}  // namespace lumetra::shell
