// Delivering a call's reply to the page: over the bridge scheme, or, for large byte replies, as a sealed
// memory file through the web-process extension when it is installed.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/core/invoke.h"

namespace lumetra::shell {

class ReplyDelivery {
 public:
  // Points the context at the extension when it sits next to the program. Before any page loads.
  void useExtensionIfPresent(WebKitWebContext* context);

  // Finishes `request` with `reply`, from any thread. Takes over the references on `request` and `view`.
  void deliver(WebKitURISchemeRequest* request, WebKitWebView* view, InvokeReply reply);

  // Finishes `request` with an error for a call that was let go of unanswered. Touches no delivery
  // state, so it is safe from any thread at any time, also while the shell is being taken down.
  static void Unanswered(WebKitURISchemeRequest* request, WebKitWebView* view, const std::string& key);

 private:
  struct ToPage;
  void sendToPage(ToPage* p);
  void toPageDone(ToPage* p, bool delivered);

  bool extension_ = false;
};

}  // namespace lumetra::shell
