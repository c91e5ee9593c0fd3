// Session metadata: the stage roster read and the engine's one current session. The Locked
// operations run with the engine's write lock held.
#include "engine/metadata.h"

#include "apperrors/apperrors.h"
#include "engine/engine_internal.h"
#include "engine/stages.h"

namespace mq::engine {

// The client's abilities decide first and the stage second: a SessionRosterSource serves each
// stage and is the only kind that fills metadata. When a read fails, err is set while rows stay
// empty and gameId stays 0, so err must be tested before an empty roster is believed.
StageRoster ReadStageRoster(const Context& ctx, source::Source& client, std::string_view stage,
                            const source::SessionMetadata& previous) {
  StageRoster out;
  auto take = [&out](Result<source::SessionRoster> r) {
    if (!r.ok()) {
      out.err = r.error();
      return;
    }
    out.gameId = r->gameId;
    out.rows = std::move(r->participants);
    out.metadata = std::move(r->session);
  };
  auto takeGame = [&out](Result<source::GameRoster> r) {
    if (!r.ok()) {
      out.err = r.error();
      return;
    }
    out.gameId = r->gameId;
    out.rows = std::move(r->participants);
  };
  if (auto* sessions = source::As<source::SessionRosterSource>(&client)) {
    if (stage == kStageParty) {
      take(sessions->ReadLobby(ctx));
      // The lobby's own game id is dropped; updateSessionLocked takes 0 as unknown and so as the
      // same game.
      out.gameId = 0;
    } else if (stage == kStagePreparing) {
      take(sessions->ReadSelection(ctx, previous));
    } else {
      take(sessions->ReadGame(ctx));
    }
    return out;
  }
  if (stage == kStageParty) {
    if (auto* lobby = source::As<source::LobbySource>(&client)) {
      Result<std::vector<core::Participant>> rows = lobby->Lobby(ctx);
      if (rows.ok()) {
        out.rows = std::move(*rows);
      } else {
        out.err = rows.error();
      }
    } else {
      out.err = apperrors::New("Unsupported");
    }
    return out;
  }
  if (stage == kStagePreparing) {
    if (auto* cs = source::As<source::ChampSelectSource>(&client)) {
      takeGame(cs->ChampSelectRoster(ctx));
      return out;
    }
  }
  takeGame(client.Roster(ctx));
  return out;
}

source::SessionMetadata EngineCore::selectionModeLocked(std::string_view next) const {
  // The old session is handed on only while one connection is in party or champ select, so the
  // facts of a finished game do not reach the next selection.
  if (next == kStagePreparing && snapshot.connectionId == clientVersion &&
      (snapshot.stage == kStageParty || snapshot.stage == kStagePreparing)) {
    return session;
  }
  return {};
}

bool EngineCore::newSelectionLocked(const source::SessionMetadata& next) const {
  // An empty key means unknown: "" against "k2" is not a new selection, "k1" against "k2" is.
  return !session.SelectionKey.empty() && !next.SelectionKey.empty() &&
         session.SelectionKey != next.SelectionKey;
}

bool EngineCore::modeDiscoveredLocked() const {
  // A client that cannot report session facts counts as discovered; otherwise its roster could not
  // be marked complete.
  return !source::As<source::SessionRosterSource>(client.get()) || session.QueueID > 0;
}

// Must run before replaceLocked, because it compares the incoming stage, game and connection with
// those the snapshot still shows. Returns whether the session changed.
bool EngineCore::updateSessionLocked(std::string_view stage, int64_t gameId,
                                     const source::SessionMetadata& next, bool read,
                                     const Error& err) {
  const source::SessionMetadata old = session;
  const bool newSelection = stage == kStagePreparing && newSelectionLocked(next);
  const bool sameGame = gameId == 0 || snapshot.gameId == 0 || gameId == snapshot.gameId;
  const bool sameConnection = snapshot.connectionId == clientVersion;
  const bool sameStage = sameConnection && sameGame && snapshot.stage == stage;
  const bool succeeded = read && !err;
  if (stage == kStageIdle || stage == kStageDisconnected) {
    session = {};
  } else if (!succeeded) {
    if (!sameStage) session = {};
  } else {
    // An in-game read without a queue would wipe what champ select had already learned, so the
    // whole old session stays if it belongs to this game.
    const bool keep = stage == kStageInGame && next.QueueID == 0 && sameConnection && sameGame &&
                      (sameStage || snapshot.stage == kStagePreparing);
    if (!keep) session = next;
  }
  // The room is compared through old because session may already hold the new one; newSelection
  // was worked out before the assignment for the same reason.
  if (succeeded && (newSelection || (stage == kStageParty && old.RoomKey != session.RoomKey))) {
    scouting.SelectQueue(0);
  }
  return !(session == old);
}

void EngineCore::applySessionLocked() {
  if (source::As<source::SessionRosterSource>(client.get())) {
    snapshot.queueId = session.QueueID;
    snapshot.mapId = session.MapID;
    snapshot.gameMode = session.GameMode;
    snapshot.gameVersion = session.Version;
  } else if (auto* queue = source::As<source::QueueSource>(client.get())) {
    snapshot.queueId = queue->CurrentQueue();
  }
  const int actual = scoutModeLocked();
  snapshot.actualScoutQueue = actual;
  snapshot.scoutQueue = scouting.QueueFor(actual);
}

}  // namespace mq::engine
