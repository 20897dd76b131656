// The HTTP service against a local server, and its URL, data-URL and proxy rules on their own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/service.h"
#include "shell/core/worker_pool.h"
#include "shell/platform/linux/sealed_bytes.h"
#include "shell/services/http/data_url.h"
#include "shell/services/http/fetch_request.h"
#include "shell/services/http/http_service.h"
#include "shell/services/http/ready_files.h"
#include "shell/services/http/url_scope.h"
#include "tests/support/test_http_server.h"

namespace lumetra::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Headers;
using testsupport::Signal;
using testsupport::SilentServer;
using testsupport::TestExchange;
using testsupport::TestHttpServer;

// The bound on waits for replies, server signals and polled conditions in these tests; a wait that
// runs past it is reported as a failure rather than blocking the run.
constexpr auto kWait = 20s;
// Start of the error a refused URL gets; the tests append the full URL that the scope turned away
// and compare the whole text.
constexpr char kScopeRefusal[] = "url not allowed on the configured scope: ";

// The shipped table's grants and scopes for the five HTTP keys.
ShellPermissions HttpPermissions(std::vector<json> allow, std::vector<json> deny = {}) {
  // Each of the five commands gets its own scope id, 1 to 5, but every id is given the same allow
  // and deny lists, so one rule governs fetch and all its follow-up calls alike.
  ShellPermissions table;
  const std::vector<std::pair<std::string, uint64_t>> commands = {
      {"fetch", 1}, {"fetch_cancel", 2}, {"fetch_send", 3}, {"fetch_read_body", 4}, {"fetch_cancel_body", 5}};
  for (const auto& [command, scope] : commands) {
    CommandGrant grant;
    grant.scopeId = scope;
    // Grants hold only for windows labelled "main", the label CallAsync puts on every call it
    // makes.
    grant.windowPatterns.push_back(*LabelPattern::Compile("main"));
    // The key has the same "plugin:http|" form that CallAsync gives the call, which is how the
    // call finds its grants.
    table.grantedCommands["plugin:http|" + command].push_back(grant);
    table.commandScopes[scope] = Scope{allow, deny};
  }
  return table;
}

// Any http or https URL: a "**" crosses every '/' and '.', where a single "*" would stop.
ShellPermissions ShippedPermissions() { return HttpPermissions({{{"url", "http://**"}}, {{"url", "https://**"}}}); }

