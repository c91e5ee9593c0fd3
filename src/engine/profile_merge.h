// Turning partial profile reads into one consistent profile: which read to make, when a
// profile delivers anything or is fresh enough to skip an automatic read, and the merge of a
// new read over the previous profile, field by field and ranked queue by ranked queue, each
// with a freshness mark. A value once read is never lost to a later failed or partial read:
// it stays, marked "retained" with its old time.
//
// Thread-safety: plain functions without state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "core/profile.h"
#include "core/session.h"
#include "source/source.h"

namespace mq::engine {

inline constexpr const char kSoloQueue[] = "RANKED_SOLO_5x5";
inline constexpr const char kFlexQueue[] = "RANKED_FLEX_SR";
// A profile younger than this is not read again automatically.
inline constexpr std::chrono::seconds kProfileFresh{300};

// The level, the icon id, standings ("ready"), a mastery list (even empty) or a privacy
// state; the icon image alone does not count.
bool ProfileAvailable(const core::Profile& p);
// Everything an automatic read would bring is present, less than 300 s old, and both ranked
// queues were read (not retained).
bool AutomaticProfileFresh(const std::optional<core::Profile>& p, WallTime now);

// `fields` names some of "level", "icon", "avatar", "privacy", "rank", "mastery"; empty means
// all. Marks written "ready" carry `now`.
core::Profile MergeProfile(const core::Profile& next, const std::optional<core::Profile>& previous,
                           const std::vector<std::string>& fields, WallTime now);
// Rewrites next.ranks (solo, flex, then other queues) and the two per-queue marks.
void MergeProfileRanks(core::Profile& next, const core::Profile& old, bool requested, WallTime now);

// Makes one read and says which fields it was meant to deliver: only the standings (["rank"])
// when only missing parts are wanted, the held profile is recent and complete apart from them
// and the source reads ranks; else the whole profile (an empty list). Neither read fails: a
// source reports failures inside the profile.
std::pair<core::Profile, std::vector<std::string>> ReadMissingProfile(
    const Context& ctx, source::Source& client, source::ProfileSource& profiles,
    const core::Participant& player, bool onlyMissing, WallTime now);

}  // namespace mq::engine
