/*
 * Answers the web view's requests for the page's scheme from the embedded files. A request passes
 * the method and host checks, is resolved to a table entry and decompressed, then goes back as a
 * memory stream with its headers; a failure on the way finishes the request with an error instead.
 * The same scheme and host constants decide which addresses count as the page's own.
 */
#include "page_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "page_files.h"

namespace trevla::shell {

namespace {

void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && g_strcmp0(method, "GET") != 0) {
    refuse(request, G_IO_ERROR_NOT_SUPPORTED, "only GET is served");
    return;
  }
  // The encoded flag leaves percent escapes in the path as they are, so the table is matched
  // against the escaped form. The query is parsed apart: "/index.html?v=2" looks up "/index.html".
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr || g_strcmp0(g_uri_get_host(uri), kPageHost) != 0) {
    if (uri != nullptr) g_uri_unref(uri);
    refuse(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  // Copied before the URI is released, since the returned string belongs to it.
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);

  const PageFile* file = resolve_page_file(page_files(), path);
  std::optional<std::string> body = file != nullptr ? decompress_page_file(*file) : std::nullopt;
  if (!body) {
    refuse(request, G_IO_ERROR_FAILED, "the page's files are damaged");
    return;
  }

  const gsize size = body->size();
  // Copies the body, so the stream may be read after this function has returned and the string is
  // gone.
  GBytes* bytes = g_bytes_new(body->data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // Taken from the entry's key rather than the request: a path such as "/about" that falls back to
  // the HTML is sent as text/html and gets the policy below.
  const std::string type(content_type_for(file->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (file->path.ends_with(".html")) {
    const std::string policy(kContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

bool is_page_address(std::string_view address) {
  const std::string text(address);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return false;
  bool ours = g_strcmp0(g_uri_get_scheme(uri), kPageScheme) == 0 && g_strcmp0(g_uri_get_host(uri), kPageHost) == 0 &&
              g_uri_get_port(uri) == -1 && g_uri_get_userinfo(uri) == nullptr;
  g_uri_unref(uri);
  return ours;
}

void register_page_scheme(WebKitWebContext* context) {
  // The handler works from the request alone, so it is given no user data and nothing to destroy.
  webkit_web_context_register_uri_scheme(context, kPageScheme, &serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
}

}  // namespace trevla::shell