// Request data goes to the service as a JSON array of byte values, so "hi" becomes [104, 105].
json Bytes(std::string_view text) {
  json out = json::array();
  for (unsigned char c : text) out.push_back(static_cast<int>(c));
  return out;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The text of an error reply, or "" for a success.
std::string ErrorOf(const InvokeReply& reply) {
  // An error reply carries its text as a JSON string in the body, so the body is parsed and
  // unwrapped; a body that is not a JSON string throws.
  if (reply.ok) return "";
  return json::parse(Text(reply.body)).get<std::string>();
}

json JsonOf(const InvokeReply& reply) { return json::parse(Text(reply.body)); }

// A reply whose bytes came in a memory file gets them in its body too, read as the page's process reads
// them: the file must carry every seal and exactly the announced size.
InvokeReply InMemory(InvokeReply reply) {
  // Replies that came with no file pass through untouched.
  if (!reply.file) return reply;
  EXPECT_TRUE(reply.body.empty()) << "bytes both in the body and in a file";
  // The body is sized first so that ReadSealedBytes fills it in place with exactly the announced
  // number of bytes.
  reply.body.resize(reply.file->size);
  std::string why;
  EXPECT_TRUE(ReadSealedBytes(reply.file->fd, reply.body.data(), reply.file->size, &why)) << why;
  return reply;
}

// Polls every 10 ms until kWait runs out, then asks once more, so a condition met at the deadline
// still counts.
bool Eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// The head lists headers as [name, value] pairs; the first pair whose name equals `name` exactly
// wins, so callers pass lower-case names, the case the service reports them in.
std::optional<std::string> HeaderIn(const json& head, const std::string& name) {
  for (const auto& pair : head["headers"]) {
    if (pair[0] == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

class HttpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so each test gets a data directory of its own, the one
    // the cookie file is kept in.
    char pattern[] = "/tmp/lumetra-http-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dataDir_ = pattern;
    // The context keeps a pointer to this field, so a test that assigns new permissions changes
    // what later calls see without restarting the service.
    permissions_ = ShippedPermissions();
    StartService();
  }

  void TearDown() override {
    // The service is reset before the directory it was given is removed and before the
    // double-reply count is checked.
    service_.reset();
    std::filesystem::remove_all(dataDir_);
    EXPECT_EQ(doubleReplies_.load(), 0) << "a call was answered more than once";
  }

  // Limits are copied from the fixture fields when the service starts, so a test that changes
  // maxBuffered_, stallSeconds_ or stallBytes_ must call RestartService; the two callbacks instead
  // read their fields at call time, so SetEnv needs no restart.
  HttpServiceOptions Options() {
    HttpServiceOptions options;
    options.maxBufferedBytes = maxBuffered_;
    options.stallSeconds = stallSeconds_;
    options.stallBytes = stallBytes_;
    options.env = [this](const char* name) -> std::optional<std::string> {
      // Taken against SetEnv, which the test thread runs while the service may be reading the same
      // map.
      std::lock_guard<std::mutex> lock(envMu_);
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    options.desktopProxy = [this](const std::string&) {
      std::lock_guard<std::mutex> lock(envMu_);
      return desktopProxy_;
    };
    return options;
  }

  void StartService() {
    // The context holds pointers into the fixture, so permissions_, resources_ and pool_ must
    // outlive the service; declaring service_ last destroys it first.
    context_.permissions = &permissions_;
    context_.resources = &resources_;
    context_.pool = &pool_;
    context_.dataDir = dataDir_;
    // The value the outgoing Origin header gets, as DropsForbiddenHeadersAndSetsTheOrigin checks.
    context_.pageOrigin = "lumetra://localhost";
    // Options() is read at this point, which is why a changed limit takes effect only through a
    // restart.
    service_ = MakeHttpService(Options());
    ASSERT_TRUE(service_->init(context_).ok());
  }

  void RestartService() {
    // The old service is destroyed before the new one is made on the same context, data directory
    // and pool.
    service_.reset();
    StartService();
  }

  std::future<InvokeReply> CallAsync(const std::string& command, json args,
                                     std::optional<std::vector<CommandGrant>> grants = std::nullopt) {
    // The promise is shared so that the reply callback can keep it alive on whatever thread
    // answers; the flag turns a second reply into a count TearDown reports, instead of a second
    // set_value on the same promise.
    auto promise = std::make_shared<std::promise<InvokeReply>>();
    auto future = promise->get_future();
    auto replied = std::make_shared<std::atomic<bool>>(false);
    Invocation call;
    call.key = "plugin:http|" + command;
    call.service = "http";
    call.command = command;
    call.body.json = std::move(args);
    // Without explicit grants the call carries those in the permission table as it stands now; an
    // explicit empty vector means the call has no grant at all.
    call.grants = grants ? *grants : permissions_.grantedCommands["plugin:http|" + command];
    call.windowLabel = "main";
    call.webviewLabel = "main";
    call.reply = [promise, replied, this](InvokeReply reply) {
      if (replied->exchange(true)) {
        ++doubleReplies_;
        return;
      }
      // The bytes of a memory file are moved into the body before the future is fulfilled, so
      // tests see one body whichever way the bytes came.
      promise->set_value(InMemory(std::move(reply)));
    };
    // handle returns false for a command the service does not own, as
    // LeavesOtherCommandsToTheShell shows; every command sent here is one of the five.
    EXPECT_TRUE(service_->handle(call)) << command;
    return future;
  }

  InvokeReply Await(std::future<InvokeReply> future) {
    if (future.wait_for(kWait) != std::future_status::ready) {
      ADD_FAILURE() << "no reply";
      // A missing reply becomes a failure plus an error reply, so the test carries on and fails on
      // its own checks instead of blocking.
      return InvokeReply::Error("no reply");
    }
    return future.get();
  }

  InvokeReply Call(const std::string& command, json args,
                   std::optional<std::vector<CommandGrant>> grants = std::nullopt) {
    return Await(CallAsync(command, std::move(args), std::move(grants)));
  }

  // Returns once every task posted to the pool before it has run: one task per thread meets this one at a
  // latch, so no thread can still be inside an earlier one. Commands run on the pool in any order otherwise.
  void DrainPool() {
    auto met = std::make_shared<std::latch>(pool_.size() + 1);
    // Each task waits at the latch, so a thread still busy with an earlier task cannot take one,
    // and the latch stays shut until it is free.
    for (unsigned i = 0; i < pool_.size(); ++i) pool_.post([met] { met->arrive_and_wait(); });
    met->arrive_and_wait();
  }

  // "plugin:http|fetch" for `config` (url and defaults filled in); the request id, or 0 after a failure.
  uint32_t Fetch(json config) {
    // Fills in what the page would send; tests that must leave fields out call fetch directly
    // instead.
    if (!config.contains("method")) config["method"] = "GET";
    if (!config.contains("headers")) config["headers"] = json::array();
    if (!config.contains("data")) config["data"] = nullptr;
    InvokeReply reply = Call("fetch", {{"clientConfig", config}});
    EXPECT_TRUE(reply.ok) << ErrorOf(reply);
    // fetch answers with the bare request id as JSON, so the body parses straight into a number.
    return reply.ok ? JsonOf(reply).get<uint32_t>() : 0;
  }

  json Send(uint32_t rid) {
    // The head is JSON with status, statusText, url, headers and the rid of the body, an id of its
    // own apart from the request's.
    InvokeReply reply = Call("fetch_send", {{"rid", rid}});
    EXPECT_TRUE(reply.ok) << ErrorOf(reply);
    return reply.ok ? JsonOf(reply) : json();
  }

  // Reads a body to its end; every chunk must carry the trailer 0 and the end must be the lone byte 1.
  // A body of two chunks: "one" once `first` is set, then "two" once `second` is; 0 when no head came.
  uint32_t TwoChunkBody(const std::string& path, Signal& first, Signal& second) {
    // The server holds each chunk until the test sets its signal, so the test decides when bytes
    // arrive.
    server_.route(path, [&](TestExchange& ex) {
      ex.startChunked(200);
      ex.waitFor(first, kWait);
      ex.chunk("one");
      ex.waitFor(second, kWait);
      ex.chunk("two");
      ex.endChunked();
    });
    json head = Send(Fetch({{"url", server_.url(path)}}));
    return head.is_null() ? 0 : head["rid"].get<uint32_t>();
  }

  std::string ReadAll(uint32_t bodyRid) {
    std::string out;
    for (;;) {
      InvokeReply reply = Call("fetch_read_body", {{"rid", bodyRid}});
      if (!reply.ok) {
        ADD_FAILURE() << ErrorOf(reply);
        return out;
      }
      // Every read reply, chunk or end, is typed as raw bytes.
      EXPECT_EQ(reply.contentType, "application/octet-stream");
      if (reply.body == std::vector<uint8_t>{1}) return out;
      if (reply.body.empty() || reply.body.back() != 0) {
        ADD_FAILURE() << "chunk without trailer 0";
        return out;
      }
      // Drops the trailer: a reply of 'o', 'k', 0 adds "ok".
      out.append(reply.body.begin(), reply.body.end() - 1);
    }
  }

  // Fetch, send and read the whole body of a GET.
  std::pair<json, std::string> Get(const std::string& url, json extra = json::object()) {
    extra["url"] = url;
    uint32_t rid = Fetch(extra);
    json head = Send(rid);
    // A failed send leaves an empty body, so the caller's own checks fail instead of reading with
    // an id it never got.
    if (head.is_null()) return {head, ""};
    return {head, ReadAll(head["rid"].get<uint32_t>())};
  }

  // Replaces the whole map, so variables from an earlier case do not linger; an empty desktop
  // string means no desktop proxy.
  void SetEnv(std::map<std::string, std::string> env, std::string desktop = "") {
    std::lock_guard<std::mutex> lock(envMu_);
    env_ = std::move(env);
    desktopProxy_ = std::move(desktop);
  }

  // Declared first, so destroyed last, after the service that connects to it.
  TestHttpServer server_;
  std::filesystem::path dataDir_;
  ShellPermissions permissions_;
  ResourceTable resources_;
  ServiceContext context_;
  // 8u << 20 is 8,388,608 bytes, passed as maxBufferedBytes unless a test sets its own bound and
  // restarts.
  size_t maxBuffered_ = 8u << 20;
  // EndsTransfersFromSilentServers lowers this to 1 s to see the stall rule fire within the test.
  long stallSeconds_ = kStallSeconds;
  uint64_t stallBytes_ = kStallBytes;
  // Guards env_ and desktopProxy_, which the test thread writes and the service's callbacks read.
  std::mutex envMu_;
  std::map<std::string, std::string> env_;
  std::string desktopProxy_;
  // Atomic because replies arrive on the service's threads, not the test thread.
  std::atomic<int> doubleReplies_{0};
  // Destroyed before everything its tasks use, after the service.
  WorkerPool pool_{2};
  std::unique_ptr<Service> service_;
};

TEST_F(HttpServiceTest, HandsTheBodyOverChunkByChunkAndReleasesItAfterTheEnd) {
  Signal second;
  server_.route("/stream", [&](TestExchange& ex) {
    ex.startChunked(200, {{"X-Test", "yes"}});
    ex.chunk("first");
    ex.waitFor(second, kWait);
    ex.chunk("second");
    ex.endChunked();
  });
  uint32_t rid = Fetch({{"url", server_.url("/stream")}});
  json head = Send(rid);
  ASSERT_FALSE(head.is_null());
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["statusText"], "OK");
  EXPECT_EQ(head["url"], server_.url("/stream"));
  EXPECT_EQ(HeaderIn(head, "x-test"), "yes");
  uint32_t body = head["rid"];
  EXPECT_EQ(resources_.size(), 1u) << "the request id goes once the head has arrived";

  // The first chunk comes while the server still holds the second back.
  InvokeReply first = Call("fetch_read_body", {{"rid", body}});
  // A chunk arrives as its bytes followed by one 0, hence "first" plus '\0'.
  EXPECT_EQ(Text(first.body), std::string("first") + '\0');
  // Only now may the server send the second chunk, so the read above could not have taken both.
  second.set();
  EXPECT_EQ(ReadAll(body), "second");

  EXPECT_EQ(resources_.size(), 0u) << "the body id is released after its end";
  // Reads the page asked past the end that reach the service after the release still hear of it.
  for (int index : {3, 2, 4}) {
    // The order 3, 2, 4 shows the answer does not depend on reads coming in order.
    EXPECT_EQ(ErrorOf(Call("fetch_read_body", {{"rid", body}, {"index", index}})), "the response body has ended");
  }
}

// The page asks for the next chunk before it has used the last: reads that wait get the bytes in order as
// they come, the end after the last of them.
// Chunks of a reply's worth go to the page's process in sealed memory files written as the bytes arrive;
// small ones stay in the reply. Either way every byte arrives once, in order, in chunks of at most 8 MiB.
TEST_F(HttpServiceTest, HandsLargeChunksOverInSealedMemoryFiles) {
  // 32 MiB, above the largest body here (2 × 8 MiB + 7), so the buffer bound never holds a
  // transfer back in this test.
  maxBuffered_ = 32u << 20;
  RestartService();
  // Chunks of 65,536 bytes or more must come in a memory file, smaller ones in the reply itself.
  constexpr size_t kFileFrom = 64 * 1024;
  constexpr size_t kChunk = 8u << 20;
  // Sizes on each side of both bounds: 65,535 and 65,536 for the file threshold, 8 MiB and 8 MiB +
  // 5 for the chunk bound, and 16 MiB + 7, which needs at least three chunks.
  for (size_t total : {size_t{1000}, kFileFrom - 1, kFileFrom, size_t{3u << 20}, kChunk, kChunk + 5, 2 * kChunk + 7}) {
    SCOPED_TRACE("body of " + std::to_string(total) + " bytes");
    Signal sent;
    const std::string path = "/sized" + std::to_string(total);
    // Captured by value so the handler keeps this round's size.
    server_.route(path, [&, total](TestExchange& ex) {
      std::string body(total, '\0');
      // Byte i is i % 251; 251 is prime, so a shift by a whole chunk still shows: 8,388,608 % 251
      // is 188, and a chunk moved by 8 MiB reads 188 off at every byte.
      for (size_t i = 0; i < total; ++i) body[i] = static_cast<char>(i % 251);
      ex.respond(200, body);
      sent.set();
    });
    json head = Send(Fetch({{"url", server_.url(path)}}));
    ASSERT_FALSE(head.is_null());
    // Read once the server has sent it all, so that most chunks are as large as the shell makes them.
    ASSERT_TRUE(sent.wait(kWait));
    size_t offset = 0;
    for (;;) {
      InvokeReply reply = Call("fetch_read_body", {{"rid", head["rid"]}});
      ASSERT_TRUE(reply.ok) << ErrorOf(reply);
      if (reply.body == std::vector<uint8_t>{1}) break;
      ASSERT_FALSE(reply.body.empty());
      ASSERT_EQ(reply.body.back(), 0) << "chunk without trailer 0";
      const size_t n = reply.body.size() - 1;
      EXPECT_LE(n, kChunk);
      // The split follows the size exactly: a 65,535-byte chunk stays in the body, a 65,536-byte
      // one arrives as a file.
      EXPECT_EQ(reply.file != nullptr, n >= kFileFrom) << "chunk of " << n << " bytes at " << offset;
      for (size_t i = 0; i < n; ++i) {
        // offset counts bytes already checked, so each chunk is compared against its place in the
        // whole body.
        ASSERT_EQ(reply.body[i], (offset + i) % 251) << "at " << offset + i;
      }
      offset += n;
    }
    EXPECT_EQ(offset, total);
  }
  EXPECT_EQ(resources_.size(), 0u);
}

// A memory file that stops taking bytes part-way (here a file-size limit, as a full /dev/shm would) costs
// only the spared copy: the block goes on in memory and the body still arrives whole and in order.
TEST_F(HttpServiceTest, KeepsTheBodyInMemoryWhenAMemoryFileTakesNoMore) {
  maxBuffered_ = 32u << 20;
  RestartService();
  // 16,777,216 + 12,345 = 16,789,561 bytes, more than two full 8 MiB chunks.
  constexpr size_t kTotal = (8u << 20) * 2 + 12345;
  Signal sent;
  server_.route("/capped", [&](TestExchange& ex) {
    std::string body(kTotal, '\0');
    for (size_t i = 0; i < kTotal; ++i) body[i] = static_cast<char>(i % 251);
    ex.respond(200, body);
    sent.set();
  });
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
  // process.
  auto* const oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit capped = before;
  // A 256 KiB file size limit, far below one 8 MiB chunk, so a memory file stops taking bytes
  // part-way through.
  capped.rlim_cur = 256 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
  json head = Send(Fetch({{"url", server_.url("/capped")}}));
  // Waiting until the server has sent it all lets the service fill its files against the limit
  // before any read.
  const bool arrived = !head.is_null() && sent.wait(kWait);
  std::string body = arrived ? ReadAll(head["rid"]) : std::string();
  // The old limit and handler go back before any ASSERT, which would return early and leave them
  // in place for later tests.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(arrived);
  ASSERT_EQ(body.size(), kTotal);
  for (size_t i = 0; i < kTotal; ++i) {
    ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 251) << "at " << i;
  }
  EXPECT_EQ(resources_.size(), 0u);
}

TEST_F(HttpServiceTest, AnswersReadsMadeAheadInOrder) {
  Signal first, second;
  uint32_t body = TwoChunkBody("/ahead", first, second);
  ASSERT_NE(body, 0u);
  // One read waits at a time, as the page makes them: a waits for the first bytes; b, asked as soon as a
  // is answered, for the next.
  auto a = CallAsync("fetch_read_body", {{"rid", body}});
  first.set();
  EXPECT_EQ(Text(Await(std::move(a)).body), std::string("one") + '\0');
  auto b = CallAsync("fetch_read_body", {{"rid", body}});
  // No bytes have been sent for b, so after 200 ms it must still be pending.
  EXPECT_EQ(b.wait_for(200ms), std::future_status::timeout) << "the next read waits for bytes";
  second.set();
  EXPECT_EQ(Text(Await(std::move(b)).body), std::string("two") + '\0');
  auto c = CallAsync("fetch_read_body", {{"rid", body}});
  // After the last chunk, the next read gets the lone end byte 1.
  EXPECT_EQ(Await(std::move(c)).body, std::vector<uint8_t>{1});
  EXPECT_EQ(resources_.size(), 0u);
}

// The page keeps several reads in flight, each naming its place in the body: whatever order they reach the
// service in, each gets its own part, and the end goes to the read after the last bytes.
TEST_F(HttpServiceTest, AnswersReadsByTheirPlaceInTheBody) {
  Signal first, second;
  uint32_t body = TwoChunkBody("/places", first, second);
  ASSERT_NE(body, 0u);
  // b asks for place 1 before a asks for place 0, the reverse of the body's order.
  auto b = CallAsync("fetch_read_body", {{"rid", body}, {"index", 1}});
  auto a = CallAsync("fetch_read_body", {{"rid", body}, {"index", 0}});
  first.set();
  EXPECT_EQ(Text(Await(std::move(a)).body), std::string("one") + '\0');
  EXPECT_EQ(b.wait_for(200ms), std::future_status::timeout) << "the second place waits for its own bytes";
  // Place 2 is the one after the last chunk, so it is the one that gets the end.
  auto end = CallAsync("fetch_read_body", {{"rid", body}, {"index", 2}});
  second.set();
  EXPECT_EQ(Text(Await(std::move(b)).body), std::string("two") + '\0');
  EXPECT_EQ(Await(std::move(end)).body, std::vector<uint8_t>{1});
  EXPECT_EQ(resources_.size(), 0u);
}

TEST_F(HttpServiceTest, RefusesReadsOfPlacesAlreadyAskedForOrFarAhead) {
  Signal done;
  server_.route("/open", [&](TestExchange& ex) {
    ex.startChunked(200);
    ex.chunk("one");
    ex.waitFor(done, kWait);
    ex.endChunked();
  });
  json head = Send(Fetch({{"url", server_.url("/open")}}));
  ASSERT_FALSE(head.is_null());
  uint32_t body = head["rid"];
  EXPECT_EQ(Text(Call("fetch_read_body", {{"rid", body}, {"index", 0}}).body), std::string("one") + '\0');
  auto waiting = CallAsync("fetch_read_body", {{"rid", body}, {"index", 1}});
  DrainPool();  // the waiting read holds place 1 before the refusals ask for it
  // Place 0 was read and place 1 is held by the waiting read; 6 lies too far past them; -1 and the
  // string "2" are no indexes at all.
  const struct {
    json index;
    const char* error;
  } cases[] = {
      {0, "that part of the response body was already asked for"},
      {1, "that part of the response body was already asked for"},
      {6, "the response body is read too far ahead"},
      {-1, "invalid args `index` for command `fetch_read_body`: expected a number"},
      {"2", "invalid args `index` for command `fetch_read_body`: expected a number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(Call("fetch_read_body", {{"rid", body}, {"index", c.index}})), c.error) << c.index.dump();
  }
  done.set();
  EXPECT_EQ(Await(std::move(waiting)).body, std::vector<uint8_t>{1}) << "the refusals leave the waiting read alone";
}

TEST_F(HttpServiceTest, CancelsASendThatIsStillWaitingForTheHead) {
  Signal arrived, hungUp;
  server_.route("/hold", [&](TestExchange& ex) {
    arrived.set();
    // waitForClientClose reports whether the client hung up within kWait; only then is hungUp set.
    if (ex.waitForClientClose(kWait)) hungUp.set();
  });
  uint32_t rid = Fetch({{"url", server_.url("/hold")}});
  // Left pending while the server holds the head back.
  auto pending = CallAsync("fetch_send", {{"rid", rid}});
  // Waiting until the request has reached the server makes the cancel meet a transfer in progress.
  ASSERT_TRUE(arrived.wait(kWait));

  InvokeReply cancel = Call("fetch_cancel", {{"rid", rid}});
  EXPECT_TRUE(cancel.ok);
  // fetch_cancel answers with JSON null.
  EXPECT_EQ(JsonOf(cancel), nullptr);
  EXPECT_EQ(ErrorOf(Await(std::move(pending))), "Request canceled");
  EXPECT_TRUE(hungUp.wait(kWait)) << "the connection is given up";
  EXPECT_EQ(resources_.size(), 0u);
  // A send that the cancel overtook learns the same.
  EXPECT_EQ(ErrorOf(Call("fetch_send", {{"rid", rid}})), "Request canceled");
}

TEST_F(HttpServiceTest, CancelsABodyBetweenChunks) {
  // Two ways to end a body: the page's cancel command, or closing its id in the resource table
  // directly.
  for (std::string how : {"fetch_cancel_body", "resources close"}) {
    SCOPED_TRACE(how);
    Signal hungUp;
    server_.route("/body", [&](TestExchange& ex) {
      ex.startChunked(200);
      ex.chunk("one");
      if (ex.waitForClientClose(kWait)) hungUp.set();
    });
    json head = Send(Fetch({{"url", server_.url("/body")}}));
    ASSERT_FALSE(head.is_null());
    uint32_t body = head["rid"];
    EXPECT_EQ(Text(Call("fetch_read_body", {{"rid", body}}).body), std::string("one") + '\0');

    if (how == "fetch_cancel_body") {
      // A read waiting for the next chunk, or one that the cancel overtakes: both learn of the cancel.
      auto parked = CallAsync("fetch_read_body", {{"rid", body}});
      EXPECT_EQ(JsonOf(Call("fetch_cancel_body", {{"rid", body}})), nullptr);
      EXPECT_EQ(ErrorOf(Await(std::move(parked))), "Request canceled");
    } else {
      // Closing the id must drop the connection just as the command does, as the hang-up check
      // below shows.
      EXPECT_TRUE(resources_.close(body));
    }
    EXPECT_TRUE(hungUp.wait(kWait));
    EXPECT_EQ(resources_.size(), 0u);
    // A read after either way gets the cancel error.
    EXPECT_EQ(ErrorOf(Call("fetch_read_body", {{"rid", body}})), "Request canceled");
  }
}

// The bytes behind a header text as the page gets it (one character per byte); "?" for a character above
// U+00FF, which must never arrive.
std::string PageBytes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      // A lead byte 0xC2 or 0xC3 starts a character up to U+00FF: the lead's low two bits give the
      // byte's top, the next byte's low six the rest, so C3 A9 gives E9 and C2 A0 gives A0.
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F)));
    } else {
      // Any other lead byte means a character above U+00FF, which shows as '?' and fails the
      // comparison.
      out.push_back('?');
    }
  }
  return out;
}

