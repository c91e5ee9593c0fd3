// Feeds generated histories through the analysis, the scouting report, the report merge, the
// team ratings and the brief, and checks what they promise whatever the numbers: grades and
// scores on their scale, counts that nest, ordered lists, a merge of a report with itself
// that changes nothing, a merge that never touches the held report, and places within their
// side. Hostile values (huge counts, negative numbers, NaN, extreme times) come straight from
// the input bytes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_brief.h"
#include "analysis/player_analysis.h"
#include "analysis/scout_merge.h"
#include "analysis/scouting.h"
#include "analysis/team_rating.h"
#include "base/json_write.h"
#include "core/modes.h"

namespace {

using namespace mq;
using core::Match;

// Reads the fuzz input front to back as a stream of small choices. Past the end it yields zeros
// instead of failing, so a generator can always finish a value it has begun, and the same input
// always builds the same data.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool flag() { return byte() & 1; }
  template <class T>
  T raw() {
    T v{};
    uint8_t buf[sizeof(T)] = {};
    for (uint8_t& b : buf) b = byte();
    // Copying the bytes avoids an unaligned or wrongly typed read, and lets any bit pattern
    // through, including NaN for a double.
    std::memcpy(&v, buf, sizeof(T));
    return v;
  }
  // Mostly small values, now and then anything at all.
  int count() {
    // Bytes 0 to 199 give 0 to 29, bytes 200 to 229 give 0 down to -4 (203 gives -3), and the rest
    // read a full 32-bit value from the next four bytes.
    const uint8_t b = byte();
    if (b < 200) return b % 30;
    if (b < 230) return -static_cast<int>(b % 5);
    return raw<int32_t>();
  }
  double score() {
    const uint8_t b = byte();
    // Steps of 0.05 from 0 to 10.95, so ordinary values also land slightly above the top of the 0
    // to 10 scale.
    if (b < 220) return b / 20.0;
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), -1, 1e300, -0.0};
    if (b < 245) return odd[b % 5];
    return raw<double>();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A fixed instant instead of the current time, so that a failing input fails again when it is
// replayed.
const WallTime kCutoff{std::chrono::seconds(1767225600)};
// Holds queues with and without a scouting mode; the main loop expects an analysis exactly for
// those that have one.
const int kQueues[] = {420, 440, 450, 2400, 400, 430, 490, 900, 1900, 1300, 1700, 1710, 700, 0};
const char* const kMetricKeys[] = {"damage",    "gold",      "participation", "survival",
                                   "cs",        "vision",    "taken",         "healing",
                                   "shielding", "placement", "kda",           ""};
const int kMaps[] = {0, 11, 12, 30};
const char* const kPositions[] = {"TOP", "JUNGLE", "MIDDLE", "BOTTOM", "UTILITY", "", "top"};

WallTime playTime(Bytes& in) {
  const uint8_t b = in.byte();
  // Reaches from the cutoff back to 956 hours, almost 40 days, with a shift of -128 to 127
  // seconds. Byte 0 therefore falls on either side of the cutoff, and byte 180, which is 720
  // hours, on either side of exactly 30 days.
  if (b < 240) return kCutoff - std::chrono::hours(b * 4) + std::chrono::seconds(in.byte() - 128);
  if (b < 250) return b % 2 ? WallTime::max() : WallTime::min();
  return WallTime(WallTime::duration(in.raw<int64_t>()));
}

