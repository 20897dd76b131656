// Which proxy a request goes through: the environment's proxy variables, else the desktop's settings.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/services/http/fetch_request.h"

namespace lumetra::shell::http {

struct ProxyChoice {
  std::string proxy;    // proxy URL for curl; "" goes direct
  std::string noProxy;  // hosts that bypass it (NO_PROXY syntax), checked by curl for every hop
  std::string username;
  std::string password;
};

// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The desktop's proxy for a URL: a proxy URL, or "" for a direct connection.
using SystemProxyLookup = std::function<std::string(const std::string& url)>;

// For a request to `url` with scheme "http" or "https":
// - REQUEST_METHOD set (the program runs as a CGI script): no proxy at all, so a request's "Proxy" header
//   can never become HTTP_PROXY;
// - else http_proxy/HTTP_PROXY or https_proxy/HTTPS_PROXY by scheme, else all_proxy/ALL_PROXY (lower case
//   first; an empty value counts as unset), when any of these variables is set;
// - else the desktop's setting for the URL.
// no_proxy/NO_PROXY applies in the last two cases.
ProxyChoice SelectProxy(const std::string& scheme, const std::string& url, const EnvLookup& env,
                        const SystemProxyLookup& system);

// The proxy of one request: the call's own proxy settings when it gives them, else SelectProxy. With
// REQUEST_METHOD set even the call's own proxy is ignored.
ProxyChoice ProxyForRequest(const HttpRequest& request, const EnvLookup& env, const SystemProxyLookup& system);

std::optional<std::string> ProcessEnv(const char* name);

// GIO's default proxy resolver (GNOME/KDE settings, PAC via libproxy). May block: call it off the main thread.
std::string DesktopProxyFor(const std::string& url);

}  // namespace lumetra::shell::http