// Servers send bytes, not text: Latin-1, UTF-8 and control bytes in a head all reach the page, one
// character per byte, and never end the program.
TEST_F(HttpServiceTest, HandsHeadBytesOverOneCharacterPerByte) {
  struct Case {
    std::string name;
    std::string statusLine;
    std::string headerLine;  // raw, as sent
    std::string header;      // lower-case name to look for; "" for none
    std::string bytes;       // the value's bytes as they must arrive
    std::string reasonBytes;
  };
  // The length is given, so the string keeps its NUL: three bytes, not one.
  const std::string nul("a\0b", 3);
  const std::vector<Case> cases = {
      {"a Latin-1 file name", "HTTP/1.1 200 OK", "Content-Disposition: attachment; filename=\"cha\xEEnes.m3u\"",
       "content-disposition", "attachment; filename=\"cha\xEEnes.m3u\"", "OK"},
      {"UTF-8 above U+00FF", "HTTP/1.1 200 OK", "X-Name: \xE3\x83\x81\xE3\x83\xA3\xE3\x83\xB3", "x-name",
       "\xE3\x83\x81\xE3\x83\xA3\xE3\x83\xB3", "OK"},
      {"a Latin-1 reason phrase", "HTTP/1.1 200 Tr\xE8s bien", "X-Plain: 1", "x-plain", "1", "Tr\xE8s bien"},
      {"bytes that are no encoding at all", "HTTP/1.1 200 \xFF\xFE", "X-Raw: \xC3\x28\xA0\xA1\xFF", "x-raw",
       "\xC3\x28\xA0\xA1\xFF", "\xFF\xFE"},
      {"a Latin-1 header name", "HTTP/1.1 200 OK", "X-\xC9t\xE9: yes", "x-\xC9t\xE9", "yes", "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/raw", [&](TestExchange& ex) {
      // The head goes out byte for byte, with a Content-Length of 2 for the body "ok".
      ex.write(c.statusLine + "\r\n" + c.headerLine + "\r\nContent-Length: 2\r\n\r\nok");
    });
    uint32_t rid = Fetch({{"url", server_.url("/raw")}});
    InvokeReply reply = Call("fetch_send", {{"rid", rid}});
    ASSERT_TRUE(reply.ok) << ErrorOf(reply);
    json head = json::parse(Text(reply.body));  // throws on text that is not UTF-8
    EXPECT_EQ(head["status"], 200);
    EXPECT_EQ(PageBytes(head["statusText"]), c.reasonBytes);
    bool found = false;
    for (const auto& pair : head["headers"]) {
      // Names go through the same conversion, since a Latin-1 name arrives as characters too.
      if (PageBytes(pair[0]) == c.header) {
        found = true;
        EXPECT_EQ(PageBytes(pair[1]), c.bytes);
      }
    }
    EXPECT_TRUE(found) << c.header;
    EXPECT_EQ(ReadAll(head["rid"]), "ok");
  }

  // A NUL inside a header: the request answers (with the bytes or a failure naming the URL), nothing more.
  server_.route("/nul", [&](TestExchange& ex) {
    ex.write("HTTP/1.1 200 OK\r\nX-Nul: " + nul + "\r\nContent-Length: 2\r\n\r\nok");
  });
  // Either outcome is accepted here; a failure must name the URL it failed on.
  InvokeReply reply = Call("fetch_send", {{"rid", Fetch({{"url", server_.url("/nul")}})}});
  if (reply.ok) {
    json head = json::parse(Text(reply.body));
    EXPECT_EQ(PageBytes(HeaderIn(head, "x-nul").value_or("")), nul);
    EXPECT_EQ(ReadAll(head["rid"]), "ok");
  } else {
    EXPECT_NE(ErrorOf(reply).find(server_.url("/nul")), std::string::npos) << ErrorOf(reply);
  }
  // And the service goes on.
  server_.route("/after", [](TestExchange& ex) { ex.respond(200, "fine"); });
  EXPECT_EQ(Get(server_.url("/after")).second, "fine");
}

