// Profiles the engine loads on its own for the players of the current roster, before and
// during a game: which players still need one, and the read itself. The read runs on the
// request slot as an automatic request, so every user request cancels it; it reports nothing,
// starts no profile cooldown, and gives up quietly whenever the caller's work is no longer
// current or the client has moved to another stage.
#include "core/identity.h"
#include "engine/engine_internal.h"
#include "engine/profile_merge.h"
#include "engine/stages.h"

namespace mq::engine {
namespace {

std::optional<core::Profile> heldProfile(const core::Participant& p) {
  if (!p.profile) return std::nullopt;
  return *p.profile;
}

bool gamePhase(std::string_view phase) {
  return phase == "GameStart" || phase == "InProgress" || phase == "Reconnect";
}

}  // namespace

bool EngineCore::needsAutomaticProfileLocked(const core::Participant& p) const {
  if (!client || !source::As<source::ProfileSource>(*client)) return false;
  if (p.connectionId != clientVersion || p.identityState != core::kIdentityKnown ||
      !core::IsKnownPUUID(p.puuid)) {
    return false;
  }
  // A fresh profile without a name is still wanted: the name is resolved first, and the read
  // then finds the profile fresh and costs nothing.
  return !AutomaticProfileFresh(heldProfile(p), now()) || core::IsPlaceholderName(p.displayName);
}

std::vector<bool> EngineCore::preparationProfilesLocked() const {
  std::vector<bool> flags;
  flags.reserve(snapshot.participants.size());
  for (const core::Participant& p : snapshot.participants) {
    flags.push_back(needsAutomaticProfileLocked(p));
  }
  return flags;
}

void EngineCore::prepareOptionalProfile(const Context& ctx,
                                        const std::shared_ptr<source::Source>& source,
                                        const core::Participant& target,
                                        const ValidLocked& validLocked) {
  source::ProfileSource* profiles = source ? source::As<source::ProfileSource>(*source) : nullptr;
  if (!profiles || ctx.Done()) return;
  CancelableContext limit = WithTimeout(ctx, kProfileReadTimeout);
  struct CancelOnExit {
    CancelableContext& c;
    ~CancelOnExit() { c.cancel(); }
  } cancelOnExit{limit};
  Result<Admission> slot = scheduler.AcquireAutomatic(limit.ctx);
  if (!slot.ok()) return;

  auto matches = [&](const core::Participant& row) {
    return row.puuid == target.puuid && row.connectionId == target.connectionId;
  };
  std::string stage;
  {
    std::shared_lock lk(mu);
    if (validLocked && !validLocked()) return;
    const core::Participant* row = nullptr;
    for (const core::Participant& p : snapshot.participants) {
      if (matches(p)) {
        row = &p;
        break;
      }
    }
    if (!row || row->puuid.empty() || AutomaticProfileFresh(heldProfile(*row), now())) return;
    stage = snapshot.stage;
  }

  // The phase costs less than a profile and tells when the client has already moved on.
  Result<std::string> phase = source->Phase(slot->ctx);
  if (!phase.ok() || StageForPhase(*phase) != stage) return;
  if (stage == kStageInGame && !gamePhase(*phase)) return;
  core::Profile read = profiles->Profile(slot->ctx, target.puuid);
  if (slot->ctx.Done()) return;
  slot->release();

  std::unique_lock lk(mu);
  if (validLocked && !validLocked()) return;
  for (core::Participant& row : snapshot.participants) {
    if (!matches(row)) continue;
    auto merged = std::make_shared<const core::Profile>(
        MergeProfile(read, heldProfile(row), {}, now()));
    row.profile = merged;
    row.privacyState = merged->privacyState;
    cachePlayerLocked(row);
    snapshot.updatedAt = now();
    publishLocked();
    return;
  }
}

}  // namespace mq::engine
