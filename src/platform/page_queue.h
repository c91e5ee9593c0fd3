// What one page has yet to take from the native side: events (and large call results) in the
// order they were published, which the page fetches one at a time from the app's own scheme.
//
// A large payload reaches the page as the bytes the native side already holds (the page parses
// them itself), never as an argument of a script call, which would copy and convert the text on
// the UI thread once per window. The page asks for the next item only once it has applied the
// one before, so a page that is behind has at most one item in hand; while it is, a newer full-
// state event (a snapshot) replaces the one of the same name still waiting when both carry the
// same replace key (connection and phase), so every phase change still reaches the page while
// the superseded copies it would drop anyway are never carried. Every other item keeps its value
// and its place.
//
// Thread-safety: none; the shell uses a page's queue on the UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/page_parts.h"

namespace mq::platform {

struct PageItem {
  enum class Kind { kEvent, kReply };
  Kind kind = Kind::kEvent;
  std::string name;  // kEvent: the event's name
  uint64_t id = 0;   // kReply: the call's id
  // The payload's JSON text, shared by every page it goes to.
  std::shared_ptr<const std::string> body;
  // The same text gzip-compressed, for a large payload: the page unpacks it in native code, and
  // the shell hands a tenth of the bytes across, in a tenth of the pieces.
  std::shared_ptr<const std::string> packed;
  // kEvent: a waiting event of the same name and a non-empty, equal key is replaced.
  std::string replaceKey;
  // When not empty, `body` is the record's skeleton and these are what goes in it: the page
  // fetches those it does not hold yet while this item is the one in its hands.
  std::vector<PagePart> parts;
};

class PageQueue {
 public:
  // At most `capacity` events wait; past that the oldest waiting event goes (replies are never
  // dropped: the page waits for each, and there are only as many as its calls in flight).
  explicit PageQueue(size_t capacity = 64) : capacity_(capacity) {}

  // Adds an item. True when the page must be told that something waits: the first item since
  // the page last found the queue empty (or since Clear).
  bool Push(PageItem item);
  // The next item for the page; none when nothing waits, and then the next Push tells the page
  // again.
  std::optional<PageItem> Take();
  // A new document: nothing waits and the page has not been told.
  void Clear();

  size_t Size() const { return items_.size(); }
  uint64_t Replaced() const { return replaced_; }
  uint64_t Dropped() const { return dropped_; }

 private:
  size_t capacity_;
  std::deque<PageItem> items_;
  bool told_ = false;
  uint64_t replaced_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace mq::platform