// No exception leaves the transfer thread: a reply that throws there fails its own request only.
TEST_F(HttpServiceTest, ARequestThatThrowsOnTheTransferThreadEndsAloneAndTheProgramGoesOn) {
  Signal hungUp;
  server_.route("/throw", [&](TestExchange& ex) {
    ex.startChunked(200);
    ex.chunk("one");
    if (ex.waitForClientClose(kWait)) hungUp.set();
  });
  uint32_t rid = Fetch({{"url", server_.url("/throw")}});
  // Shared so that the callback keeps the counter alive on whatever thread calls it.
  auto threw = std::make_shared<std::atomic<int>>(0);
  Invocation call;
  call.key = "plugin:http|fetch_send";
  call.service = "http";
  call.command = "fetch_send";
  call.body.json = {{"rid", rid}};
  call.grants = permissions_.grantedCommands["plugin:http|fetch_send"];
  // The reply to fetch_send throws on the transfer thread, where the exception must stop.
  call.reply = [threw](InvokeReply) {
    ++*threw;
    throw std::runtime_error("the reply could not be written");
  };
  ASSERT_TRUE(service_->handle(call));
  EXPECT_TRUE(Eventually([&] { return threw->load() > 0; }));
  // The transfer whose reply failed is dropped, so the server sees the client hang up while it
  // holds the body open.
  EXPECT_TRUE(hungUp.wait(kWait)) << "the failed transfer is given up";

  server_.route("/after", [](TestExchange& ex) { ex.respond(200, "fine"); });
  EXPECT_EQ(Get(server_.url("/after")).second, "fine");
}

// Memory files for large bodies are made ready only once bodies need them, and a ready one takes all
// the bytes it was made for.
TEST(HttpReadyFilesTest, PreparesFilesOnceBodiesNeedThem) {
  // Files of 1 MiB; the second argument is the count the test expects to see ready once the first
  // file has been taken.
  constexpr size_t kCapacity = 1u << 20;
  http::ReadyFiles files(kCapacity, 2, std::chrono::hours(1));
  EXPECT_EQ(files.ready(), 0u) << "memory held before any body needed it";
  std::string why;
  // take makes a file even though none is ready yet; this first need is what starts the preparing.
  SealableFile first = files.take(&why);
  ASSERT_TRUE(first.valid()) << why;
  // The ready count reaches 2 in the background after the first take, hence the polling.
  ASSERT_TRUE(Eventually([&] { return files.ready() == 2; }));
  SealableFile ready = files.takeIfReady();
  ASSERT_TRUE(ready.valid()) << "none ready";
  std::vector<uint8_t> bytes(kCapacity, 7);
  // append returns how many bytes it took; the whole 1 MiB capacity is expected.
  EXPECT_EQ(ready.append(bytes.data(), bytes.size(), &why), bytes.size()) << why;
  UniqueFd sealed = ready.seal(&why);
  ASSERT_TRUE(sealed.valid()) << why;
  std::vector<uint8_t> read(kCapacity);
  EXPECT_TRUE(ReadSealedBytes(sealed.get(), read.data(), read.size(), &why)) << why;
  EXPECT_EQ(read, bytes);
}

TEST(WorkerPoolTest, ATaskThatThrowsLeavesThePoolWorking) {
  WorkerPool pool(1);
  std::promise<void> ran;
  // One thread only: the third task can run only if that thread came through both throws, one of a
  // std::exception and one of an int.
  pool.post([] { throw std::runtime_error("boom"); });
  pool.post([] { throw 7; });
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(kWait), std::future_status::ready);
}

