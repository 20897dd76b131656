#include "shell/services/http/transfer.h"

#include <algorithm>

namespace lumetra::shell::http {

namespace {

// Largest chunk handed over in one reply: half the default buffer, so a reader that keeps up finds the next
// chunk waiting. Every reply costs a round trip through the page, so a fast body goes in few of them.
constexpr size_t kMaxChunk = 8u << 20;

bool StatusHasNoBody(long status) {
  return status == 101 || status == 103 || status == 204 || status == 205 || status == 304;
}

nlohmann::json HeadJson(const ResponseHead& head, Rid bodyRid) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : head.headers) headers.push_back({ByteString(name), ByteString(value)});
  return {{"status", head.status}, {"statusText", ByteString(head.statusText)}, {"url", head.url},
          {"headers", std::move(headers)}, {"rid", bodyRid}};
}

InvokeReply EndReply() { return InvokeReply::Bytes({1}); }

}  // namespace

std::string ByteString(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

void BodyHandle::close() { transfer->cancel(); }

Transfer::Transfer(ResourceTable* resources, size_t maxBuffered, std::function<void(Rid, Released)> onReleased)
    : resources_(resources), maxBuffered_(std::max<size_t>(maxBuffered, 1)), onReleased_(std::move(onReleased)) {}

void Transfer::setRequestRid(Rid rid) {
  std::lock_guard<std::mutex> lock(mu_);
  requestRid_ = rid;
}

void Transfer::setControl(Control control) {
  std::lock_guard<std::mutex> lock(mu_);
  control_ = std::move(control);
}

bool Transfer::beginSend(ReplyFn reply) {
  std::unique_lock<std::mutex> lock(mu_);
  if (state_ == State::kCanceled) {
    lock.unlock();
    reply(InvokeReply::Error(kCanceledText));
    return false;
  }
  if (state_ != State::kIdle) {
    lock.unlock();
    reply(InvokeReply::Error("the request has already been sent"));
    return false;
  }
  state_ = State::kSending;
  pendingSend_ = std::move(reply);
  return true;
}

void Transfer::cancel() {
  ReplyFn send;
  std::map<uint64_t, ReplyFn> reads;
  std::function<void()> abort;
  Rid requestRid, bodyRid;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ == State::kCanceled) return;
    bool active = state_ == State::kSending || state_ == State::kStreaming;
    state_ = State::kCanceled;
    send = std::move(pendingSend_);
    reads.swap(waiting_);
    chunks_.clear();
    frontOffset_ = 0;
    buffered_ = 0;
    if (active) abort = std::move(control_.abort);
    control_ = {};
    requestRid = std::exchange(requestRid_, 0);
    bodyRid = std::exchange(bodyRid_, 0);
  }
  // Recorded before the id leaves the table, so a call racing the cancel finds one or the other. Ids are
  // never reused, so taking an id that was already released cannot hit another object.
  for (Rid rid : {requestRid, bodyRid}) {
    if (!rid) continue;
    if (onReleased_) onReleased_(rid, Released::kCanceled);
    resources_->take(rid);
  }
  if (abort) abort();
  if (send) send(InvokeReply::Error(kCanceledText));
  for (auto& [place, r] : reads) r(InvokeReply::Error(kCanceledText));
}

void Transfer::headArrived(ResponseHead head) {
  ReplyFn send;
  Rid requestRid;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ != State::kSending) return;
    state_ = State::kStreaming;
    status_ = head.status;
    send = std::move(pendingSend_);
    requestRid = std::exchange(requestRid_, 0);
  }
  Rid bodyRid = resources_->add(std::make_shared<BodyHandle>(shared_from_this()));
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A cancel between the two locks could not see the new id; honour it now.
    if (state_ == State::kCanceled) {
      resources_->take(bodyRid);
      return;
    }
    bodyRid_ = bodyRid;
  }
  if (requestRid) resources_->take(requestRid);
  if (send) send(InvokeReply::Json(HeadJson(head, bodyRid)));
}

void Transfer::appendLocked(const char* data, size_t size) {
  while (size > 0) {
    // Blocks grow towards one reply's size, each with room for the trailer, so that a block usually
    // leaves as the reply itself instead of being copied into one.
    if (chunks_.empty() || chunks_.back().size() + 1 >= chunks_.back().capacity()) {
      nextBlock_ = std::min(nextBlock_ * 2, kMaxChunk + 1);
      chunks_.emplace_back();
      chunks_.back().reserve(nextBlock_);
    }
    std::vector<uint8_t>& back = chunks_.back();
    size_t n = std::min(size, back.capacity() - 1 - back.size());
    back.insert(back.end(), data, data + n);
    data += n;
    size -= n;
    buffered_ += n;
  }
}

std::vector<uint8_t> Transfer::takeChunkLocked() {
  if (frontOffset_ == 0 && !chunks_.empty()) {
    std::vector<uint8_t>& front = chunks_.front();
    // A whole block that is a reply's worth on its own, or all there is, leaves as it is.
    if (front.size() <= kMaxChunk && (chunks_.size() == 1 || front.size() >= kMaxChunk / 2)) {
      std::vector<uint8_t> out = std::move(front);
      chunks_.pop_front();
      buffered_ -= out.size();
      out.push_back(0);
      return out;
    }
  }
  std::vector<uint8_t> out;
  out.reserve(std::min(buffered_, kMaxChunk) + 1);
  while (!chunks_.empty() && out.size() < kMaxChunk) {
    std::vector<uint8_t>& front = chunks_.front();
    size_t n = std::min(front.size() - frontOffset_, kMaxChunk - out.size());
    out.insert(out.end(), front.begin() + static_cast<std::ptrdiff_t>(frontOffset_),
               front.begin() + static_cast<std::ptrdiff_t>(frontOffset_ + n));
    frontOffset_ += n;
    if (frontOffset_ == front.size()) {
      chunks_.pop_front();
      frontOffset_ = 0;
    }
  }
  buffered_ -= out.size();
  out.push_back(0);
  return out;
}

