// The shell's own services: application, window, web view, resources, and the framework services the
// table grants but this program never calls (events, paths, images, menus).
#pragma once

#include <memory>
#include <vector>

#include "shell/core/service.h"

namespace lumetra::shell {

std::vector<std::unique_ptr<Service>> MakeCoreServices();

// A named service that answers no command yet ("Command ... not found" for every key).
std::unique_ptr<Service> MakeEmptyService(std::string name);

}  // namespace lumetra::shell
