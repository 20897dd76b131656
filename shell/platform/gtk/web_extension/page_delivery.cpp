#include "shell/platform/gtk/web_extension/page_delivery.h"

namespace lumetra::shell {

bool IsLocalPageUri(std::string_view uri) {
  constexpr std::string_view kPage = "lumetra://localhost";
  if (uri.substr(0, kPage.size()) != kPage) return false;
  return uri.size() == kPage.size() || uri[kPage.size()] == '/';
}

bool IsReplyTicket(std::string_view ticket) {
  if (ticket.size() != 32) return false;
  for (char c : ticket)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace lumetra::shell
