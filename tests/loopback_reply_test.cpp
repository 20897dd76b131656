// The loopback endpoint for large byte replies: what it parses, whom it answers, and what it refuses.
#include <gtest/gtest.h>

#include "shell/core/bridge_protocol.h"
#include "shell/core/loopback_reply.h"

namespace lumetra::shell {
namespace {

// Collect sends this as the Host header and Answer passes it as the expected host, so any request
// that names another host, or no host, gets 403.
constexpr std::string_view kHost = "127.0.0.1:4321";

TEST(LoopbackReply, ParsesRequestHeads) {
  HttpRequestHead head;
  size_t length = 0;
  const std::string text =
      "GET /reply HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nX-A: one\r\nx-a:  two \r\nOrigin: lumetra://localhost\r\n\r\nNEXT";
  ASSERT_EQ(ParseRequestHead(text, &head, &length), HeadParse::kComplete);
  // The head ends at the blank line, and the trailing "NEXT" lies beyond it, so the reported
  // length is the text minus those 4 bytes.
  EXPECT_EQ(length, text.size() - 4);
  EXPECT_EQ(head.method, "GET");
  EXPECT_EQ(head.target, "/reply");
  EXPECT_EQ(head.minorVersion, 1);
  // Header names come back lowercased, and repeated headers are joined with ", " in the order they
  // arrive. The spaces around a value are dropped, so "one" and "  two " become "one, two".
  EXPECT_EQ(head.headers["x-a"], "one, two");
  EXPECT_EQ(head.headers["host"], "127.0.0.1:4321");

  // A head with no blank line yet, even an empty one, is incomplete rather than malformed.
  // HTTP/1.0 passes but HTTP/2 does not, and so do a doubled space, a target without a leading
  // "/", a space in the target, a "(" in the method, a header without a colon or a name, a folded
  // line and a bare LF.
  struct Case {
    const char* text;
    HeadParse want;
  } cases[] = {
      {"GET /reply HTTP/1.1\r\nHost: x\r\n", HeadParse::kIncomplete},
      {"", HeadParse::kIncomplete},
      {"GET /reply HTTP/1.0\r\n\r\n", HeadParse::kComplete},
      {"GET /reply HTTP/2\r\n\r\n", HeadParse::kMalformed},
      {"GET  /reply HTTP/1.1\r\n\r\n", HeadParse::kMalformed},
      {"GET reply HTTP/1.1\r\n\r\n", HeadParse::kMalformed},
      {"GET /a b HTTP/1.1\r\n\r\n", HeadParse::kMalformed},
      {"G(T /reply HTTP/1.1\r\n\r\n", HeadParse::kMalformed},
      {"GET /reply HTTP/1.1\r\nNoColon\r\n\r\n", HeadParse::kMalformed},
      {"GET /reply HTTP/1.1\r\n: empty\r\n\r\n", HeadParse::kMalformed},
      {"GET /reply HTTP/1.1\r\nA: 1\r\n folded\r\n\r\n", HeadParse::kMalformed},
      {"GET /reply HTTP/1.1\r\nA: a\nb\r\n\r\n", HeadParse::kMalformed},
  };
  for (const auto& c : cases) {
    HttpRequestHead out;
    // Only the verdict is checked here, so `length` is shared across the cases.
    EXPECT_EQ(ParseRequestHead(c.text, &out, &length), c.want) << c.text;
  }
}

TEST(LoopbackReply, TicketsAreSingleUseBoundedAndExpire) {
  ReplyTickets tickets(/*maxAgeMs=*/1000, /*maxBytes=*/10);
  std::vector<uint8_t> body = {1, 2, 3, 4, 5, 6};
  // park moves the bytes out of the caller's vector and returns a 32-character ticket. Its last
  // argument is the current time in milliseconds.
  std::string first = tickets.park("application/octet-stream", &body, 0);
  ASSERT_EQ(first.size(), 32u);
  EXPECT_TRUE(body.empty());

  std::vector<uint8_t> tooMuch(5, 9);
  // With 6 bytes already parked, 5 more would make 11, which is over the 10-byte bound, so park
  // refuses with an empty ticket.
  EXPECT_EQ(tickets.park("application/octet-stream", &tooMuch, 0), "");
  EXPECT_EQ(tooMuch.size(), 5u);  // left with the caller, who sends it the slow way

  // take hands the entry over once and removes it, so the second take of the same ticket fails.
  auto taken = tickets.take(first, 10);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->body, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(tickets.take(first, 10));

  // Taking the first ticket freed its 6 bytes, so the 5 that were refused now fit. They are parked
  // at time 100.
  std::string second = tickets.park("application/octet-stream", &tooMuch, 100);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  // At time 1101 the entry is 1001 ms old, past the 1000 ms bound, so it is not handed over, and
  // its bytes no longer count as waiting.
  EXPECT_FALSE(tickets.take(second, 1101));
  EXPECT_EQ(tickets.bytesWaiting(), 0u);
}

TEST(LoopbackReply, RawBytesReplies) {
  // An empty type counts as raw bytes. JSON in any letter case or with parameters does not, and
  // neither does any text type, even one with a leading space.
  for (const char* type : {"application/octet-stream", "video/mp2t", ""}) EXPECT_TRUE(IsRawBytesReply(type)) << type;
  for (const char* type : {"application/json", "Application/JSON; charset=utf-8", "text/plain", " text/plain;x"})
    EXPECT_FALSE(IsRawBytesReply(type)) << type;
}

// Each Exchange has its own credential and a single parked 3-byte body, so every case starts from
// a ticket that has not been used.
struct Exchange {
  std::string credential = MakeCallCredential();
  ReplyTickets tickets;
  std::string ticket;

