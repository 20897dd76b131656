// The media framework's plugin registry, brought up to date before the page asks its first media question.
//
// The web view starts GStreamer on the page's thread the first time the page asks whether a stream form
// can play. When the registry in the user's cache folder is missing or older than the installed plugins,
// that start rescans every plugin and the page paints nothing until it is done. Doing the same start here,
// in the shell's process with the environment the web process inherits, leaves a current registry behind:
// the web process then only reads it.
#pragma once

#include <functional>
#include <string>

namespace lumetra::shell {

// The outcome of one update: whether the framework started, and why not when it did not.
struct MediaRegistryResult {
  bool ok = false;
  std::string error;
};

// Starts the framework on a thread of its own (which writes the registry where the framework keeps it:
// GST_REGISTRY, else the cache folder) and returns at once. `done` runs once, on that thread.
void UpdateMediaRegistryInBackground(std::function<void(MediaRegistryResult)> done);

}  // namespace lumetra::shell