Match generatedMatch(Bytes& in) {
  Match m;
  // Ids run from -39 to 39, so a long history is bound to repeat some, and zero and negative ids
  // occur as well.
  m.gameId = static_cast<int8_t>(in.byte()) % 40;
  m.queueId = kQueues[in.byte() % std::size(kQueues)];
  if (in.byte() % 8 != 0) m.playedAt = playTime(in);
  // Two of the six values leave the map unset, so matches without a map are covered too.
  if (const uint8_t map = in.byte() % 6; map < 4) m.mapId = kMaps[map];
  m.championId = in.byte() % 12;
  if (const uint8_t w = in.byte() % 3; w < 2) m.win = w == 1;
  if (in.flag()) {
    m.kills = in.count();
    m.deaths = in.count();
    m.assists = in.count();
  }
  // The first flag decides whether the value is present, the second what it is.
  if (in.flag()) m.earlyEnd = in.flag();
  if (in.flag()) m.duration = in.flag() ? in.byte() * 4 : in.raw<int32_t>();
  m.position = kPositions[in.byte() % std::size(kPositions)];
  if (in.flag()) {
    core::MatchPerformance p;
    p.version = in.byte() % 8 == 0 ? 2 : 1;
    p.score = in.score();
    p.basis = in.flag() ? "position" : "class";
    const int metrics = in.byte() % 6;
    for (int i = 0; i < metrics; ++i) {
      // Keys are drawn independently, so one match can carry the same metric twice.
      p.metrics.push_back({kMetricKeys[in.byte() % std::size(kMetricKeys)], in.score(), 1});
    }
    m.performance = std::move(p);
  }
  if (in.flag()) {
    core::ArenaResult a;
    a.placement = in.count();
    if (in.flag()) a.teamCount = in.count();
    m.arena = a;
  }
  return m;
}

// True when rounding to tenths gives back the same double: 4.2 passes, while 4.25 would become
// 4.3. NaN and infinity fail.
bool oneDecimal(double v) { return std::isfinite(v) && std::round(v * 10) / 10 == v; }

// Checks one analysis against its state. An insufficient one must carry no score, grade, metrics
// or scored games; a ready one needs a score and at least one scored game. Violations trap, which
// stops the process even in a build where assert is disabled.
void checkAnalysis(const core::PlayerAnalysis& a) {
  if (!(a.comparedGames >= 0 && a.comparedGames <= a.scoredGames && a.scoredGames <= a.games)) {
    __builtin_trap();
  }
  if (a.state == "insufficient") {
    if (a.score || !a.grade.empty() || !a.metrics.empty() || a.scoredGames != 0) __builtin_trap();
    return;
  }
  if (a.state != "ready" || !a.score || a.scoredGames < 1) __builtin_trap();
  const double s = *a.score;
  // Written as a negated range because a NaN makes both comparisons false and so traps as well.
  if (!(s >= 0 && s <= 10) || !oneDecimal(s)) __builtin_trap();
  if (a.grade != mq::analysis::analysisGrade(s)) __builtin_trap();
  if (a.provisional != (a.confidence == "low")) __builtin_trap();
  for (size_t i = 0; i < a.metrics.size(); ++i) {
    const core::PerformanceMetric& m = a.metrics[i];
    if (!(m.score >= 0 && m.score <= 10) || !oneDecimal(m.score)) __builtin_trap();
    if (m.games < 1 || m.games > a.scoredGames) __builtin_trap();
    // Strictly ascending keys, which also rules out a metric listed twice.
    if (i > 0 && !(a.metrics[i - 1].key < m.key)) __builtin_trap();
  }
}

// A report has one queue entry for each scouting mode, even with an empty history, and its
// champions have positive ids in strictly ascending order. The shorter window can never hold more
// games than the month, nor the month more than were read.
void checkReport(const core::ScoutReport& r) {
  if (r.queues.size() != core::ScoutModes().size()) __builtin_trap();
  for (size_t i = 0; i < r.champions.size(); ++i) {
    if (r.champions[i].championId <= 0) __builtin_trap();
    if (i > 0 && r.champions[i - 1].championId >= r.champions[i].championId) __builtin_trap();
  }
  for (const core::ScoutQueue& q : r.queues) {
    if (!q.analysis || !q.coverage) __builtin_trap();
    checkAnalysis(*q.analysis);
    if (q.twelve.games > q.month.games || q.month.games > r.read) __builtin_trap();
    for (const core::ScoutPosition& p : q.positions) {
      if (p.games < 1) __builtin_trap();
    }
  }
}

