/*
 * Answers page requests made through the app's own scheme. A request first has its path
 * normalised; the two transport addresses then go to the window whose view asked, which finishes
 * the request from its own queue or current item. Everything else, including a transport address
 * no window claims, is looked up among the built-in resources and answered with a typed response
 * or a not-found error. Each path through the code finishes the request exactly once.
 */
#include "platform/linux/gtk/scheme_server.h"

#include <libsoup/soup.h>

#include <map>
#include <string>
#include <string_view>

#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/page_transport.h"
#include "platform/linux/gtk/shell.h"
#include "platform/linux/gtk/view_window.h"

namespace mq::platform::gtk {
namespace {

std::string_view mimeType(std::string_view path) {
  static const std::map<std::string_view, std::string_view> kTypes = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},   {".webp", "image/webp"},       {".woff2", "font/woff2"},
      {".woff", "font/woff"},    {".txt", "text/plain"},
  };
  auto dot = path.rfind('.');
  // A dot followed by a slash belongs to a folder: "/v1.2/data" yields ".2/data" and falls to the
  // default type, while "/app.min.js" yields ".js". The match is case-sensitive.
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    auto it = kTypes.find(path.substr(dot));
    if (it != kTypes.end()) return it->second;
  }
  return "application/octet-stream";
}

}  // namespace

// An address inside the app: the app's scheme and host, nothing else.
bool insideApp(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  std::string_view origin(kOrigin);
  if (u.size() < origin.size() || u.substr(0, origin.size()) != origin) return false;
  // The prefix alone is not enough: a longer host name that merely starts with the app's would
  // pass it, so the origin must end the address or meet a delimiter.
  return u.size() == origin.size() || u[origin.size()] == '/' || u[origin.size()] == '?' ||
         u[origin.size()] == '#';
}

void Shell::onScheme(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Shell*>(self)->serve(request);
}

void Shell::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* rawPath = webkit_uri_scheme_request_get_path(request);
  std::string path = rawPath != nullptr ? rawPath : "/";
  if (path.empty() || path == "/") path = "/index.html";
  // The path carries no query, so a part request with "?id=" still compares equal here.
  if ((path == kPullPath || path == kPartPath) && insideApp(uri)) {
    // Each page takes only its own items: the request names the view it came from.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    for (auto& w : windows_) {
      if (w->View() == view) {
        if (path == kPullPath) {
          w->ServeNext(request);
        } else {
          w->ServePart(request);
        }
        // The window has already finished the request; going on would finish it a second time.
        return;
      }
    }
  }
  GBytes* bytes = nullptr;
  // Only the app's own host is served; the path is looked up as a resource name, so no path
  // ever reaches the file system.
  if (insideApp(uri)) {
    bytes = g_resources_lookup_data((options_.resourceRoot + path).c_str(),
                                    G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (bytes == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  std::string type(mimeType(path));
  // "text/css" becomes "text/css; charset=utf-8"; images and fonts stay as they are.
  if (type.rfind("text/", 0) == 0 || type == "application/json") type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace mq::platform::gtk
