// How a call is read off the transport: what is executed and what is refused as malformed.
#include <gtest/gtest.h>

#include "shell/core/bridge_protocol.h"
#include "shell/core/channel.h"

namespace lumetra::shell {
namespace {

// Builds a call that passes every check unless a test alters it: fixed callback and error ids 12
// and 34, the given credential, and a content-type header only when type is non-empty, which lets
// the "no type" case leave it out.
RawCall Make(const std::string& path, const std::string& type, const std::string& body, const std::string& cred) {
  RawCall r;
  r.path = path;
  if (!type.empty()) r.headers["content-type"] = type;
  r.headers["lumetra-callback"] = "12";
  r.headers["lumetra-error"] = "34";
  r.headers["lumetra-invoke-key"] = cred;
  r.body.assign(body.begin(), body.end());
  return r;
}

TEST(BridgeProtocol, ParsesOrRefuses) {
  const std::string cred = MakeCallCredential();
  ASSERT_EQ(cred.size(), 64u);
  // Two credentials made in a row must differ, so a credential from another run cannot be reused.
  EXPECT_NE(cred, MakeCallCredential());

  // The key is the path after its leading slash, percent-decoded, so "%3A" and "%7C" become ":"
  // and "|"; a path of "/" alone leaves an empty key and is refused below.
  auto ok = ParseCall(Make("/plugin%3Aapp%7Cversion", "application/json", R"({"a":1})", cred), cred, nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->key, "plugin:app|version");
  EXPECT_EQ(ok->callbackId, 12u);
  EXPECT_EQ(ok->errorId, 34u);
  EXPECT_EQ(ok->body.json["a"], 1);

  auto bytes = ParseCall(Make("/plugin%3Afs%7Cwrite_text_file", "application/octet-stream", std::string("\0\1", 2), cred),
                         cred, nullptr);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->body.isBytes());
  EXPECT_EQ(bytes->body.bytes.size(), 2u);

  struct Bad {
    const char* name;
    RawCall raw;
  };
  // Each case breaks exactly one rule of a call that Make would otherwise make valid.
  std::vector<Bad> bad = {
      {"wrong credential", Make("/k", "application/json", "{}", std::string(64, 'a'))},
      {"no credential", Make("/k", "application/json", "{}", "")},
      {"unknown type", Make("/k", "text/html", "{}", cred)},
      {"no type", Make("/k", "", "{}", cred)},
      {"not json", Make("/k", "application/json", "{", cred)},
      {"no key", Make("/", "application/json", "{}", cred)},
  };
  // Ids must be whole non-negative decimal numbers: a leading letter or a minus sign makes the
  // call as malformed as a wrong credential.
  RawCall ids = Make("/k", "application/json", "{}", cred);
  ids.headers["lumetra-callback"] = "x1";
  bad.push_back({"callback not a number", ids});
  RawCall negative = Make("/k", "application/json", "{}", cred);
  negative.headers["lumetra-error"] = "-1";
  bad.push_back({"error id negative", negative});
  for (const auto& b : bad) EXPECT_FALSE(ParseCall(b.raw, cred, nullptr)) << b.name;
}

TEST(BridgeProtocol, CallerHeadersPassWithoutTheBridgesOwn) {
  const std::string cred = MakeCallCredential();
  RawCall r = Make("/k", "application/json", "", cred);
  // A header that is not one of the bridge's own reaches the command with its value still
  // percent-encoded, while content-type, both ids and the credential are dropped, leaving exactly
  // one header.
  r.headers["path"] = "%2Ftmp%2Fa.json";
  auto call = ParseCall(r, cred, nullptr);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->headers.size(), 1u);
  EXPECT_EQ(call->headers["path"], "%2Ftmp%2Fa.json");
  // An empty body with a JSON type is read as an empty object rather than refused.
  EXPECT_TRUE(call->body.json.is_object());
}

TEST(BridgeProtocol, ChannelArgumentsAndIndexes) {
  // The argument must be the prefix followed by digits only; the largest 32-bit value still
  // parses, and a number instead of a string is refused.
  EXPECT_EQ(Channel::ParseArgument("__CHANNEL__:4294967295").value(), 4294967295u);
  EXPECT_FALSE(Channel::ParseArgument("__CHANNEL__:"));
  EXPECT_FALSE(Channel::ParseArgument("__CHANNEL__:12x"));
  EXPECT_FALSE(Channel::ParseArgument(12));
  std::vector<ChannelMessage> seen;
  // Messages are numbered from 0 in send order, with bytes and the end marker counted alike, so
  // end() gets index 2.
  Channel ch(7, [&](ChannelMessage m) { seen.push_back(std::move(m)); });
  ch.send({{"event", "Started"}});
  ch.sendBytes({1, 2, 3});
  ch.end();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].index, 0u);
  EXPECT_TRUE(seen[1].isBytes);
  EXPECT_EQ(seen[2].index, 2u);
  EXPECT_TRUE(seen[2].end);
  ParkedMessages parked;
  // A parked message can be taken once: a second take with the same id returns nothing.
  uint64_t id = parked.park(seen[1]);
  EXPECT_EQ(parked.take(id)->bytes.size(), 3u);
  EXPECT_FALSE(parked.take(id));
}

}  // namespace
}  // namespace lumetra::shell
