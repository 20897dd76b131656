#include "shell/platform/gtk/bridge_transport.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include "shell/core/bridge_protocol.h"
#include "shell/core/page_origin.h"
#include "shell/platform/gtk/scheme_response.h"

namespace lumetra::generated {
extern const std::string_view kBridgeScript;
}

namespace lumetra::shell {

namespace {

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// The reply of one call. Whoever holds the call's reply function answers through it once; when the last
// holder lets go without answering, the page still hears of it rather than keeping the call's promise
// and callbacks for ever.
class PendingReply {
 public:
  PendingReply(ReplyDelivery* replies, WebKitURISchemeRequest* request, WebKitWebView* view, std::string key)
      : replies_(replies), request_(request), view_(view), key_(std::move(key)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!answered_.exchange(true)) ReplyDelivery::Unanswered(request_, view_, key_);
  }
  void answer(InvokeReply reply) {
    if (answered_.exchange(true)) return;
    replies_->deliver(request_, view_, std::move(reply));
  }

 private:
  ReplyDelivery* const replies_;
  WebKitURISchemeRequest* const request_;
  WebKitWebView* const view_;
  const std::string key_;
  std::atomic<bool> answered_{false};
};

}  // namespace

WebKitUserContentManager* MakePageContentManager(const std::string& credential, const std::string& label) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = ReplaceAll(std::string(generated::kBridgeScript), "__LUMETRA_INVOKE_KEY__", credential);
  script = ReplaceAll(std::move(script), "__LUMETRA_WINDOW_LABEL__", label);
  // The pattern is a whole literal, so its data ends in the NUL the C API needs.
  const char* allow[] = {kPagePattern.data(), nullptr};
  // Only the top frame of the local page gets the bridge and its credential.
  WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, user);
  webkit_user_script_unref(user);
#ifdef LUMETRA_ALLOW_AUTOMATION
  // Test builds only: settings the harness hands the page (loopback endpoints), as JSON.
  if (const char* settings = g_getenv("LUMETRA_TEST_SETTINGS")) {
    auto parsed = nlohmann::json::parse(settings, nullptr, false);
    if (parsed.is_object()) {
      std::string js = "Object.defineProperty(window,'__LUMETRA_TEST_SETTINGS__',{value:Object.freeze(" +
                       parsed.dump() + ")});";
      WebKitUserScript* test = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(ucm, test);
      webkit_user_script_unref(test);
    }
  }
#endif
  return ucm;
}

struct BridgeTransport::PendingBody {
  BridgeTransport* transport;
  WebKitURISchemeRequest* request;
  GOutputStream* sink;
};

void BridgeTransport::OnRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<BridgeTransport*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) == "OPTIONS") {
    FinishRequest(request, 204, "text/plain", {},
                  {{"Access-Control-Allow-Methods", "POST"}, {"Access-Control-Allow-Headers", "*"}});
    return;
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  g_object_ref(request);
  if (!body) {
    self->handleCall(request, {});
    return;
  }
  // Read the body off the main thread's critical path: splice it asynchronously into memory.
  auto* pending = new PendingBody{self, request, g_memory_output_stream_new_resizable()};
  g_output_stream_splice_async(pending->sink, body,
                               static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                     G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                               G_PRIORITY_DEFAULT, nullptr, &BridgeTransport::OnBodyRead, pending);
  g_object_unref(body);
}

void BridgeTransport::OnBodyRead(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingBody*>(data);
  GError* error = nullptr;
  g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
  std::vector<uint8_t> bytes;
  if (error) {
    g_error_free(error);
    FinishRequest(pending->request, 400, "text/plain", {}, {});
    g_object_unref(pending->request);
  } else {
    auto* mem = G_MEMORY_OUTPUT_STREAM(pending->sink);
    auto* p = static_cast<const uint8_t*>(g_memory_output_stream_get_data(mem));
    bytes.assign(p, p + g_memory_output_stream_get_data_size(mem));
    pending->transport->handleCall(pending->request, std::move(bytes));
  }
  g_object_unref(pending->sink);
  delete pending;
}

// Takes over the reference on `request`.
void BridgeTransport::handleCall(WebKitURISchemeRequest* request, std::vector<uint8_t> body) {
  RawCall raw;
  raw.path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  raw.headers = RequestHeaders(request);
  raw.body = std::move(body);

  std::string why;
  auto parsed = ParseCall(raw, credential_, &why);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const std::string* label = view ? windowLabel_(view) : nullptr;
  if (!parsed || !label) {
    // Not executed; the reason is not the page's business.
    FinishRequest(request, 400, "text/plain", {}, {});
    g_object_unref(request);
    return;
  }

  // The calling page as the engine knows it, never as page script says.
  const char* viewUri = webkit_web_view_get_uri(view);
  std::string pageUrl = viewUri ? viewUri : "";
  auto origin = raw.headers.find("origin");
  if (origin != raw.headers.end() && origin->second != kPageOrigin && origin->second != "null")
    pageUrl = origin->second;

  CallRequest call;
  call.key = std::move(parsed->key);
  call.body = std::move(parsed->body);
  call.headers = std::move(parsed->headers);
  call.windowLabel = *label;
  call.webviewLabel = *label;
  call.pageUrl = std::move(pageUrl);
  g_object_ref(view);
  auto pending = std::make_shared<PendingReply>(replies_, request, view, call.key);
  call.reply = [pending](InvokeReply reply) { pending->answer(std::move(reply)); };
  ReplyFn reply = call.reply;
  try {
    router_->dispatch(std::move(call));
  } catch (const std::exception& e) {
    reply(InvokeReply::Error(std::string("the command failed: ") + e.what()));
  } catch (...) {
    reply(InvokeReply::Error("the command failed"));
  }
}

}  // namespace lumetra::shell