// A server that accepts and then says nothing, before or during the body: the stall limit ends the wait
// with a text, and a cancel from the page ends it at once, head or no head.
TEST_F(HttpServiceTest, EndsTransfersFromSilentServers) {
  {
    SCOPED_TRACE("cancel while the head is awaited");
    SilentServer silent;
    uint32_t rid = Fetch({{"url", silent.url("/never")}});
    auto pending = CallAsync("fetch_send", {{"rid", rid}});
    // Waiting for the connection makes the cancel meet a transfer already connected but with no
    // head.
    ASSERT_TRUE(silent.waitForConnection(kWait));
    EXPECT_EQ(JsonOf(Call("fetch_cancel", {{"rid", rid}})), nullptr);
    EXPECT_EQ(ErrorOf(Await(std::move(pending))), "Request canceled");
    EXPECT_TRUE(silent.waitForHangUp(kWait)) << "the connection is given up";
    EXPECT_EQ(resources_.size(), 0u);
  }

  // A stall limit of 1 s; the restart applies it.
  stallSeconds_ = 1;
  RestartService();
  {
    SCOPED_TRACE("no head ever");
    SilentServer silent;
    const std::string url = silent.url("/never");
    // No cancel here: the stall rule alone must end the send, and its error names the URL.
    InvokeReply reply = Call("fetch_send", {{"rid", Fetch({{"url", url}})}});
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(ErrorOf(reply).find(url), std::string::npos) << ErrorOf(reply);
    EXPECT_NE(ErrorOf(reply).find("too slow"), std::string::npos) << ErrorOf(reply);
    EXPECT_TRUE(silent.waitForHangUp(kWait));
    EXPECT_EQ(resources_.size(), 0u);
  }
  {
    SCOPED_TRACE("a body that stops");
    Signal hungUp;
    server_.route("/stops", [&](TestExchange& ex) {
      ex.startChunked(200);
      ex.chunk("one");
      if (ex.waitForClientClose(kWait)) hungUp.set();
    });
    json head = Send(Fetch({{"url", server_.url("/stops")}}));
    ASSERT_FALSE(head.is_null());
    uint32_t body = head["rid"];
    EXPECT_EQ(Text(Call("fetch_read_body", {{"rid", body}}).body), std::string("one") + '\0');
    // This read waits for bytes that never come, and the stall rule ends it.
    InvokeReply stalled = Call("fetch_read_body", {{"rid", body}});
    ASSERT_FALSE(stalled.ok);
    EXPECT_NE(ErrorOf(stalled).find("error reading response body"), std::string::npos) << ErrorOf(stalled);
    EXPECT_TRUE(hungUp.wait(kWait));
    EXPECT_EQ(resources_.size(), 0u);
  }
  for (bool beforeHead : {true, false}) {
    // A few bytes at a time, well within every second: a per-second low-speed rule never fires.
    SCOPED_TRACE(beforeHead ? "a head that drips" : "a body that drips");
    Signal hungUp;
    server_.route("/drip", [&](TestExchange& ex) {
      // For the head case the status line goes first and header lines drip; for the body case the
      // head is complete and one-byte chunks drip.
      ex.write(beforeHead ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      // Up to 200 writes 50 ms apart, about 10 s, stopping once the client has hung up.
      for (int i = 0; i < 200 && !ex.clientClosed(); ++i) {
        if (!ex.write(beforeHead ? "X-Drip: 1\r\n" : "1\r\nx\r\n")) break;
        std::this_thread::sleep_for(50ms);
      }
      if (ex.waitForClientClose(kWait)) hungUp.set();
    });
    const std::string url = server_.url("/drip");
    const auto started = std::chrono::steady_clock::now();
    InvokeReply failed;
    InvokeReply reply = Call("fetch_send", {{"rid", Fetch({{"url", url}})}});
    if (beforeHead) {
      failed = reply;
    } else {
      ASSERT_TRUE(reply.ok) << ErrorOf(reply);
      uint32_t body = JsonOf(reply)["rid"];
      // Reads chunks until a reply is not a plain chunk: an error, or the end byte.
      do failed = Call("fetch_read_body", {{"rid", body}});
      while (failed.ok && failed.body.size() > 1 && failed.body.back() == 0);
    }
    ASSERT_FALSE(failed.ok);
    EXPECT_NE(ErrorOf(failed).find("too slow"), std::string::npos) << ErrorOf(failed);
    EXPECT_NE(ErrorOf(failed).find(url), std::string::npos) << ErrorOf(failed);
    // Ended by the stall rule (1 s here), long before the server's 10 s of dripping.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    EXPECT_TRUE(hungUp.wait(kWait));
    EXPECT_EQ(resources_.size(), 0u);
  }
  {
    SCOPED_TRACE("a reader that holds the transfer back is not stalled");
    // A 64 KiB bound against 16 chunks of 32 KiB, 524,288 bytes, so the service stops taking bytes
    // while the page reads nothing.
    maxBuffered_ = 64 * 1024;
    RestartService();
    Signal release;
    server_.route("/held", [&](TestExchange& ex) {
      ex.startChunked(200);
      for (int i = 0; i < 16; ++i) ex.chunk(std::string(32 * 1024, 'x'));
      ex.waitFor(release, kWait);
      ex.endChunked();
    });
    json head = Send(Fetch({{"url", server_.url("/held")}}));
    ASSERT_FALSE(head.is_null());
    std::this_thread::sleep_for(2500ms);  // longer than the stall limit, while the page reads nothing
    release.set();
    // All 524,288 bytes arrive despite 2.5 s without a read.
    EXPECT_EQ(ReadAll(head["rid"]).size(), 16u * 32 * 1024);
  }
}

TEST_F(HttpServiceTest, FollowsRedirectionsUpToTheLimit) {
  // /hop/i redirects to /hop/(i-1), so /hop/3 reaches /hop/0 after three redirections.
  for (int i = 1; i <= 3; ++i) {
    server_.route("/hop/" + std::to_string(i), [i](TestExchange& ex) {
      ex.respond(302, "moved", {{"Location", "/hop/" + std::to_string(i - 1)}});
    });
  }
  server_.route("/hop/0", [](TestExchange& ex) { ex.respond(200, "arrived"); });

  struct Case {
    int start;
    std::optional<int> max;
    int status;  // 0: the request fails
    std::string finalPath;
  };
  // {3, 3} needs exactly the three allowed; {3, 2} runs out one short and fails; {1, 0} follows
  // none and hands the 302 over as the answer, body "moved"; an unset limit still gets through
  // three.
  for (const Case& c : std::vector<Case>{{3, 3, 200, "/hop/0"},
                                         {3, 2, 0, ""},
                                         {1, 0, 302, "/hop/1"},
                                         {3, std::nullopt, 200, "/hop/0"}}) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " max " + (c.max ? std::to_string(*c.max) : "unset"));
    json config = {{"url", server_.url("/hop/" + std::to_string(c.start))}};
    if (c.max) config["maxRedirections"] = *c.max;
    uint32_t rid = Fetch(config);
    InvokeReply reply = Call("fetch_send", {{"rid", rid}});
    if (c.status == 0) {
      EXPECT_NE(ErrorOf(reply).find("too many redirects"), std::string::npos) << ErrorOf(reply);
      continue;
    }
    ASSERT_TRUE(reply.ok) << ErrorOf(reply);
    json head = JsonOf(reply);
    EXPECT_EQ(head["status"], c.status);
    EXPECT_EQ(head["url"], server_.url(c.finalPath));
    EXPECT_EQ(ReadAll(head["rid"]), c.status == 200 ? "arrived" : "moved");
  }
}

TEST_F(HttpServiceTest, ChangesTheMethodOnRedirectionsAsBrowsersDo) {
  for (int code : {301, 302, 303, 307, 308}) {
    server_.route("/redirect/" + std::to_string(code),
                  [code](TestExchange& ex) { ex.respond(code, "", {{"Location", "/landing"}}); });
  }
  server_.route("/landing", [](TestExchange& ex) {
    // Method, body and Content-Type joined by spaces, so a redirection that drops the body lands
    // as "GET" followed by two spaces.
    ex.respond(200, ex.request().method + " " + ex.request().body + " " + ex.request().header("content-type"));
  });
  struct Case {
    int code;
    std::string landed;
  };
  for (const Case& c : std::vector<Case>{{301, "GET  "},
                                         {302, "GET  "},
                                         {303, "GET  "},
                                         {307, "POST abc text/plain"},
                                         {308, "POST abc text/plain"}}) {
    SCOPED_TRACE(c.code);
    uint32_t rid = Fetch({{"url", server_.url("/redirect/" + std::to_string(c.code))},
                          {"method", "POST"},
                          {"headers", {{"Content-Type", "text/plain"}}},
                          {"data", Bytes("abc")}});
    json head = Send(rid);
    ASSERT_FALSE(head.is_null());
    EXPECT_EQ(ReadAll(head["rid"]), c.landed);
  }
}

TEST_F(HttpServiceTest, RefusesUrlsOutsideTheScope) {
  permissions_ = HttpPermissions({{{"url", "http://127.0.0.1:*/open/**"}}}, {{{"url", "http://127.0.0.1:*/open/secret*"}}});
  server_.route("/open/page", [](TestExchange& ex) { ex.respond(200, "fine"); });
  // /elsewhere redirects to /closed, used below once /elsewhere alone is allowed.
  server_.route("/elsewhere", [](TestExchange& ex) { ex.respond(302, "", {{"Location", "/closed"}}); });
  struct Case {
    std::string url;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{server_.url("/open/page"), true},
                                         {server_.url("/open/secret.txt"), false},
                                         {server_.url("/closed"), false},
                                         {"https://127.0.0.1/open/page", false}}) {
    SCOPED_TRACE(c.url);
    // Called directly so the refusal comes from fetch, before any send.
    InvokeReply reply = Call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", c.url}, {"headers", json::array()}}}});
    EXPECT_EQ(reply.ok, c.allowed);
    if (!c.allowed) {
      // The refusal quotes the URL as the page gave it.
      EXPECT_EQ(ErrorOf(reply), kScopeRefusal + c.url);
    }
  }
  // A redirection out of the scope is refused as well.
  permissions_ = HttpPermissions({{{"url", "http://127.0.0.1:*/elsewhere"}}});
  uint32_t rid = Fetch({{"url", server_.url("/elsewhere")}});
  // The refusal names the redirection target, resolved against the server's URL, and comes from
  // fetch_send.
  EXPECT_EQ(ErrorOf(Call("fetch_send", {{"rid", rid}})), kScopeRefusal + server_.url("/closed"));
  // A call without a scoped grant reaches nothing.
  InvokeReply ungranted =
      Call("fetch", {{"clientConfig", {{"url", server_.url("/open/page")}}}}, std::vector<CommandGrant>{});
  // An explicit empty grant list gets the same scope refusal as a URL outside the scope.
  EXPECT_EQ(ErrorOf(ungranted), kScopeRefusal + server_.url("/open/page"));
  // The server never saw /closed: the target was refused before it was followed.
  EXPECT_TRUE(server_.requestsFor("/closed").empty());
}

