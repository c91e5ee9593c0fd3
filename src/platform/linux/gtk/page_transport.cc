#include "platform/linux/gtk/page_transport.h"

#include <libsoup/soup.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "apperrors/apperrors.h"
#include "base/log.h"
#include "platform/linux/gtk/developer_variables.h"
#include "platform/linux/gtk/shell.h"
#include "platform/linux/gtk/view_window.h"

namespace mq::platform::gtk {

// The compressed form of a large payload, made on the thread that emits it (never the UI
// thread); none for a small one or when compression fails. Raw deflate ended on a sync flush
// rather than a final block: the page feeds every payload into one decompressor that lives as
// long as the page (a decompressor per payload keeps its state in the web process for good).
std::shared_ptr<const std::string> packed(const std::string& text) {
  if (text.size() < kPackFrom) return nullptr;
  z_stream z{};
  // Fastest level: JSON shrinks about tenfold even so, and the emitting thread stays quick.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return nullptr;
  }
  // Compressed in pieces into a string that grows: a buffer of the worst-case size would be
  // cleared and mapped afresh for every payload, for a tenth of it to be used.
  std::string out;
  out.reserve(text.size() / 8 + 256);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  int done = Z_OK;
  // The flush is complete once it leaves room in the piece: all input taken, all output out.
  do {
    Bytef piece[16 << 10];
    z.next_out = piece;
    z.avail_out = sizeof piece;
    done = deflate(&z, Z_SYNC_FLUSH);
    out.append(reinterpret_cast<const char*>(piece), sizeof piece - z.avail_out);
  } while (done == Z_OK && (z.avail_out == 0 || z.avail_in > 0));
  deflateEnd(&z);
  if (done != Z_OK || z.avail_in > 0) return nullptr;
  return std::make_shared<const std::string>(std::move(out));
}

// An item for a page's queue holding `json` (and its compressed form when large), made on the
// thread that produced the text.
PageItem payloadItem(PageItem::Kind kind, std::string json) {
  PageItem item;
  item.kind = kind;
  item.packed = packed(json);
  item.body = std::make_shared<const std::string>(std::move(json));
  return item;
}

