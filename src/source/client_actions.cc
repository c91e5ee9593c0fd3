/*
 * Reads JSON documents from the local client, reduces them to small typed results, and sends the
 * action POSTs. A read gets one path, returns a request error as it came, and otherwise hands the
 * body to its parser; the parsers do no I/O. They refuse a document when a field they depend on is
 * missing, has the wrong type or is out of range. Honor and sequence refusals carry the
 * invalid-response code, while ready-check and lobby refusals carry one fixed text each. The
 * ClientActions methods at the end forward to the free functions with the connection from
 * actionClient().
 */
#include "source/client_actions.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "apperrors/apperrors.h"
#include "base/crypto.h"
#include "base/json_read.h"
#include "base/text.h"
#include "lcu/event_filters.h"
#include "lcu/event_stream.h"

namespace mq::source::actions {
namespace {

using json::Value;

// In bytes and inclusive: a ballot of exactly 65536 bytes is still parsed, whereas kSmallBodyLimit
// is itself already too large.
constexpr size_t kBallotLimit = 65536;
// Vote-completion and sequence bodies of this size or more are refused.
constexpr size_t kSmallBodyLimit = 4097;
// Ten entries pass; an eleventh makes the whole ballot invalid rather than being cut off.
constexpr size_t kMaxHonoredPlayers = 10;

Error invalidResponse() { return apperrors::New(apperrors::kInvalidResponse); }

// A bare null, with or without surrounding whitespace, means "nothing at the moment" to the ballot
// and sequence parsers. They must test it before parseObject, which refuses null because it is not
// an object.
bool isNullBody(std::string_view body) { return TrimSpace(body) == "null"; }

// The document as an object, or nothing (not JSON, or another type).
std::optional<Value> parseObject(std::string_view body) {
  Result<Value> doc = json::Parse(body);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

// An optional integer field: nothing when absent or null, an error on the wrong type.
Result<std::optional<int64_t>> readGameId(const Value& obj) {
  // Keeps a missing id apart from a real 0: the ballot parser reads 0 as "no ballot" but refuses a
  // document without an id.
  std::optional<int64_t> id;
  if (Status s = json::Read(obj, "gameId", id); !s.ok()) return s.error();
  return id;
}

// Drops the response body on success, so callers learn only that the request went through or which
// error it ended with.
Status post(const Context& ctx, const lcu::Client& client, std::string_view path) {
  Result<std::string> r = client.Post(ctx, path);
  if (!r.ok()) return r.error();
  return {};
}

struct Member {
  std::string puuid;
  int64_t summonerId = 0;
  // Empty when the document has no flag. parseLobbyControl refuses a local member without one
  // instead of taking it for a non-leader.
  std::optional<bool> isLeader;
};

// Stops at the first field of the wrong type, which can leave m half filled; callers discard it on
// error. A member without a summonerId is still readable, since the puuid may identify it.
Status readMember(const Value& v, std::string_view what, Member& m) {
  if (Status s = json::CheckObject(v, what); !s.ok()) return s;
  if (Status s = json::Read(v, "puuid", m.puuid); !s.ok()) return s;
  if (Status s = json::Read(v, "summonerId", m.summonerId); !s.ok()) return s;
  return json::Read(v, "isLeader", m.isLeader);
}

// "p:<puuid>", else "s:<summonerId>", else "" (no identity).
std::string identityOf(const Member& m) {
  // The prefixes keep the two kinds of id from colliding: puuid "42" gives "p:42" and summonerId
  // 42 gives "s:42". When both are present the puuid wins.
  if (!m.puuid.empty()) return "p:" + m.puuid;
  if (m.summonerId > 0) return "s:" + std::to_string(m.summonerId);
  return "";
}

// The lobby as read, before any judgement. Optionals, the empty partyId and queueId 0 record what
// was absent, so that parseLobbyControl can refuse it rather than act on a default.
struct LobbyDoc {
  std::string partyId;
  std::optional<bool> canStartActivity;
  int queueId = 0;
  std::optional<bool> isCustom;
  std::optional<Member> localMember;
  std::vector<Member> members;
  std::vector<std::string> invitationStates;
};

// Checks types only; which fields are required is decided in parseLobbyControl. After an error the
// output may be partly filled and must not be used.
Status readLobby(const Value& doc, LobbyDoc& out) {
  if (!doc.is_object()) return NewError("lobby is not an object");
  if (Status s = json::Read(doc, "partyId", out.partyId); !s.ok()) return s;
  if (Status s = json::Read(doc, "canStartActivity", out.canStartActivity); !s.ok()) return s;
  Status s = json::WithObject(doc, "gameConfig", [&](const Value& cfg) -> Status {
    if (Status r = json::Read(cfg, "queueId", out.queueId); !r.ok()) return r;
    return json::Read(cfg, "isCustom", out.isCustom);
  });
  if (!s.ok()) return s;
  if (const Value* local = json::Field(doc, "localMember")) {
    Member m;
    if (Status r = readMember(*local, "localMember", m); !r.ok()) return r;
    out.localMember = std::move(m);
  }
  // One unreadable member fails the whole lobby. Skipping it would produce a MembersKey for a
  // smaller party than the real one.
  s = json::ForEach(doc, "members", [&](const Value& v, size_t) -> Status {
    Member m;
    if (Status r = readMember(v, "member", m); !r.ok()) return r;
    out.members.push_back(std::move(m));
    return {};
  });
  if (!s.ok()) return s;
  return json::ForEach(doc, "invitations", [&](const Value& v, size_t) -> Status {
    if (Status r = json::CheckObject(v, "invitation"); !r.ok()) return r;
    std::string state;
    if (Status r = json::Read(v, "state", state); !r.ok()) return r;
    out.invitationStates.push_back(std::move(state));
    return {};
  });
}

}  // namespace

Result<core::ReadyCheck> parseReadyCheck(std::string_view body) {
  core::ReadyCheck out;
  std::optional<Value> doc = parseObject(body);
  // Both strings must be non-empty, but their values are not checked against a known set.
  if (!doc || !json::Read(*doc, "state", out.state).ok() ||
      !json::Read(*doc, "playerResponse", out.playerResponse).ok() || out.state.empty() ||
      out.playerResponse.empty()) {
    return NewError(std::string(kErrReadyResponseUnknown));
  }
  return out;
}

Result<HonorBallotState> parseHonorBallot(std::string_view body) {
  if (body.size() > kBallotLimit) return invalidResponse();
  // Both a null body and gameId 0 give the default state. The id is tested before honoredPlayers,
  // so {"gameId":0} is accepted without a list while {"gameId":5} is refused.
  if (isNullBody(body)) return HonorBallotState{};
  std::optional<Value> doc = parseObject(body);
  if (!doc) return invalidResponse();
  Result<std::optional<int64_t>> id = readGameId(*doc);
  // *id is the optional inside the Result and **id the number, so the checks must stay in this
  // order: error, absent, negative.
  if (!id.ok() || !*id || **id < 0) return invalidResponse();
  if (**id == 0) return HonorBallotState{};
  const Value* players = json::Field(*doc, "honoredPlayers");
  if (players == nullptr || !players->is_array() || players->size() > kMaxHonoredPlayers) {
    return invalidResponse();
  }
  // Entries need only be objects; an entry such as 1 refuses the ballot. Their contents are not
  // kept, as the result says only whether the list names anyone.
  for (const Value& p : *players) {
    if (!json::CheckObject(p, "honoredPlayers").ok()) return invalidResponse();
  }
  return HonorBallotState{**id, !players->empty()};
}

// Unlike the ballot, a null body is an error here. A gameId of 0 is returned as a valid answer.
Result<int64_t> parseHonorCompletion(std::string_view body) {
  if (body.size() >= kSmallBodyLimit) return invalidResponse();
  std::optional<Value> doc = parseObject(body);
  if (!doc) return invalidResponse();
  Result<std::optional<int64_t>> id = readGameId(*doc);
  if (!id.ok() || !*id || **id < 0) return invalidResponse();
  return **id;
}

Result<std::string> parsePostGameSequence(std::string_view body) {
  if (body.size() >= kSmallBodyLimit) return invalidResponse();
  if (isNullBody(body)) return std::string();
  std::optional<Value> doc = parseObject(body);
  if (!doc) return invalidResponse();
  // Separates a missing or null name, which is refused, from an empty one, which means no event.
  // Any other unknown name, such as "level-up", is folded into kOtherSequenceEvent.
  std::optional<std::string> name;
  if (!json::Read(*doc, "name", name).ok() || !name) return invalidResponse();
  if (*name == kMissionsCelebration) return std::string(kMissionsCelebration);
  if (name->empty()) return std::string();
  return std::string(kOtherSequenceEvent);
}

Result<core::LobbyControl> parseLobbyControl(std::string_view body) {
  const Error refused = NewError(std::string(kErrLobbyNotQueueable));
  Result<Value> doc = json::Parse(body);
  LobbyDoc lobby;
  if (!doc.ok() || !readLobby(*doc, lobby).ok()) return refused;
  // Each optional is tested before it is dereferenced, so the order of these conditions matters.
  // Custom lobbies are refused even when everything else is in place.
  if (lobby.partyId.empty() || !lobby.canStartActivity || lobby.queueId <= 0 || !lobby.isCustom ||
      *lobby.isCustom || !lobby.localMember || !lobby.localMember->isLeader ||
      lobby.members.empty()) {
    return refused;
  }
  const std::string self = identityOf(*lobby.localMember);
  const bool leader = *lobby.localMember->isLeader;
  std::vector<std::string> ids;
  ids.reserve(lobby.members.size());
  bool found = false;
  // The local member must also appear in the list with the same identity and the same leader flag;
  // otherwise the two parts of the document contradict each other. A member without an identity
  // refuses the lobby, because the key could not represent it.
  for (const Member& m : lobby.members) {
    std::string id = identityOf(m);
    if (id.empty()) return refused;
    if (id == self && m.isLeader && *m.isLeader == leader) found = true;
    ids.push_back(std::move(id));
  }
  if (self.empty() || !found) return refused;

  // Invitations can only take readiness away: a startable lobby with states "Accepted" and
  // "Pending" is not ready, and "Declined" changes nothing.
  bool ready = *lobby.canStartActivity;
  for (const std::string& state : lobby.invitationStates) {
    if (state == "Pending") ready = false;
  }
  // Makes the key independent of the order in which the client lists members.
  std::sort(ids.begin(), ids.end());
  std::string joined;
  for (size_t i = 0; i < ids.size(); ++i) {
    // The NUL marks where one id ends. Without it, "p:a" and "p:b" would join to "p:ap:b", the
    // same text as the single puuid "ap:b".
    if (i > 0) joined.push_back('\0');
    joined += ids[i];
  }
  core::LobbyControl out;
  out.QueueID = lobby.queueId;
  out.PartyKey = Sha256Hex(lobby.partyId);
  out.MembersKey = Sha256Hex(joined);
  out.Leader = leader;
  out.Ready = ready;
  return out;
}

// Answers false for whatever it cannot read instead of reporting an error. The uri must match
// exactly, since events for paths below the ready check arrive under the same topic; event types
// are case-sensitive.
bool readyCheckEvent(std::string_view message) {
  std::optional<lcu::EventEnvelope> env = lcu::decodeEnvelope(message);
  if (!env || env->topic != lcu::kReadyCheckTopic || !env->event.is_object()) return false;
  std::string uri;
  std::string eventType;
  if (!json::Read(env->event, "uri", uri).ok() || uri != kReadyCheckPath) return false;
  if (!json::Read(env->event, "eventType", eventType).ok()) return false;
  return eventType == "Update" || eventType == "Create" || eventType == "Delete";
}

Result<core::ReadyCheck> ReadyCheck(const Context& ctx, const lcu::Client& client) {
  Result<std::string> body = client.Get(ctx, kReadyCheckPath);
  if (!body.ok()) return body.error();
  return parseReadyCheck(*body);
}

Status AcceptReadyCheck(const Context& ctx, const lcu::Client& client) {
  return post(ctx, client, kAcceptPath);
}

Status WatchReadyCheck(const Context& ctx, const lcu::Client& client,
                       const NotifyCallback& notify) {
  // The lambda borrows notify, so it must not run after this call has returned. An empty callback
  // is allowed and simply drops the events.
  return lcu::watchTopics(ctx, client, {std::string(lcu::kReadyCheckTopic)},
                          kReadyCheckEventsCategory, lcu::kReadyCheckReadLimit,
                          [&notify](std::string_view message) {
                            if (readyCheckEvent(message) && notify) notify();
                          });
}

Result<HonorBallotState> HonorBallot(const Context& ctx, const lcu::Client& client) {
  Result<std::string> body = client.Get(ctx, kBallotPath);
  if (!body.ok()) return body.error();
  return parseHonorBallot(*body);
}

// The ballot is submitted under a different path from the one HonorBallot reads, so the two
// constants are not interchangeable.
Status CompleteHonorBallot(const Context& ctx, const lcu::Client& client) {
  return post(ctx, client, kCompleteBallotPath);
}

Result<int64_t> HonorVoteCompletion(const Context& ctx, const lcu::Client& client) {
  Result<std::string> body = client.Get(ctx, kVoteCompletionPath);
  if (!body.ok()) return body.error();
  return parseHonorCompletion(*body);
}

Status PlayAgain(const Context& ctx, const lcu::Client& client) {
  return post(ctx, client, kPlayAgainPath);
}

Status StartSearch(const Context& ctx, const lcu::Client& client) {
  return post(ctx, client, kSearchPath);
}

Result<core::LobbyControl> LobbyControl(const Context& ctx, const lcu::Client& client) {
  Result<std::string> body = client.Get(ctx, kLobbyPath);
  if (!body.ok()) return body.error();
  return parseLobbyControl(*body);
}

Result<std::string> PostGameSequence(const Context& ctx, const lcu::Client& client) {
  Result<std::string> body = client.Get(ctx, kSequencePath);
  if (!body.ok()) return body.error();
  return parsePostGameSequence(*body);
}

Status ContinuePostGameProgress(const Context& ctx, const lcu::Client& client) {
  return post(ctx, client, kContinuePath);
}

}  // namespace mq::source::actions

namespace mq::source {

// The actions:: prefix is needed in these forwarders: the bare name would find the method itself,
// not the free function.
Status ClientActions::AcceptReadyCheck(const Context& ctx) {
  return actions::AcceptReadyCheck(ctx, actionClient());
}
Result<core::ReadyCheck> ClientActions::ReadyCheck(const Context& ctx) {
  return actions::ReadyCheck(ctx, actionClient());
}
// notify is held by value here, so it lives for the whole blocking call that borrows it.
Status ClientActions::WatchReadyCheck(const Context& ctx, NotifyCallback notify) {
  return actions::WatchReadyCheck(ctx, actionClient(), notify);
}
Result<core::LobbyControl> ClientActions::LobbyControl(const Context& ctx) {
  return actions::LobbyControl(ctx, actionClient());
}
Status ClientActions::PlayAgain(const Context& ctx) {
  return actions::PlayAgain(ctx, actionClient());
}
Status ClientActions::StartSearch(const Context& ctx) {
  return actions::StartSearch(ctx, actionClient());
}
Status ClientActions::CompleteHonorBallot(const Context& ctx) {
  return actions::CompleteHonorBallot(ctx, actionClient());
}
Result<HonorBallotState> ClientActions::HonorBallot(const Context& ctx) {
  return actions::HonorBallot(ctx, actionClient());
}
Result<int64_t> ClientActions::HonorVoteCompletion(const Context& ctx) {
  return actions::HonorVoteCompletion(ctx, actionClient());
}
Status ClientActions::ContinuePostGameProgress(const Context& ctx) {
  return actions::ContinuePostGameProgress(ctx, actionClient());
}
Result<std::string> ClientActions::PostGameSequence(const Context& ctx) {
  return actions::PostGameSequence(ctx, actionClient());
}

}  // namespace mq::source
