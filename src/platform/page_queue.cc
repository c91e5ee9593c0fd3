#include "platform/page_queue.h"

#include <algorithm>
#include <utility>

namespace mq::platform {

size_t PageQueue::BytesOf(const PageItem& item) {
  size_t n = (item.body ? item.body->size() : 0) + (item.packed ? item.packed->size() : 0);
  for (const PagePart& p : item.parts) {
    n += (p.body ? p.body->size() : 0) + (p.packed ? p.packed->size() : 0);
  }
  return n;
}

bool PageQueue::Admits(const PageItem& reply) const {
  return replyBytes_ + BytesOf(reply) <= budget_;
}

void PageQueue::dropOldestEvent() {
  auto oldest = std::find_if(items_.begin(), items_.end(),
                             [](const PageItem& i) { return i.kind == PageItem::Kind::kEvent; });
  bytes_ -= BytesOf(*oldest);
  items_.erase(oldest);
  dropped_++;
}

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
      bytes_ -= BytesOf(*last);
      items_.erase(std::next(last).base());
      replaced_++;
    }
  }
  size_t events = std::count_if(items_.begin(), items_.end(),
                                [](const PageItem& i) { return i.kind == PageItem::Kind::kEvent; });
  if (item.kind == PageItem::Kind::kEvent && events >= capacity_) {
    dropOldestEvent();
    events--;
  }
  const size_t size = BytesOf(item);
  // The new item stays even alone over the budget: it is the newest state, or a result the
  // shell admitted.
  while (events > 0 && bytes_ + size > budget_) {
    dropOldestEvent();
    events--;
  }
  bytes_ += size;
  if (item.kind == PageItem::Kind::kReply) replyBytes_ += size;
  items_.push_back(std::move(item));
  if (told_) return false;
  if (heldBack() && (held_ || !inSight_)) {
    held_ = true;
    return false;
  }
  held_ = false;
  told_ = true;
  return true;
}

bool PageQueue::heldBack() const {
  // Only a lone full-state event waits out its pace: anything behind it hands it over.
  return items_.size() == 1 && items_.front().kind == PageItem::Kind::kEvent &&
         !items_.front().replaceKey.empty();
}

std::optional<PageQueue::Time> PageQueue::HeldUntil() const {
  if (!held_ || !heldBack() || !inSight_) return std::nullopt;
  // Held for sight alone, with no full-state event taken before: due at once.
  return lastFullAt_ ? *lastFullAt_ + pace_ : Time{};
}

bool PageQueue::TellIfDue(Time now) {
  std::optional<Time> due = HeldUntil();
  if (!due || now < *due) return false;
  held_ = false;
  told_ = true;
  return true;
}

std::optional<PageItem> PageQueue::Take(Time now) {
  if (items_.empty()) {
    told_ = false;
    return std::nullopt;
  }
  const bool paced = pace_.count() > 0 && lastFullAt_ && now < *lastFullAt_ + pace_;
  if (heldBack() && (!inSight_ || paced)) {
    held_ = true;
    told_ = false;
    return std::nullopt;
  }
  PageItem next = std::move(items_.front());
  items_.pop_front();
  const size_t size = BytesOf(next);
  bytes_ -= size;
  if (next.kind == PageItem::Kind::kReply) replyBytes_ -= size;
  if (next.kind == PageItem::Kind::kEvent && !next.replaceKey.empty()) lastFullAt_ = now;
  return next;
}

bool PageQueue::SetInSight(bool inSight, Time now) {
  inSight_ = inSight;
  return inSight && TellIfDue(now);
}

void PageQueue::Clear() {
  items_.clear();
  bytes_ = 0;
  replyBytes_ = 0;
  told_ = false;
  held_ = false;
  lastFullAt_.reset();
}

}  // namespace mq::platform
