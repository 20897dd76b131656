// The media service's readiness (over an update the test ends by hand), and the real registry update in
// a folder of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "shell/platform/linux/media_registry.h"
#include "shell/services/media/media_service.h"

namespace lumetra::shell {
namespace {

using nlohmann::json;

std::future<InvokeReply> Ask(Service& service, const std::string& command = "ready") {
  auto promise = std::make_shared<std::promise<InvokeReply>>();
  auto future = promise->get_future();
  Invocation call;
  call.key = "plugin:media|" + command;
  call.service = "media";
  call.command = command;
  call.windowLabel = call.webviewLabel = "main";
  call.reply = [promise](InvokeReply r) { promise->set_value(std::move(r)); };  // a second reply throws
  if (!service.handle(call)) promise->set_value(InvokeReply::Error("unhandled"));
  return future;
}

json Body(const InvokeReply& reply) { return json::parse(reply.body.begin(), reply.body.end()); }

bool Answered(std::future<InvokeReply>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

// An update that ends when the test says so, from a thread of its own as the real one does.
struct HeldUpdate {
  int started = 0;
  std::function<void(MediaRegistryResult)> done;
  MediaRegistryUpdate start() {
    return [this](std::function<void(MediaRegistryResult)> d) {
      ++started;
      done = std::move(d);
    };
  }
  void end(MediaRegistryResult result) { std::thread([&] { done(result); }).join(); }
};

TEST(MediaService, ReadyWaitsForTheUpdateThenAnswersAtOnce) {
  HeldUpdate update;
  auto service = MakeMediaService(update.start());
  ServiceContext context;
  ASSERT_TRUE(service->init(context).ok());
  EXPECT_EQ(update.started, 1);  // the update starts with the shell, not with the first call

  auto first = Ask(*service);
  auto second = Ask(*service);
  EXPECT_FALSE(Answered(first));
  EXPECT_FALSE(Answered(second));

  update.end({true, ""});
  for (auto* f : {&first, &second}) {
    ASSERT_TRUE(Answered(*f));
    InvokeReply r = f->get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(Body(r), true);
  }
  auto later = Ask(*service);
  ASSERT_TRUE(Answered(later));
  EXPECT_EQ(Body(later.get()), true);
  EXPECT_EQ(update.started, 1);
}

TEST(MediaService, AnUpdateThatFailedIsSaidWithItsReason) {
  HeldUpdate update;
  auto service = MakeMediaService(update.start());
  ServiceContext context;
  ASSERT_TRUE(service->init(context).ok());
  auto waiting = Ask(*service);
  update.end({false, "no plugin folder"});
  for (InvokeReply r : {waiting.get(), Ask(*service).get()}) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(Body(r), "The media framework did not start: no plugin folder");
  }
  auto unknown = Ask(*service, "rescan");
  EXPECT_EQ(Body(unknown.get()), "unhandled");
}

// The real update writes the registry where the framework is told to keep it, on a thread of its own.
// The framework starts once per process, so this is the one test here that starts it.
TEST(MediaRegistry, UpdateWritesTheRegistryOffTheCallingThread) {
  char dir[] = "/tmp/lumetra-media-registry-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::filesystem::path root(dir);
  std::filesystem::create_directories(root / "plugins");
  // The framework writes a registry only when the scan found something: a file that is no plugin is
  // noted as such.
  std::FILE* stub = std::fopen((root / "plugins" / "libgstnothing.so").c_str(), "w");
  ASSERT_NE(stub, nullptr);
  std::fputs("no plugin", stub);
  std::fclose(stub);
  const std::filesystem::path registry = root / "registry.bin";
  // A plugin folder of our own keeps the scan short and the machine's registry untouched.
  setenv("GST_REGISTRY", registry.c_str(), 1);
  setenv("GST_PLUGIN_SYSTEM_PATH_1_0", (root / "plugins").c_str(), 1);
  setenv("GST_PLUGIN_PATH_1_0", "", 1);
  unsetenv("GST_REGISTRY_UPDATE");

  std::promise<std::pair<MediaRegistryResult, std::thread::id>> ended;
  UpdateMediaRegistryInBackground([&](MediaRegistryResult r) { ended.set_value({std::move(r), std::this_thread::get_id()}); });
  auto f = ended.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto [result, thread] = f.get();
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_TRUE(std::filesystem::exists(registry));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace lumetra::shell
