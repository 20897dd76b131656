// The update service end to end against a local HTTPS update server: check, download with its channel
// events, signature, installer kinds, and what is written and started.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>

#include "config/shell_config.h"
#include "shell/services/updater/updater_service.h"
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

const UpdatePlatform kLinux{"linux", "x86_64", "deb"};
const UpdatePlatform kWindows{"windows", "x86_64", "nsis"};

// Records what would have been started, with the file's content at that moment.
class RecordingLauncher : public Launcher {
 public:
  Status start(const LaunchPlan& plan) override {
    std::lock_guard<std::mutex> lock(mu);
    if (!failure.empty()) return Status::Error(failure);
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

std::string SignatureOf(const std::string& file) { return ToBase64(ReadUpdaterFixture(file)); }

class UpdaterServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.start(&error)) << error;
    tmp_ = std::filesystem::temp_directory_path() /
           ("updater-service-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(tmp_);
    std::filesystem::create_directories(tmp_);
    setenv("TMPDIR", tmp_.c_str(), 1);

    config_.productName = "Lumetra";
    setEndpoints({server_.url("/api/update")});
    package_.version = *SemVer::Parse("0.5.9");
    context_.config = &config_;
    context_.package = &package_;
    context_.resources = &resources_;
    context_.pool = &pool_;
    context_.runOnMain = [](std::function<void()> task) { task(); };
    context_.channelSink = [this](ChannelMessage m) {
      std::lock_guard<std::mutex> lock(mu_);
      messages_.push_back(std::move(m));
    };
  }

  void TearDown() override {
    unsetenv("TMPDIR");
    std::filesystem::remove_all(tmp_);
  }

  void setEndpoints(const std::vector<std::string>& endpoints) {
    config_.services["updater"] = json{{"endpoints", endpoints}, {"pubkey", ToBase64(ReadUpdaterFixture("test.pub"))}};
  }

  void makeService(const UpdatePlatform& platform = kLinux) {
    UpdaterOptions options;
    options.platform = platform;
    options.launcher = launcher_;
    options.exitProgram = [this](int code) {
      std::lock_guard<std::mutex> lock(mu_);
      exits_.push_back(code);
    };
    options.extraCaFile = UpdaterFixture("ca.pem").string();
    options.startArgs = std::vector<std::string>{"--from-test"};
    options.env = [](const char*) { return std::optional<std::string>(); };
    options.desktopProxy = [](const std::string&) { return std::string(); };
    service_ = MakeUpdaterService(std::move(options));
    ASSERT_TRUE(service_->init(context_).ok());
  }

