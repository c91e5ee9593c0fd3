// Filters of the client's event stream: the decoded envelope of one event message, the phase
// name of a game-flow phase event, and the change signatures of lobby and champ-select events.
// An empty result always means "nothing to report"; malformed or foreign messages give it.
//
// Internal to the lcu component (the watchers use it; tests call it directly).
//
// Thread-safety: plain functions on values.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mq::lcu {

inline constexpr std::string_view kPhaseTopic = "OnJsonApiEvent_lol-gameflow_v1_gameflow-phase";
inline constexpr std::string_view kLobbyTopic = "OnJsonApiEvent_lol-lobby_v2_lobby";
inline constexpr std::string_view kChampSelectTopic = "OnJsonApiEvent_lol-champ-select_v1_session";
inline constexpr std::string_view kReadyCheckTopic =
    "OnJsonApiEvent_lol-matchmaking_v1_ready-check";

// One event message decoded as far as its shape: [8, topic, event].
struct EventEnvelope {
  std::string topic;
  nlohmann::json event;  // the third element, not yet checked
};

// The envelope of a text message, or nothing when it is not a JSON array of exactly three
// elements starting with the integer 8 and a string.
std::optional<EventEnvelope> decodeEnvelope(std::string_view message);

// The phase name of a game-flow phase event ("Create" or "Update" with one of the 13 known
// phase names), or "".
std::string parsePhaseEvent(const std::optional<EventEnvelope>& envelope);
std::string parsePhaseEvent(std::string_view message);

// "deleted" for a lobby deletion; for a creation or update with a game configuration, a text
// made of the party id and the four configuration fields; else "".
std::string lobbyEventSignature(const std::optional<EventEnvelope>& envelope);
std::string lobbyEventSignature(std::string_view message);

// "deleted" for a champ-select deletion; for a creation or update, a text made of the game,
// queue, chat conversation and every member's cell, PUUID, champion and pick intent; else "".
std::string champSelectSignature(const std::optional<EventEnvelope>& envelope);
std::string champSelectSignature(std::string_view message);

}  // namespace mq::lcu
