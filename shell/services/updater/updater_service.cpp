#include "shell/services/updater/updater_service.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "build_settings.h"
#include "config/shell_config.h"
#include "shell/core/worker_pool.h"
#include "shell/services/updater/installer.h"
#include "shell/services/updater/manifest.h"
#include "shell/services/updater/minisign.h"
#include "shell/services/updater/package_version.h"
#include "shell/services/updater/updater_settings.h"

namespace lumetra::shell {

namespace updater {
namespace {

using nlohmann::json;

constexpr const char* kNoManifest = "Could not fetch a valid release JSON from the remote";
constexpr const char* kInvalidFormat = "invalid updater binary format";
constexpr const char* kBusy = "An update is already being downloaded and installed; wait for it to finish";

// The kinds this platform can start, directly or out of a ZIP archive.
std::vector<InstallerKind> StartableKinds(const UpdatePlatform& platform) {
  if (platform.target == "windows") return {InstallerKind::kExe, InstallerKind::kMsi};
  if (platform.target == "linux") return {InstallerKind::kDeb};
  return {};
}

bool IsToken(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos))
      return false;
  }
  return true;
}

// One released update the page holds under a resource id until the program ends. Its verified
// download lies in a private folder of its own, which goes with the update unless an installer
// from it was started.
class PendingUpdate : public Resource {
 public:
  ~PendingUpdate() override {
    std::lock_guard<std::mutex> lock(mu);
    if (!handedOver) discardLocked();
  }

  std::string versionText;
  SemVer version;
  PlatformEntry entry;
  RequestOptions request;

  std::mutex mu;
  std::filesystem::path folder;    // the download's private folder, empty before a download
  std::filesystem::path verified;  // the downloaded file, once its signature held
  bool handedOver = false;         // an installer from the folder was started

  void discardLocked() {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    folder.clear();
    verified.clear();
  }
};

class UpdaterService : public Service {
 public:
  explicit UpdaterService(UpdaterOptions options) : options_(std::move(options)) {}
  ~UpdaterService() override {
    // Transfers in flight end at once; queued work then finishes quickly with a failure.
    stop_ = true;
    checks_.reset();
    installs_.reset();
  }

  std::string_view name() const override { return "updater"; }