  InvokeReply call(const std::string& command, json args = json::object()) {
    if (!service_) makeService();
    auto promise = std::make_shared<std::promise<InvokeReply>>();
    auto future = promise->get_future();
    Invocation inv;
    inv.key = "plugin:updater|" + command;
    inv.service = "updater";
    inv.command = command;
    inv.body.json = std::move(args);
    inv.reply = [promise](InvokeReply r) { promise->set_value(std::move(r)); };
    EXPECT_TRUE(service_->handle(inv));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << command << " never replied";
      return InvokeReply::Error("no reply");
    }
    return future.get();
  }

  static json Body(const InvokeReply& r) { return json::parse(r.body.begin(), r.body.end()); }
  static std::string Text(const InvokeReply& r) { return Body(r).is_string() ? Body(r).get<std::string>() : ""; }

  // A release manifest naming one installer file under each given platform key.
  json manifest(const std::string& version, const std::vector<std::string>& keys, const std::string& file,
                const std::string& signature) {
    json platforms = json::object();
    for (const auto& k : keys) platforms[k] = {{"url", server_.url("/files/" + file)}, {"signature", signature}};
    return {{"version", version}, {"notes", "What is new"}, {"pub_date", "2025-03-01T12:00:00Z"}, {"platforms", platforms}};
  }

  void release(const json& m, const std::string& file, std::string bytes) {
    server_.serve("/api/update", HttpsReply{200, {{"Content-Type", "application/json"}}, m.dump()});
    server_.serve("/files/" + file, HttpsReply{200, {{"Content-Type", "application/octet-stream"}}, std::move(bytes)});
  }

  // Releases the fixture `file` at 0.6.0 for this platform's most specific key.
  void releaseFixture(const std::string& file, const std::string& key = "linux-x86_64-deb") {
    release(manifest("0.6.0", {key}, file, SignatureOf(file + ".minisig")), file, ReadUpdaterFixture(file));
  }

  // Checks, then downloads and installs; the reply of the second call.
  InvokeReply checkAndInstall(const std::string& command = "download_and_install") {
    InvokeReply checked = call("check");
    EXPECT_TRUE(checked.ok) << Text(checked);
    if (!checked.ok || !Body(checked).is_object()) return checked;
    return call(command, {{"rid", Body(checked)["rid"]}, {"onEvent", "__CHANNEL__:7"}});
  }

  bool nothingWritten() const { return std::filesystem::is_empty(tmp_); }

  HttpsTestServer server_{UpdaterFixture("server.pem").string(), UpdaterFixture("server.key").string()};
  std::filesystem::path tmp_;
  ShellConfig config_;
  PackageInformation package_;
  ResourceTable resources_;
  WorkerPool pool_{2};
  ServiceContext context_;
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
  EXPECT_TRUE(info["rid"].is_number_unsigned());
  EXPECT_EQ(info["currentVersion"], "0.5.9");
  EXPECT_EQ(info["version"], "0.6.0");
  EXPECT_EQ(info["date"], "2025-03-01T12:00:00Z");
  EXPECT_EQ(info["body"], "What is new");
  EXPECT_EQ(info["rawJson"], m);
  auto asked = server_.requestsFor("/api/update");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("accept"), "application/json");
  EXPECT_EQ(asked[0].header("user-agent"), kUpdaterUserAgent);

  InvokeReply installed = call("download_and_install", {{"rid", info["rid"]}, {"onEvent", "__CHANNEL__:7"}});
  ASSERT_TRUE(installed.ok) << Text(installed);
  EXPECT_TRUE(Body(installed).is_null());
  ASSERT_EQ(server_.requestsFor("/files/sample.deb").size(), 1u);
  EXPECT_EQ(server_.requestsFor("/files/sample.deb")[0].header("accept"), "application/octet-stream");

  // Started, Progress for every piece, Finished, then the channel's end; all on channel 7, in order.
  const std::string deb = ReadUpdaterFixture("sample.deb");
  ASSERT_GE(messages_.size(), 4u);
  for (size_t i = 0; i < messages_.size(); ++i) {
    EXPECT_EQ(messages_[i].callbackId, 7u);
    EXPECT_EQ(messages_[i].index, i);
  }
  EXPECT_EQ(messages_[0].json, (json{{"event", "Started"}, {"data", {{"contentLength", deb.size()}}}}));
  uint64_t received = 0;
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
  EXPECT_EQ(plan.program, "");
  EXPECT_TRUE(plan.args.empty());
  EXPECT_EQ(plan.file.filename(), "Lumetra_0.6.0.deb");
  EXPECT_EQ(plan.file.parent_path().parent_path(), tmp_);
  EXPECT_EQ(plan.file.parent_path().filename().string().rfind("lumetra-update-", 0), 0u);
  EXPECT_EQ(launcher_->contents[0], deb);
  EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(UpdaterServiceTest, BadSignaturesInstallNothing) {
  std::string tampered = ReadUpdaterFixture("sample.deb");
  tampered[30] ^= 0x20;
  auto lines = testsupport::SignatureLines(ReadUpdaterFixture("sample.deb.minisig"));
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
    release(manifest("0.6.0", {"linux-x86_64-deb"}, "sample.deb", c.signature), "sample.deb", c.served);
    InvokeReply r = checkAndInstall();
    ASSERT_FALSE(r.ok);
    EXPECT_NE(Text(r).find(c.error), std::string::npos) << Text(r);
    EXPECT_TRUE(launcher_->plans.empty());
    EXPECT_TRUE(exits_.empty());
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
    InvokeReply r = call("check", c.extraArgs);
    ASSERT_TRUE(r.ok) << Text(r);
    EXPECT_EQ(Body(r).is_object(), c.update);
    if (c.update) {
      EXPECT_EQ(Body(r)["version"], c.version);
    }
  }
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
    EXPECT_NE(Text(failed).find("`linux-x86_64-deb`, `linux-x86_64`"), std::string::npos) << Text(failed);
  }

  // A manifest with one top-level entry serves every platform.
  release({{"version", "0.7.0"}, {"url", server_.url("/files/sample.deb")}, {"signature", SignatureOf("sample.deb.minisig")}},
          "sample.deb", ReadUpdaterFixture("sample.deb"));
  InvokeReply single = call("check");
  ASSERT_TRUE(single.ok) << Text(single);
  EXPECT_EQ(Body(single)["version"], "0.7.0");
  EXPECT_FALSE(Body(single).contains("date"));
  EXPECT_FALSE(Body(single).contains("body"));
}

