// The GTK 3 / WebKitGTK form of the shell: puts the services, the web context with its two schemes, the
// windows and the bridge together, and runs the main loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glob.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/core/bridge_protocol.h"
#include "shell/core/router.h"
#include "shell/platform/gtk/automation.h"
#include "shell/platform/gtk/bridge_transport.h"
#include "shell/platform/gtk/channel_delivery.h"
#include "shell/platform/gtk/gtk_dialogs.h"
#include "shell/platform/gtk/main_loop.h"
#include "shell/platform/gtk/page_scheme.h"
#include "shell/platform/gtk/reply_delivery.h"
#include "shell/platform/gtk/shell_windows.h"
#include "shell/platform/platform.h"
#include "shell/services/core/core_services.h"

namespace lumetra::shell {

namespace {

bool HasGpuRenderNode() {
  glob_t found{};
  const bool any = glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

// Without a GPU the engine's GL runs on a software rasteriser. Compositing stays on (without it the
// video sink waits on the page's thread for each frame, and a seek from that thread deadlocks the page),
// but the page is painted on the CPU and video frames reach the compositor without a GL sink, so the
// rasteriser only composites. Read by the engine's processes at their start; a user's own choice stands.
void UseSoftwareRenderingDefaults() {
  if (HasGpuRenderNode()) return;
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  g_setenv("WEBKIT_GST_DISABLE_GL_SINK", "1", FALSE);
}

class GtkShell {
 public:
  GtkShell(ShellBuilder builder, ShellContext context, const PlatformOptions& options)
      : credential_(builder.credential()),
        setupHook_(builder.setupHook()),
        context_(std::move(context)),
        options_(options),
        router_(&context_.permissions),
        transport_(credential_, &router_, &replies_,
                   [this](WebKitWebView* view) -> const std::string* {
                     ShellWindow* w = windows_.forView(view);
                     return w ? &w->label : nullptr;
                   }),
        windows_(context_.config.windowDefinitions.front().devtoolsEnabled(), &context_.defaultWindowIcon) {
    for (auto& s : MakeCoreServices()) router_.add(std::move(s));
    for (auto& s : builder.takeServices()) router_.add(std::move(s));
  }

  int run(int* argc, char*** argv) {
    UseSoftwareRenderingDefaults();  // before any thread or engine process starts
    if (!gtk_init_check(argc, argv)) {
      std::fprintf(stderr, "Failed to setup app: cannot open a display for the window\n");
      return 101;
    }
    dataDir_ = std::filesystem::path(g_get_user_data_dir()) / context_.config.identifier;
    std::error_code ec;
    std::filesystem::create_directories(dataDir_, ec);
    std::filesystem::permissions(dataDir_, std::filesystem::perms::owner_all, ec);

    pool_ = std::make_unique<WorkerPool>();
    serviceContext_.config = &context_.config;
    serviceContext_.package = &context_.packageInfo;
    serviceContext_.permissions = &context_.permissions;
    serviceContext_.resources = &resources_;
    serviceContext_.pool = pool_.get();
    serviceContext_.window = &windows_;
    dialogs_ = MakeGtkDialogHost([this]() -> GtkWindow* {
      ShellWindow* w = windows_.main();
      return w ? GTK_WINDOW(w->window) : nullptr;
    });
    serviceContext_.dialogs = dialogs_.get();
    serviceContext_.runOnMain = [](std::function<void()> task) { RunOnMain(std::move(task)); };
    serviceContext_.channelSink = [this](ChannelMessage m) {
      RunOnMain([this, m = std::move(m)]() mutable {
        if (ShellWindow* w = windows_.main()) channels_.deliver(w->view, std::move(m));
      });
    };
    serviceContext_.exitProgram = [this](int code) {
      RunOnMain([this, code] {
        exitCode_ = code;
        windows_.hideAll();
        gtk_main_quit();
      });
    };
    serviceContext_.dataDir = dataDir_;
    serviceContext_.pageOrigin = std::string(kPageOrigin);
    router_.setChannelFetchHandler([this](CallRequest& call) { channels_.collect(call); });

    Status s = router_.initAll(serviceContext_);
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.message().c_str());
      return 101;
    }

    if (!createWebContext()) return 101;

    // Once the loop is running: the windows to create at start, then the start-up hook.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer self) -> gboolean {
      static_cast<GtkShell*>(self)->onLoopReady();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
    gtk_main();
    // Replies still on their way now find nothing to run on: the loop is gone. The services go first
    // (their threads post to the pool), then the pool runs out what it holds.
    CloseMainLoopTasks();
    router_.closeAll();
    pool_.reset();
    return exitCode_;
  }

