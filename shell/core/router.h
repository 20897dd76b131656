// The bridge's decision for one call: check the permission table, then hand the call to its service.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/invoke.h"
#include "shell/core/permissions.h"
#include "shell/core/service.h"

namespace lumetra::shell {

// A call as it left the transport, before any check.
struct CallRequest {
  std::string key;
  InvokeBody body;
  HeaderMap headers;
  std::string windowLabel;
  std::string webviewLabel;
  std::string pageUrl;  // the calling page, as the web view reports it
  ReplyFn reply;
};

// Handles the one key that needs no grant (collection of parked channel messages).
using ChannelFetchHandler = std::function<void(CallRequest&)>;

class Router {
 public:
  explicit Router(const ShellPermissions* permissions) : permissions_(permissions) {}

  // A service registered under a name already taken replaces the earlier one.
  void add(std::unique_ptr<Service> service);
  // Initialises the services in registration order; the first failure is returned.
  Status initAll(ServiceContext& context);
  // Takes the services down, last registered first, while what their threads reply through still stands.
  void closeAll();
  void setChannelFetchHandler(ChannelFetchHandler handler) { channelFetch_ = std::move(handler); }

  void dispatch(CallRequest call);

  Service* find(std::string_view name) const;

 private:
  const ShellPermissions* permissions_;
  std::mutex tableMu_;  // held only while a call's grants are looked up
  std::vector<std::unique_ptr<Service>> services_;  // registration order
  ChannelFetchHandler channelFetch_;
};

// Splits "plugin:<service>|<command>"; nullopt without the prefix. Without "|" the command is empty.
struct KeyParts {
  std::string service;
  std::string command;
};
std::optional<KeyParts> SplitCommandKey(std::string_view key);

}  // namespace lumetra::shell
