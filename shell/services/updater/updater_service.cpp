#include "shell/services/updater/updater_service.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "build_settings.h"
#include "config/shell_config.h"
#include "shell/services/updater/installer.h"
#include "shell/services/updater/manifest.h"
#include "shell/services/updater/minisign.h"
#include "shell/services/updater/updater_settings.h"

namespace lumetra::shell {

namespace updater {
namespace {

using nlohmann::json;

constexpr const char* kNoManifest = "Could not fetch a valid release JSON from the remote";
constexpr const char* kInvalidFormat = "invalid updater binary format";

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

// One released update the page holds under a resource id until the program ends.
class PendingUpdate : public Resource {
 public:
  std::string versionText;
  PlatformEntry entry;
  RequestOptions request;

  std::mutex mu;
  bool busy = false;                               // a download or install is running
  std::optional<std::vector<uint8_t>> verified;    // the downloaded bytes, once their signature held
};

// Marks an update busy for the life of one command.
class BusyGuard {
 public:
  explicit BusyGuard(PendingUpdate* update) : update_(update) {
    std::lock_guard<std::mutex> lock(update_->mu);
    acquired_ = !update_->busy;
    update_->busy = true;
  }
  ~BusyGuard() {
    if (!acquired_) return;
    std::lock_guard<std::mutex> lock(update_->mu);
    update_->busy = false;
  }
  bool acquired() const { return acquired_; }

 private:
  PendingUpdate* update_;
  bool acquired_ = false;
};

class UpdaterService : public Service {
 public:
  explicit UpdaterService(UpdaterOptions options) : options_(std::move(options)) {}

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
      context_->pool->post([this, request = std::move(request), reply = call.reply]() mutable {
        reply(check(std::move(request)));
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
    context_->pool->post([this, c, update, channel, reply = call.reply] {
      Status s;
      {
        // Released before the reply, so a call the page makes right after this one is not refused.
        BusyGuard busy(update.get());
        if (!busy.acquired()) {
          if (channel) channel->end();
          s = Status::Error("the update is already being downloaded or installed");
        } else {
          if (c == "download" || c == "download_and_install") s = download(update.get(), channel.get());
          if (s.ok() && (c == "install" || c == "download_and_install")) s = install(update.get());
        }
      }
      if (!s.ok()) return reply(InvokeReply::Error(s.message()));
      reply(InvokeReply::Json(nullptr));
    });
    return true;
  }

 private:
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
      if (url.size() < 8 || !std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
          }))
        return InvokeReply::Error("The configured updater endpoint must use the https protocol: " + url);
      urls.push_back(std::move(url));
    }

    std::optional<ReleaseManifest> manifest;
    for (const auto& url : urls) {
      // Each endpoint that gives no manifest is passed over; the reason goes to the error stream only.
      Response response;
      Status got = HttpsGet(url, "application/json", request, nullptr, &response);
      if (!got.ok()) {
        std::fprintf(stderr, "[Updater] %s: %s\n", url.c_str(), got.message().c_str());
        continue;
      }
      if (response.status == 204) return InvokeReply::Json(nullptr);
      if (response.status < 200 || response.status > 299) {
        std::fprintf(stderr, "[Updater] %s: status %ld\n", url.c_str(), response.status);
        continue;
      }
      ReleaseManifest m;
      std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
      if (Status parsed = ParseManifest(text, &m); !parsed.ok()) {
        std::fprintf(stderr, "[Updater] %s: %s\n", url.c_str(), parsed.message().c_str());
        continue;
      }
      manifest = std::move(m);
      break;
    }
    if (!manifest) return InvokeReply::Error(kNoManifest);

    PlatformEntry entry;
    Status s = SelectPlatform(*manifest, platform.platformKeys(), &entry);
    if (!s.ok()) return InvokeReply::Error(s.message());
    if (manifest->version.compare(context_->package->version) <= 0) return InvokeReply::Json(nullptr);

    auto update = std::make_shared<PendingUpdate>();
    update->versionText = manifest->versionText;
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

  Status download(PendingUpdate* update, Channel* channel) {
    BodyEvents events;
    events.started = [channel](std::optional<uint64_t> length) {
      if (channel)
        channel->send({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
    };
    events.chunk = [channel](size_t n) {
      if (channel) channel->send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    };
    Response response;
    Status s = HttpsGet(update->entry.url, "application/octet-stream", update->request, &events, &response);
    if (s.ok() && (response.status < 200 || response.status > 299))
      s = Status::Error("Download request failed with status: " + std::to_string(response.status));
    if (s.ok() && channel) channel->send({{"event", "Finished"}});
    if (channel) channel->end();
    if (!s.ok()) return s;

    s = VerifyMinisign(settings_.pubkey, update->entry.signature, response.body);
    if (!s.ok()) return s;
    std::lock_guard<std::mutex> lock(update->mu);
    update->verified = std::move(response.body);
    return Status::OK();
  }

  Status install(PendingUpdate* update) {
    std::vector<uint8_t> bytes;
    {
      std::lock_guard<std::mutex> lock(update->mu);
      if (!update->verified) return Status::Error("the update has not been downloaded");
      bytes = *update->verified;
    }
    const std::vector<InstallerKind> startable = StartableKinds(*options_.platform);
    auto kind = DetectInstallerKind(bytes);
    if (!kind) return Status::Error(kInvalidFormat);
    InstallerFile file;
    if (*kind == InstallerKind::kZip) {
      Status s = ExtractInstaller(bytes, startable, &file);
      if (!s.ok()) return s;
    } else {
      if (std::find(startable.begin(), startable.end(), *kind) == startable.end()) return Status::Error(kInvalidFormat);
      file.kind = *kind;
      file.name = context_->config->productName + "_" + update->versionText + std::string(ExtensionOf(*kind));
      file.bytes = std::move(bytes);
    }

    std::filesystem::path path;
    Status s = WriteToPrivateFolder(file, &path);
    if (!s.ok()) return s;
    LaunchPlan plan = PlanLaunch(file.kind, path, settings_.installMode, *options_.startArgs, settings_.installerArgs);
    s = options_.launcher->start(plan);
    if (!s.ok()) {
      std::error_code ec;
      std::filesystem::remove_all(path.parent_path(), ec);
      return s;
    }
    // The installer runs: the shell's before-exit steps, then the end of the program.
    options_.exitProgram(0);
    return Status::OK();
  }

  UpdaterOptions options_;
  UpdaterSettings settings_;
  Status settingsStatus_;
};

}  // namespace
}  // namespace updater

std::unique_ptr<Service> MakeUpdaterService() { return MakeUpdaterService(updater::UpdaterOptions{}); }

std::unique_ptr<Service> MakeUpdaterService(updater::UpdaterOptions options) {
  return std::make_unique<updater::UpdaterService>(std::move(options));
}

}  // namespace lumetra::shell
