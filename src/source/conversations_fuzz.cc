// Feeds arbitrary conversation lists to the champ-select conversation finder: it never
// crashes, and an id it returns passes the id rule and makes a message path that stays one
// segment and that the request path accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url.h"
#include "lcu/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto id = mq::lcu::parseChampSelectConversation(body);
  if (!id.ok()) return 0;
  if (!mq::lcu::validConversationID(*id)) std::abort();
  const std::string segment = mq::EscapePathSegment(*id);
  if (segment.find('/') != std::string::npos || segment == "." || segment == "..") std::abort();
  if (!mq::lcu::chatMessagePath("/lol-chat/v1/conversations/" + segment + "/messages")) {
    std::abort();
  }
  return 0;
}
