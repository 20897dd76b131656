/*
 * Dispatches each call in a fixed order: parse the key, let the channel-fetch key bypass the
 * grants, check the permission table, find the service, then hand it an Invocation. Every refusal
 * replies with an error text.
 */
#include "shell/core/router.h"

namespace lumetra::shell {

// "plugin:fs|read" gives {"fs", "read"}; the split is at the first '|', so "plugin:a|b|c" gives
// command "b|c".
std::optional<KeyParts> SplitCommandKey(std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (key.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = key.substr(kPrefix.size());
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return KeyParts{std::string(rest), ""};
  return KeyParts{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

void Router::add(std::unique_ptr<Service> service) {
  for (auto& existing : services_) {
    if (existing->name() == service->name()) {
      // Replaced in place, so the newcomer keeps the earlier one's position in init and close
      // order.
      existing = std::move(service);
      return;
    }
  }
  services_.push_back(std::move(service));
}

Status Router::initAll(ServiceContext& context) {
  for (auto& service : services_) {
    Status s = service->init(context);
    // Services after the failing one are left uninitialised.
    if (!s.ok()) return Status::Error("failed to initialise service " + std::string(service->name()) + ": " + s.message());
  }
  return Status::OK();
}

void Router::closeAll() {
  while (!services_.empty()) services_.pop_back();
}

Service* Router::find(std::string_view name) const {
  for (auto& service : services_)
    if (service->name() == name) return service.get();
  return nullptr;
}

void Router::dispatch(CallRequest call) {
  auto parts = SplitCommandKey(call.key);
  if (!parts) {
    // The application's own command table is empty.
    call.reply(InvokeReply::Error("Command " + call.key + " not found"));
    return;
  }
  if (call.key == kChannelFetchKey) {
    if (channelFetch_) channelFetch_(call);
    else call.reply(InvokeReply::Error("Command " + parts->command + " not found"));
    return;
  }

  std::vector<CommandGrant> grants;
  {
    std::lock_guard<std::mutex> lock(tableMu_);
    grants = CheckCall(*permissions_, call.key, call.windowLabel, call.webviewLabel, call.pageUrl);
  }
  // The ACL check comes before the service look-up, so an ungranted key for an unknown service is
  // reported as not allowed.
  if (grants.empty()) {
    call.reply(InvokeReply::Error("Command " + call.key + " not allowed by ACL"));
    return;
  }

  Service* service = find(parts->service);
  if (!service) {
    call.reply(InvokeReply::Error("plugin " + parts->service + " not found"));
    return;
  }

  Invocation inv;
  inv.key = std::move(call.key);
  inv.service = parts->service;
  inv.command = parts->command;
  inv.body = std::move(call.body);
  inv.headers = std::move(call.headers);
  inv.grants = std::move(grants);
  inv.windowLabel = std::move(call.windowLabel);
  inv.webviewLabel = std::move(call.webviewLabel);
  // Copied rather than moved: call.reply is still needed below when handle returns false.
  inv.reply = call.reply;
  if (!service->handle(inv)) call.reply(InvokeReply::Error("Command " + parts->command + " not found"));
}

}  // namespace lumetra::shell
