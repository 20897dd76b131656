/*
 * Builds the program's compiled-in ShellContext and supplies the parsers it needs: strict SemVer
 * parsing, printing and precedence comparison, and a small URL splitter. build_context fills a
 * local ShellConfig step by step, parses the development server URL and the build version, and
 * builds the permission table through BuildPermissions. Only after the last check does it move
 * anything into `out`, so a failed build leaves `out` as it was. context_thread_main wraps this
 * for a thread that reports back through ContextThreadData.
 */
#include "config/shell_config.h"

#include <charconv>

#include "build_settings.h"

namespace lumetra {

namespace generated {
extern const uint8_t kDefaultWindowIcon[];
extern const size_t kDefaultWindowIconSize;
}  // namespace generated

// The NSIS code as compiled; a packaging step rewrites the code in its copy of the program (make package
// writes DEB), so only a packaged program asks for its own kind of installer.
const char kInstallerKindMarker[28] = "__LUMETRA_INSTALLER_KINDNSS";

namespace {

// Accepts only plain decimal digits that fill the whole view and fit in uint64_t: "0" passes,
// while "01", "", "1a" and "-1" fail.
bool ParseNumber(std::string_view s, uint64_t* out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// Each dot-separated part must be non-empty and made of letters, digits or '-'. "rc.1" passes;
// "rc..1" and "a." fail because an empty part is found, the last one being the empty text after
// the final dot.
bool ValidIdentifiers(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (start <= s.size()) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

std::optional<SemVer> SemVer::Parse(std::string_view text) {
  SemVer v;
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!ValidIdentifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!ValidIdentifiers(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!ParseNumber(text.substr(0, d1), &v.major) || !ParseNumber(text.substr(d1 + 1, d2 - d1 - 1), &v.minor) ||
      !ParseNumber(text.substr(d2 + 1), &v.patch))
    return std::nullopt;
  return v;
}

// Empty pre and build parts are left out, so a parsed version prints in the form Parse accepts.
std::string SemVer::str() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

// Returns -1, 0 or 1, and `build` never takes part. Two versions without a pre-release skip the
// loop and compare equal once their numbers match.
int SemVer::compare(const SemVer& o) const {
  if (major != o.major) return major < o.major ? -1 : 1;
  if (minor != o.minor) return minor < o.minor ? -1 : 1;
  if (patch != o.patch) return patch < o.patch ? -1 : 1;
  if (pre.empty() != o.pre.empty()) return pre.empty() ? 1 : -1;  // a pre-release ranks lower
  // Dot-separated identifiers: numeric ones compare numerically and rank below alphanumeric ones.
  size_t a = 0, b = 0;
  // "alpha.1" against "alpha.beta" gives -1, because 1 is numeric and "beta" is not. When one list
  // runs out first, it ranks lower: "alpha" against "alpha.1" gives -1. An identifier with a
  // leading zero fails ParseNumber and compares as text.
  while (a < pre.size() || b < o.pre.size()) {
    if (a >= pre.size()) return -1;
    if (b >= o.pre.size()) return 1;
    size_t ea = pre.find('.', a), eb = o.pre.find('.', b);
    if (ea == std::string::npos) ea = pre.size();
    if (eb == std::string::npos) eb = o.pre.size();
    std::string_view pa(pre.data() + a, ea - a), pb(o.pre.data() + b, eb - b);
    uint64_t na = 0, nb = 0;
    bool numA = ParseNumber(pa, &na), numB = ParseNumber(pb, &nb);
    if (numA && numB) {
      if (na != nb) return na < nb ? -1 : 1;
    } else if (numA != numB) {
      return numA ? -1 : 1;
    } else if (int c = pa.compare(pb); c != 0) {
      return c < 0 ? -1 : 1;
    }
    // This may step one past the end of a string; the loop condition and the two checks above
    // treat that as a list that has run out.
    a = ea + 1;
    b = eb + 1;
  }
  return 0;
}

std::optional<ParsedUrl> ParsedUrl::Parse(std::string_view text) {
  size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  ParsedUrl u;
  u.scheme = std::string(text.substr(0, colon));
  for (char c : u.scheme)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  std::string_view rest = text.substr(colon + 3);
  size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  size_t portColon = authority.rfind(':');
  if (portColon != std::string_view::npos) {
    uint64_t port = 0;
    if (!ParseNumber(authority.substr(portColon + 1), &port) || port > 65535) return std::nullopt;
    u.port = static_cast<uint16_t>(port);
    authority = authority.substr(0, portColon);
  }
  if (authority.empty()) return std::nullopt;
  u.host = std::string(authority);
  return u;
}

Status build_context(const shell::AssetProvider* assets, ShellContext* out) {
  ShellConfig config;
  // 1. Identity.
  config.productName = "Lumetra";
  // This must parse as a SemVer at the package step, or the whole context fails.
  config.version = build::kVersion;
  config.identifier = "com.lumetra.tv";

  // 2. The one window; every other field keeps the declared default of WindowDefinition.
  WindowDefinition main;
  main.additionalBrowserArgs =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,WidgetLayering "
      "--enable-features=PlatformHEVCDecoderSupport,OverlayScrollbar";
  config.windowDefinitions.push_back(std::move(main));

  // 3. Security, development server and front-end folder.
  auto dev = ParsedUrl::Parse("http://localhost:5173/");
  if (!dev) return Status::Error("invalid development server URL");
  config.build.devServerUrl = *dev;
  config.build.frontendFolder = "../dist";

  // 4. Bundle.
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.runtimeInstallMode = RuntimeInstallMode::kDownloadBootstrapper;
  config.bundle.runtimeInstallSilent = true;

  // 5. Service settings.
  config.services["updater"] = nlohmann::json{
      {"endpoints", nlohmann::json::array({build::kUpdateEndpoint})},
      {"pubkey", build::kUpdatePubkey},
  };

  // 7. Package information.
  PackageInformation package;
  package.name = "Lumetra";
  auto version = SemVer::Parse(config.version);
  if (!version) return Status::Error("invalid package version");
  package.version = *version;
  package.authors = "you";
  package.description = "A desktop programme guide and live-TV player.";
  package.internalName = "app";

  // 8. Permissions.
  shell::ShellPermissions permissions;
  Status s = BuildPermissions(&permissions);
  if (!s.ok()) return s;

  // 9. The context.
  out->config = std::move(config);
  out->packageInfo = std::move(package);
  // The size comes from the generated data, but the dimensions are fixed at 16 by 16.
  out->defaultWindowIcon = WindowIcon{generated::kDefaultWindowIcon, generated::kDefaultWindowIconSize, 16, 16};
  out->permissions = std::move(permissions);
  out->assets = assets;
  return Status::OK();
}

// The caller reads `data->status` first; `data->context` is filled only when that status is OK.
void context_thread_main(ContextThreadData* data) { data->status = build_context(data->assets, &data->context); }

}  // namespace lumetra
