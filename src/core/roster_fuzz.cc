// Client documents through the roster parsers: nothing crashes, keys stay unique, every row
// has a team word, and premade groups stay within 2 to 5 players.
//
// A first byte of 0 gives the rest to every parser as one document, and merges a game roster
// with itself. Any other first byte picks a place in a copy of the game-flow fixture and the
// rest replaces the JSON value there; the fixture's roster and the edited copy's are then
// merged both ways (and with the sides swapped), so the team, token, duplicate and size checks
// of the merge meet rosters that differ from each other.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/testdata/fuzz_splice.h"
#include "core/roster.h"

namespace {

using mq::core::testdata::ReadFixture;
using mq::core::testdata::Splice;
using mq::core::testdata::SpliceAt;

using mq::core::Participant;

void check(bool ok) {
  if (!ok) std::abort();
}

void checkRows(const std::vector<Participant>& rows) {
  std::set<std::string> keys;
  for (const auto& p : rows) {
    check(keys.insert(p.key).second);
    check(p.team == "ally" || p.team == "enemy");
    check(p.premadeSize == 0 || (p.premadeSize >= 2 && p.premadeSize <= 5));
    check(p.premadeGroup.empty() == (p.premadeSize == 0));
  }
}

// A merge either fails or keeps the first roster's rows in order, with only group fields and
// empty positions filled in.
void checkMerge(const std::vector<Participant>& roster, const std::vector<Participant>& second) {
  auto merged = mq::core::MergeGroupFields(roster, second);
  if (!merged.ok()) return;
  check(merged->size() == roster.size());
  for (size_t i = 0; i < roster.size(); ++i) {
    const Participant& before = roster[i];
    const Participant& after = (*merged)[i];
    check(after.key == before.key && after.puuid == before.puuid && after.team == before.team);
    check(before.groupToken.empty() || after.groupToken == before.groupToken);
    check(before.position.empty() || after.position == before.position);
  }
  checkRows(*merged);
}

std::vector<Splice> makeSplices(const std::string& text) {
  const nlohmann::json doc = nlohmann::json::parse(text);
  std::vector<Splice> out;
  for (const char* path : {
           "/gameData/teamOne",
           "/gameData/teamTwo",
           "/gameData/teamOne/0",
           "/gameData/teamOne/0/puuid",
           "/gameData/teamOne/0/teamParticipantId",
           "/gameData/teamOne/1/teamParticipantId",
           "/gameData/teamOne/2/selectedPosition",
           "/gameData/teamTwo/0/puuid",
           "/gameData/teamTwo/1/teamParticipantId",
           "/gameData/teamTwo/2/assignedPosition",
       }) {
    if (auto splice = SpliceAt(doc, path)) out.push_back(std::move(*splice));
  }
  return out;
}

void parseAlone(std::string_view in) {
  auto game = mq::core::ParseGameflowRosterForPlayer(in, "p1");
  if (game.ok()) checkRows(game.participants);
  auto any = mq::core::ParseGameflowRosterForPlayer(in, "");
  if (any.ok()) {
    checkRows(any.participants);
    checkMerge(any.participants, any.participants);
  }
  auto sel = mq::core::ParseChampSelectSession(in);
  if (sel.ok()) checkRows(sel.participants);
  auto lobby = mq::core::ParseLobbyRoster(in);
  if (lobby.ok()) checkRows(*lobby);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = ReadFixture(__FILE__, "roster_gameflow.json");
  static const std::vector<Splice> splices = makeSplices(base);
  static const std::vector<Participant> baseRows =
      mq::core::ParseGameflowRosterForPlayer(base, "").participants;
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 0) {
    parseAlone(rest);
    return 0;
  }
  const std::string doc = splices[(data[0] - 1) % splices.size()].With(rest);
  parseAlone(doc);
  // The edited copy as seen by a player of either team: the second view swaps the sides.
  for (std::string_view self : {"", "puuid-a1"}) {
    auto edited = mq::core::ParseGameflowRosterForPlayer(doc, self);
    if (!edited.ok()) continue;
    checkRows(edited.participants);
    checkMerge(baseRows, edited.participants);
    checkMerge(edited.participants, baseRows);
  }
  return 0;
}
