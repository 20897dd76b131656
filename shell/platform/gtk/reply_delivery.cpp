#include "shell/platform/gtk/reply_delivery.h"

#include <gio/gunixfdlist.h>
#include <sodium.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shell/core/bridge_protocol.h"
#include "shell/platform/gtk/main_loop.h"
#include "shell/platform/gtk/scheme_response.h"
#include "shell/platform/gtk/web_extension/page_delivery.h"
#include "shell/platform/linux/sealed_bytes.h"

namespace lumetra::shell {

namespace {

// The extension's folder next to the running program, or "" when the module is not there.
std::string ExtensionFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::filesystem::path folder = exe.parent_path() / kExtensionFolder;
  if (!std::filesystem::is_regular_file(folder / kExtensionFile, ec)) return {};
  return folder.string();
}

std::string FreshReplyTicket() {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return std::string(hex, 32);
}

ExtraHeaders ReplyHeaders(bool ok) {
  return {{std::string(kHeaderStatus), ok ? "ok" : "error"},
          {"Access-Control-Expose-Headers",
           std::string(kHeaderStatus) + ", Content-Type, " + std::string(kHeaderReplyDelivered)}};
}

// Finishes a call from any thread with the reply itself as the body.
void FinishLater(WebKitURISchemeRequest* request, WebKitWebView* view, InvokeReply reply) {
  auto extra = ReplyHeaders(reply.ok);
  RunOnMain([request, view, reply = std::move(reply), extra = std::move(extra)]() mutable {
    FinishRequest(request, 200, reply.contentType, std::move(reply.body), extra);
    g_object_unref(request);
    g_object_unref(view);
  });
}

}  // namespace

// A large byte reply on its way to the page through the extension.
struct ReplyDelivery::ToPage {
  WebKitURISchemeRequest* request;
  WebKitWebView* view;
  std::string ticket;
  std::shared_ptr<const ReplyFile> file;  // the reply's bytes
  InvokeReply reply;                      // status and content type; the body is in the file
};

// The reply's bytes back in its body, for the road over the scheme.
InvokeReply ReadBack(InvokeReply reply, const ReplyFile& file) {
  reply.file.reset();
  reply.body.resize(file.size);
  std::string why;
  if (!ReadSealedBytes(file.fd, reply.body.data(), file.size, &why)) return InvokeReply::Error(why);
  return reply;
}

void ReplyDelivery::useExtensionIfPresent(WebKitWebContext* context) {
  std::string extensions = ExtensionFolder();
  if (!extensions.empty() && sodium_init() >= 0) {
    webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
    extension_ = true;
  }
}

void ReplyDelivery::Unanswered(WebKitURISchemeRequest* request, WebKitWebView* view, const std::string& key) {
  g_warning("the call to %s was let go of without an answer", key.c_str());
  FinishLater(request, view, InvokeReply::Error("the shell let go of the call to " + key + " without an answer"));
}

void ReplyDelivery::deliver(WebKitURISchemeRequest* request, WebKitWebView* view, InvokeReply reply) {
  // The scheme feeds a body to the page 8 KiB per engine message: large bytes go through the extension
  // when it is there, and over the scheme otherwise. A reply may come in a sealed file already.
  if (extension_ && reply.ok &&
      (reply.file || (reply.body.size() >= kPageDeliveryMinBytes && IsRawBytesReply(reply.contentType)))) {
    std::shared_ptr<const ReplyFile> file = std::move(reply.file);
    if (!file) {
      std::string why;
      UniqueFd sealed = SealBytes(reply.body.data(), reply.body.size(), &why);
      if (sealed.valid()) {
        file = std::make_shared<ReplyFile>(sealed.release(), reply.body.size());
        std::vector<uint8_t>().swap(reply.body);  // the file holds the bytes now
      } else {
        g_warning("byte reply not handed to the page: %s", why.c_str());
      }
    }
    if (file) {
      auto pending =
          std::make_unique<ToPage>(ToPage{request, view, FreshReplyTicket(), std::move(file), std::move(reply)});
      RunOnMain([this, p = pending.release()] { sendToPage(p); });
      return;
    }
  }
  if (reply.file) {
    std::shared_ptr<const ReplyFile> file = reply.file;
    reply = ReadBack(std::move(reply), *file);
  }
  FinishLater(request, view, std::move(reply));
}

// Main thread. The extension answers only once the bridge holds the bytes, so the page finds them when
// the call's reply names the ticket.
void ReplyDelivery::sendToPage(ToPage* p) {
  GUnixFDList* fds = g_unix_fd_list_new();
  GError* error = nullptr;
  g_unix_fd_list_append(fds, p->file->fd, &error);  // duplicates the descriptor
  if (error) {
    g_error_free(error);
    g_object_unref(fds);
    return toPageDone(p, false);
  }
  GVariant* params = g_variant_new(kReplyBytesParameters, p->ticket.c_str(), static_cast<guint64>(p->file->size));
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(kReplyBytesMessage, params, fds);
  g_object_unref(fds);
  struct Sent {
    ReplyDelivery* self;
    ToPage* p;
  };
  webkit_web_view_send_message_to_page(
      p->view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        GError* error = nullptr;
        WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        bool delivered = answer && g_strcmp0(webkit_user_message_get_name(answer), kReplyBytesDelivered) == 0;
        if (answer) g_object_unref(answer);
        if (error) g_error_free(error);
        sent->self->toPageDone(sent->p, delivered);
      },
      new Sent{this, p});
}

void ReplyDelivery::toPageDone(ToPage* raw, bool delivered) {
  std::unique_ptr<ToPage> p(raw);
  if (!delivered) {
    // No extension, or not the local page: the bytes go over the scheme instead.
    return FinishLater(p->request, p->view, ReadBack(std::move(p->reply), *p->file));
  }
  auto extra = ReplyHeaders(true);
  extra.emplace_back(std::string(kHeaderReplyDelivered), p->ticket);
  FinishRequest(p->request, 200, p->reply.contentType, {}, extra);
  g_object_unref(p->request);
  g_object_unref(p->view);
}

}  // namespace lumetra::shell
