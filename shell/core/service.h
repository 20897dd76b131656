// A native service: a named set of commands the page reaches as "plugin:<name>|<command>".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/core/channel.h"
#include "shell/core/invoke.h"
#include "shell/core/permissions.h"
#include "shell/core/resources.h"
#include "shell/core/status.h"
#include "shell/core/worker_pool.h"

namespace lumetra {
struct ShellConfig;
struct PackageInformation;
}  // namespace lumetra

namespace lumetra::shell {

class WindowHost;  // platform window operations, see shell/core/window_host.h
class DialogHost;  // native dialogs, see shell/core/dialog_host.h

// What the shell hands every service when it initialises it. All pointers outlive the services.
struct ServiceContext {
  const ShellConfig* config = nullptr;
  const PackageInformation* package = nullptr;
  const ShellPermissions* permissions = nullptr;
  ResourceTable* resources = nullptr;
  WorkerPool* pool = nullptr;
  WindowHost* window = nullptr;               // null in unit tests without a window
  DialogHost* dialogs = nullptr;              // null when the platform offers no dialogs
  std::function<void(std::function<void()>)> runOnMain;  // runs a task on the main thread
  std::function<void(int)> exitProgram;       // before-exit steps, then ends the event loop with the code
  ChannelSink channelSink;                    // where channel messages go (the page)
  std::filesystem::path dataDir;              // per-user data folder named by the identifier
  std::string pageOrigin;                     // kPageOrigin

  // A channel for a call argument "__CHANNEL__:<id>"; null when the argument is not a channel.
  std::shared_ptr<Channel> channelFor(const nlohmann::json& argument) const;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // Called once, in registration order, on the main thread while the shell is built. A failure is fatal.
  virtual Status init(ServiceContext& context) {
    context_ = &context;
    return Status::OK();
  }
  // Handles one admitted call. Returns false when the service has no such command; otherwise it must
  // call `call.reply` exactly once (now or later, from any thread).
  virtual bool handle(Invocation& call) = 0;

 protected:
  ServiceContext* context_ = nullptr;
};

}  // namespace lumetra::shell
