// The page transport: how native messages, events and results reach each window's page, and
// how the page's messages come back. Small messages go as arguments to a function call in the
// page; events and large results wait in the window's queue until the page fetches them from
// the pull address (compressed when large, a full-state event as its parts).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/page_queue.h"

namespace mq::platform::gtk {

inline constexpr const char* kHandlerName = "marrowquill";

// Runs before any page script: the one object the page's bridge module talks to. It is not
// writable, so a page script cannot swap the channel for another.
inline constexpr const char* kSeamScript = R"js((() => {
  const channel = window.webkit.messageHandlers.marrowquill;
  const seam = {
    receive: null,
    // Events and large results wait on the native side until the page fetches them.
    pull: '/__bridge/next',
    // The parts of a full-state event that the page does not hold yet.
    part: '/__bridge/part',
    post(message) { channel.postMessage(JSON.stringify(message)); },
  };
  Object.defineProperty(window, 'marrowquill', { value: seam, writable: false, configurable: false });
})();)js";

// The body of the function that hands a native message to the page: `message` is an argument
// (JSON text the page parses), never part of the script.
inline constexpr const char* kDeliverBody = R"js(const seam = window.marrowquill;
if (seam && typeof seam.receive === 'function') seam.receive(message);)js";

// Tells a page that something waits for it at the pull address.
inline constexpr const char* kPullMessage = R"({"type":"pull"})";
inline constexpr std::string_view kPullPath = "/__bridge/next";
inline constexpr std::string_view kPartPath = "/__bridge/part";
// A call's result from this size on goes by the pull address rather than as a script argument.
inline constexpr size_t kLargeResult = 16 << 10;
// Payloads from this size on are also kept compressed for the page.
inline constexpr size_t kPackFrom = 32 << 10;
// Members of a full-state event from this size on go to the page as parts of their own.
inline constexpr size_t kPartFrom = 2 << 10;
// A page takes a full-state event at most this often while nothing else waits (page_queue.h):
// what a card shows is then at most this much behind the engine, and a burst of publications
// costs the page two renders instead of one each.
inline constexpr std::chrono::milliseconds kFullStatePace{250};

// The compressed form of a large payload (none for a small one or when compression fails).
std::shared_ptr<const std::string> packed(const std::string& text);
// An item for a page's queue holding `json` (and its compressed form when large).
PageItem payloadItem(PageItem::Kind kind, std::string json);
// An event's item; a full-state event (`replaceKey` set) goes as its skeleton and its parts.
PageItem eventItem(const std::string& name, std::string_view dataJSON,
                   const std::string& replaceKey);
// The value of the field `name` in the query of a request to the app's own scheme.
std::optional<std::string_view> queryField(const char* uri, std::string_view name);
bool wantsPacked(const char* uri);

}  // namespace mq::platform::gtk
