// The shell's web-process extension: hands large byte replies that the shell sends as sealed memory files
// to the bridge of the local page, as ArrayBuffers filled from the file. It only delivers: it offers page
// script nothing, and its one answer to the shell carries nothing from the page.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <string>
#include <unistd.h>

#include "shell/platform/gtk/web_extension/page_delivery.h"
#include "shell/platform/linux/sealed_bytes.h"

namespace lumetra::shell {

namespace {

WebKitFrame* MainFrame(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The script context of the page's top frame when that is the local page, else null. A new reference.
JSCContext* LocalPageContext(WebKitWebPage* page) {
  const char* pageUri = webkit_web_page_get_uri(page);
  WebKitFrame* frame = MainFrame(page);
  if (!pageUri || !IsLocalPageUri(pageUri) || !frame || !webkit_frame_is_main_frame(frame)) return nullptr;
  const char* frameUri = webkit_frame_get_uri(frame);
  if (!frameUri || !IsLocalPageUri(frameUri)) return nullptr;
  // The main world: the one the shell's bridge script was injected into.
  return webkit_frame_get_js_context(frame);
}

// One reply on its way into the page. The buffer is the engine's own (a buffer over outside memory would
// take the engine's heap hardening down with it); a worker thread fills it from the file while the page
// runs on, since page script cannot reach the buffer before the bridge is handed it.
struct Delivery {
  WebKitWebPage* page;
  WebKitUserMessage* message;
  JSCContext* context;
  JSCValue* buffer;
  uint8_t* data;
  std::string ticket;
  size_t size;
  int fd;
  bool filled = false;
  std::string why;
};

void Answer(Delivery* d, bool delivered) {
  webkit_user_message_send_reply(d->message,
                                 webkit_user_message_new(delivered ? kReplyBytesDelivered : kReplyBytesRefused, nullptr));
}

// On the page's thread only: the script values must not be let go of elsewhere.
void Free(Delivery* d) {
  if (d->fd >= 0) close(d->fd);
  g_object_unref(d->buffer);
  g_object_unref(d->context);
  g_object_unref(d->message);
  g_object_unref(d->page);
  delete d;
}

void Fill(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* d = static_cast<Delivery*>(data);
  d->filled = ReadSealedBytes(d->fd, d->data, d->size, &d->why);
  g_task_return_boolean(task, TRUE);  // the last touch of `d` here
}

// Back on the page's thread: hands the filled buffer to the bridge, if the page is still the one it was.
void Filled(GObject*, GAsyncResult* result, gpointer) {
  auto* d = static_cast<Delivery*>(g_task_get_task_data(G_TASK(result)));
  bool delivered = false;
  JSCContext* now = LocalPageContext(d->page);
  if (!d->filled) {
    g_warning("lumetra: byte reply not read: %s", d->why.c_str());
  } else if (now == d->context) {
    JSCValue* bridge = jsc_context_get_value(d->context, kBridgeObject);
    if (jsc_value_is_object(bridge) && jsc_value_object_has_property(bridge, kBridgeTakeBytes)) {
      JSCValue* ok = jsc_value_object_invoke_method(bridge, kBridgeTakeBytes, G_TYPE_STRING, d->ticket.c_str(),
                                                    JSC_TYPE_VALUE, d->buffer, G_TYPE_NONE);
      delivered = !jsc_context_get_exception(d->context) && ok && jsc_value_to_boolean(ok);
      if (ok) g_object_unref(ok);
    }
    if (jsc_context_get_exception(d->context)) jsc_context_clear_exception(d->context);
    g_object_unref(bridge);
  }
  if (now) g_object_unref(now);
  Answer(d, delivered);
  Free(d);
}

// Starts filling a buffer of the local page's context from `fd` (taken over); false when this page
// cannot take it.
bool StartDelivery(WebKitWebPage* page, WebKitUserMessage* message, const char* ticket, size_t size, int fd) {
  JSCContext* context = LocalPageContext(page);
  if (!context) {
    close(fd);
    return false;
  }
  JSCValue* bridge = jsc_context_get_value(context, kBridgeObject);
  JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
  JSCValue* buffer = nullptr;
  if (jsc_value_is_object(bridge) && jsc_value_object_has_property(bridge, kBridgeTakeBytes) &&
      jsc_value_is_constructor(constructor)) {
    buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
  }
  if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
  g_object_unref(constructor);
  g_object_unref(bridge);
  gsize length = 0;
  void* data = buffer && jsc_value_is_array_buffer(buffer) ? jsc_value_array_buffer_get_data(buffer, &length) : nullptr;
  if (!data || length != size) {
    if (buffer) g_object_unref(buffer);
    g_object_unref(context);
    close(fd);
    return false;
  }
  auto* d = new Delivery{WEBKIT_WEB_PAGE(g_object_ref(page)), WEBKIT_USER_MESSAGE(g_object_ref(message)), context,
                         buffer, static_cast<uint8_t*>(data), ticket, size, fd, false, {}};
  GTask* task = g_task_new(nullptr, nullptr, Filled, nullptr);
  // Freed by Filled, not by the task: its last reference may go on the worker thread.
  g_task_set_task_data(task, d, nullptr);
  g_task_run_in_thread(task, Fill);
  g_object_unref(task);
  return true;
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
  // Not handled means the shell replies another way; the answer itself carries nothing.
  return StartDelivery(page, message, ticket, static_cast<size_t>(size), fd) ? TRUE : FALSE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), nullptr);
}

}  // namespace

}  // namespace lumetra::shell

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(lumetra::shell::OnPageCreated), nullptr);
}
