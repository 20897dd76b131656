// The shell's web-process extension: hands large byte replies that the shell sends as sealed memory files
// to the bridge of the local page, as ArrayBuffers filled from the file. It only delivers: it offers page
// script nothing, and its one answer to the shell carries nothing from the page.
#include <gio/gunixfdlist.h>
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <string>
#include <unistd.h>

#include "shell/platform/gtk/web_extension/page_delivery.h"
#include "shell/platform/gtk/web_extension/sealed_bytes.h"

namespace lumetra::shell {

namespace {

WebKitFrame* MainFrame(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Hands the file to the bridge of the page's top frame; false when that is not the local page's bridge.
bool Deliver(WebKitWebPage* page, const char* ticket, size_t size, int fd) {
  const char* pageUri = webkit_web_page_get_uri(page);
  WebKitFrame* frame = MainFrame(page);
  if (!pageUri || !IsLocalPageUri(pageUri) || !frame || !webkit_frame_is_main_frame(frame)) return false;
  const char* frameUri = webkit_frame_get_uri(frame);
  if (!frameUri || !IsLocalPageUri(frameUri)) return false;

  // The main world: the one the shell's bridge script was injected into. The buffer is the engine's own
  // (a buffer over outside memory would take the engine's heap hardening down with it), filled from the file.
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* bridge = jsc_context_get_value(context, kBridgeObject);
  JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
  bool delivered = false;
  if (jsc_value_is_object(bridge) && jsc_value_object_has_property(bridge, kBridgeTakeBytes) &&
      jsc_value_is_constructor(constructor)) {
    JSCValue* buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
    gsize length = 0;
    void* data = buffer && jsc_value_is_array_buffer(buffer) ? jsc_value_array_buffer_get_data(buffer, &length) : nullptr;
    std::string why;
    if (data && length == size && ReadSealedBytes(fd, static_cast<uint8_t*>(data), size, &why)) {
      JSCValue* result = jsc_value_object_invoke_method(bridge, kBridgeTakeBytes, G_TYPE_STRING, ticket,
                                                        JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
      delivered = !jsc_context_get_exception(context) && result && jsc_value_to_boolean(result);
      if (result) g_object_unref(result);
    } else if (!why.empty()) {
      g_warning("lumetra: byte reply not read: %s", why.c_str());
    }
    if (buffer) g_object_unref(buffer);
  }
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  g_object_unref(constructor);
  g_object_unref(bridge);
  g_object_unref(context);
  return delivered;
}

gboolean OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kReplyBytesMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kReplyBytesParameters)) || !fds ||
      g_unix_fd_list_get_length(fds) != 1) {
    return FALSE;
  }
  const char* ticket = nullptr;
  guint64 size = 0;
  g_variant_get(params, "(&st)", &ticket, &size);
  if (!IsReplyTicket(ticket) || size > SIZE_MAX) return FALSE;
  int fd = g_unix_fd_list_get(fds, 0, nullptr);  // a duplicate, ours to close
  if (fd < 0) return FALSE;
  bool delivered = Deliver(page, ticket, static_cast<size_t>(size), fd);
  close(fd);
  // Not handled means the shell replies another way; the answer itself carries nothing.
  if (!delivered) return FALSE;
  webkit_user_message_send_reply(message, webkit_user_message_new(kReplyBytesDelivered, nullptr));
  return TRUE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), nullptr);
}

}  // namespace

}  // namespace lumetra::shell

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(lumetra::shell::OnPageCreated), nullptr);
}
