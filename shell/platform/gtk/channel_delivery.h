// Channel messages from services to the page: small ones inline by script, bytes and large ones parked
// until the page collects them with a bridge call.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/core/bridge_protocol.h"
#include "shell/core/router.h"

namespace lumetra::shell {

class ChannelDelivery {
 public:
  // Hands `m` to the page in `view`. Main thread only.
  void deliver(WebKitWebView* view, ChannelMessage m);
  // Answers the page's collect call for a parked message.
  void collect(CallRequest& call);

 private:
  ParkedMessages parked_;
};

}  // namespace lumetra::shell
