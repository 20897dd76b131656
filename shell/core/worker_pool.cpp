/*
 * Runs posted tasks on a fixed set of threads sharing one queue, mutex and condition variable;
 * destruction stops them only after the queue is empty.
 */
#include "shell/core/worker_pool.h"

#include <cstdio>
#include <exception>

namespace lumetra::shell {

WorkerPool::WorkerPool(unsigned threads) {
  // Zero asks for one thread per hardware thread; when that count is unknown (also zero), two are
  // used.
  if (threads == 0) threads = std::thread::hardware_concurrency();
  if (threads == 0) threads = 2;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void WorkerPool::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Once stopping is set, a thread still takes queued tasks and returns only on an empty
      // queue, so work posted before destruction runs.
      if (tasks_.empty()) return;  // stopping and drained
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // A task that throws must not end the program: its command has lost its answer, the pool goes on.
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "lumetra: a background task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "lumetra: a background task failed\n");
    }
  }
}

}  // namespace lumetra::shell
