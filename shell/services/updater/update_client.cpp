/*
 * Makes one HTTPS GET through libcurl, with the proxy picked by the same environment and desktop
 * rules as the HTTP service. A Transfer on HttpsGet's stack is shared by curl's write and progress
 * callbacks: on the first body piece (or after the transfer, for an empty body) it decides from
 * the status and announced length whether the body is wanted, then hands each piece to BodyEvents
 * or appends it to the response while counting against the size cap. The progress callback ends
 * the transfer on the stop flag or a stall. After curl_easy_perform, HttpsGet turns the flags the
 * callbacks set into failure texts.
 */
#include "shell/services/updater/update_client.h"

#include <curl/curl.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "shell/core/stall_watch.h"

namespace lumetra::shell::updater {

namespace {

// The unsigned char cast keeps tolower defined for bytes above 127.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads the whole file as bytes; false only when it cannot be opened.
bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// curl reports only a generic write error or an abort, so the callbacks record here why they
// stopped the transfer.
struct Transfer {
  CURL* curl = nullptr;
  const BodyEvents* events = nullptr;
  Response* response = nullptr;
  std::optional<uint64_t> maxBody;
  const std::atomic<bool>* stop = nullptr;
  bool started = false;
  bool refused = false;   // a status outside 200-299: the body is not wanted
  bool tooLarge = false;  // announced or received more than maxBody
  bool writeFailed = false;
  bool stalled = false;
  uint64_t received = 0;
  std::optional<StallWatch> stall{};
  curl_off_t seen = 0;  // bytes the stall watch has been told of

