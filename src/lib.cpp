#include "src/lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "build_settings.h"
#include "config/shell_config.h"
#include "shell/core/assets.h"
#include "shell/platform/linux/media_registry.h"
#include "shell/platform/platform.h"
#include "shell/services/credentials/credentials_service.h"
#include "shell/services/dialog/dialog_service.h"
#include "shell/services/fs/fs_service.h"
#include "shell/services/http/http_service.h"
#include "shell/services/media/media_service.h"
#include "shell/services/notification/notification_service.h"
#include "shell/services/updater/updater_service.h"

namespace lumetra {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

Status setup_hook() { return Status::OK(); }

void* ContextThreadEntry(void* data) {
  pthread_setname_np(pthread_self(), "app-context");
  context_thread_main(static_cast<ContextThreadData*>(data));
  return nullptr;
}

}  // namespace

int run(int argc, char** argv) {
  // 1-3. Builder, the services in order (the five of the framework, then the credential store and the
  // media registry's readiness), the hook.
  shell::ShellBuilder builder;
  builder.service(shell::MakeDialogService())
      .service(shell::MakeFsService())
      .service(shell::MakeHttpService())
      .service(shell::MakeNotificationService())
      .service(shell::MakeUpdaterService())
      .service(shell::MakeCredentialsService())
      .service(shell::MakeMediaService(shell::UpdateMediaRegistryInBackground))
      .setup(setup_hook);

  // 4. The context is built on a thread of its own with an 8 MiB stack; we wait for it.
  ContextThreadData data;
  data.assets = &generated::EmbeddedAssets();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, ContextThreadEntry, &data);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return 101;
  }
  pthread_join(thread, nullptr);
  if (!data.status.ok()) {
    std::fprintf(stderr, "failed to create the generated application context: %s\n", data.status.message().c_str());
    return 101;
  }

  // 5-6. Build the shell on the main thread and run its loop.
  shell::PlatformOptions options;
  if constexpr (build::kTestBuild) {
    for (int i = 1; i < argc; ++i)
      if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  return shell::BuildAndRunShell(std::move(builder), std::move(data.context), options);
}

}  // namespace lumetra