  Exchange() {
    std::vector<uint8_t> body(3, 7);
    ticket = tickets.park("application/octet-stream", &body, 0);
  }

  // The request a page is expected to send, with header names lowercased as ParseRequestHead
  // leaves them.
  HttpRequestHead Collect() const {
    HttpRequestHead head;
    head.method = "GET";
    head.target = "/reply";
    head.headers = {{"host", std::string(kHost)},
                    {"origin", std::string(kPageOrigin)},
                    {"lumetra-invoke-key", credential},
                    {"lumetra-reply-ticket", ticket}};
    return head;
  }

  // Every answer is given at time 1, just after the park at time 0.
  LoopbackAnswer Answer(const HttpRequestHead& head) { return AnswerLoopbackRequest(head, credential, kHost, tickets, 1); }
};

// Matches the name exactly, letter case included, and returns empty when the header is absent. The
// foreign preflight relies on this to show that no allow-origin header was sent.
std::string HeaderOf(const LoopbackAnswer& a, std::string_view name) {
  for (const auto& [n, v] : a.headers)
    if (n == name) return v;
  return {};
}

TEST(LoopbackReply, HandsTheBodyOnceToThePageWithTheCredential) {
  Exchange x;
  LoopbackAnswer ok = x.Answer(x.Collect());
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, (std::vector<uint8_t>{7, 7, 7}));
  EXPECT_EQ(HeaderOf(ok, "Access-Control-Allow-Origin"), kPageOrigin);
  EXPECT_FALSE(ok.close);
  std::string head = LoopbackResponseHead(ok);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // The length comes from the body, which holds 3 bytes.
  EXPECT_NE(head.find("Content-Length: 3\r\n"), std::string::npos);
  // The first collection took the ticket, so the same request now finds nothing.
  EXPECT_EQ(x.Answer(x.Collect()).status, 404);  // single use
}

// Each case breaks one part of an otherwise valid collection. Credential, origin and host faults
// give 403, ticket and path faults give 404, a wrong method gives 405, and any sign of a request
// body gives 400.
TEST(LoopbackReply, RefusesEverythingElse) {
  using Edit = void (*)(HttpRequestHead&);
  struct Case {
    const char* what;
    Edit edit;
    int status;
  } cases[] = {
      {"no credential", [](HttpRequestHead& h) { h.headers.erase("lumetra-invoke-key"); }, 403},
      {"wrong credential", [](HttpRequestHead& h) { h.headers["lumetra-invoke-key"].back() ^= 1; }, 403},
      {"short credential", [](HttpRequestHead& h) { h.headers["lumetra-invoke-key"].pop_back(); }, 403},
      {"another origin", [](HttpRequestHead& h) { h.headers["origin"] = "http://127.0.0.1:4321"; }, 403},
      {"no origin", [](HttpRequestHead& h) { h.headers.erase("origin"); }, 403},
      {"another host", [](HttpRequestHead& h) { h.headers["host"] = "evil.example:4321"; }, 403},
      {"no host", [](HttpRequestHead& h) { h.headers.erase("host"); }, 403},
      {"unknown ticket", [](HttpRequestHead& h) { h.headers["lumetra-reply-ticket"] = std::string(32, '0'); }, 404},
      {"no ticket", [](HttpRequestHead& h) { h.headers.erase("lumetra-reply-ticket"); }, 404},
      {"another path", [](HttpRequestHead& h) { h.target = "/reply/x"; }, 404},
      {"another method", [](HttpRequestHead& h) { h.method = "POST"; }, 405},
      {"a body", [](HttpRequestHead& h) { h.headers["content-length"] = "5"; }, 400},
      {"a chunked body", [](HttpRequestHead& h) { h.headers["transfer-encoding"] = "chunked"; }, 400},
  };
  for (const auto& c : cases) {
    Exchange x;
    HttpRequestHead head = x.Collect();
    c.edit(head);
    LoopbackAnswer a = x.Answer(head);
    EXPECT_EQ(a.status, c.status) << c.what;
    // A refusal carries no bytes, and the next valid collection on the same Exchange still gets
    // 200, so refusing must not use up the ticket.
    EXPECT_TRUE(a.body.empty()) << c.what;
    // A refused collection leaves the body for the real page.
    EXPECT_EQ(x.Answer(x.Collect()).status, 200) << c.what;
  }
}

TEST(LoopbackReply, AnswersOnlyThePagesPreflight) {
  Exchange x;
  auto preflight = [&](const char* method, const char* names, const char* origin) {
    HttpRequestHead head;
    head.method = "OPTIONS";
    head.target = "/reply";
    head.headers = {{"host", std::string(kHost)}, {"origin", origin}, {"access-control-request-method", method}};
    if (names) head.headers["access-control-request-headers"] = names;
    return x.Answer(head);
  };
  // The requested header names match regardless of letter case, since the mixed-case ticket name
  // is accepted.
  LoopbackAnswer ok = preflight("GET", "lumetra-invoke-key, Lumetra-Reply-Ticket", "lumetra://localhost");
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(HeaderOf(ok, "Access-Control-Allow-Origin"), kPageOrigin);
  EXPECT_EQ(HeaderOf(ok, "Access-Control-Allow-Methods"), "GET");
  EXPECT_EQ(preflight("GET", nullptr, "lumetra://localhost").status, 204);
  // Only GET may be asked for, and only the two known headers: one extra name refuses the whole
  // preflight.
  EXPECT_EQ(preflight("POST", nullptr, "lumetra://localhost").status, 403);
  EXPECT_EQ(preflight("GET", "lumetra-invoke-key, x-other", "lumetra://localhost").status, 403);
  LoopbackAnswer foreign = preflight("GET", nullptr, "https://example.com");
  EXPECT_EQ(foreign.status, 403);
  // A preflight from a foreign origin is refused without the allow-origin header.
  EXPECT_EQ(HeaderOf(foreign, "Access-Control-Allow-Origin"), "");
}

}  // namespace
}  // namespace lumetra::shell
