/*
 * Checks two strings the web extension receives from the shell: whether a URI is the local page's,
 * and whether a reply ticket has the agreed form.
 */
#include "shell/platform/gtk/web_extension/page_delivery.h"

#include "shell/core/page_origin.h"

namespace lumetra::shell {

bool IsLocalPageUri(std::string_view uri) {
  if (uri.substr(0, kPageOrigin.size()) != kPageOrigin) return false;
  // Requiring "/" or the end right after the origin keeps a longer host that merely starts with
  // the origin from passing.
  return uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/';
}

bool IsReplyTicket(std::string_view ticket) {
  if (ticket.size() != 32) return false;
  for (char c : ticket)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace lumetra::shell
