// The bridge's transport: the script injected into the local page, and the bridge scheme that carries its
// calls to the router, each checked against the per-run credential before anything runs.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/core/router.h"
#include "shell/platform/gtk/reply_delivery.h"

namespace lumetra::shell {

// The content manager for a window's view: the bridge script with the credential and window label, in the
// top frame of the local page only.
WebKitUserContentManager* MakePageContentManager(const std::string& credential, const std::string& label);

class BridgeTransport {
 public:
  // The label of the shell's window showing `view`, or nullptr when it is none of them.
  using WindowLabelOf = std::function<const std::string*(WebKitWebView*)>;

  BridgeTransport(std::string credential, Router* router, ReplyDelivery* replies, WindowLabelOf windowLabel)
      : credential_(std::move(credential)), router_(router), replies_(replies), windowLabel_(std::move(windowLabel)) {}

  // The bridge scheme's handler; `data` is the transport.
  static void OnRequest(WebKitURISchemeRequest* request, gpointer data);

 private:
  struct PendingBody;
  static void OnBodyRead(GObject* source, GAsyncResult* result, gpointer data);
  void handleCall(WebKitURISchemeRequest* request, std::vector<uint8_t> body);

  const std::string credential_;
  Router* const router_;
  ReplyDelivery* const replies_;
  const WindowLabelOf windowLabel_;
};

}  // namespace lumetra::shell
