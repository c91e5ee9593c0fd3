// What the engine and its controllers may ask of a data source.
//
// Source is the minimum every source offers. Every further ability is a small interface of
// its own; a consumer asks the one source it holds whether it implements the ability it
// needs (As<Ability>(source)) and, when it does not, switches the feature off instead of
// failing. A consumer handed a narrower interface (the ready-check controller its
// ReadyCheckSource, say) probes that same object for the further abilities.
//
// Interfaces obtained by probing are valid as long as the source object lives.
//
// Thread-safety: every operation of every interface may be called from several tasks at
// once; a source protects its own state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/match.h"
#include "core/profile.h"
#include "core/scout_report.h"
#include "core/session.h"

namespace mq::source {

// Facts about the current session that the roster reads return and the engine keeps and
// passes back to the next champ-select read. Compared as a whole to detect a session change.
struct SessionMetadata {
  std::string RoomKey;       // the lobby's party id; set only by the lobby read
  std::string SelectionKey;  // the champ-select conversation id; set only by that read
  int QueueID = 0;           // 0 when the client gave none
  std::string GameMode;      // "CONFLICT" when the client's own fields disagree
  int MapID = 0;             // 0 when the client gave none
  std::string Version;       // set only by the game read

  bool operator==(const SessionMetadata&) const = default;
};

// The error for requests made while no source is held ("ClientNotRunning"). One value for
// the whole process, so Is(err, ErrNotConnected()) recognises it.
const Error& ErrNotConnected();

// A game id with the roster of that game.
struct GameRoster {
  int64_t gameId = 0;
  std::vector<core::Participant> participants;
};

// A roster read with the session facts it found. The lobby read leaves gameId 0.
struct SessionRoster {
  int64_t gameId = 0;
  std::vector<core::Participant> participants;
  SessionMetadata session;
};

struct HonorBallotState {
  int64_t gameId = 0;
  bool namesPlayers = false;  // the ballot lists players to vote for
};

using PhaseCallback = std::function<void(const std::string& phase)>;
using NotifyCallback = std::function<void()>;

class Source {
 public:
  virtual ~Source() = default;
  // The one player with that Riot ID.
  virtual Result<core::Participant> FindByRiotID(const Context& ctx, std::string_view riotId) = 0;
  // The player's most recent games (first page).
  virtual Result<core::HistoryResult> History(const Context& ctx, std::string_view puuid) = 0;
  // The shown name of a player.
  virtual Result<std::string> Name(const Context& ctx, std::string_view puuid) = 0;
  // The client's current game-flow phase.
  virtual Result<std::string> Phase(const Context& ctx) = 0;
  // The region served ("CN").
  virtual std::string Region() = 0;
  // The roster of the running game.
  virtual Result<GameRoster> Roster(const Context& ctx) = 0;
};

class AccountSource {
 public:
  virtual ~AccountSource() = default;
  virtual Result<std::string> AccountIdentity(const Context& ctx) = 0;
};

class CachedAccountSource {
 public:
  virtual ~CachedAccountSource() = default;
  // Empty when none is known.
  virtual std::string CachedAccountIdentity() = 0;
};

// Asked for by the engine's poll when the logged-in account changed.
class IdentityResetter {
 public:
  virtual ~IdentityResetter() = default;
  virtual void ResetIdentity() = 0;
};

class SessionRosterSource {
 public:
  virtual ~SessionRosterSource() = default;
  virtual Result<SessionRoster> ReadGame(const Context& ctx) = 0;
  virtual Result<SessionRoster> ReadLobby(const Context& ctx) = 0;
  virtual Result<SessionRoster> ReadSelection(const Context& ctx,
                                              const SessionMetadata& previous) = 0;
};

// Used only when SessionRosterSource is missing.
class LobbySource {
 public:
  virtual ~LobbySource() = default;
  virtual Result<std::vector<core::Participant>> Lobby(const Context& ctx) = 0;
};

// Used only when SessionRosterSource is missing.
class ChampSelectSource {
 public:
  virtual ~ChampSelectSource() = default;
  virtual Result<GameRoster> ChampSelectRoster(const Context& ctx) = 0;
};

class QueueSource {
 public:
  virtual ~QueueSource() = default;
  virtual int CurrentQueue() = 0;
};

// The watch operations block until the context ends or the stream fails; their callbacks
// run on the watcher's own task.
class PhaseEventSource {
 public:
  virtual ~PhaseEventSource() = default;
  virtual Status WatchPhase(const Context& ctx, PhaseCallback onPhase) = 0;
};

// Preferred over PhaseEventSource.
class SessionEventSource {
 public:
  virtual ~SessionEventSource() = default;
  virtual Status WatchSession(const Context& ctx, PhaseCallback onPhase,
                              NotifyCallback onLobby) = 0;
};

class ChampSelectEventSource {
 public:
  virtual ~ChampSelectEventSource() = default;
  virtual Status WatchChampSelect(const Context& ctx, NotifyCallback notify) = 0;
};

class ReadyCheckSource {
 public:
  virtual ~ReadyCheckSource() = default;
  virtual Status AcceptReadyCheck(const Context& ctx) = 0;
  virtual Result<std::string> Phase(const Context& ctx) = 0;
  virtual Result<core::ReadyCheck> ReadyCheck(const Context& ctx) = 0;
};

// Asked of a ReadyCheckSource.
class ReadyCheckEventSource {
 public:
  virtual ~ReadyCheckEventSource() = default;
  virtual Status WatchReadyCheck(const Context& ctx, NotifyCallback notify) = 0;
};

class PostGameSource {
 public:
  virtual ~PostGameSource() = default;
  virtual Result<std::string> AccountIdentity(const Context& ctx) = 0;
  virtual Result<core::LobbyControl> LobbyControl(const Context& ctx) = 0;
  virtual Result<std::string> Phase(const Context& ctx) = 0;
  virtual Status PlayAgain(const Context& ctx) = 0;
  virtual Status StartSearch(const Context& ctx) = 0;
};

// Asked of a PostGameSource.
class HonorSource {
 public:
  virtual ~HonorSource() = default;
  virtual Status CompleteHonorBallot(const Context& ctx) = 0;
  virtual Result<HonorBallotState> HonorBallot(const Context& ctx) = 0;
};

// Asked of a PostGameSource.
class HonorCompletionSource {
 public:
  virtual ~HonorCompletionSource() = default;
  // The game id the completed vote belongs to.
  virtual Result<int64_t> HonorVoteCompletion(const Context& ctx) = 0;
};

// Asked of a PostGameSource.
class PostGameSequenceSource {
 public:
  virtual ~PostGameSequenceSource() = default;
  virtual Status ContinuePostGameProgress(const Context& ctx) = 0;
  // The name of the current post-game sequence event.
  virtual Result<std::string> PostGameSequence(const Context& ctx) = 0;
};

class AnalysisBriefSource {
 public:
  virtual ~AnalysisBriefSource() = default;
  // The champ-select conversation id.
  virtual Result<std::string> ChampSelectConversation(const Context& ctx) = 0;
  // Whether the message was sent.
  virtual Result<bool> SendAnalysisBrief(const Context& ctx, std::string_view conversationId,
                                         std::string_view text, std::string_view audience) = 0;
};

// Asked of an AnalysisBriefSource.
class SelectionVerifier {
 public:
  virtual ~SelectionVerifier() = default;
  virtual Status VerifySelection(const Context& ctx, std::string_view selectionKey, int64_t gameId,
                                 int queueId) = 0;
};

class ScoutSource {
 public:
  virtual ~ScoutSource() = default;
  virtual Result<std::vector<core::ChampionMastery>> ChampionMasteries(const Context& ctx,
                                                                       std::string_view puuid) = 0;
  virtual Result<core::HistoryPage> ScoutPage(const Context& ctx, std::string_view puuid,
                                              int offset) = 0;
  // No season when the source knows none.
  virtual Result<std::optional<core::ScoutSeason>> ScoutSeason(const Context& ctx) = 0;
};

// Never fails: the profile records what could not be read.
class ProfileSource {
 public:
  virtual ~ProfileSource() = default;
  virtual core::Profile Profile(const Context& ctx, std::string_view puuid) = 0;
};

// Never fails: the profile records what could not be read.
class RankSource {
 public:
  virtual ~RankSource() = default;
  virtual core::Profile Ranks(const Context& ctx, std::string_view puuid) = 0;
};

class HistoryPager {
 public:
  virtual ~HistoryPager() = default;
  virtual Result<core::HistoryPage> HistoryPage(const Context& ctx, std::string_view puuid,
                                                int offset) = 0;
};

class QueueHistorySource {
 public:
  virtual ~QueueHistorySource() = default;
  virtual Result<core::HistoryPage> HistoryPageForQueue(const Context& ctx, std::string_view puuid,
                                                        int queueId, int offset) = 0;
  virtual bool SupportsHistoryQueue(int queueId) = 0;
  virtual Result<core::HistoryQueueVerification> VerifyHistoryQueue(const Context& ctx,
                                                                    int queueId) = 0;
};

class MatchDetailSource {
 public:
  virtual ~MatchDetailSource() = default;
  virtual Result<core::MatchDetail> MatchDetail(const Context& ctx, int64_t gameId,
                                                std::string_view targetPuuid) = 0;
};

class MatchTimelineSource {
 public:
  virtual ~MatchTimelineSource() = default;
  virtual Result<core::MatchTimeline> MatchTimeline(const Context& ctx,
                                                    const core::MatchDetail& detail,
                                                    std::string_view targetPuuid) = 0;
};

class GroupingSource {
 public:
  virtual ~GroupingSource() = default;
  virtual Result<std::vector<core::Participant>> Grouping(const Context& ctx, int64_t gameId) = 0;
};

// The ability `Ability` of the object behind `from` (a Source or any of the interfaces
// above), or null when it does not offer it.
template <class Ability, class From>
Ability* As(From* from) {
  return dynamic_cast<Ability*>(from);
}
template <class Ability, class From>
Ability* As(From& from) {
  return dynamic_cast<Ability*>(&from);
}

}  // namespace mq::source
