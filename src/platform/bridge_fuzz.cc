// Feeds arbitrary bytes to the bridge as a page message and as native JSON: nothing a page
// sends may crash the shell, a call's arguments always come out as one JSON list, and every
// message for the page is JSON that parses back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_read.h"
#include "platform/bridge.h"

namespace {

void mustParse(const std::string& text) {
  auto v = mq::json::Parse(text);
  if (!v.ok() || !v->is_object()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = mq::platform::ParsePageMessage(text);
  if (m.ok() && m->kind == mq::platform::PageMessage::Kind::kCall) {
    auto args = mq::json::Parse(m->args);
    if (!args.ok() || !args->is_array()) std::abort();
  }
  mustParse(mq::platform::ReplyMessage(1, text));
  mustParse(mq::platform::ErrorReplyMessage(2, text));
  mustParse(mq::platform::EventMessage(text, text));
  return 0;
}
