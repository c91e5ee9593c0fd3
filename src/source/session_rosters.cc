// Session rosters of TencentLCU: the lobby, champ-select and game reads with the session facts
// derived from the same documents.

#include <algorithm>
#include <limits>

#include "base/json_read.h"
#include "base/text.h"
#include "core/identity.h"
#include "core/roster.h"
#include "source/client_documents.h"
#include "source/tencent_lcu.h"

namespace mq::source {
namespace {

constexpr std::string_view kLobbyPath = "/lol-lobby/v2/lobby";
constexpr std::string_view kChampSelectPath = "/lol-champ-select/v1/session";
constexpr std::string_view kGameflowSessionPath = "/lol-gameflow/v1/session";
// Replaces the game mode when parts of the game-flow document disagree about the map or the mode,
// so that neither claim is passed on.
constexpr std::string_view kConflict = "CONFLICT";

int clampInt(int64_t v) { return json::NarrowInt<int>(v); }

// The fields of the game-flow and lobby documents that the session facts use.
struct FactFields {
  // A field that no read fills keeps its zero or empty default, and parseSessionMetadata treats
  // those values as not given when it picks between sources.
  int64_t mapId = 0;  // map.id
  std::string mapGameMode;
  int64_t queueId = 0;  // gameData.queue.id
  std::string queueGameMode;
  int64_t queueMapId = 0;
  std::string gameMode;       // gameData.gameMode
  int64_t gameMapId = 0;      // gameData.map.id
  int64_t gameDataMapId = 0;  // gameData.mapId
  std::string gameVersion;
  std::string partyId;
  bool isCustom = false;
  int64_t lobbyQueueId = 0;
  std::string lobbyGameMode;
  int64_t lobbyMapId = 0;
};

// Reads the fields of both document kinds without knowing which one it has. The first failed read
// ends it with f partly filled, so a caller must drop f unless the status is ok.
Status readFactFields(const json::Value& doc, FactFields& f) {
  if (Status s = json::CheckObject(doc, "session"); !s.ok()) return s;
  Status s = json::WithObject(doc, "map", [&](const json::Value& map) {
    Status r = json::Read(map, "id", f.mapId);
    return r.ok() ? json::Read(map, "gameMode", f.mapGameMode) : r;
  });
  if (!s.ok()) return s;
  s = json::WithObject(doc, "gameData", [&](const json::Value& gd) {
    Status r = json::WithObject(gd, "queue", [&](const json::Value& q) {
      Status t = json::Read(q, "id", f.queueId);
      if (t.ok()) t = json::Read(q, "gameMode", f.queueGameMode);
      if (t.ok()) t = json::Read(q, "mapId", f.queueMapId);
      return t;
    });
    if (r.ok()) r = json::Read(gd, "gameMode", f.gameMode);
    if (r.ok()) {
      r = json::WithObject(gd, "map",
                           [&](const json::Value& m) { return json::Read(m, "id", f.gameMapId); });
    }
    if (r.ok()) r = json::Read(gd, "mapId", f.gameDataMapId);
    if (r.ok()) r = json::Read(gd, "gameVersion", f.gameVersion);
    return r;
  });
  if (!s.ok()) return s;
  s = json::Read(doc, "partyId", f.partyId);
  if (!s.ok()) return s;
  return json::WithObject(doc, "gameConfig", [&](const json::Value& gc) {
    Status r = json::Read(gc, "isCustom", f.isCustom);
    if (r.ok()) r = json::Read(gc, "queueId", f.lobbyQueueId);
    if (r.ok()) r = json::Read(gc, "gameMode", f.lobbyGameMode);
    if (r.ok()) r = json::Read(gc, "mapId", f.lobbyMapId);
    return r;
  });
}

}  // namespace

// Returns nothing when the body does not parse or a single field read fails; facts are never
// returned half read. With lobby set, a custom game or a queue id of 0 or less yields the room key
// alone.
std::optional<SessionMetadata> parseSessionMetadata(std::string_view body, bool lobby) {
  auto doc = json::Parse(body);
  if (!doc.ok()) return std::nullopt;
  FactFields f;
  if (!readFactFields(*doc, f).ok()) return std::nullopt;

  SessionMetadata m;
  if (lobby) {
    m.RoomKey = f.partyId;
    if (!f.isCustom && f.lobbyQueueId > 0) {
      m.QueueID = clampInt(f.lobbyQueueId);
      m.GameMode = f.lobbyGameMode;
      m.MapID = f.lobbyMapId > 0 ? clampInt(f.lobbyMapId) : 0;
      // These queues are played on whichever map the client picks; the lobby's map id is
      // not the game's.
      if (m.QueueID == 450 || m.QueueID == 2400) m.MapID = 0;
    }
    return m;
  }

  m.QueueID = clampInt(f.queueId);
  m.GameMode = !f.queueGameMode.empty() ? f.queueGameMode : f.gameMode;
  int64_t mapId = f.queueMapId != 0 ? f.queueMapId : f.gameMapId;
  // The top-level map id wins over the ones in gameData, but a disagreement is kept visible in the
  // mode. With a queue map of 11 and a map.id of 12, MapID becomes 12 and GameMode becomes
  // CONFLICT.
  if (f.mapId != 0) {
    if (mapId != 0 && mapId != f.mapId) m.GameMode = std::string(kConflict);
    mapId = f.mapId;
  }
  // Modes that differ only in case agree, and the map's spelling is taken. A CONFLICT set by the
  // map check survives this step, because it does not match an ordinary mode name and the else
  // branch writes it again.
  if (!f.mapGameMode.empty()) {
    if (m.GameMode.empty() || EqualFold(m.GameMode, f.mapGameMode)) {
      m.GameMode = f.mapGameMode;
    } else {
      m.GameMode = std::string(kConflict);
    }
  }
  if (mapId == 0) mapId = f.gameDataMapId;
  m.MapID = clampInt(mapId);
  m.Version = f.gameVersion;
  return m;
}

// Unlike parseSessionMetadata, this keeps what it can: an unreadable id becomes 0 and a missing
// chat id stays empty, without affecting the other fields.
SelectionFacts readSelectionMetadata(std::string_view body) {
  SelectionFacts out;
  auto doc = json::Parse(body);
  if (!doc.ok() || !doc->is_object()) return out;
  if (!json::Read(*doc, "gameId", out.gameId).ok()) out.gameId = 0;
  if (!json::Read(*doc, "queueId", out.queueId).ok()) out.queueId = 0;
  if (const json::Value* chat = json::Field(*doc, "chatDetails"); chat && chat->is_object()) {
    if (const json::Value* id = json::Field(*chat, "multiUserChatId"); id && id->is_string()) {
      out.chatId = id->get<std::string>();
    }
  }
  return out;
}

std::optional<FlowGame> readFlowGame(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  FlowGame out;
  if (!json::Read(*doc, "phase", out.phase).ok()) return std::nullopt;
  Status s = json::WithObject(*doc, "gameData", [&](const json::Value& gd) {
    return json::Read(gd, "gameId", out.gameId);
  });
  if (!s.ok() || out.gameId <= 0) return std::nullopt;
  return out;
}

Result<SessionRoster> TencentLCU::ReadLobby(const Context& ctx) {
  auto body = client_.Get(ctx, kLobbyPath);
  if (!body.ok()) return body.error();
  auto rows = core::ParseLobbyRoster(*body);
  if (!rows.ok()) return rows.error();
  {
    // Taken after the request has finished, so the lock on the player's own identity is not held
    // during network access.
    std::lock_guard lk(selfMu_);
    if (!selfPUUID_.empty() && !selfName_.empty()) {
      for (core::Participant& p : *rows) {
        if (p.puuid == selfPUUID_) p.displayName = selfName_;
      }
    }
  }
  SessionRoster out;
  out.participants = std::move(*rows);
  out.session = parseSessionMetadata(*body, true).value_or(SessionMetadata{});
  return out;
}

// The roster comes from the champ-select document alone; its queue is looked for in that document,
// then in the previous session, then in the game-flow session. Once the roster is parsed, a
// failure in that search returns it without a queue instead of an error.
Result<SessionRoster> TencentLCU::ReadSelection(const Context& ctx,
                                                const SessionMetadata& previous) {
  auto body = client_.Get(ctx, kChampSelectPath);
  if (!body.ok()) return body.error();
  core::RosterParse parsed = core::ParseChampSelectSession(*body);
  if (!parsed.ok()) return parsed.error;

  const SelectionFacts sel = readSelectionMetadata(*body);
  SessionRoster out;
  out.gameId = parsed.gameId;
  out.participants = std::move(parsed.participants);
  out.session.SelectionKey = sel.chatId;
  if (sel.queueId > 0) {
    out.session.QueueID = clampInt(sel.queueId);
    return out;
  }
  // A session remembered from a lobby has no selection key and is accepted as the one leading
  // here. One that carries a key must match this chat id; otherwise its queue could belong to an
  // earlier champ select.
  if (previous.QueueID > 0 &&
      (previous.SelectionKey.empty() || previous.SelectionKey == sel.chatId)) {
    out.session.QueueID = previous.QueueID;
    out.session.MapID = previous.MapID;
    out.session.GameMode = previous.GameMode;
    return out;
  }
  // The champ-select document names no queue: the game-flow session of the same game does.
  auto flow = client_.Get(ctx, kGameflowSessionPath);
  if (!flow.ok()) return out;
  const auto game = readFlowGame(*flow);
  if (!game) return out;
  // Equal ids prove the same game. When the champ-select document has no id, the phase decides:
  // "ChampSelect" is accepted, while any other phase means that the game-flow session may describe
  // a different game.
  const bool sameGame = (sel.gameId > 0 && sel.gameId == game->gameId) ||
                        (sel.gameId == 0 && game->phase == "ChampSelect");
  if (!sameGame) return out;
  if (auto facts = parseSessionMetadata(*flow, false)) {
    out.session.QueueID = facts->QueueID;
    out.session.MapID = facts->MapID;
    out.session.GameMode = facts->GameMode;
  }
  return out;
}

// Failures on the way are kept, not returned at once, because the champ-select document can still
// supply the players. The first one is returned only if the list is empty at the end; a partial
// roster counts as success.
Result<SessionRoster> TencentLCU::ReadGame(const Context& ctx) {
  Error firstFailure;
  SessionRoster game;
  auto body = client_.Get(ctx, kGameflowSessionPath);
  if (!body.ok()) {
    firstFailure = body.error();
  } else {
    game.session = parseSessionMetadata(*body, false).value_or(SessionMetadata{});
    auto self = currentPUUID(ctx);
    if (!self.ok()) {
      firstFailure = self.error();
    } else {
      core::RosterParse parsed = core::ParseGameflowRosterForPlayer(*body, *self);
      game.gameId = parsed.gameId;
      game.participants = std::move(parsed.participants);
      if (!parsed.ok()) firstFailure = parsed.error;
    }
  }

  const int known = knownCount(game.participants);
  // A second request is skipped only for a full game of known players. Ten rows with nine known,
  // or nine rows all known, still go on to champ select.
  if (game.participants.size() >= 10 && known == static_cast<int>(game.participants.size())) {
    return game;
  }

  // Loading screens can list players without their PUUIDs; the champ-select session of the
  // same game may still know them.
  if (auto cs = client_.Get(ctx, kChampSelectPath); cs.ok()) {
    core::RosterParse sel = core::ParseChampSelectSession(*cs);
    if (sel.ok()) {
      const int selKnown = knownCount(sel.participants);
      // The replacement must know more players, or equally many with more rows. If the game list
      // has 10 rows with 5 known, a selection with 6 known wins and one with 5 known in 10 rows
      // does not. Only the participants change; the game id and session facts stay.
      if (selKnown > known ||
          (selKnown == known && sel.participants.size() > game.participants.size())) {
        game.participants = std::move(sel.participants);
        return game;
      }
    }
  }

  if (game.participants.empty() && firstFailure) return firstFailure;
  return game;
}

Result<std::vector<core::Participant>> TencentLCU::Lobby(const Context& ctx) {
  // The ticket is taken before the request, so rememberSession can discard the answer if the
  // ticket is no longer current when it arrives.
  const Epoch::Ticket ticket = sessionSnapshot().second;
  auto r = ReadLobby(ctx);
  if (!r.ok()) return r.error();
  rememberSession(r->session, ticket);
  return std::move(r->participants);
}

Result<GameRoster> TencentLCU::ChampSelectRoster(const Context& ctx) {
  auto [previous, ticket] = sessionSnapshot();
  auto r = ReadSelection(ctx, previous);
  if (!r.ok()) return r.error();
  rememberSession(r->session, ticket);
  return GameRoster{r->gameId, std::move(r->participants)};
}

Result<GameRoster> TencentLCU::Roster(const Context& ctx) {
  const Epoch::Ticket ticket = sessionSnapshot().second;
  auto r = ReadGame(ctx);
  if (!r.ok()) return r.error();
  rememberSession(r->session, ticket);
  return GameRoster{r->gameId, std::move(r->participants)};
}

int TencentLCU::CurrentQueue() {
  std::lock_guard lk(metaMu_);
  return meta_.QueueID;
}

SessionMetadata TencentLCU::RememberedSession() {
  std::lock_guard lk(metaMu_);
  return meta_;
}

// Copy and ticket come from one hold of the lock, so the ticket belongs to exactly the session
// that was copied.
std::pair<SessionMetadata, Epoch::Ticket> TencentLCU::sessionSnapshot() {
  std::lock_guard lk(metaMu_);
  return {meta_, metaEpoch_.Take()};
}

// Replaces the whole remembered session and merges nothing: after a champ-select read, for
// example, the lobby's room key is gone. A result with an outdated ticket changes nothing.
void TencentLCU::rememberSession(const SessionMetadata& meta, Epoch::Ticket ticket) {
  std::lock_guard lk(metaMu_);
  metaEpoch_.ApplyIfCurrent(ticket, [&] { meta_ = meta; });
}

}  // namespace mq::source
