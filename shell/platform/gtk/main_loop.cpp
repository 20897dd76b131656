#include "shell/platform/gtk/main_loop.h"

namespace lumetra::shell {

void RunOnMain(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
    Guarded("main-loop task", *static_cast<std::function<void()>*>(p));
    return G_SOURCE_REMOVE;
  }, heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace lumetra::shell
