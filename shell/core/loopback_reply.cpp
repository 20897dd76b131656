/*
 * Serves parked bridge replies over a loopback HTTP endpoint. ParseRequestHead turns a raw request
 * head into a method, target, version and lower-cased header map. AnswerLoopbackRequest checks
 * framing, Host, Origin, path, method and credential, and for a valid GET hands back the reply
 * parked under the ticket named in a header. ReplyTickets holds those replies under random
 * one-shot tickets, bounded in total bytes and age, behind a mutex.
 */
#include "shell/core/loopback_reply.h"

#include <sodium.h>

#include "shell/core/bridge_protocol.h"

namespace lumetra::shell {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

const std::string* Find(const HeaderMap& headers, std::string_view name) {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? nullptr : &it->second;
}

// An empty expected secret rejects everything. Sizes are compared first, then sodium_memcmp
// compares the bytes in time that does not depend on where they differ.
bool SameSecret(std::string_view given, std::string_view expected) {
  return !expected.empty() && given.size() == expected.size() &&
         sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// Header names the page's collecting fetch may send.
bool AllowedRequestHeaders(std::string_view list) {
  // Each comma-separated name, trimmed and lower-cased, must be the ticket or the credential
  // header. Empty entries are skipped, so "lumetra-invoke-key, , X-Foo" fails only on x-foo.
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string name = Lower(Trim(list.substr(0, comma)));
    if (!name.empty() && name != Lower(kHeaderReplyTicket) && name != kHeaderCredential) return false;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

}  // namespace

bool IsRawBytesReply(std::string_view contentType) {
  std::string type = Lower(Trim(contentType));
  // These are prefix tests after lower-casing and trimming: "Application/JSON; charset=utf-8" is
  // not raw, while "text/html" or "application/octet-stream" is.
  return type.rfind("application/json", 0) != 0 && type.rfind("text/plain", 0) != 0;
}

HeadParse ParseRequestHead(std::string_view buffer, HttpRequestHead* out, size_t* length) {
  // Until the blank line arrives the caller gets kIncomplete and neither output is touched. Once
  // it arrives, *length counts the head through its final blank line.
  size_t end = buffer.find("\r\n\r\n");
  if (end == std::string_view::npos) return HeadParse::kIncomplete;
  *length = end + 4;
  // Keeping the last header line's CRLF means every line, the request line included, ends in CRLF,
  // so the loop below can split them all the same way.
  std::string_view head = buffer.substr(0, end + 2);

  size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // This rejects an empty method, a missing second space and an empty target, which also makes
  // target.front() below read a real byte.
  if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1) return HeadParse::kMalformed;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  for (char c : method)
    if (!IsTokenChar(c)) return HeadParse::kMalformed;
  if (target.find(' ') != std::string_view::npos || target.front() != '/') return HeadParse::kMalformed;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return HeadParse::kMalformed;

  HttpRequestHead parsed;
  parsed.method = std::string(method);
  parsed.target = std::string(target);
  parsed.minorVersion = version.back() - '0';
  head.remove_prefix(lineEnd + 2);
  while (!head.empty()) {
    size_t next = head.find("\r\n");
    std::string_view field = head.substr(0, next);
    head.remove_prefix(next + 2);
    size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos) return HeadParse::kMalformed;
    std::string_view name = field.substr(0, colon);
    for (char c : name)
      if (!IsTokenChar(c)) return HeadParse::kMalformed;  // also refuses folded lines
    std::string_view value = Trim(field.substr(colon + 1));
    for (char c : value)
      if (c == '\r' || c == '\n' || c == '\0') return HeadParse::kMalformed;
    // Repeated fields are joined with ", " under one lower-cased name: two Accept lines with
    // values a and b become "a, b".
    std::string& slot = parsed.headers[Lower(name)];
    if (!slot.empty()) slot += ", ";
    slot += value;
  }
  *out = std::move(parsed);
  return HeadParse::kComplete;
}

ReplyTickets::ReplyTickets(uint64_t maxAgeMs, size_t maxBytes) : maxAgeMs_(maxAgeMs), maxBytes_(maxBytes) {}

