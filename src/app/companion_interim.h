// The companion rules the overlay controller needs (phase tests, the once-per-game preview
// bookkeeping, the sidebar placement), kept here until the companion component lands; the
// controller only uses the names below, so switching is a change of the include.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>
#include <string>

#include "base/clock.h"
#include "core/session.h"
#include "settings/settings.h"

namespace mq::companion {

inline bool InGame(const core::Snapshot& s) {
  return s.connected && (s.phase == "GameStart" || s.phase == "InProgress");
}
inline bool Pregame(const core::Snapshot& s) {
  return s.connected && (s.phase == "Lobby" || s.phase == "ReadyCheck" ||
                         s.phase == "ChampSelect" || s.phase == "Matchmaking");
}

// Decides whether a game's preview may still be shown. Observe must see the snapshots in order,
// since it compares each with the one before; Eligible only reads the resulting state, and Consume
// uses up the current game.
class Preview {
 public:
  void Consume() {
    // Consuming before the game id is known has no key to record. The flag remembers it, and
    // Observe marks the key as soon as it arrives.
    if (entered_ != WallTime{}) suppressed_ = true;
    if (key_.empty() || used_.count(key_)) return;
    used_.insert(key_);
    order_.push_back(key_);
    // Only the latest 32 games are remembered; the 33rd drops the oldest from both containers,
    // which must stay in step.
    if (order_.size() > 32) {
      used_.erase(order_.front());
      order_.pop_front();
    }
  }
  void Observe(const core::Snapshot& s, WallTime now) {
    std::string prevPhase = phase_;
    int64_t prevID = lastID_;
    phase_ = s.phase;
    lastID_ = s.gameId;
    bool inside = s.connected && (InGame(s) || s.phase == "Reconnect");
    if (!inside) {
      // Consume has to run before the reset, as it may set suppressed_ itself. key_ stays, so
      // returning to the same game finds it already used.
      Consume();
      entered_ = {};
      suppressed_ = false;
      return;
    }
    if (entered_ == WallTime{}) entered_ = now;
    if (s.phase == "Reconnect") suppressed_ = true;
    if (s.gameId <= 0) return;
    std::string k = keyOf(s);
    if (k != key_) {
      key_ = k;
      bool prevInGame =
          prevPhase == "GameStart" || prevPhase == "InProgress" || prevPhase == "Reconnect";
      // Moving straight from one known game to another restarts the 45 seconds. Learning the first
      // id after 0 does not, so the time spent waiting for it counts.
      if (InGame(s) && prevInGame && prevID > 0 && prevID != s.gameId) {
        entered_ = now;
        suppressed_ = false;
      }
    }
    if (suppressed_) Consume();
  }
  bool Eligible(const core::Snapshot& s, WallTime now) const {
    if (!InGame(s) || s.gameId <= 0 || s.participants.empty() || entered_ == WallTime{}) {
      return false;
    }
    std::string k = keyOf(s);
    if (k != key_ || used_.count(k)) return false;
    // The limit is inclusive, and a clock set back before the entry time gives false.
    return now >= entered_ && now - entered_ <= std::chrono::seconds(45);
  }

 private:
  static std::string keyOf(const core::Snapshot& s) {
    return s.region + ":" + std::to_string(s.gameId);
  }
  std::string key_;
  WallTime entered_{};
  std::set<std::string> used_;
  std::deque<std::string> order_;
  std::string phase_;
  int64_t lastID_ = 0;
  bool suppressed_ = false;
};

struct Placement {
  settings::Rect Bounds;
  std::string Side;
  bool Rail = false;
};

inline Placement Place(const settings::Rect& client, const settings::Rect& work, int width,
                       int railWidth, int gap, bool collapsed, bool expanded) {
  Placement p;
  int leftSpace = client.x - work.x;
  int rightSpace = work.x + work.width - client.x - client.width;
  width = std::min(width, work.width);
  // Without room on either side the full sidebar shrinks to the rail, unless the user expanded it.
  p.Rail = collapsed || (width > leftSpace && width > rightSpace && !expanded);
  int w = p.Rail ? railWidth : width;
  int x;
  // The side is chosen by the full width, not w, so collapsing does not make the sidebar switch
  // sides.
  if (width <= leftSpace) {
    p.Side = "left";
    // The gap shrinks to the room left: with 300 free and w 280, a gap of 12 stays 12, but 30
    // becomes 20.
    x = client.x - w - std::min(gap, std::max(leftSpace - w, 0));
  } else if (width <= rightSpace) {
    p.Side = "right";
    x = client.x + client.width + std::min(gap, std::max(rightSpace - w, 0));
  } else {
    p.Side = "left";
    x = client.x;
  }
  // The outer max gives the work area's left edge priority if both limits cannot be met.
  x = std::max(work.x, std::min(x, work.x + work.width - w));
  int height = std::min(client.height, work.height);
  int y = std::max(work.y, std::min(client.y, work.y + work.height - height));
  p.Bounds = {x, y, w, height};
  return p;
}

}  // namespace mq::companion
