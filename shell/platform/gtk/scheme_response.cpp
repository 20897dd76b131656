/*
 * Builds WebKit scheme responses from a byte vector, a status, a content type and extra headers,
 * and reads a scheme request's headers into a map keyed by lower-case name.
 */
#include "shell/platform/gtk/scheme_response.h"

#include <libsoup/soup.h>

namespace lumetra::shell {

void FinishRequest(WebKitURISchemeRequest* request, int status, const std::string& contentType,
                   std::vector<uint8_t> body, const ExtraHeaders& extra) {
  // The body moves to the heap so its bytes outlive this call; the GBytes free function deletes it
  // once WebKit is done with the stream.
  auto* bytes = new std::vector<uint8_t>(std::move(body));
  const gint64 size = static_cast<gint64>(bytes->size());
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  // The stream keeps its own reference to the bytes.
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Script cannot read Content-Type across schemes unless it is also a header.
  soup_message_headers_replace(headers, "Content-Type", contentType.c_str());
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
  // Extras are applied last and with replace, so an extra header with the same name as one set
  // above overrides it.
  for (const auto& [name, value] : extra) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

HeaderMap RequestHeaders(WebKitURISchemeRequest* request) {
  HeaderMap out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string lower(name);
    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    // Names that differ only in case land on one key, and the later value wins.
    out[lower] = value;
  }
  return out;
}

}  // namespace lumetra::shell
