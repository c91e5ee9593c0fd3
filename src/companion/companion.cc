/*
 * Decides from client snapshots when an automatic preview may appear, and computes where the
 * docked sidebar goes. Observe feeds each snapshot into the Preview state, Eligible checks a
 * snapshot against that state without changing it, and Consume marks the current game as used.
 * Place keeps no state.
 */
#include "companion/companion.h"

#include <algorithm>

#include <fmt/format.h>

namespace mq::companion {

namespace {

bool InGamePhase(const std::string& p) { return p == "GameStart" || p == "InProgress"; }

}  // namespace

bool InGame(const core::Snapshot& s) { return s.connected && InGamePhase(s.phase); }

bool Pregame(const core::Snapshot& s) {
  return s.connected && (s.phase == "Lobby" || s.phase == "ReadyCheck" ||
                         s.phase == "ChampSelect" || s.phase == "Matchmaking");
}

std::string GameKey(const core::Snapshot& s) { return fmt::format("{}:{}", s.region, s.gameId); }

void Preview::Consume() {
  // Covers a game whose id is still unknown: Observe consumes the key once the id arrives. Outside
  // a game the flag must stay unset, or the next game would lose its preview.
  if (entered_ != WallTime{}) suppressed_ = true;
  if (key_.empty() || used_.count(key_)) return;
  used_.insert(key_);
  order_.push_back(key_);
  if (order_.size() > kUsedKeys) {
    used_.erase(order_.front());
    order_.pop_front();
  }
}

void Preview::Observe(const core::Snapshot& s, WallTime now) {
  // Exchanged before any return, so the previous values stay right on every path.
  const std::string prevPhase = std::exchange(phase_, s.phase);
  const int64_t prevID = std::exchange(lastID_, s.gameId);

  const bool inside = s.connected && (InGamePhase(s.phase) || s.phase == "Reconnect");
  if (!inside) {
    Consume();  // the game just left, if any, is used up
    // Reset after Consume, which needs the entry time. key_ stays, so coming back to the same game
    // finds its key used.
    entered_ = WallTime{};
    suppressed_ = false;
    return;
  }
  if (entered_ == WallTime{}) entered_ = now;
  // A game rejoined after a disconnect gets no preview.
  if (s.phase == "Reconnect") suppressed_ = true;
  if (s.gameId <= 0) return;

  std::string k = GameKey(s);
  if (k != key_) {
    key_ = std::move(k);
    // One game followed another without leaving the game phases: the new one starts now.
    if (InGame(s) && (InGamePhase(prevPhase) || prevPhase == "Reconnect") && prevID > 0 &&
        prevID != s.gameId) {
      // An id that merely arrives late (0, then 8) keeps the entry time; a change from 1 to 2
      // restarts the 45 seconds.
      entered_ = now;
      suppressed_ = false;
    }
  }
  if (suppressed_) Consume();
}

// Observe must have seen the same game first, since the keys must match. A time before entered_ is
// ruled out separately because its negative difference would pass the window check.
bool Preview::Eligible(const core::Snapshot& s, WallTime now) const {
  return InGame(s) && s.gameId > 0 && !s.participants.empty() && entered_ != WallTime{} &&
         GameKey(s) == key_ && !used_.count(key_) && now >= entered_ &&
         now - entered_ <= kPreviewWindow;
}

Placement Place(const Rect& client, const Rect& work, int width, int railWidth, int gap,
                bool collapsed, bool expanded) {
  // 64-bit: screen coordinates plus widths must not overflow on odd monitor layouts.
  const int64_t leftSpace = int64_t{client.x} - work.x;
  const int64_t rightSpace = int64_t{work.x} + work.width - client.x - client.width;
  const int64_t full = std::min<int64_t>(width, work.width);

  Placement p;
  p.Rail = collapsed || (full > leftSpace && full > rightSpace && !expanded);
  const int64_t w = p.Rail ? railWidth : full;

  int64_t x;
  // The side depends on the full width even for the rail, so collapsing does not move it across.
  if (full <= leftSpace) {
    p.Side = "left";
    // With 322 free, a width of 320 and a gap of 6, the gap becomes 2 and x lands on the work
    // area's edge.
    x = client.x - w - std::min<int64_t>(gap, std::max<int64_t>(leftSpace - w, 0));
  } else if (full <= rightSpace) {
    p.Side = "right";
    x = int64_t{client.x} + client.width +
        std::min<int64_t>(gap, std::max<int64_t>(rightSpace - w, 0));
  } else {
    p.Side = "left";
    x = client.x;  // over the client's left edge
  }
  x = std::max<int64_t>(work.x, std::min<int64_t>(x, int64_t{work.x} + work.width - w));

  const int64_t height = std::min(client.height, work.height);
  const int64_t y = std::max<int64_t>(
      work.y, std::min<int64_t>(client.y, int64_t{work.y} + work.height - height));
  p.Bounds = {static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
              static_cast<int>(height)};
  return p;
}

}  // namespace mq::companion
