// One request as the page sees it: a pending send, then a response body that the page drains chunk by chunk.
// Commands call it from worker threads, the transfer engine from its own thread; every method is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/invoke.h"
#include "shell/core/resources.h"
#include "shell/core/status.h"
#include "shell/services/http/fetch_request.h"
#include "shell/services/http/ready_files.h"
#include "shell/platform/linux/sealed_bytes.h"

namespace lumetra::shell::http {

inline constexpr char kCanceledText[] = "Request canceled";
// What a read asked past the end of a body hears.
inline constexpr char kEndedText[] = "the response body has ended";

// Largest chunk handed over in one reply: half the default buffer, so a reader that keeps up finds the next
// chunk waiting. Every reply costs a round trip through the page, so a fast body goes in few of them.
inline constexpr size_t kMaxChunk = 8u << 20;

// Header bytes as the page's `Headers` takes them: one character per byte (ISO-8859-1), written as UTF-8,
// so any byte a server sends arrives and nothing needs to be valid text.
std::string ByteString(std::string_view bytes);

// Raw bytes, as the server sent them; ByteString makes them text for the page.
struct ResponseHead {
  long status = 0;
  std::string statusText;
  std::string url;     // the URL finally answered
  HeaderList headers;  // lower-case names, in arrival order
};

class Transfer;

// The body of a response, as the page holds it under a resource id.
class BodyHandle : public Resource {
 public:
  explicit BodyHandle(std::shared_ptr<Transfer> transfer) : transfer(std::move(transfer)) {}
  void close() override;
  const std::shared_ptr<Transfer> transfer;
};

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  // What the driver of the network side offers back.
  struct Control {
    std::function<void()> resume;  // the buffer drained below its bound: take data again
    std::function<void()> abort;   // the page gave up: stop the network work
    std::function<void()> wake;    // a reader is held back for more bytes: look again within kHoldFor
  };

  // A reader that asks while a fast body is arriving gets its chunk once there are kEagerBytes, or once
  // the bytes have waited kHoldFor: every reply is a round trip through the page, so a fast body goes in
  // few large ones, and a slow one still comes at once.
  static constexpr size_t kEagerBytes = 1u << 20;
  static constexpr std::chrono::milliseconds kHoldFor{2};

  // Why the transfer let go of one of its ids on its own.
  enum class Released {
    kCanceled,     // the request or body was canceled
    kEndedUnread,  // a body with nothing in it that nobody read (the page reads none of a 204 or 304)
    kEnded,        // a body whose end or failure has been told to a reader
  };
  // `onReleased` hears of such ids, so that a call that raced the release can still get its proper answer.
  // A large body's later blocks are written into `files` made ready ahead, when given.
  Transfer(ResourceTable* resources, size_t maxBuffered, std::function<void(Rid, Released)> onReleased,
           std::shared_ptr<ReadyFiles> files = nullptr);

  void setRequestRid(Rid rid);
  void setControl(Control control);

  // --- command side ---
  // Parks the reply of "fetch_send". True when the caller must now start the network work; false when the
  // reply has been answered already (a canceled or already sent request).
  bool beginSend(ReplyFn reply);
  // Ends the request wherever it is: a parked send or read fails with "Request canceled", both ids go.
  void cancel();
  // Answers one "fetch_read_body": buffered bytes followed by 0, the lone byte 1 at the end, the failure,
  // or later, when one of these arrives. `index` is the read's place in the body (0 for the first), so
  // that reads asked at once are answered in the page's order whatever order they arrive in; reads without
  // one take the next place. A place already asked for, or more than kReadsAhead past the next one to be
  // answered, is refused.
  void read(ReplyFn reply, std::optional<uint64_t> index = std::nullopt);
  static constexpr uint64_t kReadsAhead = 4;

  // --- network side ---
  void headArrived(ResponseHead head);
  // Takes body bytes unless the buffer already holds its bound; false means "hold the transfer back".
  bool offer(const char* data, size_t size);
  // Hands a waiting reader what has been gathered; the engine calls it after each round of the network,
  // so a reader that asked ahead gets large chunks from a fast body and every byte of a slow one at once.
  void flush();
  // True while a reader is held back for more bytes; the engine flushes again within kHoldFor.
  bool holding() const;
  void finish(const Status& status);
  bool canceled() const;

 private:
  enum class State { kIdle, kSending, kStreaming, kEnded, kFailed, kCanceled };

  // Body bytes waiting for a reader, at most one reply's worth: a small block in memory, a larger one
  // straight in a memory file that leaves, sealed, as the reply itself.
  struct Block {
    std::vector<uint8_t> bytes;
    SealableFile file;
    bool inMemory = false;  // no memory file could be had: this block stays in `bytes`
    size_t size() const { return file.valid() ? file.size() : bytes.size(); }
  };

  using Answers = std::vector<std::pair<ReplyFn, InvokeReply>>;
  // Answers waiting reads in order while there is something for the next one: bytes (at least
  // `minBytes` of them), or the end. Once the end is told, every read still waiting is answered too,
  // whatever its place. Fills `*release` with the body id when the end is told.
  void answerLocked(size_t minBytes, Answers* out, Rid* release);
  // The answer of a read past the one that was told the end or the failure.
  InvokeReply afterEndLocked() const;
  // Lets go of the body id once its end has been told (no-op for 0), recording why first.
  void releaseTold(Rid rid);
  // False when the bytes could not be kept: the body has then failed.
  bool appendLocked(const char* data, size_t size);
  void breakLocked(std::string why);
  InvokeReply takeChunkLocked();
  std::function<void()> resumeIfDrainedLocked();
  // The bytes a waiting reader is answered with before a full chunk is there.
  size_t earlyMinLocked() const;
  bool holdingLocked() const;

  ResourceTable* const resources_;
  const size_t maxBuffered_;
  const std::function<void(Rid, Released)> onReleased_;
  const std::shared_ptr<ReadyFiles> files_;

  mutable std::mutex mu_;
  State state_ = State::kIdle;
  Control control_;
  Rid requestRid_ = 0;
  Rid bodyRid_ = 0;
  long status_ = 0;
  ReplyFn pendingSend_;
  std::map<uint64_t, ReplyFn> waiting_;  // parked reads by place
  uint64_t nextAnswer_ = 0;              // the place of the next read to answer
  uint64_t nextPlace_ = 0;               // the place a read without one takes
  bool endTold_ = false;                 // a reader has learnt the end or the failure: later reads are answered at once
  std::deque<Block> chunks_;  // all full but the last
  bool leftFull_ = false;     // the last block left full: the body outruns its reader
  size_t buffered_ = 0;
  std::chrono::steady_clock::time_point bufferedSince_;  // when the buffered bytes began to wait
  bool paused_ = false;
  std::string failure_;
};

}  // namespace lumetra::shell::http
