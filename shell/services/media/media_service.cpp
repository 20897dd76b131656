/*
 * Answers the page's "ready" question once a media registry update, started in init(), has
 * finished. State holds the one result and the replies that arrived before it, behind a mutex. The
 * update callback stores the result and answers every waiting reply, and each later "ready" call
 * is answered at once from the stored result.
 */
#include "shell/services/media/media_service.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace lumetra::shell {

namespace {

class MediaService : public Service {
 public:
  // State sits behind a shared_ptr so the update callback can hold its own reference to it.
  explicit MediaService(MediaRegistryUpdate update) : state_(std::make_shared<State>()), update_(std::move(update)) {}

  std::string_view name() const override { return "media"; }

  Status init(ServiceContext& context) override {
    context_ = &context;
    // The state outlives the service: the update may end after the shell has gone.
    update_([state = state_](MediaRegistryResult result) {
      if (!result.ok) std::fprintf(stderr, "media framework: %s\n", result.error.c_str());
      std::vector<ReplyFn> waiting;
      {
        std::lock_guard lock(state->mutex);
        state->result = std::move(result);
        // The waiting replies are moved out under the lock and answered after it is released, so
        // no reply runs while the mutex is held.
        waiting.swap(state->waiting);
      }
      for (auto& reply : waiting) reply(Answer(*state->result));
    });
    return Status::OK();
  }

  bool handle(Invocation& call) override {
    if (call.command != "ready") return false;
    std::unique_lock lock(state_->mutex);
    // With no result yet the reply is queued, and the update callback answers it once the update
    // ends.
    if (!state_->result) {
      state_->waiting.push_back(call.reply);
      return true;
    }
    MediaRegistryResult result = *state_->result;
    // The result is copied and the lock released before replying, so a reply that re-enters the
    // service cannot deadlock.
    lock.unlock();
    call.reply(Answer(result));
    return true;
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<MediaRegistryResult> result;  // set once, when the update has ended
    std::vector<ReplyFn> waiting;
  };

  static InvokeReply Answer(const MediaRegistryResult& result) {
    return result.ok ? InvokeReply::Json(true) : InvokeReply::Error("The media framework did not start: " + result.error);
  }

  std::shared_ptr<State> state_;
  MediaRegistryUpdate update_;
};

}  // namespace

std::unique_ptr<Service> MakeMediaService(MediaRegistryUpdate update) {
  return std::make_unique<MediaService>(std::move(update));
}

}  // namespace lumetra::shell