TEST_F(UpdaterServiceTest, EndpointsInTurn) {
  const json m = manifest("0.6.0", {"linux-x86_64-deb"}, "sample.deb", SignatureOf("sample.deb.minisig"));
  server_.serve("/broken", HttpsReply{500, {}, m.dump()});
  server_.serve("/garbage", HttpsReply{200, {}, "<html>not json</html>"});
  server_.serve("/good", HttpsReply{200, {}, m.dump()});
  server_.serve("/none", HttpsReply{204, {}, ""});
  const std::string refused = "https://127.0.0.1:1/api/update";

  setEndpoints({refused, server_.url("/broken"), server_.url("/garbage"),
                server_.url("/good?v={{current_version}}&t=%7B%7Btarget%7D%7D&a={{arch}}&k={{bundle_type}}")});
  InvokeReply r = call("check");
  ASSERT_TRUE(r.ok) << Text(r);
  EXPECT_EQ(Body(r)["version"], "0.6.0");
  ASSERT_EQ(server_.requestsFor("/good").size(), 1u);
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
    if (*c.error == '\0') {
      ASSERT_TRUE(answer.ok) << Text(answer);
      EXPECT_TRUE(Body(answer).is_null());
    } else {
      ASSERT_FALSE(answer.ok);
      EXPECT_NE(Text(answer).find(c.error), std::string::npos) << Text(answer);
    }
  }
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
    std::filesystem::remove_all(tmp_);
    std::filesystem::create_directories(tmp_);
    makeService(c.platform);
    releaseFixture(c.file, c.platform.platformKeys()[0]);
    InvokeReply r = checkAndInstall();
    if (*c.error != '\0') {
      ASSERT_FALSE(r.ok);
      EXPECT_NE(Text(r).find(c.error), std::string::npos) << Text(r);
      EXPECT_TRUE(launcher_->plans.empty());
      EXPECT_TRUE(nothingWritten());
      continue;
    }
    ASSERT_TRUE(r.ok) << Text(r);
    ASSERT_EQ(launcher_->plans.size(), 1u);
    const LaunchPlan& plan = launcher_->plans[0];
    auto expand = [&](const std::string& s) { return s == "<file>" ? plan.file.string() : s; };
    EXPECT_EQ(plan.file.filename(), c.writtenAs);
    EXPECT_EQ(plan.program, expand(c.program));
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(expand(a));
    EXPECT_EQ(plan.args, args);
    EXPECT_EQ(launcher_->contents[0], ReadUpdaterFixture(c.content));
    EXPECT_EQ(exits_, std::vector<int>{0});
  }
}

TEST_F(UpdaterServiceTest, AFailedStartKeepsTheProgramRunning) {
  releaseFixture("sample.deb");
  launcher_->failure = "could not start the update installer: no handler";
  InvokeReply checked = call("check");
  ASSERT_TRUE(checked.ok) << Text(checked);
  const json rid = Body(checked)["rid"];
  InvokeReply r = call("download_and_install", {{"rid", rid}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(Text(r), "could not start the update installer: no handler");
  EXPECT_TRUE(exits_.empty());
  EXPECT_TRUE(nothingWritten());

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

  InvokeReply downloaded = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:3"}});
  ASSERT_TRUE(downloaded.ok) << Text(downloaded);
  EXPECT_TRUE(launcher_->plans.empty());
  EXPECT_TRUE(nothingWritten());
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
  ASSERT_EQ(messages_.size(), 1u);  // only the channel's end
  EXPECT_TRUE(messages_[0].end);
  EXPECT_TRUE(launcher_->plans.empty());
  EXPECT_TRUE(nothingWritten());
}

TEST_F(UpdaterServiceTest, PageHeadersTravelWithTheUpdate) {
  releaseFixture("sample.deb");
  InvokeReply checked = call("check", {{"headers", {{"X-Channel", "beta"}}}, {"timeout", 30000}});
  ASSERT_TRUE(checked.ok) << Text(checked);
  ASSERT_TRUE(call("download", {{"rid", Body(checked)["rid"]}}).ok);
  EXPECT_EQ(server_.requestsFor("/api/update")[0].header("x-channel"), "beta");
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
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    InvokeReply r = call(c.command, c.args);
    ASSERT_FALSE(r.ok);
    EXPECT_NE(Text(r).find(c.error), std::string::npos) << Text(r);
  }
  EXPECT_EQ(server_.requestsFor("/api/update").size(), 1u);

  Invocation unknown;
  unknown.command = "relaunch";
  EXPECT_FALSE(service_->handle(unknown));
}

}  // namespace
}  // namespace lumetra::shell::updater