  Status init(ServiceContext& context) override {
    context_ = &context;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!options_.platform) options_.platform = CurrentPlatform();
    if (!options_.launcher) options_.launcher = SystemLauncher();
    if (!options_.startArgs) options_.startArgs = ProgramStartArguments();
    if (!options_.extraCaFile) options_.extraCaFile = build::kTestBuild ? build::kUpdateExtraCa : "";
    if (!options_.exitProgram) {
      // The shell's own exit runs its before-exit steps and ends the event loop with the code.
      auto exitProgram = context.exitProgram;
      auto runOnMain = context.runOnMain;
      options_.exitProgram = [exitProgram, runOnMain](int code) {
        if (exitProgram) exitProgram(code);
        else if (runOnMain) runOnMain([code] { std::exit(code); });
        else std::exit(code);
      };
    }
    // The update transfers keep off the shared pool, so a silent update server cannot starve the
    // page's own requests; checks have threads of their own so a stuck one does not hold the next.
    checks_ = std::make_unique<WorkerPool>(4);
    installs_ = std::make_unique<WorkerPool>(1);
    // A bad entry is a build fault; it fails the update commands, not the program's start.
    settingsStatus_ = Status::Error("the updater settings are missing");
    if (context.config) {
      auto entry = context.config->services.find("updater");
      if (entry != context.config->services.end()) settingsStatus_ = ParseUpdaterSettings(entry->second, &settings_);
    }
    return Status::OK();
  }

  bool handle(Invocation& call) override {
    const std::string& c = call.command;
    if (c != "check" && c != "download" && c != "install" && c != "download_and_install") return false;
    if (call.body.isBytes() || !call.body.json.is_object()) {
      call.reply(InvokeReply::Error("invalid args for command `" + c + "`: expected a JSON object"));
      return true;
    }
    if (c == "check") {
      RequestOptions request;
      std::string problem = parseCheckArgs(call.body.json, &request);
      if (!problem.empty()) {
        call.reply(InvokeReply::Error(problem));
        return true;
      }
      checks_->post([this, request = std::move(request), reply = call.reply]() mutable {
        reply(Guarded([&] { return check(std::move(request)); }));
      });
      return true;
    }

    std::shared_ptr<PendingUpdate> update;
    std::shared_ptr<Channel> channel;
    std::string problem = parseUpdateArgs(c, call.body.json, &update, &channel);
    if (!problem.empty()) {
      call.reply(InvokeReply::Error(problem));
      return true;
    }
    // One download or install at a time over all updates: a second one would fetch the installer
    // again and could start a second installer.
    if (busy_.exchange(true)) {
      if (channel) channel->end();
      call.reply(InvokeReply::Error(kBusy));
      return true;
    }
    installs_->post([this, c, update, channel, reply = call.reply] {
      InvokeReply answer = Guarded([&] {
        Status s;
        if (c == "download" || c == "download_and_install") s = download(update.get(), channel.get());
        if (s.ok() && (c == "install" || c == "download_and_install")) s = install(update.get());
        return s.ok() ? InvokeReply::Json(nullptr) : InvokeReply::Error(s.message());
      });
      // Released before the reply, so a call the page makes right after this one is not refused.
      busy_ = false;
      reply(std::move(answer));
    });
    return true;
  }

 private:
  // No exception leaves a task: it becomes the command's failure.
  template <typename F>
  static InvokeReply Guarded(F&& work) {
    try {
      return work();
    } catch (const std::exception& e) {
      return InvokeReply::Error(std::string("the update failed: ") + e.what());
    } catch (...) {
      return InvokeReply::Error("the update failed");
    }
  }

  // The request options with this service's limits on waiting and on size.
  RequestOptions limited(RequestOptions request, uint64_t maxBody) const {
    request.connectTimeoutMs = options_.limits.connectTimeoutMs;
    request.stallBytes = options_.limits.stallBytes;
    request.stallSeconds = options_.limits.stallSeconds;
    request.maxBodyBytes = maxBody;
    request.stop = &stop_;
    return request;
  }

  std::string parseCheckArgs(const json& args, RequestOptions* out) {
    out->extraCaFile = *options_.extraCaFile;
    out->env = options_.env;
    out->desktopProxy = options_.desktopProxy;
    if (auto h = args.find("headers"); h != args.end() && !h->is_null()) {
      if (!h->is_object()) return "invalid args `headers` for command `check`: expected an object";
      for (const auto& [name, value] : h->items()) {
        if (!value.is_string() || !IsToken(name) ||
            value.get_ref<const std::string&>().find_first_of("\r\n", 0) != std::string::npos ||
            value.get_ref<const std::string&>().find('\0') != std::string::npos)
          return "invalid args `headers` for command `check`: invalid header " + name;
        out->headers.emplace_back(name, value.get<std::string>());
      }
    }
    if (auto t = args.find("timeout"); t != args.end() && !t->is_null()) {
      if (!t->is_number() || t->get<double>() < 0 || t->get<double>() > 86400000.0)
        return "invalid args `timeout` for command `check`: expected milliseconds";
      out->timeoutMs = static_cast<long>(t->get<double>());
    }
    if (auto p = args.find("proxy"); p != args.end() && !p->is_null()) {
      if (!p->is_string()) return "invalid args `proxy` for command `check`: expected a URL";
      out->proxy = p->get<std::string>();
    }
    return "";
  }

  std::string parseUpdateArgs(const std::string& command, const json& args, std::shared_ptr<PendingUpdate>* update,
                              std::shared_ptr<Channel>* channel) {
    auto rid = args.find("rid");
    if (rid == args.end() || !rid->is_number_integer() || rid->get<int64_t>() < 0 ||
        rid->get<int64_t>() > std::numeric_limits<Rid>::max())
      return "invalid args `rid` for command `" + command + "`: expected a resource id";
    const Rid id = static_cast<Rid>(rid->get<int64_t>());
    *update = context_->resources->get<PendingUpdate>(id);
    if (!*update) return "resource id " + std::to_string(id) + " is invalid";
    if (auto e = args.find("onEvent"); command != "install" && e != args.end() && !e->is_null()) {
      *channel = context_->channelFor(*e);
      if (!*channel) return "invalid args `onEvent` for command `" + command + "`: expected a channel";
    }
    return "";
  }

  InvokeReply check(RequestOptions request) {
    if (!settingsStatus_.ok()) return InvokeReply::Error(settingsStatus_.message());
    const UpdatePlatform& platform = *options_.platform;
    const TemplateValues values{context_->package->version.str(), platform.target, platform.arch, platform.bundleType};
    std::vector<std::string> urls;
    for (const auto& endpoint : settings_.endpoints) {
      std::string url = ExpandEndpoint(endpoint, values);
      // Refused before any request, so a plain-http endpoint is a failure the user sees, not one passed over.
      if (Status https = RequireHttps(url); !https.ok()) return InvokeReply::Error(https.message());
      urls.push_back(std::move(url));
    }

    RequestOptions checkRequest = limited(request, options_.limits.maxManifestBytes);
    if (!checkRequest.timeoutMs) checkRequest.timeoutMs = options_.limits.checkTimeoutMs;
    std::optional<ReleaseManifest> manifest;
    // Why each endpoint gave no manifest: the failure names them, so the user learns what went wrong.
    std::string reasons;
    auto passOver = [&reasons](const std::string& url, const std::string& why) {
      std::fprintf(stderr, "[Updater] %s: %s\n", url.c_str(), why.c_str());
      // The URL in parentheses ends where the text says, so a redaction of it leaves the rest alone.
      reasons += (reasons.empty() ? "" : "; ") + why + " (" + url + ")";
    };
    for (const auto& url : urls) {
      // Each endpoint that gives no manifest is passed over.
      Response response;
      Status got = HttpsGet(url, "application/json", checkRequest, nullptr, &response);
      if (!got.ok()) {
        passOver(url, got.message());
        continue;
      }
      if (response.status == 204) return InvokeReply::Json(nullptr);
      if (response.status < 200 || response.status > 299) {
        passOver(url, "status " + std::to_string(response.status));
        continue;
      }
      ReleaseManifest m;
      std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
      if (Status parsed = ParseManifest(text, &m); !parsed.ok()) {
        passOver(url, parsed.message());
        continue;
      }
      manifest = std::move(m);
      break;
    }
    if (!manifest) return InvokeReply::Error(reasons.empty() ? std::string(kNoManifest) : std::string(kNoManifest) + ": " + reasons);

    PlatformEntry entry;
    Status s = SelectPlatform(*manifest, platform.platformKeys(), &entry);
    if (!s.ok()) return InvokeReply::Error(s.message());
    if (manifest->version.compare(context_->package->version) <= 0) return InvokeReply::Json(nullptr);

    auto update = std::make_shared<PendingUpdate>();
    update->versionText = manifest->versionText;
    update->version = manifest->version;
    update->entry = std::move(entry);
    update->request = std::move(request);
    const Rid rid = context_->resources->add(update);
    json reply{{"rid", rid},
               {"currentVersion", values.currentVersion},
               {"version", manifest->versionText},
               {"rawJson", manifest->raw}};
    if (manifest->pubDate) reply["date"] = *manifest->pubDate;
    if (manifest->notes) reply["body"] = *manifest->notes;
    return InvokeReply::Json(reply);
  }

  // Streams the installer into a new private folder, then checks its signature there; a failure
  // leaves nothing behind. A new download replaces an earlier one of the same update.
  Status download(PendingUpdate* update, Channel* channel) {
    {
      std::lock_guard<std::mutex> lock(update->mu);
      update->discardLocked();
    }
    std::filesystem::path folder;
    Status s = CreatePrivateFolder(&folder);
    if (!s.ok()) {
      if (channel) channel->end();
      return s;
    }
    const std::filesystem::path file = folder / "download";
    NewFileWriter writer;
    s = writer.open(file);

    BodyEvents events;
    events.started = [channel](std::optional<uint64_t> length) {
      if (channel)
        channel->send({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
    };
    events.chunk = [channel](size_t n) {
      if (channel) channel->send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    };
    Status written;
    events.write = [&](const uint8_t* data, size_t n) {
      written = writer.write(data, n);
      return written.ok();
    };
    Response response;
    if (s.ok())
      s = HttpsGet(update->entry.url, "application/octet-stream",
                   limited(update->request, options_.limits.maxDownloadBytes), &events, &response);
    if (!written.ok()) s = written;
    if (s.ok() && (response.status < 200 || response.status > 299))
      s = Status::Error("Download request failed with status: " + std::to_string(response.status));
    if (s.ok()) s = writer.close();
    if (s.ok() && channel) channel->send({{"event", "Finished"}});
    if (channel) channel->end();
    if (s.ok()) s = VerifyMinisignFile(settings_.pubkey, update->entry.signature, file);
    if (!s.ok()) {
      writer.close();
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      if (s.message() == TooLargeText(options_.limits.maxDownloadBytes))
        return Status::Error("The update download is larger than the limit of " +
                             std::to_string(options_.limits.maxDownloadBytes) + " bytes");
      return s;
    }
    std::lock_guard<std::mutex> lock(update->mu);
    update->folder = folder;
    update->verified = file;
    return Status::OK();
  }

  // A package is only installed as the release it was announced as: a signed older one under a newer
  // manifest would otherwise roll the program back. A Debian package is also for this machine: the
  // installer would refuse one for another architecture only after the program quit.
  Status checkVersion(const PendingUpdate& update, InstallerKind kind, const std::filesystem::path& installer) {
    std::string version;
    if (kind == InstallerKind::kDeb) {
      DebControl control;
      if (Status s = ReadDebControl(installer, &control); !s.ok()) return s;
      if (Status s = CheckPackageArchitecture(control.architecture, options_.platform->debArch); !s.ok()) return s;
      version = control.version;
    } else {
      MinisignSignature signature;
      if (Status s = DecodeSignature(update.entry.signature, &signature); !s.ok()) return s;
      version = TrustedCommentVersion(signature.trustedComment).value_or("");
    }
    return CheckPackageVersion(version, update.version, context_->package->version);
  }

  Status install(PendingUpdate* update) {
    std::filesystem::path downloaded;
    {
      std::lock_guard<std::mutex> lock(update->mu);
      if (update->verified.empty()) return Status::Error("the update has not been downloaded");
      downloaded = update->verified;
    }
    // A download that is no installer for this platform never will be: it goes at once.
    auto refuse = [update](Status s) {
      std::lock_guard<std::mutex> lock(update->mu);
      update->discardLocked();
      return s;
    };
    const std::vector<InstallerKind> startable = StartableKinds(*options_.platform);
    auto kind = DetectInstallerKindOfFile(downloaded);
    if (!kind) return refuse(Status::Error(kInvalidFormat));

    std::filesystem::path path;
    std::filesystem::path extractedFolder;  // a ZIP's installer lies in a folder of its own
    InstallerKind startKind = *kind;
    if (*kind == InstallerKind::kZip) {
      Status s = CreatePrivateFolder(&extractedFolder);
      if (!s.ok()) return s;
      s = ExtractInstallerFile(downloaded, startable, options_.limits.maxEntryBytes, extractedFolder, &startKind, &path);
      if (s.ok()) s = checkVersion(*update, startKind, path);
      if (!s.ok()) {
        std::error_code ec;
        std::filesystem::remove_all(extractedFolder, ec);
        return refuse(s);
      }
    } else {
      if (std::find(startable.begin(), startable.end(), *kind) == startable.end()) return refuse(Status::Error(kInvalidFormat));
      const std::string name = context_->config->productName + "_" + update->versionText + std::string(ExtensionOf(*kind));
      if (PlainFileName(name) != name) return refuse(Status::Error("invalid installer file name"));
      if (Status s = checkVersion(*update, *kind, downloaded); !s.ok()) return refuse(s);
      path = downloaded.parent_path() / name;
      if (path != downloaded) {
        std::error_code ec;
        std::filesystem::rename(downloaded, path, ec);
        if (ec) return Status::Error("could not write the update installer: " + ec.message());
        std::lock_guard<std::mutex> lock(update->mu);
        update->verified = path;
      }
    }

    LaunchPlan plan = PlanLaunch(startKind, path, settings_.installMode, *options_.startArgs, settings_.installerArgs);
    Status s = options_.launcher->start(plan);
    if (!s.ok()) {
      // The verified download stays for another try; an extracted installer goes.
      std::error_code ec;
      if (!extractedFolder.empty()) std::filesystem::remove_all(extractedFolder, ec);
      return s;
    }
    {
      std::lock_guard<std::mutex> lock(update->mu);
      if (extractedFolder.empty()) update->handedOver = true;
      else update->discardLocked();  // the archive is no longer needed; the installer has its own folder
    }
    // The installer runs: the shell's before-exit steps, then the end of the program.
    options_.exitProgram(0);
    return Status::OK();
  }

  UpdaterOptions options_;
  UpdaterSettings settings_;
  Status settingsStatus_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> busy_{false};  // a download or install is running
  std::unique_ptr<WorkerPool> checks_;
  std::unique_ptr<WorkerPool> installs_;
};

}  // namespace
}  // namespace updater

std::unique_ptr<Service> MakeUpdaterService() { return MakeUpdaterService(updater::UpdaterOptions{}); }

std::unique_ptr<Service> MakeUpdaterService(updater::UpdaterOptions options) {
  return std::make_unique<updater::UpdaterService>(std::move(options));
}

}  // namespace lumetra::shell