void ReplyTickets::dropExpired(uint64_t nowMs) {
  for (auto it = items_.begin(); it != items_.end();) {
    // Entries live for up to maxAgeMs inclusive. With 1000 ms and parking at 5000, an entry
    // survives a call at 6000 and is dropped at 6001.
    if (nowMs - it->second.parkedAtMs > maxAgeMs_) {
      bytes_ -= it->second.parked.body.size();
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string ReplyTickets::park(std::string contentType, std::vector<uint8_t>* body, uint64_t nowMs) {
  if (sodium_init() < 0) return {};
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  std::string ticket(hex, 32);

  std::lock_guard<std::mutex> lock(mu_);
  dropExpired(nowMs);
  // This is written as a subtraction so that bytes_ + size cannot overflow. With maxBytes 1000 and
  // 700 waiting, a 400-byte body is refused and stays with the caller.
  if (body->size() > maxBytes_ - bytes_) return {};
  bytes_ += body->size();
  items_[ticket] = Entry{Parked{std::move(contentType), std::move(*body)}, nowMs};
  body->clear();
  return ticket;
}

std::optional<ReplyTickets::Parked> ReplyTickets::take(std::string_view ticket, uint64_t nowMs) {
  std::lock_guard<std::mutex> lock(mu_);
  dropExpired(nowMs);
  // Taking erases the entry, so a ticket works once; expired, unknown or already used tickets give
  // nullopt.
  auto it = items_.find(ticket);
  if (it == items_.end()) return std::nullopt;
  Parked out = std::move(it->second.parked);
  bytes_ -= out.body.size();
  items_.erase(it);
  return out;
}

// Expired entries are not dropped here, so the count may include replies that no take can return
// any more.
size_t ReplyTickets::bytesWaiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_;
}

LoopbackAnswer AnswerLoopbackRequest(const HttpRequestHead& head, std::string_view credential, std::string_view host,
                                     ReplyTickets& tickets, uint64_t nowMs) {
  LoopbackAnswer answer;
  const std::string* connection = Find(head.headers, "connection");
  // HTTP/1.0, or a Connection value containing "close" in any case, ends the connection after this
  // answer.
  answer.close = head.minorVersion == 0 || (connection && Lower(*connection).find("close") != std::string::npos);

  // A request body is never expected; refusing it keeps the connection's framing simple.
  const std::string* length = Find(head.headers, "content-length");
  if (Find(head.headers, "transfer-encoding") || (length && *length != "0")) {
    answer.status = 400;
    answer.close = true;
    return answer;
  }
  // Another Host is a page that resolved its own name to the loopback; another Origin is not our page.
  const std::string* givenHost = Find(head.headers, "host");
  const std::string* origin = Find(head.headers, "origin");
  if (!givenHost || *givenHost != host || !origin || *origin != kPageOrigin) {
    answer.status = 403;
    answer.close = true;
    return answer;
  }
  // From here on every answer, 404 and 405 included, carries the CORS headers, so the page can
  // read the status.
  answer.headers = {{"Access-Control-Allow-Origin", std::string(kPageOrigin)}, {"Vary", "Origin"}};
  // The comparison is exact: a query string or a trailing slash gives 404.
  if (head.target != kLoopbackReplyPath) {
    answer.status = 404;
    return answer;
  }
  if (head.method == "OPTIONS") {
    const std::string* method = Find(head.headers, "access-control-request-method");
    const std::string* names = Find(head.headers, "access-control-request-headers");
    // An absent request-headers list passes. A listed header other than the two bridge headers
    // refuses the preflight.
    if (!method || *method != "GET" || (names && !AllowedRequestHeaders(*names))) {
      answer.status = 403;
      return answer;
    }
    answer.status = 204;
    answer.headers.emplace_back("Access-Control-Allow-Methods", "GET");
    answer.headers.emplace_back("Access-Control-Allow-Headers",
                                std::string(kHeaderCredential) + ", " + Lower(kHeaderReplyTicket));
    answer.headers.emplace_back("Access-Control-Max-Age", "600");
    return answer;
  }
  if (head.method != "GET") {
    answer.status = 405;
    answer.headers.emplace_back("Allow", "GET, OPTIONS");
    return answer;
  }
  const std::string* key = Find(head.headers, kHeaderCredential);
  if (!key || !SameSecret(*key, credential)) {
    answer.status = 403;
    return answer;
  }
  const std::string* ticket = Find(head.headers, Lower(kHeaderReplyTicket));
  // A missing ticket header and an unknown or spent ticket both give 404. take also removes the
  // reply, so a repeated fetch finds nothing.
  auto parked = ticket ? tickets.take(*ticket, nowMs) : std::nullopt;
  if (!parked) {
    answer.status = 404;
    return answer;
  }
  answer.status = 200;
  answer.headers.emplace_back("Content-Type", parked->contentType);
  answer.headers.emplace_back("Cache-Control", "no-store");
  answer.body = std::move(parked->body);
  return answer;
}

std::string LoopbackResponseHead(const LoopbackAnswer& answer) {
  // Unlisted statuses get the reason "Error", as in "HTTP/1.1 500 Error". The body itself is not
  // included, only its Content-Length, which is always written.
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) + "\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  if (answer.close) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

}  // namespace lumetra::shell