TEST_F(HttpServiceTest, RefusesInvalidRequestsBeforeSendingAnything) {
  struct Case {
    std::string name;
    json config;
    std::string error;  // "" when any error text will do
  };
  const std::string url = server_.url("/never");
  // The danger object is refused with the flag false here and with it true in the HTTPS test; an
  // empty expected error accepts any error text.
  const std::vector<Case> cases = {
      {"danger", {{"url", url}, {"danger", {{"acceptInvalidCerts", false}}}}, "dangerous settings used but are not enabled"},
      {"method with a space", {{"url", url}, {"method", "GE T"}}, ""},
      {"empty method", {{"url", url}, {"method", ""}}, ""},
      {"header name with a space", {{"url", url}, {"headers", {{"X Bad", "1"}}}}, ""},
      {"header value with CR LF", {{"url", url}, {"headers", {{"X-Note", "a\r\nInjected: 1"}}}}, ""},
      {"header value with LF", {{"url", url}, {"headers", {{"X-Note", "a\nb"}}}}, ""},
      {"ftp", {{"url", "ftp://127.0.0.1/file"}}, "scheme ftp not supported"},
      {"file", {{"url", "file:///etc/passwd"}}, "scheme file not supported"},
      {"page scheme", {{"url", "lumetra://localhost/index.html"}}, "scheme lumetra not supported"},
      {"relative", {{"url", "/relative"}}, ""},
      {"no url", json::object(), ""},
      {"byte out of range", {{"url", url}, {"method", "POST"}, {"data", {1, 256}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InvokeReply reply = Call("fetch", {{"clientConfig", c.config}});
    EXPECT_FALSE(reply.ok);
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorOf(reply), c.error);
    }
  }
  // No case reached the server and none left an id in the table.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(resources_.size(), 0u);
}

TEST_F(HttpServiceTest, DropsForbiddenHeadersAndSetsTheOrigin) {
  server_.route("/echo", [](TestExchange& ex) { ex.respond(200, "ok"); });
  // Names in mixed case, among them some with the Proxy- and Sec- prefixes; none may go out.
  const std::vector<std::string> forbidden = {
      "Accept-Charset", "Accept-Encoding", "Access-Control-Request-Headers", "Access-Control-Request-Method",
      "Connection", "Content-Length", "Cookie", "Date", "DNT", "Expect", "Host", "Origin", "Referer",
      "Set-Cookie", "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Via", "Proxy-Authorization",
      "proxy-anything", "Sec-Fetch-Mode", "SEC-CH-UA"};
  json headers = json::array();
  for (const auto& name : forbidden) headers.push_back({name, "evil"});
  headers.push_back({"X-Keep", "kept"});
  // The caller's User-Agent is sent in place of the service's own, and only once.
  headers.push_back({"USER-AGENT", "Caller/1"});
  auto [head, body] = Get(server_.url("/echo"), {{"headers", headers}});
  EXPECT_EQ(body, "ok");

  auto seen = server_.requestsFor("/echo");
  ASSERT_EQ(seen.size(), 1u);
  const auto& req = seen[0];
  // Every forbidden header carries "evil", so any that went out shows here under its own name.
  for (const auto& [name, value] : req.headers) EXPECT_NE(value, "evil") << name << " went out";
  EXPECT_EQ(req.header("origin"), "lumetra://localhost");
  // Host is set from the URL, not from the caller.
  EXPECT_EQ(req.header("host"), "127.0.0.1:" + std::to_string(server_.port()));
  EXPECT_EQ(req.header("x-keep"), "kept");
  EXPECT_EQ(req.count("user-agent"), 1u);
  EXPECT_EQ(req.header("user-agent"), "Caller/1");
}

TEST_F(HttpServiceTest, ShapesTheRequestOnTheWire) {
  server_.route("/echo", [](TestExchange& ex) { ex.respond(200, "ok"); });
  struct Case {
    std::string name;
    json config;
    std::function<void(const testsupport::TestRequest&)> check;
  };
  const std::vector<Case> cases = {
      {"its own User-Agent when the caller names none", {{"method", "GET"}},
       [](const auto& r) { EXPECT_EQ(r.header("user-agent"), http::kServiceUserAgent); }},
      {"empty POST", {{"method", "POST"}},
       [](const auto& r) {
         EXPECT_EQ(r.method, "POST");
         EXPECT_EQ(r.header("content-length"), "0");
         EXPECT_FALSE(r.has("content-type"));
         EXPECT_FALSE(r.has("expect"));
       }},
      {"empty PUT", {{"method", "PUT"}},
       [](const auto& r) {
         EXPECT_EQ(r.method, "PUT");
         EXPECT_EQ(r.header("content-length"), "0");
       }},
      {"DELETE without body", {{"method", "DELETE"}},
       [](const auto& r) {
         EXPECT_EQ(r.method, "DELETE");
         EXPECT_FALSE(r.has("content-length"));
       }},
      {"POST with a body", {{"method", "POST"}, {"headers", {{"Content-Type", "text/plain"}}}, {"data", Bytes("hi")}},
       [](const auto& r) {
         EXPECT_EQ(r.body, "hi");
         EXPECT_EQ(r.header("content-type"), "text/plain");
       }},
      {"Range asks for identity", {{"method", "GET"}, {"headers", {{"Range", "bytes=0-3"}}}},
       [](const auto& r) {
         EXPECT_EQ(r.header("range"), "bytes=0-3");
         EXPECT_EQ(r.header("accept-encoding"), "identity");
       }},
      {"compression offered otherwise", {{"method", "GET"}},
       [](const auto& r) {
         EXPECT_TRUE(r.has("accept-encoding"));
         EXPECT_NE(r.header("accept-encoding"), "identity");
       }},
      {"empty header value", {{"method", "GET"}, {"headers", {{"X-Empty", ""}}}},
       [](const auto& r) {
         EXPECT_TRUE(r.has("x-empty"));
         EXPECT_EQ(r.header("x-empty"), "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts earlier requests so each case checks only the one it sent.
    size_t before = server_.requestsFor("/echo").size();
    json config = c.config;
    config["url"] = server_.url("/echo");
    json head = Send(Fetch(config));
    ASSERT_FALSE(head.is_null());
    // Reading to the end lets the exchange finish before the server's record is checked.
    ReadAll(head["rid"]);
    auto seen = server_.requestsFor("/echo");
    ASSERT_EQ(seen.size(), before + 1);
    c.check(seen.back());
  }
}

TEST_F(HttpServiceTest, AnswersDataUrlsItselfWhateverTheScope) {
  // An empty allow list: data URLs must be answered without the scope.
  permissions_ = HttpPermissions({});  // no http URL at all
  struct Case {
    std::string url;
    std::string contentType;
    std::string body;
    std::string error;
  };
  // "data:,a%20b" shows the default media type and percent-decoding to "a b"; a URL without a
  // comma fails to process, and bad base64 fails to decode.
  for (const Case& c : std::vector<Case>{
           {"data:text/plain;base64,SGVsbG8=", "text/plain", "Hello", ""},
           {"data:,a%20b", "text/plain;charset=US-ASCII", "a b", ""},
           {"data:application/json,", "application/json", "", ""},
           {"data:text/plain", "", "", "failed to process data url"},
           {"data:;base64,@@@", "", "", "failed to decode data url into bytes"},
       }) {
    SCOPED_TRACE(c.url);
    InvokeReply fetched =
        Call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", c.url}, {"headers", json::array()}}}});
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorOf(fetched), c.error);
      continue;
    }
    ASSERT_TRUE(fetched.ok) << ErrorOf(fetched);
    // The fetch reply is the request id, as in Fetch.
    json head = Send(JsonOf(fetched).get<uint32_t>());
    EXPECT_EQ(head["status"], 200);
    EXPECT_EQ(head["url"], c.url);
    EXPECT_EQ(HeaderIn(head, "content-type"), c.contentType);
    EXPECT_EQ(ReadAll(head["rid"]), c.body);
  }
  EXPECT_EQ(resources_.size(), 0u);
}

TEST_F(HttpServiceTest, KeepsCookiesAcrossRestarts) {
  server_.route("/login", [](TestExchange& ex) {
    ex.respond(200, "welcome", {{"Set-Cookie", "session=abc123; Max-Age=3600; Path=/"}});
  });
  server_.route("/echo", [](TestExchange& ex) { ex.respond(200, "ok"); });
  Get(server_.url("/login"));
  // The page's own Cookie header is dropped; only the jar's session=abc123 goes out.
  Get(server_.url("/echo"), {{"headers", {{"Cookie", "forged=1"}}}});
  ASSERT_EQ(server_.requestsFor("/echo").size(), 1u);
  EXPECT_EQ(server_.requestsFor("/echo")[0].header("cookie"), "session=abc123")
      << "the jar's cookie goes, the caller's does not";

  // The restart makes the new service read the jar from the same data directory.
  RestartService();
  const auto file = dataDir_ / ".cookies";
  ASSERT_TRUE(std::filesystem::exists(file));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // 0600 is read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "cookies are credentials";

  Get(server_.url("/echo"));
  ASSERT_EQ(server_.requestsFor("/echo").size(), 2u);
  EXPECT_EQ(server_.requestsFor("/echo")[1].header("cookie"), "session=abc123");
}

TEST_F(HttpServiceTest, HoldsBackATransferWhileItsReaderIsSlow) {
  // A 256 KiB bound against a 64 MiB body.
  maxBuffered_ = 256 * 1024;
  RestartService();
  constexpr size_t kTotal = 64u << 20;
  std::atomic<size_t> sent{0};
  server_.route("/flood", [&](TestExchange& ex) {
    ex.startChunked(200);
    std::string block(64 * 1024, '\0');
    // Each 64 KiB block carries on the i % 251 pattern from its offset, so any sampled byte can be
    // checked.
    for (size_t offset = 0; offset < kTotal; offset += block.size()) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((offset + i) % 251);
      // A failed write ends the handler without the final chunk.
      if (!ex.chunk(block)) return;
      sent += block.size();
    }
    ex.endChunked();
  });
  json head = Send(Fetch({{"url", server_.url("/flood")}}));
  ASSERT_FALSE(head.is_null());

  // Nobody reads: the server must come to a stop long before it has sent everything.
  size_t last = SIZE_MAX;
  // Polls every 100 ms until the sent count stays the same five times running, about half a
  // second, or 200 rounds, about 20 s, have passed.
  for (int stable = 0, rounds = 0; stable < 5 && rounds < 200; ++rounds) {
    std::this_thread::sleep_for(100ms);
    size_t now = sent.load();
    stable = now == last ? stable + 1 : 0;
    last = now;
  }
  // 32 MiB is half the body; the service and socket buffers must hold far less than that.
  EXPECT_LT(sent.load(), 32u << 20) << "the unread body grew without bound";

  std::string body = ReadAll(head["rid"]);
  ASSERT_EQ(body.size(), kTotal);
  // Samples every 4,099th byte, a step that does not line up with the 64 KiB blocks.
  for (size_t i = 0; i < body.size(); i += 4099) {
    ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 251) << "at " << i;
  }
}