  // Called once the first piece of a body arrives, or after the transfer for an empty body.
  void start() {
    // Set first so HttpsGet's call after the transfer does not repeat this.
    started = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response->status);
    // A refused status makes OnBody end the transfer; HttpsGet turns that write error back into a
    // successful response with an empty body.
    if (response->status < 200 || response->status > 299) {
      refused = true;
      return;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // An announced length over the limit is refused before any of the body is taken.
    if (maxBody && length >= 0 && static_cast<uint64_t>(length) > *maxBody) {
      tooLarge = true;
      return;
    }
    // Only an accepted answer produces the started event.
    if (events && events->started)
      events->started(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    if (!t->started) t->start();
    if (t->refused || t->tooLarge) return CURL_WRITEFUNC_ERROR;
    // With maxBody 1000, 900 received and a 200-byte piece, 1100 passes the limit and none of the
    // piece is kept; exactly 1000 is allowed.
    if (t->maxBody && t->received + n > *t->maxBody) {
      t->tooLarge = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->received += n;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    if (t->events && t->events->write) {
      if (!t->events->write(bytes, n)) {
        t->writeFailed = true;
        return CURL_WRITEFUNC_ERROR;
      }
    } else {
      t->response->body.insert(t->response->body.end(), bytes, bytes + n);
    }
    // Reported only after the piece was stored or written.
    if (t->events && t->events->chunk) t->events->chunk(n);
    return n;
  }

  // curl calls this at least once a second, also while nothing arrives.
  static int OnProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    // A non-zero return makes curl end with CURLE_ABORTED_BY_CALLBACK.
    if (t->stop && t->stop->load()) return 1;
    if (t->stall) {
      const auto now = StallWatch::Clock::now();
      // curl gives a running total, so only the growth since the last call counts: downloaded 3000
      // after seen 1000 reports 2000 bytes moved.
      if (downloaded > t->seen) t->stall->moved(static_cast<uint64_t>(downloaded - t->seen), now);
      t->seen = downloaded;
      if (t->stall->stalled(now)) {
        t->stalled = true;
        return 1;
      }
    }
    return 0;
  }
};

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// The service compares a failure's message with this text, so HttpsGet must build it only through
// this function.
std::string TooLargeText(uint64_t maxBodyBytes) {
  return "the answer is larger than the limit of " + std::to_string(maxBodyBytes) + " bytes";
}

ProxyChoice ChooseProxy(const std::optional<std::string>& ownProxy, const std::string& url, const EnvLookup& env,
                        const DesktopProxy& desktop) {
  ProxyChoice choice;
  // An empty choice means no proxy at all, since HttpsGet passes its empty string to
  // CURLOPT_PROXY.
  if (env("REQUEST_METHOD")) return choice;
  if (ownProxy) {
    choice.proxy = *ownProxy;
    return choice;
  }
  return http::SelectProxy("https", url, env, desktop);
}

Status RequireHttps(const std::string& url) {
  // curl's own URL parser, so the check reads the scheme as curl will when it fetches.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* scheme = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return Status::Error("invalid URL: " + url);
  // The scheme is compared lower-cased, so an upper-case "HTTPS" passes too.
  const bool https = Lower(scheme) == "https";
  curl_free(scheme);
  if (!https) return Status::Error("The update URL must use the https protocol: " + url);
  return Status::OK();
}

Status HttpsGet(const std::string& url, const std::string& accept, const RequestOptions& options,
                const BodyEvents* events, Response* out) {
  if (Status https = RequireHttps(url); !https.ok()) return https;

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Status::Error("could not start an HTTP request");
  CURL* c = curl.get();
  // Zeroed, so an empty first byte afterwards means curl wrote no message of its own.
  char error[CURL_ERROR_SIZE] = {};
  Response response;
  // Aggregate order: the handle, events, response, body limit, stop flag.
  Transfer transfer{c, events, &response, options.maxBodyBytes, options.stop};

  // Our headers, unless the caller gives one of the same name.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // curl_slist_append returns the list's head, which goes straight back into the owning pointer.
  auto add = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  // Header names are compared lower-cased, so a caller's "ACCEPT" replaces ours.
  auto callerHas = [&](const char* name) {
    for (const auto& [n, v] : options.headers)
      if (Lower(n) == name) return true;
    return false;
  };
  if (!callerHas("accept")) add("Accept: " + accept);
  if (!callerHas("user-agent")) add(std::string("User-Agent: ") + kUpdaterUserAgent);
  for (const auto& [name, value] : options.headers) add(name + ": " + value);

  const EnvLookup env = options.env ? options.env : EnvLookup(http::ProcessEnv);
  const DesktopProxy desktop = options.desktopProxy ? options.desktopProxy : DesktopProxy(http::DesktopProxyFor);
  ProxyChoice proxy = ChooseProxy(options.proxy, url, env, desktop);

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals, which matters on worker threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Both the first request and every redirect are limited to https, so a redirect to http fails.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Always set, so curl never picks a proxy from the environment by itself.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, proxy.noProxy.c_str());
  if (options.timeoutMs) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, *options.timeoutMs);
  if (options.connectTimeoutMs) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, *options.connectTimeoutMs);
  // Zero or a missing stallSeconds leaves the stall watch off.
  if (options.stallSeconds && *options.stallSeconds > 0) {
    transfer.stall.emplace(options.stallBytes, std::chrono::seconds(*options.stallSeconds), StallWatch::Clock::now());
  }
  // The progress callback is enabled only when there is a stop flag or stall watch for it to
  // check.
  if (options.stop || transfer.stall) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  }

  // Declared outside the block because CURL_BLOB_NOCOPY makes curl read this memory during
  // curl_easy_perform instead of copying it.
  std::string caBundle;
  if (!options.extraCaFile.empty()) {
    // curl takes one CA bundle: the system's followed by the extra one.
    std::string extra;
    if (!ReadFile(options.extraCaFile, &extra)) return Status::Error("could not read the CA file " + options.extraCaFile);
    char* systemBundle = nullptr;
    // Without a default bundle path, only the extra file's certificates are trusted.
    if (curl_easy_getinfo(c, CURLINFO_CAINFO, &systemBundle) == CURLE_OK && systemBundle) {
      ReadFile(systemBundle, &caBundle);
      // Keeps the system bundle's last certificate apart from the extra file's first.
      caBundle += "\n";
    }
    caBundle += extra;
    curl_blob blob{caBundle.data(), caBundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }

  CURLcode code = curl_easy_perform(c);
  // A write error caused only by a refused status is no transport failure.
  if (code == CURLE_WRITE_ERROR && transfer.refused) code = CURLE_OK;
  // Checked before the curl code, since an over-large body also shows up as a write error.
  if (transfer.tooLarge) return Status::Error(TooLargeText(*options.maxBodyBytes));
  if (transfer.writeFailed) return Status::Error("could not write the download to disk");
  // A stall and a stop both abort through the callback; the flag tells them apart.
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stalled)
    return Status::Error("the server sent less than " + std::to_string(options.stallBytes) + " bytes in " +
                         std::to_string(*options.stallSeconds) + " s");
  if (code == CURLE_ABORTED_BY_CALLBACK) return Status::Error("the transfer was stopped");
  if (code != CURLE_OK) return Status::Error(error[0] ? std::string(error) : curl_easy_strerror(code));
  // An empty body never reaches OnBody, so its status and announced length are checked here.
  if (!transfer.started) transfer.start();
  if (transfer.tooLarge) return Status::Error(TooLargeText(*options.maxBodyBytes));
  // Any answer outside 200-299 is returned with an empty body.
  if (transfer.refused) response.body.clear();
  *out = std::move(response);
  return Status::OK();
}

}  // namespace lumetra::shell::updater
