// The live session as the engine publishes it to the page: the Snapshot with its player rows
// (Participant), the review of the last finished game (MatchReview), the team-brief state
// (AnalysisBriefState), and the client's ready-check and lobby facts (ReadyCheck,
// LobbyControl). Also the template of a new row and the identity part of the roster rule.
//
// Profiles, scouting reports, ratings, the review and the brief state are shared between
// the engine's snapshot and its published copies as shared_ptr<const T>: they are replaced,
// never changed in place.
//
// Thread-safety: plain values. Only the engine creates and changes a Snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_write.h"
#include "core/identity.h"
#include "core/match.h"
#include "core/profile.h"
#include "core/scout_report.h"

namespace mq::core {

// historyState words.
inline constexpr std::string_view kHistoryPending = "pending";
inline constexpr std::string_view kHistoryLoading = "loading";
inline constexpr std::string_view kHistoryReady = "ready";
inline constexpr std::string_view kHistoryEmpty = "empty";
inline constexpr std::string_view kHistoryFailed = "failed";

inline constexpr std::string_view kTeamAlly = "ally";
inline constexpr std::string_view kTeamEnemy = "enemy";

// One player row of a snapshot or a query result.
struct Participant {
  uint64_t responseId = 0;  // left out when 0
  // The raw party or premade token; never serialised.
  std::string groupToken;
  std::string premadeLabel;  // left out when empty
  std::string premadeGroup;  // left out when empty
  int premadeSize = 0;       // left out when 0
  std::string groupSource;   // "lcu" or "sgp"; left out when empty
  std::string position;      // "top", "jungle", "mid", "adc", "support"; left out when empty
  uint64_t connectionId = 0;
  std::string key;
  std::string puuid;  // as the client gave it; left out when empty
  std::string displayName;
  std::string team;    // "ally" or "enemy"
  int championId = 0;  // left out when 0
  std::string
      championState;  // "selected", "unselected", "intent", "unavailable"; left out when empty
  std::string identityState;  // "known" or "unavailable"
  std::string privacyState = "unknown";
  std::string historyState = std::string(kHistoryPending);
  std::vector<Match> history;  // left out when empty
  HistoryMeta historyMeta;
  bool cached = false;
  bool stale = false;
  Stats stats;
  std::string error;                             // user text; left out when empty
  std::shared_ptr<const Profile> profile;        // left out when absent
  std::shared_ptr<const ScoutReport> scout;      // left out when absent
  std::shared_ptr<const TeamRating> teamRating;  // left out when absent
};

// The team brief as the snapshot shows it.
struct AnalysisBriefState {
  bool enabled = false;
  std::string audience;  // "team" or "self"
  bool includeSelf = false;
  std::string status;
  WallTime updatedAt{};

  bool operator==(const AnalysisBriefState&) const = default;
};

// The review of the last finished game.
struct MatchReview {
  int modelVersion = 0;  // left out when 0
  uint64_t connectionId = 0;
  int64_t gameId = 0;
  std::string region;
  std::string selfKey;
  int queueId = 0;
  int scoutQueue = 0;
  WallTime capturedAt{};
  std::string state;  // "waiting", "ready", "partial", "unavailable"
  std::vector<Participant> participants;
  std::optional<MatchDetail> result;  // left out when absent
};

// The published session state.
struct Snapshot {
  std::shared_ptr<const AnalysisBriefState> analysisBrief;  // left out when absent
  int groupCoverage = 0;
  std::string groupStatus;  // "unavailable", "partial", "observed"
  std::string gameMode;     // left out when empty
  int mapId = 0;            // left out when 0
  std::string gameVersion;  // left out when empty
  uint64_t connectionId = 0;
  std::string selfKey;
  int knownCount = 0;
  int readyCount = 0;
  std::string rosterError;
  uint64_t generation = 0;
  std::string phase;
  std::string stage = "disconnected";
  bool connected = false;
  std::string region;
  int64_t gameId = 0;
  int queueId = 0;
  int scoutQueue = 0;
  int actualScoutQueue = 0;
  bool frozen = false;
  WallTime updatedAt{};
  std::vector<Participant> participants;      // never absent
  std::string message;                        // left out when empty
  std::shared_ptr<const MatchReview> review;  // left out when absent
};

// The client's ready-check state.
struct ReadyCheck {
  std::string state;           // the client's word, e.g. "InProgress"
  std::string playerResponse;  // e.g. "None"

  bool operator==(const ReadyCheck&) const = default;
};

// True exactly when state is "InProgress" and playerResponse is "None".
bool Pending(const ReadyCheck& check);

// What the post-game re-queue needs to know of the lobby. Never serialised.
struct LobbyControl {
  int QueueID = 0;
  std::string PartyKey;    // digest identifying the party
  std::string MembersKey;  // digest of the lobby's members
  bool Leader = false;     // the user leads the lobby
  bool Ready = false;      // the lobby can start and no invitation is pending

  bool operator==(const LobbyControl&) const = default;
};

// A snapshot as the engine creates it: stage "disconnected", updated now, no rows.
Snapshot NewSnapshot(WallTime now);

// A new row: everything empty, privacyState "unknown", historyState "pending".
Participant NewParticipant();

// A roster row's identity: key, puuid, shown name, team and identity state by the player-key
// rule. `slot` is the member's zero-based index in its team's list.
Participant IdentifyRosterMember(std::string_view puuid, const NameFields& names,
                                 std::string_view team, std::optional<int64_t> cellId,
                                 int64_t slot);

// Appends `row` unless a row with its key is already in `rows` (the first one wins).
bool AppendRosterRow(std::vector<Participant>& rows, Participant row);

json::Out ToJson(const Participant& p);
json::Out ToJson(const AnalysisBriefState& s);
json::Out ToJson(const MatchReview& r);
json::Out ToJson(const Snapshot& s);

void WriteJson(json::Writer& w, const Participant& v);
void WriteJson(json::Writer& w, const AnalysisBriefState& v);
void WriteJson(json::Writer& w, const MatchReview& v);
void WriteJson(json::Writer& w, const Snapshot& v);

// The published snapshot as the page reads it: json::Dump(ToJson(s)), streamed into one string
// reserved up front, since a loaded game's snapshot runs to hundreds of kilobytes and is
// written on every publication.
std::string ToJsonText(const Snapshot& s);
// The same text in `text`, written into the memory it holds from the call before: a caller that
// publishes often keeps one buffer, and a large text is then not mapped and faulted in afresh
// each time (which costs more than writing it). The buffer keeps the room of the largest text.
void ToJsonText(const Snapshot& s, std::string& text);

}  // namespace mq::core