// A caller that reads only the start of a body (a logo, bounded in bytes) asks for a small buffer: what
// reaches it in one reply stays near that size, whatever the service's own bound, and the body still
// arrives whole and in order.
TEST_F(HttpServiceTest, HoldsNoMoreOfABodyThanItsCallerAsks) {
  constexpr size_t kTotal = 4u << 20;
  constexpr size_t kAsked = 64 * 1024;
  constexpr size_t kOneWrite = 256 * 1024;  // what one network write may bring beyond it
  server_.route("/fast", [&](TestExchange& ex) {
    std::string body(kTotal, '\0');
    for (size_t i = 0; i < kTotal; ++i) body[i] = static_cast<char>(i % 251);
    ex.respond(200, body);
  });
  // The per-request bound: 64 KiB, far below the service's own 8 MiB.
  json head = Send(Fetch({{"url", server_.url("/fast")}, {"bufferBytes", kAsked}}));
  ASSERT_FALSE(head.is_null());
  size_t offset = 0;
  size_t largest = 0;
  for (;;) {
    InvokeReply reply = Call("fetch_read_body", {{"rid", head["rid"]}});
    ASSERT_TRUE(reply.ok) << ErrorOf(reply);
    if (reply.body == std::vector<uint8_t>{1}) break;
    ASSERT_FALSE(reply.body.empty());
    const size_t n = reply.body.size() - 1;
    largest = std::max(largest, n);
    for (size_t i = 0; i < n; i += 997) ASSERT_EQ(reply.body[i], (offset + i) % 251) << "at " << offset + i;
    offset += n;
  }
  EXPECT_EQ(offset, kTotal);
  // 64 KiB asked plus 256 KiB for one network write: no reply may carry more than 327,680 bytes.
  EXPECT_LE(largest, kAsked + kOneWrite);
}

TEST_F(HttpServiceTest, CarriesManyRequestsAtOnceOnAFewWorkers) {
  Signal release;
  server_.route("/slow", [&](TestExchange& ex) {
    ex.startChunked(200);
    ex.chunk("head-");
    ex.waitFor(release, kWait);
    ex.chunk("tail");
    ex.endChunked();
  });
  constexpr int kCount = 24;  // far more than the pool's two threads
  std::vector<std::future<InvokeReply>> sends;
  for (int i = 0; i < kCount; ++i) {
    // All 24 heads must arrive while every body is still held, which two pool threads could not
    // manage if each open transfer kept one.
    sends.push_back(CallAsync("fetch_send", {{"rid", Fetch({{"url", server_.url("/slow?n=" + std::to_string(i))}})}}));
  }
  std::vector<uint32_t> bodies;
  for (auto& s : sends) {
    InvokeReply reply = Await(std::move(s));
    ASSERT_TRUE(reply.ok) << ErrorOf(reply);
    bodies.push_back(JsonOf(reply)["rid"]);
  }
  // Released only once every head is in.
  release.set();
  for (uint32_t body : bodies) EXPECT_EQ(ReadAll(body), "head-tail");
}

// The connect limit ends with the connection, which the head shows made: a body that comes once the
// limit has run out since the head is read whole. The limit is far above what a connection to the
// loopback takes on a starved machine, so only a limit that also counted the body could fail here.
TEST_F(HttpServiceTest, ConnectTimeoutDoesNotLimitTheBody) {
  constexpr auto kConnectLimit = 2000ms;
  Signal late;
  server_.route("/late", [&](TestExchange& ex) {
    ex.startChunked(200);
    ex.waitFor(late, kWait);
    ex.chunk("late");
    ex.endChunked();
  });
  // Passed as 2000, the count of milliseconds.
  json head = Send(Fetch({{"url", server_.url("/late")}, {"connectTimeout", kConnectLimit.count()}}));
  ASSERT_FALSE(head.is_null());
  // Sleeps 2.5 s, past the connect limit, before the body's only chunk is sent.
  std::this_thread::sleep_for(kConnectLimit + 500ms);
  late.set();
  EXPECT_EQ(ReadAll(head["rid"].get<uint32_t>()), "late");
}

TEST_F(HttpServiceTest, ReleasesBodiesOfAnswersThatHaveNone) {
  server_.route("/empty", [](TestExchange& ex) { ex.respond(204, ""); });
  json head = Send(Fetch({{"url", server_.url("/empty")}}));
  ASSERT_EQ(head["status"], 204);
  // The body id goes without any read, since a 204 carries no body.
  EXPECT_TRUE(Eventually([&] { return resources_.size() == 0; })) << "a 204 body the page never reads";
  InvokeReply late = Call("fetch_read_body", {{"rid", head["rid"]}});
  // A read after the release still gets the end byte.
  EXPECT_EQ(late.body, std::vector<uint8_t>{1});
}

TEST_F(HttpServiceTest, ChoosesTheProxyFromTheEnvironmentThenTheDesktop) {
  TestHttpServer proxy;
  server_.route("/where", [](TestExchange& ex) { ex.respond(200, "direct"); });
  proxy.route("/where", [](TestExchange& ex) { ex.respond(200, "proxied"); });
  const std::string viaProxy = proxy.url("");
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string desktop;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"upper-case HTTP_PROXY", {{"HTTP_PROXY", viaProxy}}, "", "proxied"},
      {"lower-case http_proxy", {{"http_proxy", viaProxy}}, "", "proxied"},
      {"ALL_PROXY", {{"ALL_PROXY", viaProxy}}, "", "proxied"},
      {"only HTTPS_PROXY for an http URL", {{"HTTPS_PROXY", viaProxy}}, viaProxy, "direct"},
      {"NO_PROXY", {{"HTTP_PROXY", viaProxy}, {"NO_PROXY", "127.0.0.1"}}, "", "direct"},
      {"REQUEST_METHOD", {{"HTTP_PROXY", viaProxy}, {"REQUEST_METHOD", "GET"}}, "", "direct"},
      {"REQUEST_METHOD with the desktop's proxy", {{"REQUEST_METHOD", "GET"}}, viaProxy, "direct"},
      {"the desktop's proxy", {}, viaProxy, "proxied"},
      {"nothing", {}, "", "direct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole environment, so each case starts from only its own variables.
    SetEnv(c.env, c.desktop);
    auto [head, body] = Get(server_.url("/where"));
    EXPECT_EQ(body, c.answer);
  }
  auto through = proxy.requestsFor("/where");
  ASSERT_FALSE(through.empty());
  EXPECT_EQ(through[0].target, server_.url("/where")) << "a proxy gets the absolute URL";
}

TEST_F(HttpServiceTest, LeavesOtherCommandsToTheShell) {
  Invocation call;
  call.key = "plugin:http|fetch_everything";
  call.service = "http";
  call.command = "fetch_everything";
  call.reply = [](InvokeReply) { ADD_FAILURE() << "answered a command it does not have"; };
  // false tells the caller the service does not own the command.
  EXPECT_FALSE(service_->handle(call));
}

