// The update service end to end against a local HTTPS update server: check, download with its channel
// events, signature, installer kinds, and what is written and started.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>

#include "config/shell_config.h"
#include "shell/services/http/http_service.h"
#include "shell/services/updater/updater_service.h"
#include "tests/support/test_http_server.h"
#include "tests/updater_fixtures.h"
#include "tests/updater_https_server.h"

namespace lumetra::shell::updater {
namespace {

using nlohmann::json;
using testsupport::HttpsReply;
using testsupport::HttpsTestServer;
using testsupport::ReadUpdaterFixture;
using testsupport::ToBase64;
using testsupport::UpdaterFixture;

// The fourth value is the architecture a Debian package is checked against, as the install
// messages below show; the Windows platform leaves it empty.
const UpdatePlatform kLinux{"linux", "x86_64", "deb", "amd64"};
const UpdatePlatform kLinuxArm{"linux", "aarch64", "deb", "arm64"};
const UpdatePlatform kWindows{"windows", "x86_64", "nsis", ""};

// Records what would have been started, with the file's content at that moment.
class RecordingLauncher : public Launcher {
 public:
  // A set failure returns that very text and records nothing, so a failed start leaves plans
  // empty.
  Status start(const LaunchPlan& plan) override {
    std::lock_guard<std::mutex> lock(mu);
    if (!failure.empty()) return Status::Error(failure);
    // The file is read at the moment it is handed over, so the test sees what it held then; plans
    // and contents stay index-aligned.
    std::ifstream in(plan.file, std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    plans.push_back(plan);
    return Status::OK();
  }
  std::mutex mu;
  std::string failure;
  std::vector<LaunchPlan> plans;
  std::vector<std::string> contents;
};

// The whole .minisig text in Base64, the form a manifest's signature field takes here.
std::string SignatureOf(const std::string& file) { return ToBase64(ReadUpdaterFixture(file)); }

// Accepts connections on 127.0.0.1 and never sends a byte: not even the TLS handshake.
class SilentServer {
 public:
  SilentServer() {
    // The address keeps port zero, so the kernel picks a free port; getsockname then reads which
    // one it chose.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // If binding, listening or reading the address fails, the constructor returns with no thread
    // and port_ still zero.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    // The 50 ms poll lets the loop notice stopping_; each accepted socket is kept open and never
    // read or written, so a client waits in its TLS handshake until the server is destroyed.
    thread_ = std::thread([this] {
      while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard<std::mutex> lock(mu_);
        held_.push_back(client);
      }
    });
  }
  ~SilentServer() {
    // The thread is joined before the sockets are closed, so held_ no longer changes while it is
    // walked.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) close(fd);
    if (fd_ >= 0) close(fd_);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // The number of connections taken so far; the test compares it before and after starting
  // transfers.
  size_t accepted() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_.size();
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<int> held_;
};

// Polls every 10 ms for up to 180 seconds and checks once more after the deadline, so a condition
// met right at the end still counts.
bool Eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class UpdaterServiceTest : public ::testing::Test {
 protected:
  // Every test gets a running local server, an empty private temp folder, and a context whose
  // main-thread and channel hooks the test can watch.
  void SetUp() override {
    std::string error;
    // The HTTPS server must run before any URL is taken from it.
    ASSERT_TRUE(server_.start(&error)) << error;
    // One folder per process and test, emptied first in case an earlier run left files behind.
    tmp_ = std::filesystem::temp_directory_path() /
           ("updater-service-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(tmp_);
    std::filesystem::create_directories(tmp_);
    // TMPDIR points into this folder so the service's downloads land under tmp_, where
    // nothingWritten and the path checks can see them.
    setenv("TMPDIR", tmp_.c_str(), 1);

    config_.productName = "Lumetra";
    setEndpoints({server_.url("/api/update")});
    package_.version = *SemVer::Parse("0.5.9");
    context_.config = &config_;
    context_.package = &package_;
    context_.resources = &resources_;
    context_.pool = &pool_;
    // Main-thread tasks run inline, on whatever thread posts them.
    context_.runOnMain = [](std::function<void()> task) { task(); };
    // Channel messages may come from worker threads, so they are gathered under mu_.
    context_.channelSink = [this](ChannelMessage m) {
      std::lock_guard<std::mutex> lock(mu_);
      messages_.push_back(std::move(m));
    };
  }

  void TearDown() override {
    unsetenv("TMPDIR");
    std::filesystem::remove_all(tmp_);
  }

  // Replaces the whole updater section, so the pubkey is written again each time.
  void setEndpoints(const std::vector<std::string>& endpoints) {
    config_.services["updater"] = json{{"endpoints", endpoints}, {"pubkey", ToBase64(ReadUpdaterFixture("test.pub"))}};
  }

  // The service takes limits_ as it stands now: a test that changes limits_ must do so before the
  // first call, or reset service_ so the next call builds a new one.
  void makeService(const UpdatePlatform& platform = kLinux) {
    UpdaterOptions options;
    options.platform = platform;
    options.launcher = launcher_;
    // Exit codes are recorded instead of ending the test process.
    options.exitProgram = [this](int code) {
      std::lock_guard<std::mutex> lock(mu_);
      exits_.push_back(code);
    };
    // The fixture CA file, so the local server's certificate can be accepted.
    options.extraCaFile = UpdaterFixture("ca.pem").string();
    // These arguments reappear in the Windows installer command lines checked below.
    options.startArgs = std::vector<std::string>{"--from-test"};
    // Every lookup through env finds nothing and desktopProxy gives an empty string, so neither
    // depends on the machine running the test.
    options.env = [](const char*) { return std::optional<std::string>(); };
    options.desktopProxy = [](const std::string&) { return std::string(); };
    options.limits = limits_;
    service_ = MakeUpdaterService(std::move(options));
    // Tests that change endpoints reset service_ first, so a fresh service is built and
    // initialised with the new ones.
    ASSERT_TRUE(service_->init(context_).ok());
  }

  // One call handed to a service as the bridge hands it from the main window; the future holds its reply.
  static std::future<InvokeReply> invoke(Service& service, const std::string& name, const std::string& command,
                                         json args) {
    // The promise is shared because the reply callback is copied into the invocation and may be
    // called after this function returns.
    auto promise = std::make_shared<std::promise<InvokeReply>>();
    auto future = promise->get_future();
    Invocation inv;
    // The key joins service and command as "plugin:<service>|<command>".
    inv.key = "plugin:" + name + "|" + command;
    inv.service = name;
    inv.command = command;
    inv.body.json = std::move(args);
    inv.windowLabel = inv.webviewLabel = "main";
    inv.reply = [promise](InvokeReply r) { promise->set_value(std::move(r)); };
    // handle must accept the command; the reply itself arrives through the future.
    EXPECT_TRUE(service.handle(inv));
    return future;
  }

  std::future<InvokeReply> callAsync(const std::string& command, json args = json::object()) {
    // The first call builds a Linux x86_64 service if the test has not built one.
    if (!service_) makeService();
    return invoke(*service_, "updater", command, std::move(args));
  }

  static InvokeReply await(std::future<InvokeReply> future, const std::string& what = "the call") {
    // A call that never replies fails the test and yields an error reply, so the caller goes on
    // instead of blocking.
    if (future.wait_for(std::chrono::seconds(180)) != std::future_status::ready) {
      ADD_FAILURE() << what << " never replied";
      return InvokeReply::Error("no reply");
    }
    return future.get();
  }

  // The command's name labels a reply that never came.
  InvokeReply call(const std::string& command, json args = json::object()) {
    return await(callAsync(command, std::move(args)), command);
  }

  // Error replies carry the message as a JSON string; Text gives an empty string for any other
  // body.
  static json Body(const InvokeReply& r) { return json::parse(r.body.begin(), r.body.end()); }
  static std::string Text(const InvokeReply& r) { return Body(r).is_string() ? Body(r).get<std::string>() : ""; }

  // A release manifest naming one installer file under each given platform key.
  json manifest(const std::string& version, const std::vector<std::string>& keys, const std::string& file,
                const std::string& signature) {
    json platforms = json::object();
    // Each key gets the same URL and signature; notes and pub_date come back from a check as body
    // and date.
    for (const auto& k : keys) platforms[k] = {{"url", server_.url("/files/" + file)}, {"signature", signature}};
    return {{"version", version}, {"notes", "What is new"}, {"pub_date", "2025-03-01T12:00:00Z"}, {"platforms", platforms}};
  }

  void release(const json& m, const std::string& file, std::string bytes) {
    // Serving a path again replaces what it gave before, so a loop can release a new manifest for
    // each case.
    server_.serve("/api/update", HttpsReply{200, {{"Content-Type", "application/json"}}, m.dump()});
    server_.serve("/files/" + file, HttpsReply{200, {{"Content-Type", "application/octet-stream"}}, std::move(bytes)});
  }

  // Releases the fixture `file` at 0.6.0 for this platform's most specific key.
  void releaseFixture(const std::string& file, const std::string& key = "linux-x86_64-deb") {
    release(manifest("0.6.0", {key}, file, SignatureOf(file + ".minisig")), file, ReadUpdaterFixture(file));
  }

  // Checks, then downloads and installs; the reply of the second call.
  InvokeReply checkAndInstall(const std::string& command = "download_and_install") {
    // A failed check, or one that found no update (a null body), is returned as it is; otherwise
    // its rid is passed on, with channel 7 for the events.
    InvokeReply checked = call("check");
    EXPECT_TRUE(checked.ok) << Text(checked);
    if (!checked.ok || !Body(checked).is_object()) return checked;
    return call(command, {{"rid", Body(checked)["rid"]}, {"onEvent", "__CHANNEL__:7"}});
  }

  // True only while tmp_ is empty, which is how SetUp and the per-case resets leave it.
  bool nothingWritten() const { return std::filesystem::is_empty(tmp_); }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  HttpsTestServer server_{UpdaterFixture("server.pem").string(), UpdaterFixture("server.key").string()};
  // The program's connect and check limits are wall time: on a starved machine under the sanitizers a
  // TLS set-up (the whole system CA bundle read first) can pass them. The tests wait on replies; a case
  // about a limit sets its own.
  UpdateLimits limits_ = [] {
    UpdateLimits l;
    l.connectTimeoutMs = 180000;
    l.checkTimeoutMs = 180000;
    return l;
  }();
  std::filesystem::path tmp_;
  ShellConfig config_;
  PackageInformation package_;
  ResourceTable resources_;
  // Two threads; the silent-server test starts more waiting update calls than this and needs the
  // pool to stay free.
  WorkerPool pool_{2};
  ServiceContext context_;
  // Shared, so the test keeps reading what the service started.
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
  std::unique_ptr<Service> service_;
  std::mutex mu_;
  std::vector<ChannelMessage> messages_;
  std::vector<int> exits_;
};

TEST_F(UpdaterServiceTest, GoodUpdate) {
  const json m = manifest("0.6.0", {"linux-x86_64-deb"}, "sample.deb", SignatureOf("sample.deb.minisig"));
  release(m, "sample.deb", ReadUpdaterFixture("sample.deb"));

  InvokeReply checked = call("check");
  ASSERT_TRUE(checked.ok) << Text(checked);
  json info = Body(checked);
  // The rid is an unsigned number naming this update for the later download and install calls.
  EXPECT_TRUE(info["rid"].is_number_unsigned());
  EXPECT_EQ(info["currentVersion"], "0.5.9");
  EXPECT_EQ(info["version"], "0.6.0");
  EXPECT_EQ(info["date"], "2025-03-01T12:00:00Z");
  EXPECT_EQ(info["body"], "What is new");
  // rawJson is the manifest exactly as served.
  EXPECT_EQ(info["rawJson"], m);
  auto asked = server_.requestsFor("/api/update");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("accept"), "application/json");
  // One manifest request, asking for JSON under the updater's own user agent.
  EXPECT_EQ(asked[0].header("user-agent"), kUpdaterUserAgent);

  // The rid ties the download to this check's result, and onEvent names channel 7.
  InvokeReply installed = call("download_and_install", {{"rid", info["rid"]}, {"onEvent", "__CHANNEL__:7"}});
  ASSERT_TRUE(installed.ok) << Text(installed);
  // A successful install replies with null.
  EXPECT_TRUE(Body(installed).is_null());
  ASSERT_EQ(server_.requestsFor("/files/sample.deb").size(), 1u);
  // The file is fetched once, asking for octet-stream.
  EXPECT_EQ(server_.requestsFor("/files/sample.deb")[0].header("accept"), "application/octet-stream");

  // Started, Progress for every piece, Finished, then the channel's end; all on channel 7, in order.
  const std::string deb = ReadUpdaterFixture("sample.deb");
  // At least Started, one Progress, Finished and the end.
  ASSERT_GE(messages_.size(), 4u);
  // Every message carries callback 7 and an index counting from zero with no gap.
  for (size_t i = 0; i < messages_.size(); ++i) {
    EXPECT_EQ(messages_[i].callbackId, 7u);
    EXPECT_EQ(messages_[i].index, i);
  }
  EXPECT_EQ(messages_[0].json, (json{{"event", "Started"}, {"data", {{"contentLength", deb.size()}}}}));
  uint64_t received = 0;
  // The messages between the first one and the last two are Progress; with five messages that is
  // indices 1 and 2. Their chunk lengths must add up to the file size.
  for (size_t i = 1; i + 2 < messages_.size(); ++i) {
    EXPECT_EQ(messages_[i].json["event"], "Progress");
    received += messages_[i].json["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(received, deb.size());
  EXPECT_EQ(messages_[messages_.size() - 2].json, (json{{"event", "Finished"}}));
  EXPECT_TRUE(messages_.back().end);

  // The package, written into a new private folder, handed over as it is; then the program ends.
  ASSERT_EQ(launcher_->plans.size(), 1u);
  const LaunchPlan& plan = launcher_->plans[0];
  // A deb gets no program and no arguments: the launcher is handed the file itself.
  EXPECT_EQ(plan.program, "");
  EXPECT_TRUE(plan.args.empty());
  // For a plain deb the name is built from the product name and the version.
  EXPECT_EQ(plan.file.filename(), "Lumetra_0.6.0.deb");
  EXPECT_EQ(plan.file.parent_path().parent_path(), tmp_);
  // The parent folder sits directly in tmp_, and its name starts with "lumetra-update-".
  EXPECT_EQ(plan.file.parent_path().filename().string().rfind("lumetra-update-", 0), 0u);
  // The launcher read exactly the bytes that were served.
  EXPECT_EQ(launcher_->contents[0], deb);
  // Exit code 0 was asked for once, after the start.
  EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(UpdaterServiceTest, BadSignaturesInstallNothing) {
  std::string tampered = ReadUpdaterFixture("sample.deb");
  // Flipping one bit in byte 30 keeps the file's size the same.
  tampered[30] ^= 0x20;
  auto lines = testsupport::SignatureLines(ReadUpdaterFixture("sample.deb.minisig"));
  // The trusted comment is changed without being signed again.
  lines[2] = "trusted comment: lumetra update test fixture, version 9.9.9";
  struct Case {
    const char* name;
    std::string served, signature;
    const char* error;
  } cases[] = {
      {"signed by another key", ReadUpdaterFixture("sample.deb"), SignatureOf("sample.deb.other.minisig"),
       "signature was made with key"},
      {"tampered download", tampered, SignatureOf("sample.deb.minisig"), "download does not match its signature"},
      {"tampered trusted comment", ReadUpdaterFixture("sample.deb"), ToBase64(testsupport::JoinLines(lines)),
       "trusted comment does not match its signature"},
      {"signature not decodable", ReadUpdaterFixture("sample.deb"), "not base64!", "Invalid signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same service handles every case; each check gives a new rid.
    release(manifest("0.6.0", {"linux-x86_64-deb"}, "sample.deb", c.signature), "sample.deb", c.served);
    InvokeReply r = checkAndInstall();
    ASSERT_FALSE(r.ok);
    EXPECT_NE(Text(r).find(c.error), std::string::npos) << Text(r);
    EXPECT_TRUE(launcher_->plans.empty());
    EXPECT_TRUE(exits_.empty());
    // A rejected download leaves no file or folder in tmp_, and nothing was started or exited.
    EXPECT_TRUE(nothingWritten());
  }
}

TEST_F(UpdaterServiceTest, OnlyANewerVersionIsAnUpdate) {
  struct Case {
    const char* version;
    json extraArgs;
    bool update;
  } cases[] = {
      {"0.5.9", json::object(), false},
      {"0.5.8", json::object(), false},
      {"0.5.9-rc.1", json::object(), false},
      {"0.1.0", {{"allowDowngrades", true}}, false},  // never a downgrade
      {"0.5.10", json::object(), true},
      {"0.6.0-beta.1", json::object(), true},
      {"1.0.0", {{"allowDowngrades", false}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    release(manifest(c.version, {"linux-x86_64-deb"}, "sample.deb", SignatureOf("sample.deb.minisig")), "sample.deb",
            ReadUpdaterFixture("sample.deb"));
    // allowDowngrades is accepted but changes nothing: 0.1.0 is still no update.
    InvokeReply r = call("check", c.extraArgs);
    ASSERT_TRUE(r.ok) << Text(r);
    // An update comes back as an object and no update as null; 0.5.10 counts as newer than 0.5.9
    // by number, a prerelease of 0.5.9 as older, and a prerelease of 0.6.0 as newer.
    EXPECT_EQ(Body(r).is_object(), c.update);
    if (c.update) {
      EXPECT_EQ(Body(r)["version"], c.version);
    }
  }
  // A 204 reply from the endpoint means no update.
  server_.serve("/api/update", HttpsReply{204, {}, ""});
  InvokeReply none = call("check");
  ASSERT_TRUE(none.ok) << Text(none);
  EXPECT_TRUE(Body(none).is_null());
}

TEST_F(UpdaterServiceTest, PlatformEntries) {
  // Only the architecture-level entry: it is used, download included.
  releaseFixture("sample.deb", "linux-x86_64");
  InvokeReply r = checkAndInstall();
  ASSERT_TRUE(r.ok) << Text(r);
  ASSERT_EQ(launcher_->plans.size(), 1u);

  // Entries for other platforms only: the check fails naming ours, whatever target the page asks for.
  release(manifest("0.6.0", {"windows-x86_64-nsis", "windows-x86_64", "linux-aarch64"}, "sample.deb",
                   SignatureOf("sample.deb.minisig")),
          "sample.deb", ReadUpdaterFixture("sample.deb"));
  for (json args : {json::object(), json{{"target", "windows"}}}) {
    InvokeReply failed = call("check", args);
    ASSERT_FALSE(failed.ok);
    // The message lists the keys this platform tries, most specific first.
    EXPECT_NE(Text(failed).find("`linux-x86_64-deb`, `linux-x86_64`"), std::string::npos) << Text(failed);
  }

  // A manifest with one top-level entry serves every platform.
  release({{"version", "0.7.0"}, {"url", server_.url("/files/sample.deb")}, {"signature", SignatureOf("sample.deb.minisig")}},
          "sample.deb", ReadUpdaterFixture("sample.deb"));
  InvokeReply single = call("check");
  ASSERT_TRUE(single.ok) << Text(single);
  EXPECT_EQ(Body(single)["version"], "0.7.0");
  // When the manifest has no notes or pub_date, date and body are left out of the reply rather
  // than sent empty.
  EXPECT_FALSE(Body(single).contains("date"));
  EXPECT_FALSE(Body(single).contains("body"));
}

TEST_F(UpdaterServiceTest, EndpointsInTurn) {
  const json m = manifest("0.6.0", {"linux-x86_64-deb"}, "sample.deb", SignatureOf("sample.deb.minisig"));
  server_.serve("/broken", HttpsReply{500, {}, m.dump()});
  server_.serve("/garbage", HttpsReply{200, {}, "<html>not json</html>"});
  server_.serve("/good", HttpsReply{200, {}, m.dump()});
  server_.serve("/none", HttpsReply{204, {}, ""});
  // Port 1 on the loopback address refuses the connection.
  const std::string refused = "https://127.0.0.1:1/api/update";

  // Endpoints are tried in order: the refused connection, the 500 and the body that is not JSON
  // are each passed over.
  setEndpoints({refused, server_.url("/broken"), server_.url("/garbage"),
                server_.url("/good?v={{current_version}}&t=%7B%7Btarget%7D%7D&a={{arch}}&k={{bundle_type}}")});
  InvokeReply r = call("check");
  ASSERT_TRUE(r.ok) << Text(r);
  EXPECT_EQ(Body(r)["version"], "0.6.0");
  ASSERT_EQ(server_.requestsFor("/good").size(), 1u);
  // Placeholders are filled whether written as {{...}} or percent-encoded, giving current version,
  // target, architecture and bundle type.
  EXPECT_EQ(server_.requestsFor("/good")[0].target, "/good?v=0.5.9&t=linux&a=x86_64&k=deb");

  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    const char* error;  // "" for no update
  } cases[] = {
      {"no endpoint answers", {refused, server_.url("/broken"), server_.url("/garbage")},
       "Could not fetch a valid release JSON from the remote"},
      {"no endpoints", {}, "Could not fetch a valid release JSON from the remote"},
      {"204 ends the search", {server_.url("/none"), server_.url("/good")}, ""},
      {"plain http", {"http://127.0.0.1:1/api/update"}, "must use the https protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.reset();
    setEndpoints(c.endpoints);
    InvokeReply answer = call("check");
    // A 204 from the first endpoint gives null, even though a later endpoint has an update.
    if (*c.error == '\0') {
      ASSERT_TRUE(answer.ok) << Text(answer);
      EXPECT_TRUE(Body(answer).is_null());
    } else {
      ASSERT_FALSE(answer.ok);
      EXPECT_NE(Text(answer).find(c.error), std::string::npos) << Text(answer);
    }
  }

  // The failure says why each endpoint gave nothing, in the order they were tried.
  service_.reset();
  setEndpoints({refused, server_.url("/broken"), server_.url("/garbage")});
  const std::string text = Text(call("check"));
  const std::string begins = "Could not fetch a valid release JSON from the remote: ";
  EXPECT_EQ(text.compare(0, begins.size(), begins), 0) << text;
  // Each reason ends with its endpoint in parentheses; reasons are joined by "; " in the order
  // tried, and a 500 is reported as "status 500".
  const size_t first = text.find(" (" + refused + "); ");
  const size_t broken = text.find("; status 500 (" + server_.url("/broken") + "); ");
  const size_t garbage = text.find(" (" + server_.url("/garbage") + ")");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(broken, std::string::npos) << text;
  EXPECT_NE(garbage, std::string::npos) << text;
  EXPECT_LT(first, broken) << text;
  EXPECT_LT(broken, garbage) << text;
  // The last reason closes the text, with no trailing separator.
  EXPECT_EQ(text.back(), ')') << text;
}

TEST_F(UpdaterServiceTest, InstallerKinds) {
  struct Case {
    const char* name;
    UpdatePlatform platform;
    const char* file;
    const char* error;           // "" when it installs
    std::string program = "";    // "<file>" stands for the written file
    std::vector<std::string> args = {};
    const char* writtenAs = "";
    const char* content = "";    // the fixture whose bytes were written
  } cases[] = {
      {"deb", kLinux, "sample.deb", "", "", {}, "Lumetra_0.6.0.deb", "sample.deb"},
      {"deb inside a zip", kLinux, "sample-deb.zip", "", "", {}, "Lumetra_0.6.0_amd64.deb", "sample.deb"},
      {"exe on Linux", kLinux, "sample.exe", "invalid updater binary format"},
      {"zip without a deb", kLinux, "sample-exe.zip", "holds no installer"},
      {"not an installer", kLinux, "sample.txt", "invalid updater binary format"},
      {"exe", kWindows, "sample.exe", "", "<file>", {"/P", "/R", "/UPDATE", "/ARGS", "--from-test"},
       "Lumetra_0.6.0.exe", "sample.exe"},
      {"exe inside a zip", kWindows, "sample-exe.zip", "", "<file>", {"/P", "/R", "/UPDATE", "/ARGS", "--from-test"},
       "Lumetra_0.6.0_x64-setup.exe", "sample.exe"},
      {"msi", kWindows, "sample.msi", "", "msiexec.exe",
       {"/i", "<file>", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=--from-test"},
       "Lumetra_0.6.0.msi", "sample.msi"},
      {"deb on Windows", kWindows, "sample.deb", "invalid updater binary format"},
      {"zip without an exe", kWindows, "sample-deb.zip", "holds no installer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launcher_->plans.clear();
    launcher_->contents.clear();
    exits_.clear();
    // Each case starts from an empty tmp_, a cleared launcher and a service built for its own
    // platform.
    std::filesystem::remove_all(tmp_);
    std::filesystem::create_directories(tmp_);
    makeService(c.platform);
    // The first platform key is the most specific one, such as linux-x86_64-deb.
    releaseFixture(c.file, c.platform.platformKeys()[0]);
    InvokeReply r = checkAndInstall();
    if (*c.error != '\0') {
      ASSERT_FALSE(r.ok);
      EXPECT_NE(Text(r).find(c.error), std::string::npos) << Text(r);
      EXPECT_TRUE(launcher_->plans.empty());
      // A refused installer leaves tmp_ empty, as a bad signature does.
      EXPECT_TRUE(nothingWritten());
      continue;
    }
    ASSERT_TRUE(r.ok) << Text(r);
    ASSERT_EQ(launcher_->plans.size(), 1u);
    const LaunchPlan& plan = launcher_->plans[0];
    auto expand = [&](const std::string& s) { return s == "<file>" ? plan.file.string() : s; };
    EXPECT_EQ(plan.file.filename(), c.writtenAs);
    // A Windows exe is the program itself, with startArgs after /ARGS; an msi runs through
    // msiexec.exe, with its path after /i and startArgs in LAUNCHAPPARGS.
    EXPECT_EQ(plan.program, expand(c.program));
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(expand(a));
    EXPECT_EQ(plan.args, args);
    // The written file holds the fixture's bytes; for a zip, the bytes of the installer inside it.
    EXPECT_EQ(launcher_->contents[0], ReadUpdaterFixture(c.content));
    EXPECT_EQ(exits_, std::vector<int>{0});
  }
}

// A validly signed package is installed only as the release the manifest announced (an older one
// under a newer manifest would roll the program back), and a Debian one only for this machine.
TEST_F(UpdaterServiceTest, InstallsOnlyTheAnnouncedVersionForThisMachine) {
  const std::string notInstalled = "; it was not installed";
  struct Case {
    const char* name;
    UpdatePlatform platform;
    const char* announced;
    const char* file;
    std::string signature;  // of `file`
    std::string error;      // "" when it installs
  } cases[] = {
      {"older deb announced as newer", kLinux, "9.9.9", "sample-old.deb", SignatureOf("sample-old.deb.minisig"),
       "The update package is version 0.1.0, not the announced 9.9.9" + notInstalled},
      {"deb of another newer version", kLinux, "0.7.0", "sample.deb", SignatureOf("sample.deb.minisig"),
       "The update package is version 0.6.0, not the announced 0.7.0" + notInstalled},
      {"deb inside a zip, announced as newer", kLinux, "9.9.9", "sample-deb.zip", SignatureOf("sample-deb.zip.minisig"),
       "The update package is version 0.6.0, not the announced 9.9.9" + notInstalled},
      {"deb of the announced version", kLinux, "0.6.0", "sample.deb", SignatureOf("sample.deb.minisig"), ""},
      {"deb for another machine", kLinux, "0.6.0", "sample-arm64.deb", SignatureOf("sample-arm64.deb.minisig"),
       "The update package is for arm64, not for this machine (amd64)" + notInstalled},
      {"deb for this other machine", kLinuxArm, "0.6.0", "sample-arm64.deb", SignatureOf("sample-arm64.deb.minisig"), ""},
      {"deb for every machine", kLinuxArm, "0.6.0", "sample-all.deb", SignatureOf("sample-all.deb.minisig"), ""},
      {"deb inside a zip, for another machine", kLinuxArm, "0.6.0", "sample-deb.zip", SignatureOf("sample-deb.zip.minisig"),
       "The update package is for amd64, not for this machine (arm64)" + notInstalled},
      {"exe whose signed comment names another version", kWindows, "9.9.9", "sample.exe", SignatureOf("sample.exe.minisig"),
       "The update package is version 0.6.0, not the announced 9.9.9" + notInstalled},
      {"exe whose signed comment names no version", kWindows, "0.6.0", "sample.exe", SignatureOf("sample.exe.noversion.minisig"),
       "The update package names no version of its own" + notInstalled},
      {"exe of the announced version", kWindows, "0.6.0", "sample.exe", SignatureOf("sample.exe.minisig"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launcher_->plans.clear();
    exits_.clear();
    std::filesystem::remove_all(tmp_);
    std::filesystem::create_directories(tmp_);
    makeService(c.platform);
    // The manifest announces c.announced while the file and its signature are genuine, so only the
    // version and architecture checks can refuse it.
    release(manifest(c.announced, {c.platform.platformKeys()[0]}, c.file, c.signature), c.file, ReadUpdaterFixture(c.file));
    InvokeReply r = checkAndInstall();
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << Text(r);
      EXPECT_EQ(launcher_->plans.size(), 1u);
      continue;
    }
    ASSERT_FALSE(r.ok);
    // A deb's version and architecture come from its control data, even inside a zip; an exe's
    // version comes from its signed trusted comment.
    EXPECT_EQ(Text(r), c.error);
    EXPECT_TRUE(launcher_->plans.empty());
    EXPECT_TRUE(exits_.empty());
    // Even a validly signed file is removed once it is refused.
    EXPECT_TRUE(nothingWritten());
  }
}

TEST_F(UpdaterServiceTest, AFailedStartKeepsTheProgramRunning) {
  releaseFixture("sample.deb");
  // The launcher fails with this text, which the reply must carry unchanged.
  launcher_->failure = "could not start the update installer: no handler";
  InvokeReply checked = call("check");
  ASSERT_TRUE(checked.ok) << Text(checked);
  const json rid = Body(checked)["rid"];
  InvokeReply r = call("download_and_install", {{"rid", rid}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(Text(r), "could not start the update installer: no handler");
  EXPECT_TRUE(exits_.empty());

  // The verified download is kept: installing again needs no second download.
  launcher_->failure.clear();
  InvokeReply again = call("install", {{"rid", rid}});
  ASSERT_TRUE(again.ok) << Text(again);
  EXPECT_EQ(launcher_->plans.size(), 1u);
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_EQ(server_.requestsFor("/files/sample.deb").size(), 1u);
}

TEST_F(UpdaterServiceTest, DownloadThenInstall) {
  releaseFixture("sample.deb");
  InvokeReply checked = call("check");
  ASSERT_TRUE(checked.ok) << Text(checked);
  const json rid = Body(checked)["rid"];

  InvokeReply early = call("install", {{"rid", rid}});
  ASSERT_FALSE(early.ok);
  EXPECT_EQ(Text(early), "the update has not been downloaded");

  // A download on its own verifies and keeps the file without starting anything.
  InvokeReply downloaded = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:3"}});
  ASSERT_TRUE(downloaded.ok) << Text(downloaded);
  EXPECT_TRUE(launcher_->plans.empty());
  // The download went straight to disk: one private folder holding the verified file, nothing else.
  std::vector<std::filesystem::path> folders(std::filesystem::directory_iterator(tmp_), {});
  ASSERT_EQ(folders.size(), 1u);
  // The folder's permission bits are owner read, write and execute only.
  EXPECT_EQ(std::filesystem::status(folders[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // After a download alone, the file inside is named "download".
  EXPECT_EQ(ReadFile(folders[0] / "download"), ReadUpdaterFixture("sample.deb"));
  // The download's own channel, 3, is the one that was ended.
  EXPECT_EQ(messages_.back().callbackId, 3u);
  EXPECT_TRUE(messages_.back().end);

  InvokeReply installed = call("install", {{"rid", rid}});
  ASSERT_TRUE(installed.ok) << Text(installed);
  EXPECT_EQ(launcher_->plans.size(), 1u);
}

TEST_F(UpdaterServiceTest, DownloadStatusFails) {
  releaseFixture("sample.deb");
  server_.serve("/files/sample.deb", HttpsReply{404, {}, "gone"});
  InvokeReply r = checkAndInstall();
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(Text(r), "Download request failed with status: 404");
  // No Started event is sent for a failed status, but the channel is still ended.
  ASSERT_EQ(messages_.size(), 1u);  // only the channel's end
  EXPECT_TRUE(messages_[0].end);
  EXPECT_TRUE(launcher_->plans.empty());
  EXPECT_TRUE(nothingWritten());
}

TEST_F(UpdaterServiceTest, PageHeadersTravelWithTheUpdate) {
  releaseFixture("sample.deb");
  // Headers given to check are kept with the update and sent again with its download.
  InvokeReply checked = call("check", {{"headers", {{"X-Channel", "beta"}}}, {"timeout", 180000}});
  ASSERT_TRUE(checked.ok) << Text(checked);
  ASSERT_TRUE(call("download", {{"rid", Body(checked)["rid"]}}).ok);
  EXPECT_EQ(server_.requestsFor("/api/update")[0].header("x-channel"), "beta");
  // The server side looks header names up in lower case.
  EXPECT_EQ(server_.requestsFor("/files/sample.deb")[0].header("x-channel"), "beta");
}

TEST_F(UpdaterServiceTest, RejectsBadArguments) {
  releaseFixture("sample.deb");
  InvokeReply checked = call("check");
  ASSERT_TRUE(checked.ok) << Text(checked);
  const json rid = Body(checked)["rid"];
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"check", {{"headers", {{"X-A", "1\r\nInjected: yes"}}}}, "invalid args `headers`"},
      {"check", {{"headers", {{"Bad Name", "1"}}}}, "invalid args `headers`"},
      {"check", {{"headers", "X-A: 1"}}, "invalid args `headers`"},
      {"check", {{"timeout", "soon"}}, "invalid args `timeout`"},
      {"check", {{"proxy", 5}}, "invalid args `proxy`"},
      {"download_and_install", json::object(), "invalid args `rid`"},
      {"download_and_install", {{"rid", "1"}}, "invalid args `rid`"},
      {"download_and_install", {{"rid", 9999}}, "resource id 9999 is invalid"},
      {"download", {{"rid", rid}, {"onEvent", "channel 7"}}, "invalid args `onEvent`"},
      {"install", json::array(), "expected a JSON object"},
  };
  // Each bad argument is refused with its name in the message: a header value with a line break, a
  // header name with a space, headers given as a string, a timeout given as text, a numeric proxy,
  // a missing or string rid, an onEvent not in channel form, and an array instead of an object; an
  // unknown numeric rid is reported as invalid.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    InvokeReply r = call(c.command, c.args);
    ASSERT_FALSE(r.ok);
    EXPECT_NE(Text(r).find(c.error), std::string::npos) << Text(r);
  }
  // Only the first check reached the server: every refused call stopped before making any request.
  EXPECT_EQ(server_.requestsFor("/api/update").size(), 1u);

  Invocation unknown;
  unknown.command = "relaunch";
  // handle returns false for a command the service does not know.
  EXPECT_FALSE(service_->handle(unknown));
}

TEST_F(UpdaterServiceTest, RefusesOversizedDownloads) {
  // Set before any service exists, so every service built in the loop gets it.
  limits_.maxDownloadBytes = 1000;
  const std::string big(5000, 'x');
  const std::string limitText = "The update download is larger than the limit of 1000 bytes";
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced length" : "no announced length");
    // Each case starts from a new service and an empty message list.
    service_.reset();
    messages_.clear();
    // The file path is first released empty; the next serve replaces it with the large body.
    release(manifest("0.6.0", {"linux-x86_64-deb"}, "big.deb", SignatureOf("sample.deb.minisig")), "big.deb", "");
    // The body starts with the ar archive signature a deb has; the last field sets whether the
    // reply announces its length, so the limit is tested both on the declared length and on
    // counted bytes.
    server_.serve("/files/big.deb", HttpsReply{200, {}, "!<arch>\n" + big, announced});
    InvokeReply r = checkAndInstall();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(Text(r), limitText);
    ASSERT_FALSE(messages_.empty());
    EXPECT_TRUE(messages_.back().end);
    // No Finished event is ever sent for a refused download.
    for (const auto& m : messages_) EXPECT_FALSE(m.json.is_object() && m.json.value("event", "") == "Finished");
    EXPECT_TRUE(launcher_->plans.empty());
    EXPECT_TRUE(nothingWritten());
  }
}

TEST_F(UpdaterServiceTest, HostileManifestsFailTheCheckAndNothingElse) {
  // Twenty thousand nested arrays inside an otherwise valid manifest.
  std::string deep = R"({"version":"0.6.0","x":)";
  for (int i = 0; i < 20000; ++i) deep += '[';
  for (int i = 0; i < 20000; ++i) deep += ']';
  deep += "}";
  limits_.maxManifestBytes = 4096;
  struct Case {
    const char* name;
    HttpsReply reply;
  } cases[] = {
      {"depth 20000", HttpsReply{200, {{"Content-Type", "application/json"}}, deep}},
      {"larger than the limit", HttpsReply{200, {}, R"({"version":"0.6.0","x":")" + std::string(8000, 'a') + "\"}"}},
      {"larger, length not announced", HttpsReply{200, {}, std::string(8000, ' ') + "{}", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve("/api/update", c.reply);
    InvokeReply r = call("check");
    ASSERT_FALSE(r.ok);
    // Every case fails with the usual prefix and names the endpoint in parentheses.
    EXPECT_EQ(Text(r).rfind("Could not fetch a valid release JSON from the remote: ", 0), 0u) << Text(r);
    EXPECT_NE(Text(r).find(" (" + server_.url("/api/update") + ")"), std::string::npos) << Text(r);
  }
  // The service goes on: a sound manifest is an update again.
  releaseFixture("sample.deb");
  InvokeReply good = call("check");
  ASSERT_TRUE(good.ok) << Text(good);
  EXPECT_EQ(Body(good)["version"], "0.6.0");
}

// A silent update server holds only the update's own threads: the HTTP service, which shares the
// worker pool the page's requests run on, still answers a guide request while checks and a download
// wait on it. Each wait has its end: a check passes a silent endpoint over after the connect limit.
TEST_F(UpdaterServiceTest, ASilentServerStarvesNoOtherRequest) {
  SilentServer silent;
  // The silent endpoint is passed over by this limit, so it is wall time: long enough for a TLS set-up
  // with the real endpoint on a starved machine under the sanitizers, which can take many seconds.
  limits_.connectTimeoutMs = 20000;
  // The manifest comes from the real server, but its download URL points at the silent one.
  const json m = {{"version", "0.6.0"},
                  {"platforms", {{"linux-x86_64-deb", {{"url", silent.url("/files/sample.deb")}, {"signature", SignatureOf("sample.deb.minisig")}}}}}};
  server_.serve("/api/update", HttpsReply{200, {}, m.dump()});
  // The silent endpoint comes first, so the check must give it up after the connect limit and use
  // the real one.
  setEndpoints({silent.url("/api/update"), server_.url("/api/update")});
  InvokeReply first = call("check");
  ASSERT_TRUE(first.ok) << Text(first);
  ASSERT_EQ(Body(first)["version"], "0.6.0") << "the silent endpoint was passed over";
  InvokeReply stalled = call("download", {{"rid", Body(first)["rid"]}});
  ASSERT_FALSE(stalled.ok);
  // The download from the silent server fails with a message about time.
  EXPECT_NE(Text(stalled).find("time"), std::string::npos) << Text(stalled);

  // Now waits far longer than this test: the update transfers stay stuck while the guide loads.
  service_.reset();
  // Limits far beyond the test's own length, so nothing ends these calls except the service's
  // reset.
  limits_.connectTimeoutMs = 600000;
  limits_.checkTimeoutMs = 600000;
  makeService();
  // Connections already held from the first part are counted out.
  const size_t before = silent.accepted();
  auto download = callAsync("download_and_install", {{"rid", Body(first)["rid"]}, {"onEvent", "__CHANNEL__:9"}});
  std::vector<std::future<InvokeReply>> checks;
  for (int i = 0; i < 3; ++i) checks.push_back(callAsync("check"));  // more than the pool's two threads
  // Two stuck transfers would fill the shared pool, were the updater to use it.
  ASSERT_TRUE(Eventually([&] { return silent.accepted() >= before + 2; })) << "the update transfers reached the server";

  // The guide request, through the HTTP service on the same pool.
  testsupport::TestHttpServer guideServer;
  const std::string guide = "<?xml version=\"1.0\"?><tv><channel id=\"one\"/></tv>";
  guideServer.route("/guide.xml", [&](testsupport::TestExchange& x) { x.respond(200, guide); });
  ShellPermissions permissions;
  Scope scope;
  // The HTTP service's scope allows every http URL, so the guide server on loopback may be
  // fetched.
  scope.allow.push_back(json{{"url", "http://**"}});
  permissions.serviceScopes["http"] = scope;
  context_.permissions = &permissions;
  context_.dataDir = tmp_ / "data";
  std::filesystem::create_directories(context_.dataDir);
  auto http = MakeHttpService();
  ASSERT_TRUE(http->init(context_).ok());
  auto httpCall = [&](const std::string& command, json args) {
    return await(invoke(*http, "http", command, std::move(args)), command);
  };
  // fetch returns a resource id; fetch_send sends that request and returns the status along with a
  // new rid for the body.
  InvokeReply fetched = httpCall(
      "fetch", {{"clientConfig", {{"method", "GET"}, {"url", guideServer.url("/guide.xml")}, {"headers", json::array()}, {"data", nullptr}}}});
  ASSERT_TRUE(fetched.ok) << Text(fetched);
  InvokeReply head = httpCall("fetch_send", {{"rid", Body(fetched)}});
  ASSERT_TRUE(head.ok) << Text(head);
  EXPECT_EQ(Body(head)["status"], 200);
  std::string body;
  for (;;) {
    InvokeReply chunk = httpCall("fetch_read_body", {{"rid", Body(head)["rid"]}});
    ASSERT_TRUE(chunk.ok);
    // Each body chunk ends with one extra byte, which is dropped; a chunk made only of the byte 1
    // ends the body.
    if (chunk.body == std::vector<uint8_t>{1}) break;
    body.append(chunk.body.begin(), chunk.body.end() - 1);
  }
  EXPECT_EQ(body, guide);
  // The HTTP service is destroyed before the update service is reset.
  http.reset();

  // The update calls were still waiting all along; the service's end stops them, each with a reply.
  for (auto& check : checks) EXPECT_EQ(check.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  service_.reset();
  // Every check must reply once the service is gone, whatever the reply is.
  for (auto& check : checks) await(std::move(check), "a check");
  InvokeReply failed = await(std::move(download), "the download");
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(Text(failed), "the transfer was stopped");
  EXPECT_TRUE(messages_.back().end);
  EXPECT_TRUE(launcher_->plans.empty());
}

TEST_F(UpdaterServiceTest, OneInstallAtATime) {
  releaseFixture("sample.deb");
  const std::string deb = ReadUpdaterFixture("sample.deb");
  InvokeReply a = call("check");
  InvokeReply b = call("check");
  ASSERT_TRUE(a.ok && b.ok);
  const json ridA = Body(a)["rid"], ridB = Body(b)["rid"];
  // Each check makes its own resource, so the two rids differ.
  ASSERT_NE(ridA, ridB);

  // The download is held until the test lets it go.
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  // The handler waits up to 30 seconds for the gate, holding the download open.
  server_.route("/files/sample.deb", [open, deb](const testsupport::HttpsRequest&) {
    open.wait_for(std::chrono::seconds(30));
    return HttpsReply{200, {}, deb};
  });
  auto running = callAsync("download_and_install", {{"rid", ridA}, {"onEvent", "__CHANNEL__:1"}});
  // Waits until the held download has reached the server, so the install is certainly running.
  ASSERT_TRUE(Eventually([&] { return server_.requestsFor("/files/sample.deb").size() == 1; }));

  const std::string busy = "An update is already being downloaded and installed; wait for it to finish";
  struct Case {
    const char* command;
    json rid;
  } cases[] = {{"download_and_install", ridB}, {"download_and_install", ridA}, {"download", ridB}, {"install", ridA}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.rid.dump());
    // Another rid, the same rid, a download alone and an install are all refused while one install
    // runs.
    InvokeReply refused = call(c.command, {{"rid", c.rid}, {"onEvent", "__CHANNEL__:2"}});
    ASSERT_FALSE(refused.ok);
    // Every refusal has the same text, whatever the rid or command.
    EXPECT_EQ(Text(refused), busy);
  }
  gate->set_value();
  InvokeReply done = await(std::move(running));
  ASSERT_TRUE(done.ok) << Text(done);
  // The refused calls fetched nothing more.
  EXPECT_EQ(server_.requestsFor("/files/sample.deb").size(), 1u);
  EXPECT_EQ(launcher_->plans.size(), 1u);
  // Each refused call's channel ended without events.
  size_t ends = 0;
  // Only the refused calls used callback 2.
  for (const auto& m : messages_)
    if (m.callbackId == 2) {
      EXPECT_TRUE(m.end);
      ++ends;
    }
  EXPECT_EQ(ends, 3u);  // "install" takes no channel

  // Once it is over, the next install is taken.
  InvokeReply again = call("install", {{"rid", ridA}});
  EXPECT_TRUE(again.ok) << Text(again);
}

}  // namespace
}  // namespace lumetra::shell::updater
