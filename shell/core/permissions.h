// The resolved permission table: which command keys a window and page may call, and with which scopes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/glob.h"

namespace lumetra::shell {

// A window or web-view label pattern, compiled once when the table is built. "*" matches any run of characters.
class LabelPattern {
 public:
  // Fails (returns nullopt) for an empty pattern.
  static std::optional<LabelPattern> Compile(std::string_view pattern);
  bool matches(std::string_view label) const { return glob_.matches(label); }
  const std::string& text() const { return text_; }

 private:
  explicit LabelPattern(std::string text) : text_(std::move(text)), glob_(text_, kStarCrossesAll) {}
  std::string text_;
  Glob glob_;
};

// Where a grant admits calls from: the local page, or a remote page matching a URL pattern.
struct GrantOrigin {
  bool local = true;
  std::string remotePattern;  // only when !local
};

struct CommandGrant {
  std::optional<uint64_t> scopeId;
  std::vector<LabelPattern> windowPatterns;
  std::vector<LabelPattern> webviewPatterns;
  GrantOrigin origin;
};

// Same shape for command scopes and service scopes; each service reads the entries as its own kind.
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ShellPermissions {
  std::map<std::string, std::vector<CommandGrant>> grantedCommands;
  std::map<uint64_t, Scope> commandScopes;
  std::map<std::string, Scope> serviceScopes;
};

// The page a call comes from, as the web view itself reports it.
struct CallOrigin {
  std::string url;  // the calling page's URL
};

// Whether a page URL is the local page (kPageOrigin, then a path, query or fragment).
bool IsLocalPage(std::string_view url);

// The grants of `table` that admit `key` from the given window, web view and page; empty when none does.
std::vector<CommandGrant> CheckCall(const ShellPermissions& table, std::string_view key,
                                    std::string_view windowLabel, std::string_view webviewLabel,
                                    std::string_view pageUrl);

// The key the bridge uses to collect parked channel messages; never refused for want of a grant.
inline constexpr std::string_view kChannelFetchKey = "plugin:__shell_channel__|fetch";

// All allow/deny entries that apply to a call: those of its grants' command scopes and of its service's scope.
Scope ScopesForCall(const ShellPermissions& table, std::string_view service,
                    const std::vector<CommandGrant>& grants);

}  // namespace lumetra::shell
