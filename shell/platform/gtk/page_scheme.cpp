/*
 * Answers page-scheme requests for the fixed local host from in-memory assets, and fails every
 * other host with a not-found error.
 */
#include "shell/platform/gtk/page_scheme.h"

#include <string_view>

#include "shell/core/permissions.h"
#include "shell/platform/gtk/scheme_response.h"

namespace lumetra::shell {

void ServePageRequest(WebKitURISchemeRequest* request, const AssetProvider& assets) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view u(uri ? uri : "");
  // Only the fixed host serves the page.
  if (!IsLocalPage(u)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The path starts at the first slash after "//": a URI ending in "/app/main.js" yields that
  // path, and one with no slash after the host yields "/".
  size_t pathStart = u.find('/', u.find("//") + 2);
  std::string_view path = pathStart == std::string_view::npos ? std::string_view("/") : u.substr(pathStart);
  AssetResponse r = ServeAsset(assets, path);
  FinishRequest(request, r.status, r.contentType, std::move(r.body), {});
}

}  // namespace lumetra::shell
