/*
 * Runs a small HTTP server on the IPv4 loopback address, on a port the system picks. Start binds
 * and listens, then one acceptor thread hands each accepted socket to a detached thread running
 * Serve. Serve parses request heads from a growing buffer and lets AnswerLoopbackRequest decide
 * each answer from the credential, the expected host, the shared tickets and the steady clock. A
 * shared atomic counter caps open connections, and the destructor shuts the listening socket so
 * the acceptor returns before it is joined.
 */
#include "shell/platform/gtk/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace lumetra::shell {

namespace {

// A head that grows past 16 KiB without completing gets a 431 answer, and the connection ends.
constexpr size_t kMaxHeadBytes = 16 * 1024;
constexpr int kMaxConnections = 16;

// Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a vanished peer into an
// error return instead of SIGPIPE, and a zero-byte send counts as failure.
bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One connection: requests in sequence until the peer closes, idles out, or a refusal ends it.
void Serve(int fd, std::string credential, std::string host, std::shared_ptr<ReplyTickets> tickets) {
  // After 30 s without data, recv fails and the loop ends, so an idle peer cannot hold one of the
  // kMaxConnections slots forever.
  timeval idle{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string buffer;
  char chunk[4096];
  for (;;) {
    HttpRequestHead head;
    size_t length = 0;
    HeadParse state = ParseRequestHead(buffer, &head, &length);
    if (state == HeadParse::kIncomplete) {
      if (buffer.size() > kMaxHeadBytes) {
        LoopbackAnswer tooLarge;
        tooLarge.status = 431;
        tooLarge.close = true;
        std::string out = LoopbackResponseHead(tooLarge);
        SendAll(fd, reinterpret_cast<const uint8_t*>(out.data()), out.size());
        break;
      }
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      continue;
    }
    LoopbackAnswer answer;
    if (state == HeadParse::kMalformed) {
      answer.status = 400;
      answer.close = true;
    } else {
      // Drops only the parsed head, so bytes of a following request that were already read stay
      // for the next pass.
      buffer.erase(0, length);
      answer = AnswerLoopbackRequest(head, credential, host, *tickets, LoopbackClockMs());
    }
    std::string out = LoopbackResponseHead(answer);
    if (!SendAll(fd, reinterpret_cast<const uint8_t*>(out.data()), out.size())) break;
    if (!SendAll(fd, answer.body.data(), answer.body.size())) break;
    if (answer.close) break;
  }
  close(fd);
}

}  // namespace

uint64_t LoopbackClockMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::unique_ptr<LoopbackReplyServer> LoopbackReplyServer::Start(std::string credential,
                                                                std::shared_ptr<ReplyTickets> tickets) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return nullptr;
  }
  std::unique_ptr<LoopbackReplyServer> server(new LoopbackReplyServer());
  server->listenFd_ = fd;
  server->port_ = ntohs(addr.sin_port);
  server->credential_ = std::move(credential);
  server->tickets_ = std::move(tickets);
  server->acceptor_ = std::thread([s = server.get()] { s->acceptLoop(); });
  return server;
}

// Shutting the socket makes the blocked accept4 fail, so acceptLoop returns and the join finishes
// before the descriptor is closed.
LoopbackReplyServer::~LoopbackReplyServer() {
  shutdown(listenFd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  close(listenFd_);
}

void LoopbackReplyServer::acceptLoop() {
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    // fetch_add returns the count before this connection: with 16 already open it returns 16, so
    // the new socket is closed at once and the count is put back.
    if (connections_->fetch_add(1) >= kMaxConnections) {
      connections_->fetch_sub(1);
      close(fd);
      continue;
    }
    // Detached: a connection owns copies of what it needs, so it may outlive the server object.
    std::thread([fd, credential = credential_, host, tickets = tickets_, count = connections_] {
      Serve(fd, credential, host, tickets);
      count->fetch_sub(1);
    }).detach();
  }
}

}  // namespace lumetra::shell
