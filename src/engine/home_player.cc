// The signed-in player for the page's home view. Answered from the roster or the player cache
// when either knows the account; otherwise, while the client is idle, the history is read as a
// user query on a home context that any move out of the idle stage cancels, and whose commit
// is refused once the client has moved on.
#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "engine/engine_internal.h"

namespace mq::engine {
namespace {

namespace ae = apperrors;

core::Participant newHomeRow(const std::string& puuid, uint64_t version) {
  core::Participant p = core::NewParticipant();
  p.key = puuid;
  p.puuid = puuid;
  p.connectionId = version;
  p.identityState = std::string(core::kIdentityKnown);
  p.privacyState = "unknown";
  p.historyState = std::string(core::kHistoryPending);
  return p;
}

}  // namespace

Result<core::Participant> EngineCore::CurrentPlayer(const Context& ctx, uint64_t connectionID) {
  Result<Admission> gate = queries.Begin(ctx);
  if (!gate.ok()) return gate.error();
  const Context& q = gate->ctx;

  std::shared_ptr<source::Source> source;
  uint64_t generation, version;
  std::string key;
  std::optional<core::Participant> found;
  bool idle;
  std::optional<CancelableContext> home;
  {
    std::unique_lock lk(mu);
    source = client;
    generation = snapshot.generation;
    version = clientVersion;
    key = accountIdentity;
    if (!source || connectionID != version || !core::IsKnownPUUID(key)) {
      return ae::New(ae::kNotLoggedIn);
    }
    found = players.Player(key);
    for (const core::Participant& row : snapshot.participants) {
      if (row.puuid == key && row.connectionId == version) {
        found = row;
        break;
      }
    }
    idle = idleLocked();
    if (!found && !idle) return ae::New(ae::kQueryBusy);
    // Registered under the same lock as the idle test, so a stage change either comes first
    // (and the load never starts) or cancels the load.
    if (!found) home = queries.StartHome(q);
  }

  if (found) {
    if (idle && !FreshHistory(*found, now())) {
      refreshHydratedHistory(source, generation, version, *found);
    }
    return cachedPlayer(std::move(*found), false);
  }

  struct CancelOnExit {
    CancelableContext& c;
    ~CancelOnExit() { c.cancel(); }
  } cancelOnExit{*home};
  const Context& h = home->ctx;

  core::Participant row = newHomeRow(key, version);
  if (hydrateHistory(row)) {
    {
      std::unique_lock lk(mu);
      cachePlayerLocked(row);
    }
    refreshHydratedHistory(source, generation, version, row);
    return row;
  }

  // An expired deadline is not a cancellation: a read that still produced a usable history
  // within its time may be committed.
  ValidLocked valid = [this, h, version, key] {
    const Error ended = h.Err();
    if (ended && Is(ended, ErrorKind::kCanceled)) return false;
    return client && clientVersion == version && accountIdentity == key && idleLocked();
  };
  Result<core::Participant> read =
      playerQueries.History(h, source, generation, version, std::move(row), false, false, valid);
  if (const Error ended = h.Err()) {
    if (Is(ended, ErrorKind::kCanceled)) return ended;
    if (!read.ok() || !UsableHistory(*read)) return ended;
  }
  return read;
}

Result<core::Participant> Engine::CurrentPlayer(const Context& ctx, uint64_t connectionID) {
  return core_->CurrentPlayer(ctx, connectionID);
}

}  // namespace mq::engine
