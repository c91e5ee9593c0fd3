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
// A page also counts as busy with a full-state event for `pace` after it took one: the engine
// publishes in bursts (a history arrives, its report, the ratings that follow) and each copy a
// page takes costs a render and a repaint, so a newer copy waits that long and replaces the one
// waiting. Nothing else waits for this: an item behind a waiting full-state event hands it over
// at once, so other events (the overlay's among them) and phase changes keep their order and
// their speed.
//
// A page whose window cannot be seen (the game in front covers it) takes no full-state event
// while it cannot: the one waiting is replaced by newer copies as above and goes once the
// window is in sight again, or as soon as anything comes behind it (the next phase among them),
// so a page that cannot be seen renders a phase once instead of once per publication.
//
// What waits is bounded in bytes too (`byteBudget`, the payloads and their compressed forms):
// past it the oldest events go, and a call's result that would not fit beside the results
// already waiting is not taken (Admits), so the shell answers that call with an error instead.
//
// Thread-safety: none; the shell uses a page's queue on the UI thread only.
#pragma once

#include <chrono>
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
  // The same text compressed, for a large payload: the page unpacks it in native code, and
  // the shell hands a tenth of the bytes across, in a tenth of the pieces.
  std::shared_ptr<const std::string> packed;
  // kEvent: a waiting event of the same name and a non-empty, equal key is replaced.
  std::string replaceKey;
  // When not empty, `body` is the record's skeleton and these are what goes in it: the page
  // fetches those it does not hold yet while this item is the one in its hands.
  std::vector<PagePart> parts;
};

// The bytes of one page's waiting items: a few full snapshots and large results at once.
inline constexpr size_t kPageQueueBytes = 32 << 20;

class PageQueue {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // At most `capacity` events wait, and the waiting items hold at most `byteBudget` bytes;
  // past either the oldest waiting event goes (replies are never dropped: the page waits for
  // each, and the shell asks Admits before it queues one).
  explicit PageQueue(size_t capacity = 64, std::chrono::milliseconds pace = {},
                     size_t byteBudget = kPageQueueBytes)
      : capacity_(capacity), pace_(pace), budget_(byteBudget) {}

  // The bytes an item holds while it waits.
  static size_t BytesOf(const PageItem& item);
  // Whether call result `reply` fits beside the results waiting now (events make room).
  bool Admits(const PageItem& reply) const;

  // Adds an item. True when the page must be told that something waits: the first item since
  // the page last found the queue empty (or since Clear), unless it is a full-state event that
  // waits out its pace (then TellIfDue tells).
  bool Push(PageItem item);
  // The next item for the page; none when nothing waits or a full-state event waits out its
  // pace, and then the next Push (or TellIfDue) tells the page again.
  std::optional<PageItem> Take(Time now = {});
  // When the full-state event that waits out its pace is due; none when none waits.
  std::optional<Time> HeldUntil() const;
  // True (and the page counts as told) when a waiting full-state event is due at `now`.
  bool TellIfDue(Time now);
  // Whether the page's window can be seen now (it can at first). True when the page must be
  // told now: a full-state event that waited for sight is due.
  bool SetInSight(bool inSight, Time now);
  bool InSight() const { return inSight_; }
  // A new document: nothing waits and the page has not been told.
  void Clear();

  size_t Size() const { return items_.size(); }
  size_t Bytes() const { return bytes_; }
  uint64_t Replaced() const { return replaced_; }
  uint64_t Dropped() const { return dropped_; }

 private:
  bool heldBack() const;

  void dropOldestEvent();

  size_t capacity_;
  std::chrono::milliseconds pace_;
  size_t budget_;
  std::deque<PageItem> items_;
  size_t bytes_ = 0;       // of every waiting item
  size_t replyBytes_ = 0;  // of the waiting replies
  bool told_ = false;
  bool held_ = false;  // a lone full-state event waits out its pace or for sight, untold
  bool inSight_ = true;
  std::optional<Time> lastFullAt_;
  uint64_t replaced_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace mq::platform
