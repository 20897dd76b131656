// The update service's HTTPS requests: proxy choice, trust, https only, and the body's progress.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "shell/services/updater/update_client.h"
#include "tests/updater_fixtures.h"
#include "tests/updater_https_server.h"

namespace lumetra::shell::updater {
namespace {

using testsupport::HttpsReply;
using testsupport::HttpsTestServer;
using testsupport::UpdaterFixture;

// The map is copied into the lambda, so the lookup outlives the caller's map. An unset name gives
// nullopt, while a name set to "" gives an empty string.
EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The cases order the choice: the caller's own proxy beats the environment; a set REQUEST_METHOD
// clears every proxy, even the caller's; lower-case names come before upper case and empty values
// count as unset; https_proxy comes before all_proxy; the desktop proxy is used only when no proxy
// variable is set. noProxy comes from no_proxy or NO_PROXY.
TEST(UpdaterProxy, Choice) {
  const DesktopProxy desktop = [](const std::string&) { return std::string("http://desktop:3128"); };
  const std::optional<std::string> none;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> own;
    std::string proxy, noProxy;
  } cases[] = {
      {"desktop when the environment names none", {}, none, "http://desktop:3128", ""},
      {"lower case first", {{"https_proxy", "http://l:1"}, {"HTTPS_PROXY", "http://u:1"}}, none, "http://l:1", ""},
      {"upper case", {{"HTTPS_PROXY", "http://u:1"}, {"NO_PROXY", "127.0.0.1"}}, none, "http://u:1", "127.0.0.1"},
      {"empty counts as unset", {{"https_proxy", ""}, {"HTTPS_PROXY", "http://u:1"}}, none, "http://u:1", ""},
      {"all_proxy as the fallback", {{"ALL_PROXY", "socks5://a:1"}, {"no_proxy", "x"}}, none, "socks5://a:1", "x"},
      {"https before all", {{"all_proxy", "http://a:1"}, {"https_proxy", "http://s:1"}}, none, "http://s:1", ""},
      // As for the HTTP service: proxy variables set means the environment rules, so https goes direct.
      {"http_proxy is not for https", {{"HTTP_PROXY", "http://h:1"}, {"no_proxy", "x"}}, none, "", "x"},
      {"the caller's own", {{"HTTPS_PROXY", "http://u:1"}}, std::string("http://own:1"), "http://own:1", ""},
      {"none at all for a CGI request", {{"REQUEST_METHOD", "GET"}, {"HTTPS_PROXY", "http://u:1"}},
       std::string("http://own:1"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyChoice p = ChooseProxy(c.own, "https://u.example/api/update", Env(c.env), desktop);
    EXPECT_EQ(p.proxy, c.proxy);
    EXPECT_EQ(p.noProxy, c.noProxy);
  }
}

// Each test runs against a fresh HTTPS server that uses the fixture certificate. Options trust
// only the fixture CA on top of the defaults, use an empty environment and a desktop proxy that
// names none, so no proxy setting of the machine running the tests takes part.
class UpdaterClient : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.start(&error)) << error;
    options_.extraCaFile = UpdaterFixture("ca.pem").string();
    options_.env = Env({});
    options_.desktopProxy = [](const std::string&) { return std::string(); };
  }

  // The server is built with its certificate and key before SetUp, which only starts it.
  HttpsTestServer server_{UpdaterFixture("server.pem").string(), UpdaterFixture("server.key").string()};
  RequestOptions options_;
};

TEST_F(UpdaterClient, FetchesOverTrustedHttps) {
  server_.serve("/api/update", HttpsReply{200, {{"Content-Type", "application/json"}}, "{\"version\":\"1.0.0\"}"});
  Response r;
  options_.headers = {{"X-Extra", "1"}};
  ASSERT_TRUE(HttpsGet(server_.url("/api/update?x=1"), "application/json", options_, nullptr, &r).ok());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "{\"version\":\"1.0.0\"}");
  auto seen = server_.requestsFor("/api/update");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The query travels unchanged in the target, while requestsFor matches on the path alone.
  EXPECT_EQ(seen[0].target, "/api/update?x=1");
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  EXPECT_EQ(seen[0].header("user-agent"), kUpdaterUserAgent);
  EXPECT_EQ(seen[0].header("x-extra"), "1");

  // A caller's own Accept header becomes the first Accept the server sees, in place of the
  // argument's.
  options_.headers = {{"Accept", "text/plain"}};
  ASSERT_TRUE(HttpsGet(server_.url("/api/update"), "application/json", options_, nullptr, &r).ok());
  EXPECT_EQ(server_.requestsFor("/api/update").back().header("accept"), "text/plain");
}

