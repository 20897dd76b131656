#include "shell/platform/gtk/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace lumetra::shell {
namespace {

// Runs the default context until `done` or a bound of iterations, without blocking.
void IterateUntil(const std::atomic<bool>& done) {
  for (int i = 0; i < 100000 && !done; ++i) g_main_context_iteration(nullptr, FALSE);
}

// Before the loop starts and after it ends no one holds the default context: a task sent from a
// worker then must still wait for the main thread, not run on the worker beside it.
TEST(RunOnMainTest, FromAnotherThreadRunsOnlyWhereTheContextIsIterated) {
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<bool> ran{false};
  std::thread::id ranOn;
  std::thread worker([&] {
    RunOnMain([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  EXPECT_FALSE(ran) << "the task ran on the worker";
  IterateUntil(ran);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ranOn, mainThread);
}

TEST(RunOnMainTest, OnTheLoopsOwnThreadRunsAtOnce) {
  struct State {
    GMainLoop* loop;
    bool ranInline = false;
  } state{g_main_loop_new(nullptr, FALSE)};
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* s = static_cast<State*>(p);
        bool ran = false;
        RunOnMain([&] { ran = true; });
        s->ranInline = ran;
        g_main_loop_quit(s->loop);
        return G_SOURCE_REMOVE;
      },
      &state);
  g_main_loop_run(state.loop);
  g_main_loop_unref(state.loop);
  EXPECT_TRUE(state.ranInline);
}

// Once the loop has ended the shell's objects are going: a task queued before, or sent after, never runs.
TEST(RunOnMainTest, AfterCloseNoTaskRuns) {
  EXPECT_EXIT(
      {
        std::atomic<bool> ran{false};
        std::thread([&] { RunOnMain([&] { ran = true; }); }).join();
        CloseMainLoopTasks();
        std::thread([&] { RunOnMain([&] { ran = true; }); }).join();
        RunOnMain([&] { ran = true; });
        for (int i = 0; i < 1000; ++i) g_main_context_iteration(nullptr, FALSE);
        std::_Exit(ran ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumetra::shell