// The value of the field `name` in the query of a request to the app's own scheme.
std::optional<std::string_view> queryField(const char* uri, std::string_view name) {
  const char* query = uri != nullptr ? std::strchr(uri, '?') : nullptr;
  if (query == nullptr) return std::nullopt;
  for (std::string_view rest(query + 1); !rest.empty();) {
    const size_t amp = rest.find('&');
    const std::string_view field = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (field.size() > name.size() && field.substr(0, name.size()) == name &&
        field[name.size()] == '=') {
      return field.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

bool wantsPacked(const char* uri) { return queryField(uri, "packed") == "1"; }

namespace {

// The part store of a full-state event's name: it keeps the parts of the name's last record, so
// an unchanged part is not compressed again.
PartStore& partStore(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<PartStore>, std::less<>> stores;
  std::lock_guard lock(mu);
  auto& store = stores[name];
  if (!store) store = std::make_unique<PartStore>(kPartFrom, packed);
  return *store;
}

}  // namespace

PageItem eventItem(const std::string& name, std::string_view dataJSON,
                   const std::string& replaceKey) {
  PageItem item;
  // A full-state event goes as its skeleton and its parts: the page fetches only the parts it
  // does not hold from the record before.
  std::optional<SplitText> split;
  if (!replaceKey.empty()) split = partStore(name).Split(dataJSON);
  if (split) {
    item = payloadItem(PageItem::Kind::kEvent, std::move(split->skeleton));
    item.parts = std::move(split->parts);
  } else {
    item = payloadItem(PageItem::Kind::kEvent, std::string(dataJSON));
  }
  item.name = name;
  item.replaceKey = replaceKey;
  return item;
}

void ViewWindow::Emit(const std::string& name, std::string_view dataJSON,
                      const std::string& replaceKey) {
  std::weak_ptr<ViewWindow> weak = weak_from_this();
  shell_->Dispatcher().Post([weak, item = eventItem(name, dataJSON, replaceKey)] {
    if (auto w = weak.lock()) w->Queue(item);
  });
}

void ViewWindow::ServeNext(WebKitURISchemeRequest* request) {
  // The page says how long it took to apply the item before this fetch.
  if (stallLogFile() != nullptr && current_ && current_->kind == PageItem::Kind::kEvent &&
      current_->name == "marrowquill:snapshot") {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (std::optional<std::string_view> applied = queryField(uri, "applied")) {
      const std::string read(queryField(uri, "read").value_or("0"));
      g_printerr("%s: page applied snapshot in %.1f ms (read %.1f ms)\n", options_.name.c_str(),
                 g_ascii_strtod(std::string(*applied).c_str(), nullptr),
                 g_ascii_strtod(read.c_str(), nullptr));
    }
  }
  current_ = queue_.Take(std::chrono::steady_clock::now());
  const bool packs = wantsPacked(webkit_uri_scheme_request_get_uri(request));
  if (!current_) {
    armPace();
    finishPayload(request, 204, nullptr, nullptr, {});
    return;
  }
  std::vector<std::pair<const char*, std::string>> extra;
  if (current_->kind == PageItem::Kind::kEvent) {
    extra.emplace_back("X-MQ-Event", current_->name);
  } else {
    extra.emplace_back("X-MQ-Reply", std::to_string(current_->id));
  }
  if (!current_->parts.empty()) {
    std::string list;
    for (const PagePart& p : current_->parts) {
      if (!list.empty()) list += ',';
      list += p.path + "=" + p.id;
    }
    extra.emplace_back("X-MQ-Parts", std::move(list));
  }
  finishPayload(request, 200, current_->body, packs ? current_->packed : nullptr, extra);
}

void ViewWindow::armPace() {
  std::optional<PageQueue::Time> due = queue_.HeldUntil();
  if (!due || paceTimer_ != 0) return;
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
  paceTimer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<int64_t>(1, wait.count())),
      +[](gpointer data) -> gboolean {
        if (auto w = static_cast<std::weak_ptr<ViewWindow>*>(data)->lock()) {
          w->paceTimer_ = 0;
          if (w->queue_.TellIfDue(std::chrono::steady_clock::now())) {
            w->Deliver(kPullMessage);
          } else {
            w->armPace();
          }
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<ViewWindow>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<ViewWindow>*>(data); });
}

void ViewWindow::ServePart(WebKitURISchemeRequest* request) {
  // Only a part of the item in the page's hands: it asks for them before it takes the next.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::optional<std::string_view> id = queryField(uri, "id");
  const PagePart* part = nullptr;
  if (id && current_) {
    for (const PagePart& p : current_->parts) {
      if (p.id == *id) part = &p;
    }
  }
  if (part == nullptr) {
    finishPayload(request, 404, nullptr, nullptr, {});
    return;
  }
  finishPayload(request, 200, part->body, wantsPacked(uri) ? part->packed : nullptr, {});
}

void ViewWindow::finishPayload(WebKitURISchemeRequest* request, int status,
                               const std::shared_ptr<const std::string>& body,
                               const std::shared_ptr<const std::string>& packedBody,
                               const std::vector<std::pair<const char*, std::string>>& extra) {
  GInputStream* stream = nullptr;
  gint64 size = 0;
  if (const auto& chosen = packedBody ? packedBody : body) {
    // The page reads the very bytes the item holds; the last reference goes with the stream.
    auto* keep = new std::shared_ptr<const std::string>(chosen);
    GBytes* bytes = g_bytes_new_with_free_func(
        (*keep)->data(), (*keep)->size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, keep);
    size = static_cast<gint64>(g_bytes_get_size(bytes));
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  } else {
    stream = g_memory_input_stream_new();
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, "application/json; charset=utf-8");
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json; charset=utf-8");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (packedBody && body) {
    soup_message_headers_append(headers, "X-MQ-Encoding", "deflate-raw");
    soup_message_headers_append(headers, "X-MQ-Length", std::to_string(body->size()).c_str());
  }
  for (const auto& [name, value] : extra) {
    soup_message_headers_append(headers, name, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void ViewWindow::Deliver(const std::string& message) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "message", "s", message.c_str());
  // The view only reads the arguments and never takes the floating reference, so a variant
  // handed over floating (and the message copy inside it) would stay for the life of the
  // process: every event to every window would leak its text. The reference is ours to drop.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(view_, kDeliverBody, -1, arguments, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

void ViewWindow::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           gpointer self) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  static_cast<ViewWindow*>(self)->handleMessage(text);
  g_free(text);
}

void ViewWindow::Queue(PageItem item) {
  // Past the page's byte budget the call fails now rather than hold its result unbounded.
  if (item.kind == PageItem::Kind::kReply && !queue_.Admits(item)) {
    Deliver(
        ErrorReplyMessage(item.id, apperrors::Marshal(apperrors::New(apperrors::kServiceBusy))));
    return;
  }
  if (queue_.Push(std::move(item))) Deliver(kPullMessage);
}

void ViewWindow::handleMessage(const std::string& text) {
  auto m = ParsePageMessage(text);
  if (!m.ok()) {
    LogLine("页面消息无法识别，已忽略");
    // The page's call still settles when its id can be read.
    if (std::optional<std::string> reply = RefusedMessageReply(text)) Deliver(*reply);
    return;
  }
  switch (m->kind) {
    case PageMessage::Kind::kCall:
      calls_->Call(m->id, std::move(m->method), std::move(m->args));
      break;
    case PageMessage::Kind::kCancel:
      calls_->Cancel(m->id);
      break;
    case PageMessage::Kind::kWindow:
      windowOp(m->id, m->op);
      break;
  }
}

}  // namespace mq::platform::gtk