std::function<void()> Transfer::resumeIfDrainedLocked() {
  if (!paused_ || buffered_ > maxBuffered_ / 2) return {};
  paused_ = false;
  return control_.resume;
}

void Transfer::answerLocked(size_t minBytes, Answers* out, Rid* release) {
  for (auto it = waiting_.find(nextAnswer_); it != waiting_.end(); it = waiting_.find(nextAnswer_)) {
    if (buffered_ > 0 && buffered_ >= minBytes) {
      out->emplace_back(std::move(it->second), InvokeReply::Bytes(takeChunkLocked()));
    } else if (buffered_ == 0 && (state_ == State::kEnded || state_ == State::kFailed)) {
      // Only the first read past the last bytes learns the end; the ones asked after it hear it is over.
      out->emplace_back(std::move(it->second), state_ == State::kFailed ? InvokeReply::Error(failure_) : EndReply());
      waiting_.erase(it);
      for (auto& [place, rest] : waiting_) out->emplace_back(std::move(rest), InvokeReply::Error("the response body has ended"));
      waiting_.clear();
      *release = std::exchange(bodyRid_, 0);
      ++nextAnswer_;
      return;
    } else {
      return;
    }
    waiting_.erase(it);
    ++nextAnswer_;
  }
}

void Transfer::read(ReplyFn reply, std::optional<uint64_t> index) {
  std::unique_lock<std::mutex> lock(mu_);
  switch (state_) {
    case State::kCanceled:
      lock.unlock();
      reply(InvokeReply::Error(kCanceledText));
      return;
    case State::kIdle:
    case State::kSending:
      lock.unlock();
      reply(InvokeReply::Error("the response has not arrived yet"));
      return;
    case State::kStreaming:
    case State::kEnded:
    case State::kFailed:
      break;
  }
  const uint64_t place = index.value_or(nextPlace_);
  if (place < nextAnswer_ || waiting_.count(place) != 0 || place - nextAnswer_ > kReadsAhead) {
    lock.unlock();
    reply(InvokeReply::Error(place < nextAnswer_ || waiting_.count(place) != 0
                                 ? "that part of the response body was already asked for"
                                 : "the response body is read too far ahead"));
    return;
  }
  nextPlace_ = std::max(nextPlace_, place + 1);
  waiting_.emplace(place, std::move(reply));
  Answers answers;
  Rid release = 0;
  answerLocked(1, &answers, &release);
  std::function<void()> resume = resumeIfDrainedLocked();
  lock.unlock();
  if (release) resources_->take(release);
  if (resume) resume();
  for (auto& [r, answer] : answers) r(std::move(answer));
}

bool Transfer::offer(const char* data, size_t size) {
  Answers answers;
  Rid release = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ != State::kStreaming) return true;  // canceled: the engine drops the transfer
    if (buffered_ >= maxBuffered_) {
      paused_ = true;
      return false;
    }
    appendLocked(data, size);
    // A waiting reader gets what this round of the network brought (flush), or a full chunk at once.
    answerLocked(kMaxChunk, &answers, &release);
  }
  for (auto& [r, answer] : answers) r(std::move(answer));
  return true;
}

void Transfer::flush() {
  Answers answers;
  Rid release = 0;
  std::function<void()> resume;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ != State::kStreaming || buffered_ == 0) return;
    answerLocked(1, &answers, &release);
    resume = resumeIfDrainedLocked();
  }
  if (resume) resume();
  for (auto& [r, answer] : answers) r(std::move(answer));
}

void Transfer::finish(const Status& status) {
  ReplyFn send;
  Answers answers;  // readers parked while the last bytes were gathered get them first
  Rid release = 0;              // id that leaves the table now
  bool releasedUnread = false;  // a body released before anyone read it
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ == State::kSending) {
      state_ = State::kFailed;
      failure_ = status.ok() ? "the connection closed before a response arrived" : status.message();
      failure = failure_;
      send = std::move(pendingSend_);
      release = std::exchange(requestRid_, 0);
    } else if (state_ == State::kStreaming) {
      state_ = status.ok() ? State::kEnded : State::kFailed;
      failure_ = status.message();
      control_ = {};
      answerLocked(1, &answers, &release);
      // A body the page will never read (204, 304, ...) must not stay in the table for ever.
      if (answers.empty() && buffered_ == 0 && state_ == State::kEnded && StatusHasNoBody(status_)) {
        release = std::exchange(bodyRid_, 0);
        releasedUnread = true;
      }
    } else {
      return;
    }
  }
  if (releasedUnread && release && onReleased_) onReleased_(release, Released::kEndedUnread);
  if (release) resources_->take(release);
  if (send) send(InvokeReply::Error(failure));
  for (auto& [r, answer] : answers) r(std::move(answer));
}

bool Transfer::canceled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_ == State::kCanceled;
}

}  // namespace lumetra::shell::http