TEST_F(UpdaterClient, RefusesWhatIsNotTrustedHttps) {
  server_.serve("/plain", HttpsReply{302, {{"Location", "http://127.0.0.1:9/x"}}, ""});
  Response r;
  EXPECT_FALSE(HttpsGet("http://127.0.0.1:9/api/update", "application/json", options_, nullptr, &r).ok());
  EXPECT_FALSE(HttpsGet("ftp://127.0.0.1/x", "application/json", options_, nullptr, &r).ok());
  // A 302 from trusted https to a plain http URL ends the request with an error.
  EXPECT_FALSE(HttpsGet(server_.url("/plain"), "application/json", options_, nullptr, &r).ok());

  // The one https check, whose wording the update check shows the user.
  struct Case {
    std::string url, error;  // "" when admitted
  } cases[] = {
      {"https://u.example/api/update", ""},
      {"HTTPS://u.example/api/update", ""},
      {"http://u.example/api/update", "The update URL must use the https protocol: http://u.example/api/update"},
      {"ftp://u.example/x", "The update URL must use the https protocol: ftp://u.example/x"},
      {"u.example/api/update", "invalid URL: u.example/api/update"},
  };
  // The scheme check ignores case; a URL without a scheme is reported as invalid, not as
  // non-https.
  for (const auto& c : cases) {
    Status checked = RequireHttps(c.url);
    EXPECT_EQ(checked.ok() ? "" : checked.message(), c.error) << c.url;
  }

  // Without the test CA the certificate is not trusted.
  RequestOptions untrusted = options_;
  untrusted.extraCaFile.clear();
  Status s = HttpsGet(server_.url("/api/update"), "application/json", untrusted, nullptr, &r);
  EXPECT_FALSE(s.ok());
  // The handshake fails before any request is sent, so the server records none.
  EXPECT_TRUE(server_.requestsFor("/api/update").empty());
}

TEST_F(UpdaterClient, ReportsTheBodyAsItArrives) {
  const std::string big(300000, 'x');
  server_.serve("/known", HttpsReply{200, {}, big});
  // announceLength false sends no Content-Length, so the start event gets nullopt.
  server_.serve("/unknown", HttpsReply{200, {}, "abc", /*announceLength=*/false});
  server_.serve("/missing", HttpsReply{404, {}, "gone"});
  server_.route("/moved", [&](const testsupport::HttpsRequest&) {
    return HttpsReply{302, {{"Location", server_.url("/known")}}, "moved"};
  });

  struct Case {
    const char* path;
    long status;
    std::optional<uint64_t> announced;
    size_t bytes;
  } cases[] = {
      {"/known", 200, big.size(), big.size()},
      {"/moved", 200, big.size(), big.size()},
      {"/unknown", 200, std::nullopt, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int starts = 0;
    std::optional<uint64_t> announced;
    size_t sum = 0;
    // The start handler counts its calls and keeps the announced length; the data handler sums the
    // sizes it is given.
    BodyEvents events{[&](std::optional<uint64_t> n) { ++starts, announced = n; }, [&](size_t n) { sum += n; }};
    Response r;
    ASSERT_TRUE(HttpsGet(server_.url(c.path), "application/octet-stream", options_, &events, &r).ok());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(starts, 1);
    // For "/moved" the announced length is that of the redirect's target, so the progress events
    // describe the final response only.
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(sum, c.bytes);
    EXPECT_EQ(r.body.size(), c.bytes);
  }

  int events = 0;
  BodyEvents count{[&](std::optional<uint64_t>) { ++events; }, [&](size_t) { ++events; }};
  Response r;
  // A 404 still counts as a completed request but raises no body events and leaves the body empty.
  ASSERT_TRUE(HttpsGet(server_.url("/missing"), "application/octet-stream", options_, &count, &r).ok());
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace lumetra::shell::updater

namespace lumetra::shell::updater {
namespace {

// The update client shares the HTTP service's stall rule: a server that holds its answer ends the request
// with a text once too little has come within the window.
TEST_F(UpdaterClient, EndsATransferThatMovesTooLittle) {
  server_.route("/slow", [](const testsupport::HttpsRequest&) {
    // The handler waits 3 s before sending anything, so with a 1 s window and a 1024-byte
    // threshold the request must end well before the answer arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    return HttpsReply{200, {}, "late"};
  });
  options_.stallSeconds = 1;
  options_.stallBytes = 1024;
  Response r;
  Status s = HttpsGet(server_.url("/slow"), "application/json", options_, nullptr, &r);
  ASSERT_FALSE(s.ok());
  // The message carries the byte count and the window from the options, so changing them changes
  // the expected text.
  EXPECT_EQ(s.message(), "the server sent less than 1024 bytes in 1 s");
}

}  // namespace
}  // namespace lumetra::shell::updater
