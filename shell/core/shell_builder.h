// What `run` assembles before the shell exists: the call credential, the services in registration
// order and the start-up hook.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/bridge_protocol.h"
#include "shell/core/service.h"
#include "shell/core/status.h"

namespace lumetra::shell {

class ShellBuilder {
 public:
  ShellBuilder() : credential_(MakeCallCredential()) {}

  ShellBuilder& service(std::unique_ptr<Service> s) {
    services_.push_back(std::move(s));
    return *this;
  }
  ShellBuilder& setup(std::function<Status()> hook) {
    setup_ = std::move(hook);
    return *this;
  }

  const std::string& credential() const { return credential_; }
  std::vector<std::unique_ptr<Service>> takeServices() { return std::move(services_); }
  const std::function<Status()>& setupHook() const { return setup_; }

 private:
  std::string credential_;
  std::vector<std::unique_ptr<Service>> services_;
  std::function<Status()> setup_;
};

}  // namespace lumetra::shell
