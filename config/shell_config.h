// The program's compiled-in configuration: identity, the one window, web-view, security, build and
// bundle settings, and the update service's settings. Built once at start and never changed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/permissions.h"
#include "shell/core/status.h"

namespace lumetra {

namespace shell {
class AssetProvider;
}

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  // Strict semantic-version parse (no leading "v", no missing parts).
  static std::optional<SemVer> Parse(std::string_view text);
  std::string str() const;
  int compare(const SemVer& other) const;  // precedence; build metadata ignored
};

struct PreventOverflowMargin {
  double width = 0, height = 0;
};

struct WindowDefinition {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // an embedded path
  std::optional<std::string> userAgent;
  bool dragDropEnabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 1280;
  double height = 800;
  std::optional<double> minWidth, minHeight, maxWidth, maxHeight;
  std::optional<std::variant<bool, PreventOverflowMargin>> preventOverflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Lumetra";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = true;
  bool maximized = true;
  bool visible = true;
  bool decorations = true;
  bool alwaysOnBottom = false;
  bool alwaysOnTop = false;
  bool visibleOnAllWorkspaces = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  std::optional<std::string> windowClassname;
  std::optional<std::string> theme;
  std::string titleBarStyle = "visible";
  std::optional<std::array<double, 2>> trafficLightPosition;
  bool hiddenTitle = false;
  bool acceptFirstMouse = false;
  std::optional<std::string> tabbingIdentifier;
  std::optional<std::string> additionalBrowserArgs;
  bool shadow = true;
  std::optional<nlohmann::json> windowEffects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxyUrl;
  bool zoomHotkeysEnabled = false;
  bool browserExtensionsEnabled = false;
  bool useHttpsScheme = false;
  std::optional<bool> devtools;  // unset means on
  std::optional<std::array<uint8_t, 4>> backgroundColor;
  std::optional<std::string> backgroundThrottling;
  bool scriptsDisabled = false;
  bool allowLinkPreview = true;
  bool disableInputAccessoryView = false;
  std::optional<std::string> dataDirectory;
  std::optional<std::array<uint8_t, 16>> dataStoreIdentifier;
  std::string scrollBarStyle = "default";

  bool devtoolsEnabled() const { return devtools.value_or(true); }
};

struct SecurityConfig {
  std::optional<std::string> contentSecurityPolicy;
  std::optional<std::string> devContentSecurityPolicy;
  bool prototypeFreezing = false;
  bool assetProtocolEnabled = false;
  std::vector<std::string> assetProtocolScope;
  bool isolation = false;
  bool globalApiObject = false;
};

struct ParsedUrl {
  std::string scheme, host, path;
  std::optional<uint16_t> port;
  static std::optional<ParsedUrl> Parse(std::string_view text);
};

struct BuildConfig {
  ParsedUrl devServerUrl;
  std::string frontendFolder = "../dist";
};

enum class RuntimeInstallMode { kDownloadBootstrapper, kEmbedBootstrapper, kOfflineInstaller, kFixedRuntime, kSkip };

struct BundleConfig {
  std::vector<std::string> icons;
  RuntimeInstallMode runtimeInstallMode = RuntimeInstallMode::kDownloadBootstrapper;
  bool runtimeInstallSilent = true;
};

struct ShellConfig {
  std::string productName;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windowDefinitions;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, nlohmann::json> services;
};

struct PackageInformation {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string internalName;
};

// A 16 x 16 RGBA image referenced from the program's data.
struct WindowIcon {
  const uint8_t* rgba = nullptr;
  size_t size = 0;
  int width = 16, height = 16;
};

// The installer-kind marker: 24 fixed characters and a three-letter kind code the packaging step writes.
extern const char kInstallerKindMarker[28];

struct ShellContext {
  ShellConfig config;
  PackageInformation packageInfo;
  WindowIcon defaultWindowIcon;
  shell::ShellPermissions permissions;
  const shell::AssetProvider* assets = nullptr;
};

// Builds the whole context from compiled-in data. Fails only on a corrupt build.
Status build_context(const shell::AssetProvider* assets, ShellContext* out);

// What the context-creation thread is given (`assets`) and fills in (`context`, and `status` for how it went).
struct ContextThreadData {
  const shell::AssetProvider* assets = nullptr;
  ShellContext context;
  Status status;
};
// The context-creation thread's entry: build_context into `data`.
void context_thread_main(ContextThreadData* data);

// The permission table of this program (see permission_table.cpp).
Status BuildPermissions(shell::ShellPermissions* out);

}  // namespace lumetra
