/*
 * Turns raw event texts into short strings that a watcher can compare with the last one it saw.
 * decodeEnvelope checks the outer array, eventFor checks the topic and reads uri and event type,
 * and the filter for phase, lobby or champ select then looks into the data. The filters keep no
 * state, so noticing a repeat is left to the caller. The envelope overloads let one decoded
 * message go through several filters.
 */
#include "lcu/event_filters.h"

#include <array>
#include <cstdint>

#include "base/json_read.h"

namespace mq::lcu {
namespace {

using Value = nlohmann::json;

// Compared exactly and with letter case, so "lobby" or "Lobbying" matches nothing.
constexpr std::array<std::string_view, 13> kPhases = {
    "None",           "Lobby",       "Matchmaking",
    "ReadyCheck",     "ChampSelect", "GameStart",
    "InProgress",     "Reconnect",   "WaitingForStats",
    "PreEndOfGame",   "EndOfGame",   "TerminatedInError",
    "WatchInProgress"};

// The event object of an envelope for `topic`, with its uri and event type read; `data` is
// left to the caller. Nothing when the topic differs or the shape is wrong.
struct Event {
  std::string uri;
  std::string eventType;
  // Points into the envelope's event, so the envelope must outlive this object. The string_view
  // overloads satisfy that because their temporary envelope lives until the call returns.
  const Value* data = nullptr;  // null when absent
};

std::optional<Event> eventFor(const std::optional<EventEnvelope>& env, std::string_view topic) {
  if (!env || env->topic != topic) return std::nullopt;
  const Value& ev = env->event;
  Event out;
  if (ev.is_null()) return out;
  if (!ev.is_object()) return std::nullopt;
  if (!json::Read(ev, "uri", out.uri).ok()) return std::nullopt;
  if (!json::Read(ev, "eventType", out.eventType).ok()) return std::nullopt;
  out.data = json::Field(ev, "data");
  return out;
}

bool createOrUpdate(const Event& ev) {
  return ev.eventType == "Create" || ev.eventType == "Update";
}

// Writes an optional integer as itself or null.
Value optInt(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(nullptr); }

}  // namespace

std::optional<EventEnvelope> decodeEnvelope(std::string_view message) {
  auto doc = json::Parse(message);
  if (!doc.ok() || !doc->is_array() || doc->size() != 3) return std::nullopt;
  Value& arr = *doc;
  if (!arr[0].is_number_integer() || arr[0].get<int64_t>() != 8) return std::nullopt;
  if (arr[0].is_number_unsigned() && arr[0].get<uint64_t>() != 8) return std::nullopt;
  if (!arr[1].is_string()) return std::nullopt;
  EventEnvelope env;
  env.topic = arr[1].get<std::string>();
  env.event = std::move(arr[2]);
  return env;
}

std::string parsePhaseEvent(const std::optional<EventEnvelope>& envelope) {
  auto ev = eventFor(envelope, kPhaseTopic);
  if (!ev) return {};
  std::string phase;
  // Missing or null data leaves phase empty, which equals none of the known names and so ends in
  // an empty result.
  if (ev->data != nullptr && !ev->data->is_null()) {
    if (!ev->data->is_string()) return {};
    phase = ev->data->get<std::string>();
  }
  if (ev->uri != "/lol-gameflow/v1/gameflow-phase" || !createOrUpdate(*ev)) return {};
  for (std::string_view p : kPhases) {
    if (phase == p) return phase;
  }
  return {};
}

std::string parsePhaseEvent(std::string_view message) {
  return parsePhaseEvent(decodeEnvelope(message));
}

std::string lobbyEventSignature(const std::optional<EventEnvelope>& envelope) {
  auto ev = eventFor(envelope, kLobbyTopic);
  if (!ev) return {};
  std::string partyId;
  bool hasConfig = false;
  int64_t queueId = 0;
  int64_t mapId = 0;
  std::string gameMode;
  bool isCustom = false;
  // The data is checked before the event type, so a deletion whose data is, say, a number gives an
  // empty string and not "deleted"; null or missing data passes.
  if (ev->data != nullptr && !ev->data->is_null()) {
    const Value& data = *ev->data;
    if (!data.is_object()) return {};
    if (!json::Read(data, "partyId", partyId).ok()) return {};
    const Value* config = json::Field(data, "gameConfig");
    if (config != nullptr && !config->is_null()) {
      if (!config->is_object()) return {};
      // Tells an absent configuration from one whose fields kept their defaults: an empty
      // gameConfig object still yields a signature, with queueId 0.
      hasConfig = true;
      if (!json::Read(*config, "queueId", queueId).ok() ||
          !json::Read(*config, "mapId", mapId).ok() ||
          !json::Read(*config, "gameMode", gameMode).ok() ||
          !json::Read(*config, "isCustom", isCustom).ok()) {
        return {};
      }
    }
  }
  if (ev->uri != "/lol-lobby/v2/lobby") return {};
  if (ev->eventType == "Delete") return "deleted";
  if (!createOrUpdate(*ev) || !hasConfig) return {};
  // ordered_json keeps insertion order, so equal facts give equal text, for example
  // {"partyId":"p1","gameConfig":{"queueId":420,"mapId":11,"gameMode":"CLASSIC","isCustom":false}}.
  nlohmann::ordered_json sig;
  sig["partyId"] = partyId;
  sig["gameConfig"] = {
      {"queueId", queueId}, {"mapId", mapId}, {"gameMode", gameMode}, {"isCustom", isCustom}};
  // With the replace handler, dump substitutes U+FFFD for invalid UTF-8 where the default handler
  // would throw.
  return sig.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string lobbyEventSignature(std::string_view message) {
  return lobbyEventSignature(decodeEnvelope(message));
}

std::string champSelectSignature(const std::optional<EventEnvelope>& envelope) {
  auto ev = eventFor(envelope, kChampSelectTopic);
  if (!ev || ev->uri != "/lol-champ-select/v1/session") return {};
  // Decided before the data is looked at, so a deletion counts whatever data it carries.
  if (ev->eventType == "Delete") return "deleted";
  if (!createOrUpdate(*ev)) return {};
  if (ev->data == nullptr || ev->data->is_null() || !ev->data->is_object()) return {};
  const Value& data = *ev->data;

  int64_t gameId = 0;
  int64_t queueId = 0;
  if (!json::Read(data, "gameId", gameId).ok() || !json::Read(data, "queueId", queueId).ok())
    return {};
  Value chat(nullptr);
  if (const Value* details = json::Field(data, "chatDetails");
      details != nullptr && !details->is_null()) {
    if (!details->is_object()) return {};
    // Copied as any JSON value without a type check; a missing chatDetails or id leaves null in
    // the signature.
    if (const Value* id = json::Field(*details, "multiUserChatId"); id != nullptr) chat = *id;
  }

  nlohmann::ordered_json sig;
  sig["gameId"] = gameId;
  sig["queueId"] = queueId;
  sig["multiUserChatId"] = chat;
  for (std::string_view team : {std::string_view("myTeam"), std::string_view("theirTeam")}) {
    const Value* list = json::Field(data, team);
    // Both teams must be arrays. An empty array is a valid team, while null or a missing key drops
    // the whole event.
    if (list == nullptr || list->is_null() || !list->is_array()) return {};
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const Value& m : *list) {
      // Declared inside the loop so that no value carries over from the previous member. A null
      // member still adds a row, with null numbers and an empty puuid.
      std::optional<int64_t> cellId, championId, intent;
      std::string puuid;
      if (!m.is_null()) {
        if (!m.is_object()) return {};
        if (!json::Read(m, "cellId", cellId).ok() || !json::Read(m, "puuid", puuid).ok() ||
            !json::Read(m, "championId", championId).ok() ||
            !json::Read(m, "championPickIntent", intent).ok()) {
          return {};
        }
      }
      rows.push_back({{"cellId", optInt(cellId)},
                      {"puuid", puuid},
                      {"championId", optInt(championId)},
                      {"championPickIntent", optInt(intent)}});
    }
    sig[std::string(team)] = std::move(rows);
  }
  return sig.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string champSelectSignature(std::string_view message) {
  return champSelectSignature(decodeEnvelope(message));
}

}  // namespace mq::lcu
