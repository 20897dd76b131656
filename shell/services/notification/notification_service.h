// The "notification" service: desktop notifications through the session's notification server.
#pragma once

#include <memory>

#include "shell/core/service.h"

namespace lumetra::shell {

// Commands ("plugin:notification|..."):
//   is_permission_granted -> true;  request_permission, permission_state -> "granted"
//   notify, show {options: {title, body?, icon?}} (or those members at the top level) -> null once posted
// Every other command is unknown.
std::unique_ptr<Service> MakeNotificationService();

}  // namespace lumetra::shell
