// Client documents through the roster parsers: nothing crashes, keys stay unique, every row
// has a team word, and premade groups stay within 2 to 5 players.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/roster.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkRows(const std::vector<mq::core::Participant>& rows) {
  std::set<std::string> keys;
  for (const auto& p : rows) {
    check(keys.insert(p.key).second);
    check(p.team == "ally" || p.team == "enemy");
    check(p.premadeSize == 0 || (p.premadeSize >= 2 && p.premadeSize <= 5));
    check(p.premadeGroup.empty() == (p.premadeSize == 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto game = mq::core::ParseGameflowRosterForPlayer(in, "p1");
  if (game.ok()) checkRows(game.participants);
  auto any = mq::core::ParseGameflowRosterForPlayer(in, "");
  if (any.ok()) {
    checkRows(any.participants);
    auto merged = mq::core::MergeGroupFields(any.participants, any.participants);
    if (merged.ok()) checkRows(*merged);
  }
  auto sel = mq::core::ParseChampSelectSession(in);
  if (sel.ok()) checkRows(sel.participants);
  auto lobby = mq::core::ParseLobbyRoster(in);
  if (lobby.ok()) checkRows(*lobby);
  return 0;
}
