// The loopback HTTP endpoint from which the page collects large raw-byte replies.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "shell/core/loopback_reply.h"

namespace lumetra::shell {

// The clock ticket ages are measured on, in milliseconds.
uint64_t LoopbackClockMs();

class LoopbackReplyServer {
 public:
  // Listens on 127.0.0.1 on a port the system picks; nullptr when no socket could be opened.
  static std::unique_ptr<LoopbackReplyServer> Start(std::string credential, std::shared_ptr<ReplyTickets> tickets);
  ~LoopbackReplyServer();

  uint16_t port() const { return port_; }

 private:
  LoopbackReplyServer() = default;
  void acceptLoop();

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::string credential_;
  std::shared_ptr<ReplyTickets> tickets_;
  std::shared_ptr<std::atomic<int>> connections_ = std::make_shared<std::atomic<int>>(0);
  std::thread acceptor_;
};

}  // namespace lumetra::shell
