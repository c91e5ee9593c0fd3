/*
 * Combines a new, possibly partial profile read with the profile held before, so that missing
 * values fall back to the old ones. ReadMissingProfile makes the read and names its fields in the
 * form MergeProfile takes. MergeProfile lets MergeProfileRanks settle the two ranked queues, then
 * marks the base fields, fills gaps from the old profile and finally restores what was not
 * requested. AutomaticProfileFresh later judges the result by its values, marks and age.
 */
#include "engine/profile_merge.h"

#include <algorithm>

namespace mq::engine {

namespace {

constexpr const char* kFieldKeys[] = {"level", "icon", "avatar", "privacy", "rank", "mastery"};
constexpr const char* kRankedQueues[] = {kSoloQueue, kFlexQueue};

bool knownPrivacy(const std::string& s) { return s == "public" || s == "private"; }

bool hasQueue(const core::Profile& p, const std::string& queue) {
  return std::any_of(p.ranks.begin(), p.ranks.end(),
                     [&](const core::Rank& r) { return r.queue == queue; });
}

const core::FieldFreshness* mark(const core::Profile& p, const std::string& key) {
  auto it = p.fields.find(key);
  return it == p.fields.end() ? nullptr : &it->second;
}

// Whether the value behind a base key is present.
bool present(const core::Profile& p, const std::string& key) {
  if (key == "level") return p.level.has_value();
  if (key == "icon") return p.profileIconId.has_value();
  if (key == "rank") return p.rankState == "ready";
  if (key == "privacy") return knownPrivacy(p.privacyState);
  // An empty list counts as present, so reading one replaces an older, longer list.
  if (key == "mastery") return p.masteries.has_value();
  return false;
}

core::FieldFreshness ready(WallTime now) { return {"ready", now}; }
core::FieldFreshness unavailable() { return {"unavailable", std::nullopt}; }
// Keeps the old fetch time, so a value retained several times in a row still shows when it was
// really read; without an old mark there is no time.
core::FieldFreshness retainedFrom(const core::Profile& old, const std::string& key) {
  const core::FieldFreshness* m = mark(old, key);
  return {"retained", m ? m->fetchedAt : std::nullopt};
}

}  // namespace

bool ProfileAvailable(const core::Profile& p) {
  return p.level || p.profileIconId || p.rankState == "ready" || p.masteries ||
         knownPrivacy(p.privacyState);
}

bool AutomaticProfileFresh(const std::optional<core::Profile>& p, WallTime now) {
  if (!p || !p->level || p->profileIconData.empty() || !knownPrivacy(p->privacyState) ||
      p->rankState != "ready" || !p->updatedAt || now - *p->updatedAt >= kProfileFresh) {
    return false;
  }
  for (const char* queue : kRankedQueues) {
    if (!hasQueue(*p, queue)) return false;
    const core::FieldFreshness* m = mark(*p, std::string("rank/") + queue);
    // MergeProfile renews updatedAt even when the rank read failed, so age alone would let
    // retained standings pass as fresh.
    if (m && m->state == "retained") return false;
  }
  return true;
}

void MergeProfileRanks(core::Profile& next, const core::Profile& old, bool requested,
                       WallTime now) {
  // A season change in one queue drops the old entries of both: if solo goes from 14 to 15 and the
  // read lacks flex, the old flex entry is not kept. A pair in which either season id is missing
  // shows no change.
  bool seasonChange = false;
  for (const core::Rank& n : next.ranks) {
    for (const core::Rank& o : old.ranks) {
      if (n.queue == o.queue && n.seasonId && o.seasonId && *n.seasonId != *o.seasonId) {
        seasonChange = true;
      }
    }
  }
  std::vector<core::Rank> merged;
  for (const char* queue : kRankedQueues) {
    std::string key = std::string("rank/") + queue;
    core::FieldFreshness m{next.rankState == "failed" ? "failed" : "unavailable", std::nullopt};
    bool found = false;
    if (requested) {
      for (const core::Rank& r : next.ranks) {
        if (r.queue != queue) continue;
        merged.push_back(r);
        found = true;
      }
      if (found) m = ready(now);
    }
    if (!found && !seasonChange) {
      bool kept = false;
      for (const core::Rank& r : old.ranks) {
        if (r.queue != queue) continue;
        merged.push_back(r);
        kept = true;
      }
      if (kept) {
        const core::FieldFreshness* own = mark(old, key);
        // The queue's own mark comes first because its time can differ from that of the whole
        // standings, which serves only when the queue has no time.
        if (own && own->fetchedAt) {
          m = *own;
        } else if (const core::FieldFreshness* whole = mark(old, "rank")) {
          m = *whole;
        } else {
          m = {own ? own->state : "", std::nullopt};
        }
        // Only a requested read that lacked this queue makes the entry retained; otherwise the old
        // state stands.
        if (requested) m.state = "retained";
      }
    }
    next.fields[key] = m;
  }
  for (const core::Rank& r : next.ranks) {
    if (r.queue != kSoloQueue && r.queue != kFlexQueue) merged.push_back(r);
  }
  next.ranks = std::move(merged);
}

core::Profile MergeProfile(const core::Profile& next, const std::optional<core::Profile>& previous,
                           const std::vector<std::string>& fields, WallTime now) {
  const core::Profile empty;
  const core::Profile& old = previous ? *previous : empty;
  auto isRequested = [&](const std::string& f) {
    return fields.empty() || std::find(fields.begin(), fields.end(), f) != fields.end();
  };
  // A read that reports "not-requested" takes the standings out of the request even when an empty
  // field list asks for everything.
  bool rankRequested = next.rankState != "not-requested" && isRequested("rank");

  core::Profile out = next;
  out.updatedAt = now;
  // Must come before MergeProfileRanks, which writes the per-queue marks into this map.
  out.fields.clear();
  MergeProfileRanks(out, old, rankRequested, now);

  // The base marks are set before any gap is filled from the old profile. In the other order
  // present() would find the old values in out and mark them ready with the new time.
  for (const char* k : {"level", "icon", "rank", "privacy", "mastery"}) {
    std::string key = k;
    if (present(out, key)) {
      out.fields[key] = ready(now);
    } else if (present(old, key) && previous) {
      out.fields[key] = retainedFrom(old, key);
    } else {
      out.fields[key] = unavailable();
    }
  }
  if (next.rankState == "failed" && old.rankState != "ready") {
    out.fields["rank"] = {"failed", std::nullopt};
  }
  // Runs before the old list is filled in, so the fetch time used here belongs to the list the
  // read brought.
  if (out.masteries && out.masteryFetchedAt)
    out.fields["mastery"] = {"ready", out.masteryFetchedAt};

  if (!out.masteries) {
    out.masteries = old.masteries;
    out.masteryFetchedAt = old.masteryFetchedAt;
  }
  if (!out.level) out.level = old.level;
  if (!out.profileIconId) out.profileIconId = old.profileIconId;

  // Compared after the icon id was filled in, so a read without an id counts as the same icon and
  // keeps the old image. A change from 7 to 8 does not.
  bool sameIcon =
      out.profileIconId && old.profileIconId && *out.profileIconId == *old.profileIconId;
  if (!out.profileIconData.empty()) {
    out.fields["avatar"] = ready(now);
  } else if (sameIcon && !old.profileIconData.empty() && previous) {
    out.fields["avatar"] = retainedFrom(old, "avatar");
  } else {
    out.fields["avatar"] = unavailable();
  }
  if (out.profileIconData.empty() && sameIcon) out.profileIconData = old.profileIconData;

  // rankMessage is left as the new read set it, so a failure's message can stand beside the old
  // standings.
  if (out.rankState != "ready" && old.rankState == "ready") {
    out.ranks = old.ranks;
    out.rankState = "ready";
  }
  if (!knownPrivacy(out.privacyState) && knownPrivacy(old.privacyState)) {
    out.privacyState = old.privacyState;
  }

  // Fields outside the request return to their old value and mark, or to no mark, even if the read
  // brought something. The per-queue marks are not among these keys; MergeProfileRanks deals with
  // them.
  for (const char* k : kFieldKeys) {
    std::string key = k;
    bool requested = key == "rank" ? rankRequested : isRequested(key);
    if (requested) continue;
    out.fields.erase(key);
    if (const core::FieldFreshness* m = mark(old, key)) out.fields[key] = *m;
    if (key == "level") {
      out.level = old.level;
    } else if (key == "icon") {
      out.profileIconId = old.profileIconId;
    } else if (key == "avatar") {
      out.profileIconData = old.profileIconData;
    } else if (key == "privacy") {
      out.privacyState = old.privacyState;
    } else if (key == "rank") {
      out.ranks = old.ranks;
      out.rankState = old.rankState.empty() ? "not-requested" : old.rankState;
      out.rankMessage = old.rankMessage;
    } else if (key == "mastery") {
      out.masteries = old.masteries;
      out.masteryFetchedAt = old.masteryFetchedAt;
    }
  }
  return out;
}

std::pair<core::Profile, std::vector<std::string>> ReadMissingProfile(
    const Context& ctx, source::Source& client, source::ProfileSource& profiles,
    const core::Participant& player, bool onlyMissing, WallTime now) {
  const core::Profile* held = player.profile.get();
  source::RankSource* ranks = source::As<source::RankSource>(client);
  // A held profile dated after now does not count as recent and leads to the full read.
  if (onlyMissing && held && held->level && !held->profileIconData.empty() && held->updatedAt &&
      *held->updatedAt <= now && now - *held->updatedAt < kProfileFresh &&
      (held->privacyState == "public" || held->privacyState == "private") && ranks) {
    return {ranks->Ranks(ctx, player.puuid), {"rank"}};
  }
  return {profiles.Profile(ctx, player.puuid), {}};
}

}  // namespace mq::engine