 private:
  static void OnPageRequest(WebKitURISchemeRequest* request, gpointer data) {
    ServePageRequest(request, *static_cast<GtkShell*>(data)->context_.assets);
  }

  bool createWebContext() {
    std::string base = dataDir_.string();
    std::string cache = (dataDir_ / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr);
    webContext_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (!webContext_) {
      std::fprintf(stderr, "Failed to setup app: the web view could not be started\n");
      return false;
    }
    replies_.useExtensionIfPresent(webContext_);
    webkit_web_context_register_uri_scheme(webContext_, std::string(kPageScheme).c_str(), &GtkShell::OnPageRequest,
                                           this, nullptr);
    webkit_web_context_register_uri_scheme(webContext_, std::string(kIpcScheme).c_str(), &BridgeTransport::OnRequest,
                                           &transport_, nullptr);
    // Secure and CORS-enabled, but never "local": local schemes break module workers.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(webContext_);
    for (std::string_view scheme : {kPageScheme, kIpcScheme}) {
      std::string s(scheme);
      webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
    }
#ifdef LUMETRA_ALLOW_AUTOMATION
    if (options_.automation) {
      const SemVer& v = context_.packageInfo.version;
      AllowAutomation(webContext_, {context_.config.productName, v.major, v.minor, v.patch}, [this] {
        // The first browsing context the driver asks for is the main window itself.
        ShellWindow* w = createWindow(context_.config.windowDefinitions.front(), true);
        runSetupHook();
        return w ? w->view : nullptr;
      });
    }
#endif
    return true;
  }

  void onLoopReady() {
    // Under automation the window is created when the driver asks for its browsing context.
    if (!options_.automation) {
      for (const auto& def : context_.config.windowDefinitions) {
        if (!def.create) continue;
        if (!createWindow(def, false)) return;
      }
      runSetupHook();
    }
  }

  ShellWindow* createWindow(const WindowDefinition& def, bool automation) {
    return windows_.create(def, automation, webContext_, MakePageContentManager(credential_, def.label),
                           dialogs_.get());
  }

  void runSetupHook() {
    if (setupRan_) return;
    setupRan_ = true;
    if (setupHook_) {
      Status s = setupHook_();
      if (!s.ok()) fatal("Failed to setup app: " + s.message());
    }
  }

  void fatal(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    exitCode_ = 101;
    gtk_main_quit();
  }

  std::string credential_;
  std::function<Status()> setupHook_;
  ShellContext context_;
  PlatformOptions options_;
  Router router_;
  ResourceTable resources_;
  ReplyDelivery replies_;
  ChannelDelivery channels_;
  BridgeTransport transport_;
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<DialogHost> dialogs_;
  ServiceContext serviceContext_;
  std::filesystem::path dataDir_;
  WebKitWebContext* webContext_ = nullptr;
  ShellWindows windows_;
  bool setupRan_ = false;
  int exitCode_ = 0;
};

}  // namespace

int BuildAndRunShell(ShellBuilder builder, ShellContext context, const PlatformOptions& options) {
  // GTK wants argc/argv; the program defines no options of its own.
  int argc = 1;
  char name[] = "lumetra";
  char* args[] = {name, nullptr};
  char** argv = args;
  auto shell = std::make_unique<GtkShell>(std::move(builder), std::move(context), options);
  return shell->run(&argc, &argv);
}

}  // namespace lumetra::shell
