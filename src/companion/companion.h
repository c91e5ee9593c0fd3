// The rules behind the overlay window's automatic behaviour: which client phases count as
// before a game and as in a game, the bookkeeping that allows exactly one automatic
// game-start preview per game, and the geometry of the sidebar docked beside the game client's
// window. No windows, no threads.
//
// Thread-safety: the free functions are pure. A Preview is not safe for concurrent use; the
// overlay controller owns one and calls it from the UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "base/clock.h"
#include "core/session.h"
#include "platform/geometry.h"

namespace mq::companion {

using platform::Rect;

// Connected and in "GameStart" or "InProgress".
bool InGame(const core::Snapshot& s);
// Connected and in "Lobby", "ReadyCheck", "ChampSelect" or "Matchmaking".
bool Pregame(const core::Snapshot& s);

// A preview may be shown within this long after the game was entered (the end included).
inline constexpr Duration kPreviewWindow = std::chrono::seconds(45);
// Game keys remembered as used; the oldest is forgotten first.
inline constexpr size_t kUsedKeys = 32;

// One automatic game-start preview per game. Every companion pass calls Observe first with the
// new snapshot, then Eligible where it needs it; a hold, a manual opening, hiding the window,
// switching the preview off and a shown preview call Consume.
class Preview {
 public:
  void Observe(const core::Snapshot& s, WallTime now);
  bool Eligible(const core::Snapshot& s, WallTime now) const;
  void Consume();

  // For tests and diagnostics.
  const std::string& key() const { return key_; }
  bool used(const std::string& key) const { return used_.count(key) > 0; }
  WallTime entered() const { return entered_; }
  bool suppressed() const { return suppressed_; }

 private:
  std::string key_;          // "<region>:<game id>" of the current game; empty before the first
  WallTime entered_{};       // when the current game was entered; zero = not in a game
  std::set<std::string> used_;
  std::deque<std::string> order_;  // used_ in the order added
  std::string phase_;        // of the previous Observe
  int64_t lastID_ = 0;       // of the previous Observe
  bool suppressed_ = false;  // no preview for the current game
};

// The game key of a snapshot: region and game id joined by ':' (CN and 42 give "CN:42").
std::string GameKey(const core::Snapshot& s);

struct Placement {
  Rect Bounds;
  std::string Side;  // "left" or "right"
  bool Rail = false;  // the collapsed strip instead of the full panel
  friend bool operator==(const Placement&, const Placement&) = default;
};

// Where the sidebar goes beside the client window's visible frame `client` on its monitor's
// work area `work`. `width`, `railWidth` and `gap` are physical pixels (logical sizes times the
// monitor's scale). The side is chosen by the full width, the left first; the panel becomes
// the rail when `collapsed`, or when neither side has room and the user has not expanded it.
Placement Place(const Rect& client, const Rect& work, int width, int railWidth, int gap,
                bool collapsed, bool expanded);

}  // namespace mq::companion