// An HTTPS server with a self-signed certificate: `openssl s_server` in a child process.
class SelfSignedHttpsServer {
 public:
  explicit SelfSignedHttpsServer(const std::filesystem::path& dir) {
    const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                       "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                       " >/dev/null 2>&1";
    // Leaves pid_ at -1 and ready_ false, so the test skips and the destructor kills nothing.
    if (std::system(make.c_str()) != 0) return;
    // Binding to port 0 lets the kernel pick a free port, which is then given up for s_server to
    // take.
    port_ = FreePort();
    const std::string accept = "127.0.0.1:" + std::to_string(port_);  // nothing may allocate after fork
    pid_ = ::fork();
    if (pid_ == 0) {
      // Standard streams go to /dev/null so s_server writes nothing into the test output.
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-key", key.c_str(),
               "-cert", cert.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once a plain TCP connect to the port succeeds, polled up to kWait.
    ready_ = pid_ > 0 && Eventually([this] { return Accepts(port_); });
  }
  // SIGTERM then waitpid, so no child outlives the test or stays behind unreaped.
  ~SelfSignedHttpsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  static uint16_t FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port the kernel chose, turned to host order.
    return ntohs(addr.sin_port);
  }
  static bool Accepts(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool ready_ = false;
};

TEST_F(HttpServiceTest, TrustsOnlyTheSystemStoreAndOffersNoWayAround) {
  SelfSignedHttpsServer https(dataDir_);
  // Without openssl the test is skipped, not failed.
  if (!https.ready()) GTEST_SKIP() << "openssl s_server is not available";
  InvokeReply reply = Call("fetch_send", {{"rid", Fetch({{"url", https.url()}})}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(ErrorOf(reply).find("certificate"), std::string::npos) << ErrorOf(reply);
  EXPECT_NE(ErrorOf(reply).find(https.url()), std::string::npos) << "the error names the request URL";

  // The danger setting is refused outright, even to reach this server.
  InvokeReply dangerous = Call("fetch", {{"clientConfig", {{"url", https.url()}, {"danger", {{"acceptInvalidCerts", true}}}}}});
  EXPECT_EQ(ErrorOf(dangerous), "dangerous settings used but are not enabled");
}

// --- the rules on their own ---------------------------------------------------------------------------

TEST(HttpUrlPatternTest, MatchesSchemeHostPortAndPath) {
  struct Case {
    std::string pattern;
    std::string url;
    bool matches;
  };
  // Host "*" stops at dots and path "*" at slashes, "**" crosses both; no port in the pattern
  // matches any port, 443 matches the https default but 8443 does not; a given path is matched
  // whole; scheme and host compare without case.
  const std::vector<Case> cases = {
      {"http://**", "http://127.0.0.1:8080/a/b?x=1", true},
      {"http://**", "https://example.com/", false},
      {"https://**", "https://user:pw@example.com/player_api.php", true},
      {"https://*.example.com", "https://api.example.com/x", true},
      {"https://*.example.com", "https://a.b.example.com/", false},
      {"https://**.example.com", "https://a.b.example.com/", true},
      {"https://*.example.com", "https://example.org/", false},
      {"https://example.com/api/*", "https://example.com/api/v1", true},
      {"https://example.com/api/*", "https://example.com/api/v1/x", false},
      {"https://example.com/api/**", "https://example.com/api/v1/x", true},
      {"https://example.com/", "https://example.com/deeper", false},
      {"https://example.com:8443", "https://example.com/", false},
      {"https://example.com:443", "https://example.com/", true},
      {"https://example.com", "https://example.com:8443/", true},
      {"HTTPS://Example.COM", "https://EXAMPLE.com/", true},
      {"*://example.com", "http://example.com/", true},
      {"http://[::1]:*/**", "http://[::1]:8080/x", true},
      {"http://**.b*", "http://x.b.bc/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.url);
    auto pattern = http::UrlPattern::Parse(c.pattern);
    ASSERT_TRUE(pattern.has_value());
    http::HttpUrl url;
    ASSERT_TRUE(http::ParseHttpUrl(c.url, &url).ok());
    EXPECT_EQ(pattern->matches(url), c.matches);
  }
  // An empty text, a missing scheme, an empty scheme and an empty host are no patterns.
  for (std::string bad : {"", "example.com", "://x", "http://"}) {
    EXPECT_FALSE(http::UrlPattern::Parse(bad).has_value()) << bad;
  }
}

TEST(HttpUrlPatternTest, DenyEntriesWinAndOddEntriesAreSkipped) {
  Scope scope;
  // Entries other than objects with a parseable "url" are skipped: a number, a "path" entry and an
  // unparseable url.
  scope.allow = {json{{"url", "https://**"}}, json(42), json{{"path", "$APPDATA"}}, json{{"url", "nonsense"}}};
  scope.deny = {json{{"url", "https://blocked.example/**"}}};
  auto urlScope = http::UrlScope::FromScope(scope);
  http::HttpUrl open, blocked, plain;
  ASSERT_TRUE(http::ParseHttpUrl("https://fine.example/x", &open).ok());
  ASSERT_TRUE(http::ParseHttpUrl("https://blocked.example/x", &blocked).ok());
  ASSERT_TRUE(http::ParseHttpUrl("http://fine.example/x", &plain).ok());
  EXPECT_TRUE(urlScope.allows(open));
  EXPECT_FALSE(urlScope.allows(blocked));
  EXPECT_FALSE(urlScope.allows(plain));
  EXPECT_FALSE(http::UrlScope::FromScope(Scope{}).allows(open)) << "an empty scope allows nothing";
}

TEST(HttpUrlTest, ResolvesRedirectionTargets) {
  http::HttpUrl base;
  ASSERT_TRUE(http::ParseHttpUrl("http://a.example:8080/dir/page?x=1", &base).ok());
  struct Case {
    std::string location;
    std::string resolved;  // "" when the target is refused
  };
  // Relative targets resolve against /dir/, a query alone keeps the path, a scheme-relative target
  // keeps the base's scheme, an explicit :443 for https is dropped, and other schemes are refused.
  for (const Case& c : std::vector<Case>{{"/abs", "http://a.example:8080/abs"},
                                         {"rel", "http://a.example:8080/dir/rel"},
                                         {"../up", "http://a.example:8080/up"},
                                         {"?y=2", "http://a.example:8080/dir/page?y=2"},
                                         {"//other.example/p", "http://other.example/p"},
                                         {"https://b.example:443/q", "https://b.example/q"},
                                         {"ftp://f.example/x", ""},
                                         {"mailto:someone", ""}}) {
    SCOPED_TRACE(c.location);
    http::HttpUrl out;
    Status s = http::ResolveHttpUrl(base, c.location, &out);
    EXPECT_EQ(s.ok() ? out.href : "", c.resolved) << s.message();
  }
  http::HttpUrl bad;
  // A CR LF or a space in the URL is refused.
  EXPECT_FALSE(http::ParseHttpUrl("http://x.example/a\r\nb", &bad).ok());
  EXPECT_FALSE(http::ParseHttpUrl("http://a b/", &bad).ok());
}

TEST(HttpDataUrlTest, DecodesMediaTypeAndPayload) {
  struct Case {
    std::string url;
    std::string mediaType;
    std::string bytes;
    std::string error;
  };
  // Scheme and base64 flag compare without case, spaces inside base64 are skipped, a fragment is
  // dropped, a trailing % stays as it is, and unpadded base64 ("SGk") decodes, but a lone
  // character or a '$' is refused.
  const std::vector<Case> cases = {
      {"data:,Hello%2C%20World", "text/plain;charset=US-ASCII", "Hello, World", ""},
      {"data:text/html;base64,PGI+aGk8L2I+", "text/html", "<b>hi</b>", ""},
      {"data:;base64,SGk", "text/plain;charset=US-ASCII", "Hi", ""},
      {"data:;charset=utf-8,x", "text/plain;charset=utf-8", "x", ""},
      {"DATA:text/plain;BASE64,SGVs bG8=", "text/plain", "Hello", ""},
      {"data:text/plain;base64,SGVsbG8=#fragment", "text/plain", "Hello", ""},
      {"data:application/octet-stream;base64,AAH/", "application/octet-stream", std::string("\0\1\xff", 3), ""},
      {"data:,100%", "text/plain;charset=US-ASCII", "100%", ""},
      {"data:text/plain", "", "", "failed to process data url"},
      {"http://example.com/", "", "", "failed to process data url"},
      {"data:;base64,S", "", "", "failed to decode data url into bytes"},
      {"data:;base64,SGV$", "", "", "failed to decode data url into bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    http::DataUrl out;
    Status s = http::DecodeDataUrl(c.url, &out);
    if (!c.error.empty()) {
      EXPECT_EQ(s.message(), c.error);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(out.mediaType, c.mediaType);
    EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), c.bytes);
  }
}

TEST(HttpProxyTest, CallerProxySettingsAndTheirBypass) {
  // Builds an environment callback over its own copy of the map.
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  // The desktop always offers a proxy, so any case where it is not chosen shows a rule above it.
  auto desktop = [](const std::string&) { return std::string("http://desktop:1"); };
  http::HttpRequest request;
  ASSERT_TRUE(http::ParseHttpUrl("https://example.com/", &request.url).ok());
  request.proxy = http::ProxySettings{};
  request.proxy->all = http::ExplicitProxy{"http://all:1", "u", "p", "localhost"};
  request.proxy->https = http::ExplicitProxy{"http://secure:1", "", "", ""};

  // The call's https entry wins over both HTTPS_PROXY and its own all entry.
  http::ProxyChoice own = http::ProxyForRequest(request, env({{"HTTPS_PROXY", "http://env:1"}}), desktop);
  EXPECT_EQ(own.proxy, "http://secure:1") << "the call's own setting beats the environment";
  request.proxy->https.reset();
  http::ProxyChoice all = http::ProxyForRequest(request, env({}), desktop);
  EXPECT_EQ(all.proxy, "http://all:1");
  EXPECT_EQ(all.username, "u");
  EXPECT_EQ(all.noProxy, "localhost");
  // REQUEST_METHOD in the environment turns proxying off even against the call's own setting.
  EXPECT_EQ(http::ProxyForRequest(request, env({{"REQUEST_METHOD", "POST"}}), desktop).proxy, "");
  request.proxy.reset();
  // With no setting of its own and an empty environment, the desktop's proxy is used.
  EXPECT_EQ(http::ProxyForRequest(request, env({}), desktop).proxy, "http://desktop:1");
  EXPECT_EQ(http::ProxyForRequest(request, env({{"https_proxy", ""}}), desktop).proxy, "http://desktop:1")
      << "an empty variable counts as unset";
}

}  // namespace
}  // namespace lumetra::shell
