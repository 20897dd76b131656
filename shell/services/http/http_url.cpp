/*
 * Parses and resolves absolute http(s) URLs with libcurl's URL API and copies the parts into an
 * HttpUrl. ParseHttpUrl and ResolveHttpUrl each make a fresh CURLU handle, which UrlHandle frees
 * on every return path, set the text on it, and pass it to Fill. Fill reads the parts, lower-cases
 * the scheme and host, and refuses any scheme other than http or https and any empty host.
 * UrlScheme reads a scheme prefix without curl, and SameOrigin compares fields that Fill has
 * already normalised.
 */
#include "shell/services/http/http_url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace lumetra::shell::http {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reports a missing port, query or fragment as success with an empty string; any other curl error
// makes Fill fail with "invalid URL".
bool GetPart(CURLU* u, CURLUPart part, unsigned flags, std::string* out) {
  char* value = nullptr;
  CURLUcode rc = curl_url_get(u, part, &value, flags);
  if (rc != CURLUE_OK) {
    out->clear();
    return rc == CURLUE_NO_PORT || rc == CURLUE_NO_QUERY || rc == CURLUE_NO_FRAGMENT;
  }
  *out = value;
  curl_free(value);
  return true;
}

Status Fill(CURLU* u, HttpUrl* out) {
  std::string scheme, host, port, path, href;
  if (!GetPart(u, CURLUPART_SCHEME, 0, &scheme) || !GetPart(u, CURLUPART_HOST, 0, &host) ||
      !GetPart(u, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT, &port) || !GetPart(u, CURLUPART_PATH, 0, &path) ||
      !GetPart(u, CURLUPART_URL, CURLU_NO_DEFAULT_PORT, &href)) {
    return Status::Error("invalid URL");
  }
  scheme = Lower(scheme);
  if (scheme != "http" && scheme != "https") return Status::Error("scheme " + scheme + " not supported");
  if (host.empty()) return Status::Error("empty host");
  out->scheme = scheme;
  out->host = Lower(host);
  out->port = port;
  // An empty path becomes "/" to keep the invariant that path starts with a slash.
  out->path = path.empty() ? "/" : path;
  out->href = href;
  return Status::OK();
}

}  // namespace

std::string UrlScheme(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  size_t start = i;
  if (i >= text.size() || !std::isalpha(static_cast<unsigned char>(text[i]))) return "";
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ':') return Lower(std::string(text.substr(start, i - start)));
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
    ++i;
  }
  return "";
}

Status ParseHttpUrl(const std::string& text, HttpUrl* out) {
  UrlHandle u(curl_url());
  if (!u) return Status::Error("out of memory");
  // The flags are 0, so no default or guessed scheme is allowed, and a text without a scheme fails
  // here.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return Status::Error(std::string("invalid URL: ") + curl_url_strerror(rc));
  return Fill(u.get(), out);
}

Status ResolveHttpUrl(const HttpUrl& base, const std::string& reference, HttpUrl* out) {
  UrlHandle u(curl_url());
  if (!u) return Status::Error("out of memory");
  if (curl_url_set(u.get(), CURLUPART_URL, base.href.c_str(), 0) != CURLUE_OK) {
    return Status::Error("invalid URL");
  }
  // Setting a URL on a handle that holds one resolves it as a reference; CURLU_NON_SUPPORT_SCHEME lets an
  // absolute reference to another scheme parse, so that Fill can name the scheme in its refusal.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Status::Error(std::string("invalid redirect location: ") + curl_url_strerror(rc));
  return Fill(u.get(), out);
}

bool SameOrigin(const HttpUrl& a, const HttpUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace lumetra::shell::http
