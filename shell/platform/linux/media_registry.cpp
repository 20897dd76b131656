#include "shell/platform/linux/media_registry.h"

#include <gst/gst.h>
#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace lumetra::shell {

void UpdateMediaRegistryInBackground(std::function<void(MediaRegistryResult)> done) {
  auto work = [](std::function<void(MediaRegistryResult)> done) {
    pthread_setname_np(pthread_self(), "media-registry");
    MediaRegistryResult result;
    GError* error = nullptr;
    // The framework's start checks the registry against the plugin folders and rescans what changed.
    result.ok = gst_init_check(nullptr, nullptr, &error);
    if (!result.ok) result.error = error ? error->message : "the media framework did not start";
    if (error) g_error_free(error);
    done(std::move(result));
  };
  // Detached: a scan still running when the window closes ends with the process; the registry file is
  // written under a temporary name and moved into place, so a cut scan leaves no half file behind.
  try {
    std::thread(work, done).detach();
  } catch (const std::system_error& e) {
    done({false, std::string("no thread for the media registry: ") + e.what()});
  }
}

}  // namespace lumetra::shell
