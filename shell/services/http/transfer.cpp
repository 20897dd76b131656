#include "shell/services/http/transfer.h"

#include <algorithm>

namespace lumetra::shell::http {

namespace {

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

// A block moves into a memory file once it holds this much: from here on the page's process takes the
// reply as such a file, so writing it there at once spares a copy of every byte.
constexpr size_t kFileFrom = kSealedReplyMinBytes;

// What a memory file holds comes back into memory, where the rest of its block goes.
bool BackIntoMemory(SealableFile* file, std::vector<uint8_t>* bytes, std::string* why) {
  if (!file->readBack(bytes, why)) return false;
  *file = SealableFile();
  return true;
}

constexpr char kBodyLost[] = "error reading response body: its bytes could not be kept: ";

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

Transfer::Transfer(ResourceTable* resources, size_t maxBuffered, std::function<void(Rid, Released)> onReleased,
                   std::shared_ptr<ReadyFiles> files)
    : resources_(resources),
      maxBuffered_(std::max<size_t>(maxBuffered, 1)),
      onReleased_(std::move(onReleased)),
      files_(std::move(files)) {}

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

void Transfer::breakLocked(std::string why) {
  state_ = State::kFailed;
  failure_ = std::move(why);
  chunks_.clear();
  buffered_ = 0;
}

bool Transfer::appendLocked(const char* data, size_t size) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  if (buffered_ == 0) bufferedSince_ = std::chrono::steady_clock::now();
  while (size > 0) {
    if (chunks_.empty() || chunks_.back().size() >= kMaxChunk) chunks_.emplace_back();
    Block& back = chunks_.back();
    const size_t n = std::min(size, kMaxChunk - back.size());
    if (!back.file.valid() && !back.inMemory && back.bytes.size() + n >= kFileFrom) {
      std::string why;
      // Files are made ready only while blocks leave full (one that leaves part-filled wastes its pages);
      // any block may use one that is ready already.
      SealableFile file;
      if (files_) file = leftFull_ ? files_->take(&why) : files_->takeIfReady();
      if (!file.valid()) file = SealableFile::Create(&why);
      if (file.valid() && file.append(back.bytes.data(), back.bytes.size(), &why) == back.bytes.size()) {
        back.file = std::move(file);
        std::vector<uint8_t>().swap(back.bytes);
      } else {
        back.inMemory = true;
      }
    }
    size_t written = 0;
    if (back.file.valid()) {
      std::string why;
      written = back.file.append(bytes, n, &why);
      if (written < n) {
        if (!BackIntoMemory(&back.file, &back.bytes, &why)) {
          breakLocked(kBodyLost + why);
          return false;
        }
        back.inMemory = true;
      }
    }
    back.bytes.insert(back.bytes.end(), bytes + written, bytes + n);
    bytes += n;
    size -= n;
    buffered_ += n;
  }
  return true;
}

InvokeReply Transfer::takeChunkLocked() {
  Block block = std::move(chunks_.front());
  chunks_.pop_front();
  buffered_ -= block.size();
  if (buffered_ > 0) bufferedSince_ = std::chrono::steady_clock::now();
  leftFull_ = block.size() >= kMaxChunk;
  static const uint8_t kMore = 0;
  if (block.file.valid()) {
    std::string why;
    const size_t size = block.file.size() + 1;
    const bool trailed = block.file.append(&kMore, 1, &why) == 1;
    if (trailed) {
      UniqueFd sealed = block.file.seal(&why);
      if (sealed.valid()) {
        InvokeReply reply = InvokeReply::Bytes({});
        reply.file = std::make_shared<ReplyFile>(sealed.release(), size);
        return reply;
      }
    }
    if (!BackIntoMemory(&block.file, &block.bytes, &why)) {
      breakLocked(kBodyLost + why);
      return InvokeReply::Error(failure_);
    }
    if (trailed) return InvokeReply::Bytes(std::move(block.bytes));
  }
  block.bytes.push_back(kMore);
  return InvokeReply::Bytes(std::move(block.bytes));
}

std::function<void()> Transfer::resumeIfDrainedLocked() {
  if (!paused_ || buffered_ > maxBuffered_ / 2) return {};
  paused_ = false;
  return control_.resume;
}

size_t Transfer::earlyMinLocked() const {
  if (state_ != State::kStreaming || std::chrono::steady_clock::now() - bufferedSince_ >= kHoldFor) return 1;
  return kEagerBytes;
}

bool Transfer::holdingLocked() const {
  return state_ == State::kStreaming && buffered_ > 0 && waiting_.count(nextAnswer_) != 0;
}

bool Transfer::holding() const {
  std::lock_guard<std::mutex> lock(mu_);
  return holdingLocked();
}

InvokeReply Transfer::afterEndLocked() const {
  return InvokeReply::Error(state_ == State::kFailed ? failure_ : std::string(kEndedText));
}

void Transfer::answerLocked(size_t minBytes, Answers* out, Rid* release) {
  for (auto it = waiting_.find(nextAnswer_); it != waiting_.end(); it = waiting_.find(nextAnswer_)) {
    if (buffered_ > 0 && buffered_ >= minBytes) {
      out->emplace_back(std::move(it->second), takeChunkLocked());
      waiting_.erase(it);
      ++nextAnswer_;
    } else if (buffered_ == 0 && (state_ == State::kEnded || state_ == State::kFailed)) {
      // Only the first read past the last bytes learns the end; every read asked after it, parked now or
      // arriving later in any order, hears at once that it is over.
      out->emplace_back(std::move(it->second), state_ == State::kFailed ? InvokeReply::Error(failure_) : EndReply());
      waiting_.erase(it);
      ++nextAnswer_;
      endTold_ = true;
      for (auto& [place, rest] : waiting_) out->emplace_back(std::move(rest), afterEndLocked());
      waiting_.clear();
      *release = std::exchange(bodyRid_, 0);
      return;
    } else {
      return;
    }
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
  if (endTold_) {
    InvokeReply over = afterEndLocked();
    lock.unlock();
    reply(std::move(over));
    return;
  }
  waiting_.emplace(place, std::move(reply));
  Answers answers;
  Rid release = 0;
  answerLocked(earlyMinLocked(), &answers, &release);
  std::function<void()> resume = resumeIfDrainedLocked();
  std::function<void()> wake = holdingLocked() ? control_.wake : nullptr;
  lock.unlock();
  releaseTold(release);
  if (resume) resume();
  if (wake) wake();
  for (auto& [r, answer] : answers) r(std::move(answer));
}

bool Transfer::offer(const char* data, size_t size) {
  Answers answers;
  Rid release = 0;
  std::function<void()> abort;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_ != State::kStreaming) return true;  // canceled: the engine drops the transfer
    if (buffered_ >= maxBuffered_) {
      paused_ = true;
      return false;
    }
    if (!appendLocked(data, size)) {
      abort = std::move(control_.abort);
      control_ = {};
      answerLocked(1, &answers, &release);
    } else {
      // A waiting reader gets what this round of the network brought (flush), or a full chunk at once.
      answerLocked(kMaxChunk, &answers, &release);
    }
  }
  releaseTold(release);
  if (abort) abort();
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
    answerLocked(earlyMinLocked(), &answers, &release);
    resume = resumeIfDrainedLocked();
  }
  releaseTold(release);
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
  if (releasedUnread) {
    if (onReleased_) onReleased_(release, Released::kEndedUnread);
    resources_->take(release);
  } else if (send) {
    if (release) resources_->take(release);
  } else {
    releaseTold(release);
  }
  if (send) send(InvokeReply::Error(failure));
  for (auto& [r, answer] : answers) r(std::move(answer));
}

void Transfer::releaseTold(Rid rid) {
  if (!rid) return;
  // Recorded before the id leaves the table, so a read racing the release still hears the body is over.
  if (onReleased_) onReleased_(rid, Released::kEnded);
  resources_->take(rid);
}

bool Transfer::canceled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_ == State::kCanceled;
}

}  // namespace lumetra::shell::http
