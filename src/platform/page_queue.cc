#include "platform/page_queue.h"

#include <algorithm>
#include <utility>

namespace mq::platform {

bool PageQueue::Push(PageItem item) {
  if (item.kind == PageItem::Kind::kEvent && !item.replaceKey.empty()) {
    // Only the newest waiting event of this name may go: an older one behind a different key
    // is a phase the page has not seen yet.
    auto last = std::find_if(items_.rbegin(), items_.rend(), [&](const PageItem& i) {
      return i.kind == PageItem::Kind::kEvent && i.name == item.name;
    });
    if (last != items_.rend() && last->replaceKey == item.replaceKey) {
      // The newer copy goes to the back, so the page still sees the events in the order they
      // were published.
      items_.erase(std::next(last).base());
      replaced_++;
    }
  }
  if (item.kind == PageItem::Kind::kEvent) {
    size_t events = std::count_if(items_.begin(), items_.end(),
                                  [](const PageItem& i) { return i.kind == PageItem::Kind::kEvent; });
    if (events >= capacity_) {
      auto oldest = std::find_if(items_.begin(), items_.end(),
                                 [](const PageItem& i) { return i.kind == PageItem::Kind::kEvent; });
      items_.erase(oldest);
      dropped_++;
    }
  }
  items_.push_back(std::move(item));
  if (told_) return false;
  told_ = true;
  return true;
}

std::optional<PageItem> PageQueue::Take() {
  if (items_.empty()) {
    told_ = false;
    return std::nullopt;
  }
  PageItem next = std::move(items_.front());
  items_.pop_front();
  return next;
}

void PageQueue::Clear() {
  items_.clear();
  told_ = false;
}

}  // namespace mq::platform
