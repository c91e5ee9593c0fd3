// TencentLCU's scouting reads: the current season window, champion masteries with their short
// cache, and mixed regional history pages for the scouting report.
//
// Concurrent mastery reads of one player share one request, and nothing is locked while it
// runs: each caller waits for it under its own context, so a profile read with a 300 ms budget
// gives up on time however slow the client is, and ResetIdentity never waits for a read. A read
// that began before a reset does not store its answer.
#include <algorithm>
#include <set>

#include "apperrors/apperrors.h"
#include "base/json_read.h"
#include "base/url.h"
#include "core/identity.h"
#include "source/tencent_lcu.h"

namespace mq::source {
namespace {

constexpr std::string_view kSeasonPath = "/lol-seasons/v1/season/product/LOL";

struct Season {
  std::optional<int64_t> seasonStart, seasonEnd, year;
  std::string publicName;
};

// Stops at the first field that does not decode, so s may be half filled on failure and callers
// must drop it.
Status readSeason(const json::Value& v, Season& s) {
  if (Status st = json::CheckObject(v, "season"); !st.ok()) return st;
  // A null counts as a season without dates: the window test skips it later instead of the whole
  // list failing here.
  if (v.is_null()) return {};
  if (Status st = json::Read(v, "seasonStart", s.seasonStart); !st.ok()) return st;
  if (Status st = json::Read(v, "seasonEnd", s.seasonEnd); !st.ok()) return st;
  return json::WithObject(v, "metadata", [&](const json::Value& m) -> Status {
    if (Status st = json::Read(m, "publicName", s.publicName); !st.ok()) return st;
    return json::Read(m, "year", s.year);
  });
}

// Values up to 99,999,999,999 are seconds; anything else milliseconds.
int64_t toMillis(int64_t v) {
  // 1767225600 becomes 1767225600000, while 0 and negative values pass unchanged so that the
  // caller's start check still rejects them.
  if (v >= 1 && v <= 99999999999) return v * 1000;
  return v;
}

WallTime fromMillis(int64_t ms) { return WallTime(std::chrono::milliseconds(ms)); }

}  // namespace

// Takes either a list of seasons or one bare season object and keeps the season whose window
// contains now. An empty list, or one with no current window, gives the same error as unreadable
// JSON.
Result<core::ScoutSeason> parseScoutSeason(std::string_view raw, WallTime now) {
  auto doc = json::Parse(raw);
  if (!doc.ok()) return PlainError(kErrSeasonUnavailable);
  std::vector<Season> seasons;
  bool decoded = false;
  if (doc->is_array()) {
    decoded = true;
    for (const json::Value& item : *doc) {
      Season s;
      if (!readSeason(item, s).ok()) {
        decoded = false;
        break;
      }
      seasons.push_back(std::move(s));
    }
  }
  // One unreadable item voids the whole list: the seasons read so far are dropped and the document
  // is tried once more as a single season.
  if (!decoded) {
    seasons.clear();
    Season s;
    if (!readSeason(*doc, s).ok()) return PlainError(kErrSeasonUnavailable);
    seasons.push_back(std::move(s));
  }
  const int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::optional<core::ScoutSeason> best;
  int64_t bestStart = 0;
  for (const Season& s : seasons) {
    const int64_t start = toMillis(s.seasonStart.value_or(0));
    const int64_t end = toMillis(s.seasonEnd.value_or(0));
    // The window is half open, from start up to but not including end, so two back-to-back seasons
    // never both match. A missing date became 0 above and fails here.
    if (start <= 0 || start >= end || start > nowMs || nowMs >= end) continue;
    // Of overlapping windows the latest start wins; with equal starts the first one listed stays.
    if (best && start <= bestStart) continue;
    core::ScoutSeason out;
    out.name = s.publicName;
    // Without a public name, the year 2025 gives "2025 赛季"; without a usable year the generic
    // label below applies, so the name is never empty.
    if (out.name.empty() && s.year && *s.year > 2000) out.name = std::to_string(*s.year) + " 赛季";
    if (out.name.empty()) out.name = "当前赛季";
    out.start = fromMillis(start);
    out.end = fromMillis(end);
    best = std::move(out);
    bestStart = start;
  }
  if (!best) return PlainError(kErrSeasonUnavailable);
  return *best;
}

// Decodes every entry before judging one, so an undecodable field anywhere refuses the whole
// answer, while a decoded but unusable entry is only left out.
Result<std::vector<core::ChampionMastery>> parseMasteries(std::string_view body,
                                                          std::string_view puuid) {
  auto doc = json::Parse(body);
  if (!doc.ok() || !doc->is_array() || doc->size() > kMasteryMaxEntries) {
    return PlainError(kErrMasteryFormat);
  }
  struct Entry {
    std::string puuid;
    std::optional<int64_t> championId, championLevel, championPoints;
  };
  std::vector<Entry> entries;
  entries.reserve(doc->size());
  for (const json::Value& item : *doc) {
    Entry e;
    if (!json::CheckObject(item, "mastery").ok() || !json::Read(item, "puuid", e.puuid).ok() ||
        !json::Read(item, "championId", e.championId).ok() ||
        !json::Read(item, "championLevel", e.championLevel).ok() ||
        !json::Read(item, "championPoints", e.championPoints).ok()) {
      return PlainError(kErrMasteryFormat);
    }
    entries.push_back(std::move(e));
  }
  std::vector<core::ChampionMastery> out;
  std::set<int64_t> seen;
  for (const Entry& e : entries) {
    // One entry naming another player refuses the whole answer, since the list may not be the one
    // asked for; an entry without a puuid is let through.
    if (!e.puuid.empty() && e.puuid != puuid) return PlainError(kErrMasteryMismatch);
    if (!e.championId || *e.championId <= 0 || seen.count(*e.championId) != 0) continue;
    if (!e.championLevel || *e.championLevel < 0 || !e.championPoints || *e.championPoints < 0) {
      continue;
    }
    // Recorded only once level and points have passed, so an unusable entry does not block a later
    // good one for the same champion. Of two good ones the first is kept.
    seen.insert(*e.championId);
    out.push_back({json::NarrowInt<int>(*e.championId), json::NarrowInt<int>(*e.championLevel),
                   *e.championPoints});
  }
  return out;
}

// --- TencentLCU ---

Result<std::optional<core::ScoutSeason>> TencentLCU::ScoutSeason(const Context& ctx) {
  auto body = client_.Get(ctx, kSeasonPath);
  if (!body.ok()) return body.error();
  auto season = parseScoutSeason(*body, ctx.clock()->Now());
  if (!season.ok()) return season.error();
  return std::optional<core::ScoutSeason>(std::move(*season));
}

Result<std::vector<core::ChampionMastery>> TencentLCU::ChampionMasteries(const Context& ctx,
                                                                         std::string_view puuid) {
  auto read = championMasteries(ctx, puuid);
  if (!read.ok()) return read.error();
  return std::move(read->items);
}

Result<MasteryRead> TencentLCU::championMasteries(const Context& ctx, std::string_view puuid) {
  if (!core::IsKnownPUUID(puuid)) return PlainError(kErrMasteryIdentity);
  const std::string id(puuid);
  Epoch::Ticket ticket;
  {
    // The lookup and the ticket share one lock hold. A context that is already done gets its error
    // even when the cache holds an answer.
    std::lock_guard lk(masteryMu_);
    if (ctx.Done()) return ctx.Err();
    auto it = masteries_.find(id);
    if (it != masteries_.end() && ctx.clock()->Now() - it->second.at < kMasteryLifetime) {
      return it->second;
    }
    ticket = masteryEpoch_.Take();
  }
  // One request per player and identity epoch; the caller waits under its own context.
  const std::string key = std::to_string(ticket.value()) + ":" + id;
  // The epoch in the key keeps a read begun after a reset from joining one begun before it. The
  // load captures id and ticket by value, so it does not depend on the caller's string_view.
  return masteryReads_.Do(
      ctx, key, [this, id, ticket](const Context& loadCtx) -> Result<MasteryRead> {
        auto body = client_.Get(
            loadCtx, "/lol-champion-mastery/v1/" + EscapePathSegment(id) + "/champion-mastery");
        if (!body.ok()) return body.error();
        auto items = parseMasteries(*body, id);
        if (!items.ok()) return items.error();
        MasteryRead read{std::move(*items), loadCtx.clock()->Now()};
        std::lock_guard lk(masteryMu_);
        // When the epoch has moved on the store is skipped, yet the callers waiting on this load
        // still get the answer.
        masteryEpoch_.ApplyIfCurrent(ticket, [&] {
          // A full cache is emptied whole, even when this player already has an entry in it, so
          // the other players' next reads go to the client again.
          if (masteries_.size() >= kMasteryCacheLimit) masteries_.clear();
          masteries_[id] = read;
        });
        return read;
      });
}

// Expired entries count too, as they stay until overwritten or cleared.
size_t TencentLCU::CachedMasteries() {
  std::lock_guard lk(masteryMu_);
  return masteries_.size();
}

Result<core::HistoryPage> TencentLCU::ScoutPage(const Context& ctx, std::string_view puuid,
                                                int offset) {
  // Refused before any request; valid offsets run from 0 to kScoutOffsetLimit - 1.
  if (!core::IsKnownPUUID(puuid) || offset < 0 || offset >= kScoutOffsetLimit) {
    return PlainError(kErrScoutRange);
  }
  return regional_->sgpSummaryPage(ctx, puuid, offset);
}

}  // namespace mq::source
