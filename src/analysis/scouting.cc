/*
 * Turns the matches read for a player into a scouting report at a given cut-off. BuildScoutReport
 * makes one pass that drops repeats and unusable games, sorts the rest into usable and seasonal
 * lists and settles the coverage flags. From these lists come the champion entries, through an
 * index by champion, and then one entry for each queue of the catalog. The lists hold pointers
 * into the caller's matches, not copies, so they last no longer than those.
 */
#include "analysis/scouting.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_set>

#include "analysis/player_analysis.h"
#include "analysis/windows.h"
#include "core/match_stats.h"

namespace mq::analysis {

using core::Match;
using core::ScoutMode;

namespace {

// Both the values counted and the order of the result; a position spelled otherwise, such as in
// lower case, is not counted.
constexpr std::array<std::string_view, 5> kPositions = {"TOP", "JUNGLE", "MIDDLE", "BOTTOM",
                                                        "UTILITY"};
constexpr int kSummonersRift = 11;

bool inSeason(WallTime t, const core::ScoutSeason& season) {
  return t >= season.start && t < season.end;
}

template <class Keep>
MatchRefs select(std::span<const Match* const> matches, Keep keep) {
  MatchRefs out;
  for (const Match* m : matches) {
    if (keep(*m)) out.push_back(m);
  }
  return out;
}

// The span points into `index`, which must stay alive and unchanged while it is used. A champion
// without games gives an empty span.
std::span<const Match* const> groupOf(const ChampionMatches& index, int championId) {
  auto it = index.find(championId);
  if (it == index.end()) return {};
  return it->second;
}

core::ScoutHeroQueue heroQueue(int queueId, const MatchRefs& selected) {
  core::ScoutHeroQueue q;
  q.queueId = queueId;
  q.stats = core::CalculateStatsOf(selected);
  double kills = 0;
  double deaths = 0;
  double assists = 0;
  for (const Match* m : selected) {
    // Must leave out the same games that `kdaGames` leaves out, since the sums are divided by it.
    // With 5/2/3 and a remake of 0/1/0, only the first is summed and the average is 5, 2, 3.
    if (core::IsRemake(*m) || !m->kills || !m->deaths || !m->assists) continue;
    kills += *m->kills;
    deaths += *m->deaths;
    assists += *m->assists;
  }
  if (q.stats.kdaGames > 0) {
    const double n = q.stats.kdaGames;
    q.average = {kills / n, deaths / n, assists / n};
  }
  return q;
}

std::vector<core::ScoutPosition> positionsOf(std::span<const Match* const> month) {
  std::array<int, kPositions.size()> counts{};
  for (const Match* m : month) {
    if (core::IsRemake(*m)) continue;
    // A game without a map id counts as being on the right map; only a known other map excludes
    // it.
    const int map = m->mapId.value_or(0);
    if (map != 0 && map != kSummonersRift) continue;
    for (size_t i = 0; i < kPositions.size(); ++i) {
      if (m->position == kPositions[i]) ++counts[i];
    }
  }
  std::vector<core::ScoutPosition> out;
  for (size_t i = 0; i < kPositions.size(); ++i) {
    if (counts[i] > 0) out.push_back({std::string(kPositions[i]), counts[i]});
  }
  return out;
}

}  // namespace

ChampionMatches indexScoutChampions(std::span<const Match* const> matches) {
  ChampionMatches out;
  for (const Match* m : matches) out[m->championId].push_back(m);
  return out;
}

core::ScoutChampion buildScoutChampion(int championId, const ChampionMatches& seasonal,
                                       const ChampionMatches& usable, const MasteryIndex& masteries,
                                       bool seasonComplete, WallTime cutoff) {
  const std::span<const Match* const> season = groupOf(seasonal, championId);
  const std::span<const Match* const> all = groupOf(usable, championId);
  core::ScoutChampion c;
  c.championId = championId;
  if (auto it = masteries.find(championId); it != masteries.end()) c.mastery = it->second;
  // No season games mean 0 only when the whole season was read; otherwise the count stays unset,
  // as it is unknown.
  if (!season.empty() || seasonComplete) c.games = static_cast<int>(season.size());
  for (const ScoutMode& row : core::ScoutModes()) {
    const int queue = row.queueId;
    // Games in `usable` must have a play time, as it is read here without a check; the filter in
    // BuildScoutReport sees to that.
    MatchRefs selected =
        row.ranked ? select(season, [&](const Match& m) { return m.queueId == queue; })
                   : select(all, [&](const Match& m) {
                       return m.queueId == queue && withinWindow(*m.playedAt, cutoff, kThirtyDays);
                     });
    // Ranked queues keep an entry with zero games; the others appear only when played.
    if (!row.ranked && selected.empty()) continue;
    c.queues.push_back(heroQueue(queue, selected));
  }
  return c;
}

core::ScoutQueue buildScoutQueue(const ScoutMode& row, std::span<const Match* const> seasonal,
                                 std::span<const Match* const> usable, WallTime cutoff,
                                 bool complete30) {
  const int queue = row.queueId;
  const MatchRefs season = select(seasonal, [&](const Match& m) { return m.queueId == queue; });
  const MatchRefs twelve = select(usable, [&](const Match& m) {
    return m.queueId == queue && withinWindow(*m.playedAt, cutoff, kTwelveHours);
  });
  const MatchRefs month = select(usable, [&](const Match& m) {
    return m.queueId == queue && withinWindow(*m.playedAt, cutoff, kThirtyDays);
  });
  core::ScoutQueue q;
  q.analysis = BuildPlayerAnalysisOf(month, queue, cutoff, complete30);
  q.queueId = queue;
  q.season = core::CalculateStatsOf(season);
  q.twelve = core::CalculateStatsOf(twelve);
  q.month = core::CalculateStatsOf(month);
  if (row.roles) q.positions = positionsOf(month);
  return q;
}

core::ScoutReport BuildScoutReport(const std::vector<Match>& matches,
                                   const std::vector<core::ChampionMastery>& masteries,
                                   const std::optional<core::ScoutSeason>& season, WallTime cutoff,
                                   bool complete, bool complete12, bool complete30) {
  core::ScoutReport r;
  r.modelVersion = core::kScoutStatsVersion;
  r.state = "ready";
  r.fetchedAt = cutoff;
  r.season = season;
  r.complete = complete && season.has_value();
  r.complete12 = complete12;
  r.complete30 = complete30;
  r.read = static_cast<int>(
      std::min<size_t>(matches.size(), static_cast<size_t>(std::numeric_limits<int>::max())));

  std::unordered_set<int64_t> seen;
  // An ordered set, so the champions come out once each in ascending id.
  std::set<int> champions;
  MatchRefs usable;
  MatchRefs seasonal;
  for (const Match& m : matches) {
    // The id is recorded before the later checks, so the first copy of a game decides: if that one
    // has no play time, a complete second copy is dropped as well.
    if (m.gameId < 1 || !seen.insert(m.gameId).second) continue;
    if (!m.playedAt || *m.playedAt > cutoff) continue;
    // A queue outside the catalog gives no row and passes: the game can still list its champion,
    // though no queue entry counts it.
    if (const ScoutMode* row = core::ScoutModeFor(m.queueId);
        row && !row->Matches(m.mapId.value_or(0), "")) {
      // A game of a known queue on the wrong map means the history cannot be trusted to
      // cover any window.
      r.complete = r.complete12 = r.complete30 = false;
      continue;
    }
    usable.push_back(&m);
    // An older game outside the season stays usable but does not bring its champion into the
    // report.
    if (m.championId > 0 && withinWindow(*m.playedAt, cutoff, kThirtyDays)) {
      champions.insert(m.championId);
    }
    if (season && inSeason(*m.playedAt, *season)) {
      seasonal.push_back(&m);
      if (m.championId > 0) champions.insert(m.championId);
    }
  }

  MasteryIndex masteryIndex;
  // A later entry for the same champion replaces an earlier one, and a mastery alone is enough to
  // list a champion.
  for (const core::ChampionMastery& mastery : masteries) {
    if (mastery.championId <= 0 || mastery.level < 0 || mastery.points < 0) continue;
    masteryIndex[mastery.championId] = mastery;
    champions.insert(mastery.championId);
  }

  const ChampionMatches seasonalByChampion = indexScoutChampions(seasonal);
  const ChampionMatches usableByChampion = indexScoutChampions(usable);
  r.champions.reserve(champions.size());
  for (int id : champions) {
    r.champions.push_back(buildScoutChampion(id, seasonalByChampion, usableByChampion, masteryIndex,
                                             r.complete, cutoff));
  }

  const std::vector<ScoutMode>& rows = core::ScoutModes();
  r.queues.reserve(rows.size());
  // Runs after the pass over the matches, because a single wrong-map game there can still clear
  // the flags handed on here.
  for (const ScoutMode& row : rows) {
    core::ScoutQueue q = buildScoutQueue(row, seasonal, usable, cutoff, r.complete30);
    q.coverage = core::ScoutCoverage{cutoff, r.complete, r.complete12, r.complete30};
    r.queues.push_back(std::move(q));
  }
  return r;
}

}  // namespace mq::analysis