void checkRatings(const std::vector<core::Participant>& rows) {
  for (const core::Participant& p : rows) {
    if (!p.teamRating) continue;
    const core::TeamRating& t = *p.teamRating;
    if (t.rated < 1 || t.rated > 5 || t.place < 1 || t.place > t.rated) __builtin_trap();
    // Relies on the range check above: places 1 to 5 become indexes 0 to 4.
    if (t.label != mq::analysis::kTeamRatingLabels[t.place - 1]) __builtin_trap();
    if (t.reason.empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mq::analysis;
  // The order of the reads below is the input format. Moving or adding one changes what each saved
  // input means.
  Bytes in(data, size);
  const bool complete = in.flag(), complete12 = in.flag(), complete30 = in.flag();
  std::optional<core::ScoutSeason> season;
  // Both ends are drawn independently, so a season may end before it starts.
  if (in.flag()) season = core::ScoutSeason{"S", playTime(in), playTime(in)};
  std::vector<core::ChampionMastery> masteries;
  for (int i = in.byte() % 4; i > 0; --i) masteries.push_back({in.count(), in.count(), in.count()});
  const int ratedQueue = kQueues[in.byte() % std::size(kQueues)];
  std::vector<Match> history;
  while (!in.empty() && history.size() < 200) history.push_back(generatedMatch(in));

  for (int queue : kQueues) {
    std::optional<core::PlayerAnalysis> a = BuildPlayerAnalysis(history, queue, kCutoff, complete);
    if (a.has_value() != (core::ScoutModeFor(queue) != nullptr)) __builtin_trap();
    if (a) checkAnalysis(*a);
  }

  const core::ScoutReport full =
      BuildScoutReport(history, masteries, season, kCutoff, complete, complete12, complete30);
  checkReport(full);
  (void)mq::json::Dump(core::ToJson(full));
  // Merging a report with an equal one must give it back unchanged.
  if (MergeScoutReports(&full, full) != full) __builtin_trap();

  // A shorter read arriving while paging continues: the held report stays untouched, and the
  // result is either the new report or the held one marked as retained.
  const std::vector<Match> prefix(history.begin(), history.begin() + history.size() / 2);
  core::ScoutReport shorter =
      BuildScoutReport(prefix, masteries, season, kCutoff, false, complete12, false);
  shorter.state = "loading";
  // A separate copy, so that the comparison after the merge can reveal a change made through the
  // pointer.
  const core::ScoutReport held = full;
  const core::ScoutReport merged = MergeScoutReports(&held, shorter);
  if (held != full) __builtin_trap();
  if (merged != shorter && !(merged.retained && merged.read == held.read)) __builtin_trap();

  // Ten players whose reports come from slices of the history.
  std::vector<core::Participant> rows;
  // The added 1 keeps the slice above zero. With 25 matches it is 3: eight players get three
  // matches, the ninth gets one and the tenth none, because both bounds are clamped to the history
  // size.
  const size_t slice = history.size() / 10 + 1;
  for (int i = 0; i < 10; ++i) {
    core::Participant p = core::NewParticipant();
    p.key = "p" + std::to_string(i);
    p.puuid = p.key;
    p.team = i % 2 ? "enemy" : "ally";
    // The flag is read first, so each player uses up a byte even when the index already decides.
    // The first five are always known; once the input has run out the flag is 0 and the others are
    // unavailable.
    p.identityState = in.flag() || i < 5 ? "known" : "unavailable";
    const size_t from = std::min(history.size(), i * slice);
    const size_t to = std::min(history.size(), from + slice);
    const std::vector<Match> own(history.begin() + from, history.begin() + to);
    p.scout = std::make_shared<core::ScoutReport>(
        BuildScoutReport(own, {}, season, kCutoff, complete, complete12, complete30));
    rows.push_back(std::move(p));
  }
  // The second pass starts from rows that still carry the ratings of the first, so rating the same
  // rows again is exercised too.
  for (int queue : {420, ratedQueue}) {
    ApplyTeamRatings(rows, queue);
    checkRatings(rows);
    core::Snapshot snap;
    snap.queueId = queue;
    snap.selfKey = "p0";
    snap.participants = rows;
    const AnalysisBrief brief = AnalysisBriefLines(snap, queue % 2 == 0);
    // At most the heading and five allies, since every second one of the ten rows is an ally.
    if (brief.lines.size() > 6 || brief.rated < 0 || brief.rated > 5) __builtin_trap();
    if (!brief.lines.empty() && AnalysisBriefBody(brief.lines).empty()) __builtin_trap();
  }
  return 0;
}
