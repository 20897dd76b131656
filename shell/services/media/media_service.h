// The "media" service: tells the page when the media framework's plugin registry is current, so that the
// page's first media question (which starts the framework in the web process, on the page's thread) only
// reads the registry instead of rebuilding it.
#pragma once

#include <functional>
#include <memory>

#include "shell/core/service.h"
#include "shell/platform/linux/media_registry.h"

namespace lumetra::shell {

// Starts the registry update and calls its argument once, from any thread, when the update has ended.
using MediaRegistryUpdate = std::function<void(std::function<void(MediaRegistryResult)>)>;

// The update starts when the shell initialises the service. "ready" answers true once it has ended with
// the framework started, an error with the framework's reason once it has ended without; a call made
// before the end waits for it.
std::unique_ptr<Service> MakeMediaService(MediaRegistryUpdate update);

}  // namespace lumetra::shell
