/*
 * Chooses the proxy for one request. The call's own settings come first; without them, the
 * environment's proxy variables are used, and then GIO's resolver. Setting REQUEST_METHOD turns
 * every proxy off. The environment and desktop lookups come in as functions, so callers can
 * replace them.
 */
#include "shell/services/http/proxy.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string_view>

namespace lumetra::shell::http {

namespace {

// Tries the lower-case name first. A variable that is set but empty falls through to the
// upper-case one, and when both are empty the result is nullopt.
std::optional<std::string> Var(const EnvLookup& env, const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    auto v = env(name);
    if (v && !v->empty()) return v;
  }
  return std::nullopt;
}

// GIO names SOCKS proxies "socks://"; curl wants the version.
std::string ForCurl(std::string_view uri) {
  if (uri.rfind("socks://", 0) == 0) return "socks5://" + std::string(uri.substr(8));
  return std::string(uri);
}

bool CurlSpeaks(std::string_view uri) {
  for (std::string_view scheme : {"http://", "https://", "socks://", "socks4://", "socks4a://", "socks5://",
                                  "socks5h://"}) {
    if (uri.rfind(scheme, 0) == 0) return true;
  }
  return false;
}

}  // namespace

ProxyChoice SelectProxy(const std::string& scheme, const std::string& url, const EnvLookup& env,
                        const SystemProxyLookup& system) {
  ProxyChoice choice;
  // Only the presence of REQUEST_METHOD counts: even an empty value returns the empty choice,
  // which means direct.
  if (env("REQUEST_METHOD")) return choice;
  choice.noProxy = Var(env, "no_proxy", "NO_PROXY").value_or("");
  auto all = Var(env, "all_proxy", "ALL_PROXY");
  auto http = Var(env, "http_proxy", "HTTP_PROXY");
  auto https = Var(env, "https_proxy", "HTTPS_PROXY");
  if (all || http || https) {
    auto own = scheme == "https" ? https : http;
    // For an https URL with only HTTP_PROXY set, own and all are both empty, so the proxy is ""
    // (direct). The desktop is not consulted, because some variable is set.
    choice.proxy = own ? *own : all.value_or("");
    return choice;
  }
  if (system) choice.proxy = system(url);
  return choice;
}

ProxyChoice ProxyForRequest(const HttpRequest& request, const EnvLookup& env, const SystemProxyLookup& system) {
  if (!request.proxy) return SelectProxy(request.url.scheme, request.url.href, env, system);
  ProxyChoice choice;
  if (env("REQUEST_METHOD")) return choice;
  const ProxySettings& p = *request.proxy;
  const std::optional<ExplicitProxy>& own = request.url.scheme == "https" ? p.https : p.http;
  // A per-scheme entry wins over "all"; when neither exists the request goes direct with no
  // noProxy.
  const std::optional<ExplicitProxy>& chosen = own ? own : p.all;
  if (!chosen) return choice;
  choice.proxy = chosen->url;
  choice.noProxy = chosen->noProxy;
  choice.username = chosen->username;
  choice.password = chosen->password;
  return choice;
}

std::optional<std::string> ProcessEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string DesktopProxyFor(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not owned
  if (!resolver) return "";
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  // The error is dropped; proxies may then be null, and the loop's null check ends it at once.
  if (error) g_error_free(error);
  std::string chosen;
  for (gchar** p = proxies; p && *p; ++p) {
    std::string_view uri(*p);
    // The first direct entry ends the search with "". Entries whose scheme curl does not take are
    // skipped.
    if (uri.rfind("direct://", 0) == 0) break;
    if (CurlSpeaks(uri)) {
      chosen = ForCurl(uri);
      break;
    }
  }
  g_strfreev(proxies);
  return chosen;
}

}  // namespace lumetra::shell::http
