/*
 * Resolves a call against the permission table: CheckCall keeps the key's grants whose origin and
 * labels admit the caller, then ScopesForCall gathers the allow and deny entries of those grants
 * and of the service.
 */
#include "shell/core/permissions.h"

#include <algorithm>
#include <cctype>

#include "shell/core/page_origin.h"

namespace lumetra::shell {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// A local grant admits only the local page, and a remote pattern never admits it, even when the
// pattern matches its URL.
bool OriginMatches(const GrantOrigin& origin, bool local, std::string_view pageUrl) {
  if (origin.local) return local;
  return !local && GlobMatch(origin.remotePattern, pageUrl, kStarCrossesAll);
}

// One matching web-view or window pattern suffices; a grant with both lists empty admits nothing.
bool LabelsMatch(const CommandGrant& grant, std::string_view window, std::string_view webview) {
  for (const auto& p : grant.webviewPatterns)
    if (p.matches(webview)) return true;
  for (const auto& p : grant.windowPatterns)
    if (p.matches(window)) return true;
  return false;
}

}  // namespace

std::optional<LabelPattern> LabelPattern::Compile(std::string_view pattern) {
  if (pattern.empty()) return std::nullopt;
  return LabelPattern(std::string(pattern));
}

bool IsLocalPage(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  if (Lower(url.substr(0, colon)) != kPageScheme) return false;
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  return Lower(authority) == kPageHost;
}

std::vector<CommandGrant> CheckCall(const ShellPermissions& table, std::string_view key,
                                    std::string_view windowLabel, std::string_view webviewLabel,
                                    std::string_view pageUrl) {
  std::vector<CommandGrant> kept;
  // The key must match exactly; matching grants are copied, so they stay valid after the router
  // releases its table lock.
  auto it = table.grantedCommands.find(std::string(key));
  if (it == table.grantedCommands.end()) return kept;
  const bool local = IsLocalPage(pageUrl);
  for (const auto& grant : it->second) {
    if (OriginMatches(grant.origin, local, pageUrl) && LabelsMatch(grant, windowLabel, webviewLabel))
      kept.push_back(grant);
  }
  return kept;
}

Scope ScopesForCall(const ShellPermissions& table, std::string_view service,
                    const std::vector<CommandGrant>& grants) {
  Scope out;
  for (const auto& grant : grants) {
    // Grants with no scope id, or with one absent from commandScopes, add nothing; grants sharing
    // an id add its entries twice.
    if (!grant.scopeId) continue;
    auto it = table.commandScopes.find(*grant.scopeId);
    if (it == table.commandScopes.end()) continue;
    out.allow.insert(out.allow.end(), it->second.allow.begin(), it->second.allow.end());
    out.deny.insert(out.deny.end(), it->second.deny.begin(), it->second.deny.end());
  }
  // The service scope comes last; which of allow or deny wins is left to the service.
  auto svc = table.serviceScopes.find(std::string(service));
  if (svc != table.serviceScopes.end()) {
    out.allow.insert(out.allow.end(), svc->second.allow.begin(), svc->second.allow.end());
    out.deny.insert(out.deny.end(), svc->second.deny.begin(), svc->second.deny.end());
  }
  return out;
}

}  // namespace lumetra::shell
