#include "tests/updater_https_server.h"

#include <gio/gio.h>

#include <cctype>

namespace lumetra::testsupport {

namespace {

// Each char goes through unsigned char first, because std::tolower on a negative char value is
// undefined.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only the reason phrase depends on this table; a status not listed, such as 301, still goes out
// as "301 Status".
std::string Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Takes the head without its closing blank line. The request line is split at its first and last
// space, so "GET /u?v=1 HTTP/1.1" gives method "GET", target "/u?v=1" and path "/u"; a first line
// with fewer than two spaces is refused. Header names are lowered, leading spaces of values
// dropped, lines without a colon skipped, and a repeated header keeps its last value.
bool ParseHead(const std::string& head, HttpsRequest* out) {
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  size_t a = first.find(' '), b = first.rfind(' ');
  if (a == std::string::npos || b == a) return false;
  out->method = first.substr(0, a);
  out->target = first.substr(a + 1, b - a - 1);
  out->path = out->target.substr(0, out->target.find('?'));
  size_t at = lineEnd + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    at = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    out->headers[Lower(line.substr(0, colon))] = value;
  }
  return true;
}

}  // namespace

HttpsTestServer::HttpsTestServer(std::string certFile, std::string keyFile)
    : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)) {}

// Stopping here means a test that never calls stop still has its thread joined before the members
// it uses are destroyed.
HttpsTestServer::~HttpsTestServer() { stop(); }

bool HttpsTestServer::start(std::string* error) {
  GError* e = nullptr;
  certificate_ = g_tls_certificate_new_from_files(certFile_.c_str(), keyFile_.c_str(), &e);
  // Nothing else has been created yet, so start returns before any listener or thread exists.
  if (!certificate_) {
    *error = e ? e->message : "cannot load the certificate";
    if (e) g_error_free(e);
    return false;
  }
  listener_ = g_socket_listener_new();
  GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
  // Port 0 lets the system choose a free port; the address actually bound comes back in effective
  // and gives port_.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* effective = nullptr;
  gboolean ok = g_socket_listener_add_address(listener_, address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                              nullptr, &effective, &e);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!ok) {
    *error = e ? e->message : "cannot listen";
    if (e) g_error_free(e);
    return false;
  }
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
  g_object_unref(effective);
  cancel_ = g_cancellable_new();
  // The thread starts only after port_, listener_ and cancel_ hold their final values, so loop
  // never sees them half set.
  thread_ = std::thread([this] { loop(); });
  return true;
}

// Cancelling first wakes the thread from whatever accept, handshake, read or write it is blocked
// in, and the join must come before the unrefs because loop uses listener_, cancel_ and
// certificate_ until it returns. A second call, or one before start, finds null pointers and no
// joinable thread and does nothing.
void HttpsTestServer::stop() {
  if (cancel_) g_cancellable_cancel(cancel_);
  if (thread_.joinable()) thread_.join();
  if (listener_) {
    g_socket_listener_close(listener_);
    g_object_unref(listener_);
    listener_ = nullptr;
  }
  if (cancel_) g_object_unref(cancel_);
  cancel_ = nullptr;
  if (certificate_) g_object_unref(certificate_);
  certificate_ = nullptr;
}

// Replaces any earlier handler for the same path; this may happen while the server runs, because
// exchange copies the handler under the same mutex.
void HttpsTestServer::route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[path] = std::move(handler);
}

void HttpsTestServer::serve(const std::string& path, HttpsReply reply) {
  // The reply is captured by value, so every request for path gets the same status, headers and
  // body.
  route(path, [reply](const HttpsRequest&) { return reply; });
}

// Only meaningful after a successful start; before it port_ is 0.
std::string HttpsTestServer::url(const std::string& pathAndQuery) const {
  return "https://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

// Returns a copy taken under the lock, so callers can inspect it while the server thread keeps
// appending.
std::vector<HttpsRequest> HttpsTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Matches on the path without its query, so requestsFor("/u") also returns requests for "/u?a=1".
std::vector<HttpsRequest> HttpsTestServer::requestsFor(const std::string& path) const {
  std::vector<HttpsRequest> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

void HttpsTestServer::loop() {
  for (;;) {
    GError* e = nullptr;
    GSocketConnection* connection = g_socket_listener_accept(listener_, nullptr, cancel_, &e);
    // A failed accept after cancellation ends the thread; any other failure is dropped and the
    // loop waits for the next client.
    if (!connection) {
      if (e) g_error_free(e);
      if (g_cancellable_is_cancelled(cancel_)) return;
      continue;
    }
    // No socket time-out: a client still reading its CA bundle on a starved machine sends its hello many
    // seconds late. Stopping the server cancels whatever waits.
    GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(connection), certificate_, &e);
    if (tls) {
      // Only a completed handshake reaches exchange; a failed one, such as a client rejecting the
      // test certificate, just has its connection closed.
      if (g_tls_connection_handshake(G_TLS_CONNECTION(tls), cancel_, &e)) exchange(tls);
      g_io_stream_close(tls, nullptr, nullptr);
      g_object_unref(tls);
    }
    // At most one of the TLS construction and the handshake can have set e, since the handshake
    // runs only when construction succeeded, so one free covers both.
    if (e) g_error_free(e);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
}

void HttpsTestServer::exchange(GIOStream* tls) {
  GInputStream* in = g_io_stream_get_input_stream(tls);
  GOutputStream* out = g_io_stream_get_output_stream(tls);
  std::string head;
  char buffer[4096];
  // Reads until the blank line that ends the head; a client that closes or fails first gets no
  // reply, and bytes after the blank line, such as a body, are never read.
  while (head.find("\r\n\r\n") == std::string::npos) {
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, cancel_, nullptr);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  HttpsRequest request;
  // A head that does not parse is neither recorded nor answered.
  if (!ParseHead(head.substr(0, head.find("\r\n\r\n")), &request)) return;
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Each parsed request is recorded before the lookup, so requests that end in a 404 show up in
    // requests() too.
    requests_.push_back(request);
    auto it = routes_.find(request.path);
    if (it != routes_.end()) handler = it->second;
  }
  HttpsReply reply;
  // The handler runs outside the lock, so it may itself call route, serve or requests without
  // deadlocking.
  if (handler) reply = handler(request);
  else reply = HttpsReply{404, {}, "not found"};

  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
  // A body of "abc" gives "Content-Length: 3"; with announceLength false the header is left out
  // and the client can only find the end when the connection closes, and a 204 carries neither a
  // length nor a body.
  if (reply.announceLength && reply.status != 204) text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  // Tells the client the connection will not be reused, which matches loop closing it after this
  // one reply.
  text += "Connection: close\r\n\r\n";
  if (reply.status != 204) text += reply.body;
  // Write and flush failures are ignored; loop closes the stream afterwards either way.
  g_output_stream_write_all(out, text.data(), text.size(), nullptr, cancel_, nullptr);
  g_output_stream_flush(out, cancel_, nullptr);
}

}  // namespace lumetra::testsupport
