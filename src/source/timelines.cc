// TencentLCU's match timelines: the client's timeline, completed from the regional service
// where it lacks the shown player's item or skill events or rune shards.
#include <algorithm>

#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "core/sgp_parser.h"
#include "core/timeline_parser.h"
#include "source/tencent_lcu.h"

namespace mq::source {
namespace {

namespace ae = apperrors;

// The client gets its own short deadline, so a stalled read costs two seconds and what is left of
// the caller's time goes to the regional service.
constexpr Duration kLocalTimelineLimit = std::chrono::seconds(2);
// A game of 179 seconds passes without any events; from 180 on, timelineNeedsEvents expects a
// purchase and a skill level-up.
constexpr int kEventsNeededFrom = 180;  // seconds of game

enum class Category { kNone, kItems, kSkills };

Category timelineCategory(std::string_view type) {
  if (type == "ITEM_PURCHASED" || type == "ITEM_SOLD" || type == "ITEM_UNDO" ||
      type == "ITEM_DESTROYED") {
    return Category::kItems;
  }
  if (type == "SKILL_LEVEL_UP") return Category::kSkills;
  return Category::kNone;
}

// The first player marked as target wins; 0 means that none is marked.
int timelineTarget(const core::MatchDetail& detail) {
  for (const core::MatchPlayer& p : detail.players) {
    if (p.target) return p.participantId;
  }
  return 0;
}

// A purchase raises both items and purchases, so one purchase, one sale and one undo give items 3
// and purchases 1.
struct Counts {
  int items = 0;
  int skills = 0;
  int purchases = 0;
};

Counts timelineCounts(const core::MatchTimeline& timeline, int target) {
  Counts c;
  for (const core::TimelineEvent& e : timeline.events) {
    if (e.participantId != target) continue;
    switch (timelineCategory(e.type)) {
      case Category::kItems:
        ++c.items;
        break;
      case Category::kSkills:
        ++c.skills;
        break;
      case Category::kNone:
        break;
    }
    if (e.type == "ITEM_PURCHASED") ++c.purchases;
  }
  return c;
}

// A 0 marks an unfilled slot, so {5, 0, 7} is incomplete, as is a list of any length other than
// three.
bool shardsComplete(const std::vector<int>& shards) {
  return shards.size() == 3 &&
         std::all_of(shards.begin(), shards.end(), [](int s) { return s > 0; });
}

}  // namespace

// The first target player with a known duration of at least kEventsNeededFrom decides the answer.
// Without such a player nothing counts as missing, so an unknown duration asks for no further
// events.
bool timelineNeedsEvents(const core::MatchTimeline& timeline, const core::MatchDetail& detail) {
  for (const core::MatchPlayer& p : detail.players) {
    if (!p.target || !p.summary.duration || *p.summary.duration < kEventsNeededFrom) continue;
    bool purchase = false;
    bool skill = false;
    for (const core::TimelineEvent& e : timeline.events) {
      if (e.participantId != p.participantId) continue;
      purchase = purchase || e.type == "ITEM_PURCHASED";
      skill = skill || e.type == "SKILL_LEVEL_UP";
    }
    return !purchase || !skill;
  }
  return false;
}

// Skills and items are each taken whole from one side, because mixing both sides within a category
// would list the same event twice. A tie keeps the local events, and events of other players or
// other types come from local.
core::MatchTimeline mergeTimelineEvents(const core::MatchTimeline& local,
                                        const core::MatchTimeline& remote,
                                        const core::MatchDetail& detail) {
  const int target = timelineTarget(detail);
  const Counts l = timelineCounts(local, target);
  const Counts r = timelineCounts(remote, target);
  const bool skills = l.skills < r.skills;
  // Purchases outrank the item total: local with 4 purchases among 9 item events loses to remote
  // with 5 among 6. The total decides when purchases are equal.
  const bool items = l.purchases < r.purchases || (l.purchases == r.purchases && l.items < r.items);
  auto taken = [&](const core::TimelineEvent& e) {
    if (e.participantId != target) return false;
    const Category c = timelineCategory(e.type);
    return (c == Category::kSkills && skills) || (c == Category::kItems && items);
  };

  // Copying local keeps its other fields; just the event list is rebuilt.
  core::MatchTimeline out = local;
  out.events.clear();
  for (const core::TimelineEvent& e : local.events) {
    if (!taken(e)) out.events.push_back(e);
  }
  // The same test drops events from local and admits them from remote, so a category is replaced
  // and not added to.
  for (const core::TimelineEvent& e : remote.events) {
    if (taken(e)) out.events.push_back(e);
  }
  // Remote events were appended at the end and must be moved into time order. The stable sort
  // keeps each side's own order, local first, at equal timestamps.
  std::stable_sort(out.events.begin(), out.events.end(),
                   [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
  out.partial = local.partial || timelineNeedsEvents(out, detail);
  return out;
}

// Fills the target's missing rune shards from the regional summary. A failure here returns the
// timeline marked partial and not an error, so events already gathered are not lost.
core::MatchTimeline TencentLCU::timelineWithRunes(const Context& ctx, core::MatchTimeline timeline,
                                                  const core::MatchDetail& detail,
                                                  std::string_view target) {
  core::MatchDetail copy = detail;
  for (size_t i = 0; i < copy.players.size(); ++i) {
    core::MatchPlayer& player = copy.players[i];
    if (!player.target) continue;
    if (shardsComplete(player.summary.runeShards)) return timeline;
    // The flag is raised before the request so that each early return below reports a partial
    // timeline; the old value is kept for the success path.
    const bool wasPartial = timeline.partial;
    timeline.partial = true;
    auto record = regional_->sgpGameData(ctx, detail.gameId, "SUMMARY", kSGPCategoryDetail);
    if (!record.ok()) return timeline;
    auto remote = core::ParseSGPMatchDetail(record->body, detail.gameId, target, record->platform,
                                            ctx.clock()->Now());
    if (!remote.ok()) return timeline;
    for (const core::MatchPlayer& rp : remote->players) {
      // Participant, team and champion must all agree before shards are copied from the remote
      // player; with no match the timeline stays partial.
      if (!rp.target || rp.participantId != player.participantId || rp.teamId != player.teamId ||
          rp.summary.championId != player.summary.championId) {
        continue;
      }
      // Known client values win slot by slot: {5, 0, 7} with remote {1, 2, 3} becomes {5, 2, 7}. A
      // client list of another length has no reliable slots, so it starts as three zeros.
      std::vector<int> shards = player.summary.runeShards.size() == 3 ? player.summary.runeShards
                                                                      : std::vector<int>(3, 0);
      if (rp.summary.runeShards.size() == 3) {
        for (size_t s = 0; s < 3; ++s) {
          if (shards[s] == 0) shards[s] = rp.summary.runeShards[s];
        }
      }
      player.summary.runeShards = shards;
      timeline.detail = copy;
      // Restores the earlier flag instead of clearing it, since the timeline may still lack
      // events.
      if (shardsComplete(shards)) timeline.partial = wasPartial;
    }
  }
  return timeline;
}

Result<core::MatchTimeline> TencentLCU::MatchTimeline(const Context& ctx,
                                                      const core::MatchDetail& detail,
                                                      std::string_view targetPuuid) {
  if (detail.gameId <= 0 || !core::IsKnownPUUID(targetPuuid)) return ae::New(ae::kInvalidMatch);
  Result<std::string> localBody = [&] {
    // A failed or timed-out read is not returned as an error; it leaves local empty and the
    // regional service is asked instead.
    CancelableContext read = WithTimeout(ctx, kLocalTimelineLimit);
    auto body = client_.Get(
        read.ctx, "/lol-match-history/v1/game-timelines/" + std::to_string(detail.gameId));
    read.cancel();
    return body;
  }();
  std::optional<core::MatchTimeline> local;
  if (localBody.ok()) {
    auto parsed = core::ParseMatchTimeline(*localBody, detail);
    // Unlike a failed read, a body that does not parse ends the call.
    if (!parsed.ok()) return parsed.error();
    if (!timelineNeedsEvents(*parsed, detail)) {
      return timelineWithRunes(ctx, std::move(*parsed), detail, targetPuuid);
    }
    local = std::move(*parsed);
  }
  // Tells the caller's own cancellation apart from the short client deadline, which must not end
  // the call.
  if (ctx.Done()) return ctx.Err();

  core::MatchTimeline timeline;
  auto record = regional_->sgpGameData(ctx, detail.gameId, "DETAILS", kSGPCategoryTimeline);
  if (!record.ok()) {
    // An incomplete client timeline is still better than an error, so the regional failure is
    // reported just when there is no local one.
    if (!local) return ae::Normalize(record.error(), ae::kDataUnavailable);
    timeline = std::move(*local);
    timeline.partial = true;
  } else {
    auto remote = core::ParseSGPTimeline(record->body, targetPuuid, record->platform, detail);
    if (!remote.ok()) return remote.error();
    timeline = local ? mergeTimelineEvents(*local, *remote, detail) : std::move(*remote);
  }
  return timelineWithRunes(ctx, std::move(timeline), detail, targetPuuid);
}

}  // namespace mq::source
