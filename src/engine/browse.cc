// Reads about one shown player that the page asks for by player key and connection id: the
// whole or the missing profile, the standings, the forced reloads of history (and profile),
// and the user's retry of a failed history. Every result is tested against the connection
// counter under the engine's lock before it is stored; no read runs under that lock.
#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "core/match_stats.h"
#include "engine/engine_internal.h"
#include "engine/profile_merge.h"
#include "engine/stages.h"

namespace mq::engine {
namespace {

namespace ae = apperrors;

// Failures that may pass by themselves, so the same read can succeed later. RetryHistory answers
// any other code with kRecoveryExhausted.
bool retryableCode(const std::string& code) {
  return code == ae::kNotLoggedIn || code == ae::kRateLimited || code == ae::kServiceBusy ||
         code == ae::kRequestTimeout || code == ae::kNetworkUnavailable;
}

}  // namespace

// The caller holds mu. The snapshot's stage alone is not enough: a phase hint may already point to
// another stage while the snapshot still says idle. An empty hint does not count against idle.
bool EngineCore::idleLocked() const {
  return snapshot.stage == kStageIdle &&
         (phaseHint.empty() || StageForPhase(phaseHint) == kStageIdle);
}

// Picks the client and the player under one shared lock, so both belong to the connection asked
// for. The returned client is a shared pointer, which keeps the source alive for reads made after
// the lock is gone.
Result<Browsed> EngineCore::browsePlayer(const std::string& key, uint64_t connectionId) const {
  std::shared_lock lk(mu);
  if (!client) return source::ErrNotConnected();
  if (connectionId != clientVersion) return ae::New(ae::kStaleData);
  if (std::optional<core::Participant> entry = players.Player(key);
      entry && entry->connectionId == connectionId) {
    return Browsed{client, std::move(*entry)};
  }
  // A player missing from the cache may still be in a shown row. Such a row is accepted only with
  // a known PUUID, as the reads that follow need one.
  for (const core::Participant& row : snapshot.participants) {
    if (row.key == key && row.connectionId == connectionId && core::IsKnownPUUID(row.puuid)) {
      return Browsed{client, row};
    }
  }
  return ae::New(ae::kStaleData);
}

// The scheduler's flag is the reverse of this one: a read that only fills gaps is optional and
// passes false, while a forced reload passes true.
Result<Admission> EngineCore::acquireProfile(const Context& ctx, bool optional) {
  return scheduler.Acquire(ctx, !optional);
}

// The version is tested under the same lock as the write, so an attempt made on a replaced
// connection leaves no mark on the new one's players.
void EngineCore::markProfileAttempt(uint64_t version, const std::string& key) {
  std::unique_lock lk(mu);
  if (version == clientVersion) players.MarkProfileAttempt(key, now());
}

PlayerReply EngineCore::loadProfileWithName(const Context& ctx, const std::string& key,
                                            uint64_t connectionId, bool onlyMissing) {
  Result<Browsed> browsed = browsePlayer(key, connectionId);
  if (!browsed.ok()) return {core::Participant{}, browsed.error()};
  // Stores a name it reads; the profile read below looks the player up again and sees it.
  (void)resolvePlayerName(ctx, browsed->client, connectionId, browsed->player, true);
  return loadProfileData(ctx, key, connectionId, onlyMissing);
}

// Checks whether a read is due, waits for a slot, reads without the lock and hands the result to
// storeProfile. It takes mu several times itself, so the caller must not hold it.
PlayerReply EngineCore::loadProfileData(const Context& ctx, const std::string& key,
                                        uint64_t connectionId, bool onlyMissing) {
  Result<Browsed> browsed = browsePlayer(key, connectionId);
  if (!browsed.ok()) return {core::Participant{}, browsed.error()};
  core::Participant player = std::move(browsed->player);
  // A fresh profile or a recent attempt ends the call with the held player and no error, even if
  // that player has no profile yet. A forced reload skips this test.
  if (onlyMissing) {
    bool cooling;
    {
      std::shared_lock lk(mu);
      cooling = players.ProfileCooling(key, now());
    }
    std::optional<core::Profile> held;
    if (player.profile) held = *player.profile;
    if (AutomaticProfileFresh(held, now()) || cooling) return {std::move(player), Error{}};
  }
  source::ProfileSource* profiles = source::As<source::ProfileSource>(*browsed->client);
  if (!profiles) return {core::Participant{}, ae::New(ae::kUnsupported)};

  // The time limit covers the wait for a slot as well as the read.
  CancelableContext limit = WithTimeout(ctx, kProfileReadTimeout);
  Result<Admission> slot = acquireProfile(limit.ctx, onlyMissing);
  if (!slot.ok()) {
    limit.cancel();
    return {core::Participant{}, slot.error()};
  }
  {
    // The connection may have changed during the wait for a slot. Testing again here avoids a read
    // through the old client.
    std::shared_lock lk(mu);
    if (!client || connectionId != clientVersion) {
      limit.cancel();
      return {core::Participant{}, ae::New(ae::kStaleData)};
    }
  }
  // Marked before the read, so that a read which fails or is cut short counts as an attempt too.
  markProfileAttempt(connectionId, key);
  auto [read, fields] =
      ReadMissingProfile(slot->ctx, *browsed->client, *profiles, player, onlyMissing, now());
  // Taken before the release, which ends an automatic slot's context.
  const Error ended = slot->ctx.Err();
  slot->release();
  const bool usable = ProfileAvailable(read);
  // A cancelled read is dropped whatever it brought. A read that ran out of time is kept if it is
  // usable: fields that arrived before the deadline go on to be merged.
  if (ended) {
    if (Is(ended, ErrorKind::kCanceled) || !usable) {
      limit.cancel();
      return {std::move(player), ended};
    }
  }
  limit.cancel();
  // A gap-filling read that brought nothing is an error only if the player holds no usable profile
  // either. A forced reload goes on to the merge even with an unusable result.
  if (onlyMissing && !usable && !(player.profile && ProfileAvailable(*player.profile))) {
    return {core::Participant{}, ae::New(ae::kDataUnavailable)};
  }
  Result<core::Participant> stored = storeProfile(std::move(player), connectionId, read, fields);
  if (!stored.ok()) return {core::Participant{}, stored.error()};
  return {std::move(*stored), Error{}};
}

// Merges a read into the newest held player and writes cache and rows in one critical section, so
// the two stay in step. It takes mu exclusively, so callers must have released it.
Result<core::Participant> EngineCore::storeProfile(core::Participant player, uint64_t connectionId,
                                                   const core::Profile& read,
                                                   const std::vector<std::string>& fields) {
  std::unique_lock lk(mu);
  if (!client || connectionId != clientVersion) return ae::New(ae::kStaleData);
  // Data that arrived while the read ran is merged into, not replaced.
  if (std::optional<core::Participant> entry = players.Player(player.key)) {
    player = std::move(*entry);
  }
  std::optional<core::Profile> previous;
  if (player.profile) {
    previous = *player.profile;
  } else {
    // Without an earlier profile, the player's known privacy state still has to reach the merge,
    // so it travels in an otherwise empty one.
    core::Profile privacyOnly;
    privacyOnly.privacyState = player.privacyState;
    previous = privacyOnly;
  }
  // The cache and the rows share this one object. It is const, so a reader that holds it needs no
  // lock; a later update puts a new object in its place.
  auto merged = std::make_shared<const core::Profile>(MergeProfile(read, previous, fields, now()));
  player.profile = merged;
  player.privacyState = merged->privacyState;
  cachePlayerLocked(player);
  for (core::Participant& row : snapshot.participants) {
    if (row.key == player.key && row.connectionId == connectionId) {
      row.profile = merged;
      row.privacyState = merged->privacyState;
    }
  }
  snapshot.updatedAt = now();
  publishLocked();
  return player;
}

// Best effort: a failed profile read returns the player as it was after the name lookup, not an
// error. A stale player is returned without any read.
core::Participant EngineCore::enrichCachedProfile(const Context& ctx, core::Participant player) {
  if (player.stale) return player;
  std::shared_ptr<source::Source> source;
  {
    std::shared_lock lk(mu);
    source = client;
  }
  core::Participant named =
      resolvePlayerName(ctx, source, player.connectionId, std::move(player), true);
  if (named.stale) return named;
  auto [loaded, err] = loadProfileData(ctx, named.key, named.connectionId, true);
  if (err) return named;
  // The profile load looks the player up anew, so the caller's cached flag has to be carried over.
  loaded.cached = named.cached;
  return loaded;
}

// Reads again even if the held profile is fresh. The gate lives until the return, and its context,
// not the caller's, governs the reads.
PlayerReply EngineCore::LoadProfile(const Context& ctx, const std::string& key,
                                    uint64_t connectionId) {
  Result<Admission> gate = queries.Begin(ctx);
  if (!gate.ok()) return {core::Participant{}, gate.error()};
  return loadProfileWithName(gate->ctx, key, connectionId, false);
}

PlayerReply EngineCore::EnsureProfile(const Context& ctx, const std::string& key,
                                      uint64_t connectionId) {
  Result<Admission> gate = queries.Begin(ctx);
  if (!gate.ok()) return {core::Participant{}, gate.error()};
  return loadProfileWithName(gate->ctx, key, connectionId, true);
}

PlayerReply EngineCore::LoadRanks(const Context& ctx, const std::string& key,
                                  uint64_t connectionId) {
  Result<Admission> gate = queries.Begin(ctx);
  if (!gate.ok()) return {core::Participant{}, gate.error()};
  Result<Browsed> browsed = browsePlayer(key, connectionId);
  if (!browsed.ok()) return {core::Participant{}, browsed.error()};
  core::Participant player = std::move(browsed->player);
  // A matching key does not guarantee a usable PUUID, which the rank read needs. Testing now
  // avoids waiting for a slot in vain.
  if (player.identityState != core::kIdentityKnown || !core::IsKnownPUUID(player.puuid)) {
    return {core::Participant{}, ae::New(ae::kPlayerIdentityUnavailable)};
  }
  source::RankSource* ranks = source::As<source::RankSource>(*browsed->client);
  if (!ranks) return {core::Participant{}, ae::New(ae::kUnsupported)};
  CancelableContext limit = WithTimeout(gate->ctx, kProfileReadTimeout);
  core::Profile read;
  {
    Result<Release> slot = scheduler.AcquireRequest(limit.ctx, true, std::nullopt);
    if (!slot.ok()) {
      limit.cancel();
      return {core::Participant{}, slot.error()};
    }
    {
      std::shared_lock lk(mu);
      if (!client || connectionId != clientVersion) {
        limit.cancel();
        return {core::Participant{}, ae::New(ae::kStaleData)};
      }
    }
    read = ranks->Ranks(limit.ctx, player.puuid);
  }
  limit.cancel();
  // Names rank as the only part read, so the merge can tell it from the parts this call never
  // asked for.
  Result<core::Participant> stored = storeProfile(std::move(player), connectionId, read, {"rank"});
  if (!stored.ok()) return {core::Participant{}, stored.error()};
  return {std::move(*stored), Error{}};
}

Result<core::Participant> EngineCore::RefreshHistory(const Context& ctx, const std::string& key,
                                                     uint64_t connectionId) {
  Result<Admission> gate = queries.Begin(ctx);
  if (!gate.ok()) return gate.error();
  Result<Browsed> browsed = browsePlayer(key, connectionId);
  if (!browsed.ok()) return browsed.error();
  uint64_t generation;
  {
    std::shared_lock lk(mu);
    generation = snapshot.generation;
  }
  return loadManualHistory(gate->ctx, browsed->client, generation, connectionId,
                           std::move(browsed->player), true, false);
}

// Reloads history first and the profile second. A failed history is not returned as an error: the
// player comes back with its old history and a message in its error field. A failed profile read
// is dropped silently.
Result<core::Participant> EngineCore::RefreshData(const Context& ctx, const std::string& key,
                                                  uint64_t connectionId) {
  Result<Admission> gate = queries.Begin(ctx);
  if (!gate.ok()) return gate.error();
  const Context& q = gate->ctx;
  Result<Browsed> browsed = browsePlayer(key, connectionId);
  if (!browsed.ok()) return browsed.error();
  uint64_t generation;
  {
    std::shared_lock lk(mu);
    generation = snapshot.generation;
  }
  // The player is copied here, not moved, because it becomes the result if the history read fails.
  Result<core::Participant> loaded =
      loadManualHistory(q, browsed->client, generation, connectionId, browsed->player, true, false);
  const bool historyFailed = !loaded.ok();
  core::Participant result = historyFailed ? browsed->player : std::move(*loaded);
  // Saved now because a successful profile reload replaces the whole result with a player looked
  // up again.
  const std::optional<core::HistoryServiceState> service = result.historyMeta.service;
  const std::optional<WallTime> checkedAt = result.historyMeta.checkedAt;

  if (source::As<source::ProfileSource>(*browsed->client) && !q.Done()) {
    auto [withProfile, err] = loadProfileData(q, key, connectionId, false);
    if (!err) result = std::move(withProfile);
  }

  // Both reads ran without the lock, so the connection is tested once more before anything is
  // written.
  std::unique_lock lk(mu);
  if (!client || connectionId != clientVersion) return source::ErrNotConnected();
  if (historyFailed) {
    result.error = std::string(kRefreshKeptHistory);
    cachePlayerLocked(result);
    for (core::Participant& row : snapshot.participants) {
      if (row.key == key && row.connectionId == connectionId) row.error = result.error;
    }
    snapshot.updatedAt = now();
    publishLocked();
  }
  if (service) {
    result.historyMeta.service = service;
    result.historyMeta.checkedAt = checkedAt;
    cachePlayerLocked(result);
  }
  return result;
}

// Makes at most one history read per call, and only while the engine is idle. With no recorded
// failure, or before the retry time, it returns the player unchanged and without an error.
PlayerReply EngineCore::RetryHistory(const Context& ctx, const std::string& key,
                                     uint64_t connectionId) {
  Result<Browsed> browsed = browsePlayer(key, connectionId);
  if (!browsed.ok()) return {core::Participant{}, browsed.error()};
  core::Participant player = std::move(browsed->player);
  const std::shared_ptr<source::Source> source = browsed->client;

  std::optional<HistoryRecovery::Attempt> attempt;
  uint64_t epoch;
  {
    std::unique_lock lk(mu);
    if (!idleLocked()) return {std::move(player), ae::New(ae::kRecoveryExhausted)};
    const std::optional<core::HistoryServiceState>& service = player.historyMeta.service;
    if (!service) return {std::move(player), Error{}};
    if (!retryableCode(service->code) || !service->retryAt) {
      return {std::move(player), ae::New(ae::kRecoveryExhausted)};
    }
    // With a retry time of 12:00:30, a call at 12:00:10 returns here and a call at exactly
    // 12:00:30 goes on.
    if (*service->retryAt > now()) return {std::move(player), Error{}};
    Result<HistoryRecovery::Attempt> begun =
        historyRecovery.BeginRetry(ctx, key, clock->Monotonic());
    if (!begun.ok()) return {std::move(player), begun.error()};
    attempt = std::move(*begun);
    // Taken under the same lock as the idle test, so any later phase change shows up as a
    // different epoch.
    epoch = phaseEpoch;
  }
  bool refund = false;
  // Ends the attempt on every return below. It refers to refund instead of copying it, so a value
  // set just before a return still counts. Being declared before the later lock and slot, it is
  // destroyed after them, so FinishRetry runs without mu held.
  struct Finish {
    HistoryRecovery& recovery;
    const HistoryRecovery::Attempt& attempt;
    const bool& refund;
    ~Finish() { recovery.FinishRetry(attempt, refund); }
  } finish{historyRecovery, *attempt, refund};

  Result<Admission> slot = scheduler.AcquireAutomatic(attempt->ctx);
  if (!slot.ok()) {
    // Only a cancelled attempt is refunded; one that ran out of time stays spent.
    refund = Is(slot.error(), ErrorKind::kCanceled);
    return {std::move(player), slot.error()};
  }
  // The caller holds mu. It is tested after the wait for a slot and again after the read, since
  // either can outlast the connection or the phase.
  auto unchanged = [&] {
    return client && connectionId == clientVersion && phaseEpoch == epoch && idleLocked();
  };
  {
    std::shared_lock lk(mu);
    if (!unchanged()) return {std::move(player), ae::New(ae::kStaleData)};
  }
  Result<core::HistoryResult> result = source->History(slot->ctx, player.puuid);
  const Error ended = slot->ctx.Err();
  slot->release();

  std::unique_lock lk(mu);
  // An ended context outweighs the result, so even a history that was read successfully is dropped
  // here.
  if (ended) {
    refund = Is(ended, ErrorKind::kCanceled);
    return {std::move(player), ended};
  }
  if (!unchanged()) return {std::move(player), ae::New(ae::kStaleData)};
  // The cached entry may have changed during the read, so the result is applied to the newest
  // copy.
  if (std::optional<core::Participant> entry = players.Player(player.puuid);
      entry && entry->connectionId == connectionId) {
    player = std::move(*entry);
  }
  const WallTime t = now();
  // A failed read is stored on the player and returned without an error, so callers must look at
  // the history's service state. The state is built anew: if this failure gives no retry time, the
  // next call answers kRecoveryExhausted.
  if (!result.ok()) {
    player.historyMeta.checkedAt = t;
    core::HistoryServiceState state;
    state.code = ae::CodeOf(ae::Normalize(result.error(), ae::kUnexpected));
    state.retryAt = ae::RetryAt(result.error());
    player.historyMeta.service = state;
    player.error = ae::UserMessage(result.error(), ae::kDataUnavailable);
  } else {
    core::ApplyHistory(player, *result, t);
  }
  cachePlayerLocked(player);
  // A read can succeed and still carry a service state. The recovery record is then kept, and only
  // a result without one clears it.
  if (result.ok() && !result->meta.service) historyRecovery.Forget(key);
  return {std::move(player), Error{}};
}

}  // namespace mq::engine
