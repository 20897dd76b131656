// One transfer's reads against every way its body ends, driven directly so that each order of events is
// taken exactly: every read must be answered once, in any order, before or after the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell/services/http/transfer.h"

namespace lumetra::shell::http {
namespace {

using nlohmann::json;

// What one read heard, and how often.
struct Heard {
  int times = 0;
  InvokeReply reply;
};

ReplyFn Into(std::shared_ptr<Heard> heard) {
  return [heard](InvokeReply reply) {
    ++heard->times;
    heard->reply = std::move(reply);
  };
}

std::string ErrorText(const InvokeReply& reply) {
  return reply.ok ? "" : json::parse(std::string(reply.body.begin(), reply.body.end())).get<std::string>();
}

enum class Ending { kEnd, kFailure, kCancel };
enum class When { kBeforeBytes, kAfterBytes, kAfterEnd };
constexpr char kFailureText[] = "error reading response body: the connection died";
constexpr int kReads = Transfer::kReadsAhead + 1;  // places 0 to 4: the page's four in flight and one more

struct Case {
  Ending ending;
  std::string bytes;          // what the server sent before the ending
  std::vector<When> when;     // for each place, when its read reaches the transfer
  bool descending;            // reads that come at the same moment arrive last place first
  std::string name() const {
    std::string out = ending == Ending::kEnd ? "end" : ending == Ending::kFailure ? "failure" : "cancel";
    out += bytes.empty() ? ", no bytes, reads" : ", bytes, reads";
    for (When w : when) out += w == When::kBeforeBytes ? " B" : w == When::kAfterBytes ? " A" : " E";
    return out + (descending ? ", last first" : ", first first");
  }
};

class Scenario {
 public:
  explicit Scenario(const Case& c) : case_(c) {
    transfer_ = std::make_shared<Transfer>(&resources_, size_t{8} << 20,
                                           [this](Rid, Transfer::Released why) { released_.push_back(why); });
    transfer_->setRequestRid(resources_.add(std::make_shared<Resource>()));
    transfer_->beginSend([](InvokeReply) {});
    transfer_->headArrived(ResponseHead{200, "OK", "http://test/", {}});
    for (int i = 0; i < kReads; ++i) heard_.push_back(std::make_shared<Heard>());
  }

  void go() {
    readAll(When::kBeforeBytes);
    if (!case_.bytes.empty()) transfer_->offer(case_.bytes.data(), case_.bytes.size());
    readAll(When::kAfterBytes);
    switch (case_.ending) {
      case Ending::kEnd: transfer_->finish(Status::OK()); break;
      case Ending::kFailure: transfer_->finish(Status::Error(kFailureText)); break;
      case Ending::kCancel: transfer_->cancel(); break;
    }
    // These reach the transfer as the service found it before the id went: the late ones of the page.
    readAll(When::kAfterEnd);
  }

  const std::vector<std::shared_ptr<Heard>>& heard() const { return heard_; }
  ResourceTable& resources() { return resources_; }
  const std::vector<Transfer::Released>& released() const { return released_; }
  void drop() { transfer_.reset(); }

 private:
  void readAll(When moment) {
    std::vector<int> places;
    for (int i = 0; i < kReads; ++i)
      if (case_.when[i] == moment) places.push_back(i);
    if (case_.descending) std::reverse(places.begin(), places.end());
    for (int place : places) transfer_->read(Into(heard_[place]), place);
  }

  const Case case_;
  ResourceTable resources_;
  std::vector<Transfer::Released> released_;
  std::shared_ptr<Transfer> transfer_;
  std::vector<std::shared_ptr<Heard>> heard_;
};

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (Ending ending : {Ending::kEnd, Ending::kFailure, Ending::kCancel}) {
    for (std::string bytes : {std::string(), std::string("abc")}) {
      for (int mask = 0; mask < 243; ++mask) {  // 3^5: each place's moment
        std::vector<When> when;
        for (int i = 0, m = mask; i < kReads; ++i, m /= 3) when.push_back(static_cast<When>(m % 3));
        for (bool descending : {false, true}) cases.push_back({ending, bytes, when, descending});
      }
    }
  }
  return cases;
}

// In place order the answers read: chunks of the body, then one read that learns how it ended, then
// reads that hear it is over. Nothing is left waiting, and the body's id is gone.
TEST(HttpTransferTest, AnswersEveryReadWhicheverWayTheBodyEndsAndWheneverTheReadsCome) {
  for (const Case& c : AllCases()) {
    SCOPED_TRACE(c.name());
    Scenario run(c);
    run.go();
    std::string body;
    int told = -1;  // the place that learnt the ending
    for (int place = 0; place < kReads; ++place) {
      const Heard& h = *run.heard()[place];
      ASSERT_EQ(h.times, 1) << "read " << place << " answered " << h.times << " times";
      const InvokeReply& r = h.reply;
      if (told < 0 && r.ok && r.body.size() > 1) {
        ASSERT_EQ(r.body.back(), 0) << "read " << place;
        body.append(r.body.begin(), r.body.end() - 1);
        continue;
      }
      if (told < 0) {
        told = place;
        switch (c.ending) {
          case Ending::kEnd: EXPECT_EQ(r.body, std::vector<uint8_t>{1}) << "read " << place; break;
          case Ending::kFailure: EXPECT_EQ(ErrorText(r), kFailureText) << "read " << place; break;
          case Ending::kCancel: EXPECT_EQ(ErrorText(r), kCanceledText) << "read " << place; break;
        }
        continue;
      }
      const std::string after = c.ending == Ending::kEnd       ? kEndedText
                                : c.ending == Ending::kFailure ? kFailureText
                                                               : kCanceledText;
      EXPECT_EQ(ErrorText(r), after) << "read " << place << " after the one that learnt the ending";
    }
    ASSERT_GE(told, 0) << "no read learnt how the body ended";
    // The bytes were all handed over unless the page gave up on them.
    if (c.ending != Ending::kCancel) EXPECT_EQ(body, c.bytes);
    EXPECT_EQ(run.resources().size(), 0u) << "the body's id outlived its end";
    if (c.ending != Ending::kCancel) {
      EXPECT_EQ(run.released(), std::vector<Transfer::Released>{Transfer::Released::kEnded});
    }
    run.drop();
    for (int place = 0; place < kReads; ++place) EXPECT_EQ(run.heard()[place]->times, 1) << "read " << place;
  }
}

}  // namespace
}  // namespace lumetra::shell::http
