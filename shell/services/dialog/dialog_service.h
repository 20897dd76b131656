// The "dialog" service.
#pragma once

#include <memory>

#include "shell/core/service.h"

namespace lumetra::shell {
std::unique_ptr<Service> MakeDialogService();
}
