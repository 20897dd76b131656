/*
 * Hands channel messages to the page in one of three ways: an end marker or a small JSON message
 * is written straight into a `__deliver` script call. Bytes, and JSON whose text exceeds
 * kInlineMessageLimit, are parked under a numeric id, and the page is told through `__collect` to
 * fetch it with a bridge call. collect answers that call with whatever parked_.take returns for
 * the id in the call's parked header.
 */
#include "shell/platform/gtk/channel_delivery.h"

#include <cstdlib>
#include <string>

namespace lumetra::shell {

void ChannelDelivery::deliver(WebKitWebView* view, ChannelMessage m) {
  std::string js;
  if (m.end) {
    js = "window.ShellBridge.__deliver(" + std::to_string(m.callbackId) + ",{\"index\":" + std::to_string(m.index) +
         ",\"end\":true})";
  } else {
    std::string payload;
    // Invalid UTF-8 in strings is replaced rather than thrown on, so serialising never fails here.
    if (!m.isBytes) payload = m.json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!m.isBytes && payload.size() <= kInlineMessageLimit) {
      js = "window.ShellBridge.__deliver(" + std::to_string(m.callbackId) + ",{\"index\":" +
           std::to_string(m.index) + ",\"message\":" + payload + "})";
    } else {
      // Copied out first, because `m` is moved into the park on the next line.
      uint32_t id = m.callbackId;
      uint64_t index = m.index;
      uint64_t park = parked_.park(std::move(m));
      js = "window.ShellBridge.__collect(" + std::to_string(id) + "," + std::to_string(index) + "," +
           std::to_string(park) + ")";
    }
  }
  // Fire and forget: no cancellable and no callback, so script errors on the page are not reported
  // back.
  webkit_web_view_evaluate_javascript(view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void ChannelDelivery::collect(CallRequest& call) {
  auto it = call.headers.find(std::string(kHeaderParked));
  uint64_t id = 0;
  // A missing header, or one that is not a number, leaves the id at 0 (strtoull gives 0 for no
  // digits).
  if (it != call.headers.end()) id = std::strtoull(it->second.c_str(), nullptr, 10);
  auto m = parked_.take(id);
  // An unknown id still gets an answer, so the page's collect promise does not wait for ever.
  if (!m) {
    call.reply(InvokeReply::Error("channel message not found"));
    return;
  }
  call.reply(m->isBytes ? InvokeReply::Bytes(std::move(m->bytes)) : InvokeReply::Json(m->json));
}

}  // namespace lumetra::shell
