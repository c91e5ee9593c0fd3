// The engine's side of the player-query pipeline (commits, cache reads, connection tests and
// names), the look-ups by Riot ID and by player key, and the background refresh of histories
// restored from the history cache.
#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "core/match_stats.h"
#include "engine/engine_internal.h"

namespace mq::engine {
namespace {

namespace ae = apperrors;

// The two seconds cover the wait for a scheduler slot as well as the read itself, because loadName
// uses the limited context for both.
constexpr std::chrono::seconds kNameTimeout{2};

bool missingName(const std::string& name) { return core::IsPlaceholderName(name); }

}  // namespace

// The answer holds just while the lock is held. A caller that reads and then stores has to check
// the version again under the lock, as commitManualQuery does.
bool EngineCore::queryCurrent(uint64_t version) {
  std::shared_lock lk(mu);
  return client && version == clientVersion;
}

// Player and version flag are taken under one lock, so they describe the same moment. Unlike
// queryCurrent, this does not ask for a client: while none is connected, current is still true if
// the version has not moved.
QueryCacheRead EngineCore::queryCachedPlayer(const std::string& key, uint64_t version) {
  std::shared_lock lk(mu);
  QueryCacheRead read;
  if (std::optional<core::Participant> p = players.Player(key)) {
    read.player = std::move(*p);
    read.found = true;
  }
  read.current = version == clientVersion;
  return read;
}

// Marks a copy, so the stored entry keeps its own flags. With offline set the copy is stale even
// when its history was read a second ago.
core::Participant EngineCore::cachedPlayer(core::Participant p, bool offline) const {
  p.cached = true;
  p.stale = offline || !FreshHistory(p, now());
  return p;
}

// The caller must hold mu exclusively. A good history without service state or error ends the
// recovery noted for that player. What goes to the history store is the entry as Remember returned
// it, not the participant passed in.
void EngineCore::cachePlayerLocked(const core::Participant& p) {
  if (!p.historyMeta.service && UsableHistory(p) && p.error.empty()) historyRecovery.Forget(p.key);
  const core::Participant stored = players.Remember(p);
  // A history that itself came from a cache is never written back.
  if (stored.history.empty() || stored.cached || !historyStore) return;
  core::HistoryPage page;
  page.offset = 0;
  page.matches = stored.history;
  page.meta = stored.historyMeta;
  const int n = static_cast<int>(stored.history.size());
  // The next page starts after what the service returned, when that count is plausible. With 18
  // stored matches and returned at 15 it starts at 15; with returned at 0 or 25 it starts at 18.
  page.nextOffset = n;
  if (stored.historyMeta.returned > 0 && stored.historyMeta.returned <= n) {
    page.nextOffset = stored.historyMeta.returned;
  }
  // A page that reached the full page size is taken to have a successor; a shorter one counts as
  // the end of the history.
  page.hasMore = page.nextOffset >= static_cast<int>(core::kHistoryPageSize);
  historyStore->Put(stored.puuid, page);
}

// Last step of a manual query. A failed validLocked cancels it with nothing stored. A connection
// that changed meanwhile is no error: the caller still gets the player, marked stale, but neither
// cache nor snapshot sees it. validLocked runs with mu held, so it must not lock mu itself.
Result<core::Participant> EngineCore::commitManualQuery(uint64_t generation, uint64_t version,
                                                        core::Participant player,
                                                        const ValidLocked& validLocked) {
  std::unique_lock lk(mu);
  if (validLocked && !validLocked()) return Canceled();
  const bool current = client && version == clientVersion;
  if (!current) player.stale = true;
  if (std::optional<core::Participant> entry = players.Player(player.puuid);
      entry && entry->connectionId == version && entry->profile) {
    // A profile an automatic read stored while the query ran is kept.
    const bool newer =
        entry->profile->updatedAt && (!player.profile || !player.profile->updatedAt ||
                                      *player.profile->updatedAt < *entry->profile->updatedAt);
    // If the entry's profile dates from 10:05 and the query's from 10:03, the entry's wins,
    // together with the privacy state that belongs to it. An entry profile without a time wins
    // just when the query brought none.
    if (!player.profile || newer) {
      player.profile = entry->profile;
      player.privacyState = entry->privacyState;
    }
  }
  if (current) cachePlayerLocked(player);
  // The cache belongs to the connection, the rows to one generation of the snapshot. After a
  // change of generation on the same connection the result is still cached, but the rows on show
  // stay untouched.
  if (current && generation == snapshot.generation) {
    for (core::Participant& row : snapshot.participants) {
      if (row.puuid != player.puuid) continue;
      row.connectionId = version;
      row.cached = player.cached;
      row.stale = player.stale;
      row.displayName = player.displayName;
      row.history = player.history;
      row.historyMeta = player.historyMeta;
      row.stats = player.stats;
      row.profile = player.profile;
      row.privacyState = player.privacyState;
      row.historyState = player.historyState;
      row.error = player.error;
    }
    snapshot.updatedAt = now();
    publishLocked();
  }
  return player;
}

Result<std::string> EngineCore::loadName(const Context& ctx,
                                         const std::shared_ptr<source::Source>& source,
                                         const std::string& puuid, uint64_t version, bool manual) {
  Result<Admission> slot = scheduler.Acquire(ctx, manual);
  if (!slot.ok()) return slot.error();
  // The wait for the slot can outlast the connection, so the version is checked after Acquire and
  // not before it. The lock is dropped before the source is asked, so a slow client does not block
  // the engine.
  bool current;
  {
    std::shared_lock lk(mu);
    current = client && version == clientVersion;
  }
  if (!current) return ae::New(ae::kStaleData);
  return source->Name(slot->ctx, puuid);
}

// A name is optional: no failure here becomes an error. The player comes back with its
// placeholder, marked stale if the connection changed. Stale players are not looked up at all.
core::Participant EngineCore::resolvePlayerName(const Context& ctx,
                                                const std::shared_ptr<source::Source>& source,
                                                uint64_t version, core::Participant player,
                                                bool manual) {
  if (!source || !core::IsKnownPUUID(player.puuid) || player.stale) return player;
  if (missingName(player.displayName)) {
    CancelableContext read = WithTimeout(ctx, kNameTimeout);
    Result<std::string> name = loadName(read.ctx, source, player.puuid, version, manual);
    read.cancel();
    // This tests the caller's context, not the two-second one, so a name that arrived is also
    // dropped when the caller has given up.
    if (!name.ok() || ctx.Done() || missingName(*name)) {
      std::shared_lock lk(mu);
      if (!client || version != clientVersion) player.stale = true;
      return player;
    }
    player.displayName = *name;
  }
  std::unique_lock lk(mu);
  if (!client || version != clientVersion) {
    player.stale = true;
    return player;
  }
  // The cached entry is written back with just its name changed, not replaced by the player passed
  // in, which may be older than what was stored during the read. If the entry already has a real
  // name, that one wins, so cache and answer agree.
  if (std::optional<core::Participant> entry = players.Player(player.puuid);
      entry && entry->connectionId == version) {
    if (missingName(entry->displayName)) {
      entry->displayName = player.displayName;
      cachePlayerLocked(*entry);
    } else {
      player.displayName = entry->displayName;
    }
  }
  bool changed = false;
  for (core::Participant& row : snapshot.participants) {
    if (row.puuid == player.puuid && row.connectionId == version && missingName(row.displayName)) {
      row.displayName = player.displayName;
      changed = true;
    }
  }
  if (changed) {
    snapshot.updatedAt = now();
    publishLocked();
  }
  return player;
}

Result<core::Participant> EngineCore::loadManualHistory(
    const Context& ctx, const std::shared_ptr<source::Source>& source, uint64_t generation,
    uint64_t version, core::Participant player, bool force, bool enrich) {
  return playerQueries.History(ctx, source, generation, version, std::move(player), force, enrich,
                               {});
}

// An empty result tells the caller to go on and read. Connected, the history must come from this
// very connection; without a source one from an earlier connection will do and is returned stale.
// A stale history on a live connection is returned at once while a refresh runs behind it.
std::optional<core::Participant> EngineCore::reuseLookupHistory(
    const Context& ctx, const std::shared_ptr<source::Source>& source, uint64_t generation,
    uint64_t version, core::Participant player) {
  if (!UsableHistory(player)) return std::nullopt;
  if (source && player.connectionId != version) return std::nullopt;
  player = cachedPlayer(std::move(player), !source);
  if (source && player.stale) {
    refreshHydratedHistory(source, generation, version, player);
    return player;
  }
  return resolvePlayerName(ctx, source, version, std::move(player), true);
}

// Tries the cheapest answer first: the cached alias, then the rows on show, then the client for
// the identity, then the history store, and last a full history read. With force set it goes
// straight to the client and skips the store.
Result<core::Participant> EngineCore::lookup(const Context& ctx, std::string_view riotId,
                                             bool force) {
  Result<std::string> normalized = core::NormalizeRiotID(riotId);
  if (!normalized.ok()) return normalized.error();
  Result<Admission> gate = queries.Begin(ctx);
  if (!gate.ok()) return gate.error();
  const Context& q = gate->ctx;
  const std::string alias = NormalizeID(*normalized);

  std::shared_ptr<source::Source> source;
  uint64_t generation, version;
  std::vector<core::Participant> rows;
  std::optional<core::Participant> entry;
  {
    // Source, version and generation are copied under one lock so that they belong together. Later
    // steps compare them with the live values to notice a change.
    std::shared_lock lk(mu);
    source = client;
    generation = snapshot.generation;
    version = clientVersion;
    rows = snapshot.participants;
    entry = players.ByAlias(alias);
  }
  if (!force) {
    if (entry) {
      if (auto answer = reuseLookupHistory(q, source, generation, version, *entry)) return *answer;
    }
    for (const core::Participant& row : rows) {
      if (NormalizeID(row.displayName) != alias) continue;
      if (auto answer = reuseLookupHistory(q, source, generation, version, row)) return *answer;
    }
  }
  if (!source) return source::ErrNotConnected();
  // The lambda limits the slot to this one request, so it is not held while the history is loaded
  // below.
  Result<core::Participant> found = [&]() -> Result<core::Participant> {
    Result<Release> slot = scheduler.AcquireRequest(q, true, std::nullopt);
    if (!slot.ok()) return slot.error();
    return source->FindByRiotID(q, *normalized);
  }();
  if (!found.ok()) return found.error();
  core::Participant player = std::move(*found);
  // Must come before the refresh, which gives up on a player whose connectionId differs from the
  // version.
  player.connectionId = version;
  if (!force && hydrateHistory(player)) {
    {
      // The lock ends before the refresh starts, because refreshHydratedHistory locks mu itself.
      std::unique_lock lk(mu);
      cachePlayerLocked(player);
    }
    refreshHydratedHistory(source, generation, version, player);
    return player;
  }
  return loadManualHistory(q, source, generation, version, std::move(player), force, force);
}

Result<core::Participant> EngineCore::lookupPlayer(const Context& ctx, const std::string& key,
                                                   bool force) {
  Result<Admission> gate = queries.Begin(ctx);
  if (!gate.ok()) return gate.error();
  const Context& q = gate->ctx;
  std::shared_ptr<source::Source> source;
  uint64_t generation, version;
  std::optional<core::Participant> candidate;
  std::optional<core::Participant> entry;
  {
    std::shared_lock lk(mu);
    source = client;
    generation = snapshot.generation;
    version = clientVersion;
    entry = players.Player(key);
    for (const core::Participant& row : snapshot.participants) {
      // While connected, a row left from an earlier connection is passed over; without a client it
      // may still answer.
      if (row.key == key && (row.connectionId == version || !source)) {
        candidate = row;
        break;
      }
    }
  }
  // A row without a PUUID cannot be read, so the cache entry for the key takes its place when
  // there is one.
  if ((!candidate || candidate->puuid.empty()) && entry) candidate = entry;
  if (!candidate || !core::IsKnownPUUID(candidate->puuid)) {
    return ae::New(ae::kPlayerIdentityUnavailable);
  }
  if (!force) {
    if (auto answer = reuseLookupHistory(q, source, generation, version, *candidate)) {
      return *answer;
    }
  }
  if (!source) return source::ErrNotConnected();
  return loadManualHistory(q, source, generation, version, std::move(*candidate), force, force);
}

// Must be called without mu held. It returns before the read is done; the result reaches the page
// through the cache and the snapshot.
void EngineCore::refreshHydratedHistory(const std::shared_ptr<source::Source>& source,
                                        uint64_t generation, uint64_t version,
                                        const core::Participant& player) {
  std::optional<HistoryRecovery::Background> bg;
  uint64_t epoch;
  {
    std::unique_lock lk(mu);
    if (!client || version != clientVersion || player.connectionId != version) return;
    // The refresh outlives the look-up that started it, so its parent is not the look-up's
    // context.
    const Context parent = initialMatch.ParentContext().value_or(Context::Background(clock));
    bg = historyRecovery.BeginBackground(parent, player.puuid);
    if (!bg) return;
    epoch = phaseEpoch;
  }
  const std::string puuid = player.puuid;
  const uint64_t handle = bg->handle;
  bool started = tasks.Go([this, ctx = bg->ctx, handle, source, generation, version, epoch,
                           player](const Context& task) {
    // The engine's own shutdown ends the refresh too, whatever its parent.
    OnDoneRegistration stop = task.OnDone(
        [this, puuid = player.puuid, handle] { historyRecovery.FinishBackground(puuid, handle); });
    readHydratedHistory(ctx, handle, source, generation, version, epoch, player);
  });
  // A task that did not start cannot finish its handle, so that is done here.
  if (!started) historyRecovery.FinishBackground(puuid, handle);
}

void EngineCore::readHydratedHistory(const Context& ctx, uint64_t handle,
                                     const std::shared_ptr<source::Source>& source,
                                     uint64_t generation, uint64_t version, uint64_t epoch,
                                     core::Participant player) {
  const std::string puuid = player.puuid;
  // The check sits inside the callback, so it runs when the read is about to start and not when it
  // was requested.
  Result<core::HistoryResult> result =
      scheduler.History(ctx, HistoryKey(version, puuid), false,
                        [&](const Context& rctx) -> Result<core::HistoryResult> {
                          {
                            std::shared_lock lk(mu);
                            if (!client || version != clientVersion || phaseEpoch != epoch) {
                              return ae::New(ae::kStaleData);
                            }
                          }
                          return source->History(rctx, puuid);
                        });
  {
    std::unique_lock lk(mu);
    // If the phase epoch was 4 at the start and is 5 now, the result is dropped whole.
    if (!ctx.Done() && client && version == clientVersion && phaseEpoch == epoch) {
      // The result is applied to the entry as it stands now, so a profile or name stored during
      // the read is not lost.
      if (std::optional<core::Participant> entry = players.Player(puuid);
          entry && entry->connectionId == version) {
        player = std::move(*entry);
      }
      const WallTime t = now();
      if (!result.ok()) {
        // A failed read brings no service state of its own; the player keeps what it had.
        player.historyMeta.checkedAt = t;
        player.error = ae::UserMessage(result.error(), ae::kDataUnavailable);
      } else {
        core::ApplyHistory(player, *result, t);
      }
      player.connectionId = version;
      cachePlayerLocked(player);
      historyRecovery.Publish(player);
      if (generation == snapshot.generation) {
        // The result is applied to each matching row instead of copying the player over it, so the
        // row keeps its other fields. After a failure its old matches stay on show beside the
        // error.
        for (core::Participant& row : snapshot.participants) {
          if (row.puuid != puuid) continue;
          if (!result.ok()) {
            row.historyMeta.service = player.historyMeta.service;
            row.historyMeta.checkedAt = player.historyMeta.checkedAt;
            row.error = player.error;
          } else {
            core::ApplyHistory(row, *result, t);
          }
        }
        snapshot.updatedAt = t;
        publishLocked();
      }
    }
  }
  // Reached for dropped results too. At shutdown the handle may already have been finished by the
  // task's callback.
  historyRecovery.FinishBackground(puuid, handle);
}

}  // namespace mq::engine
