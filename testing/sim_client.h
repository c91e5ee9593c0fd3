// SimClient: the simulated game client. It serves the local API over HTTPS with Basic
// authentication (the event-stream upgrade included), the event stream over WSS, writes a
// lockfile, and plays a scripted session:
//   Lobby → Matchmaking → ReadyCheck → ChampSelect (allies first, enemies hidden; then picks
//   and chat) → GameStart → InProgress → WaitingForStats → PreEndOfGame (missions) → EndOfGame
//   (honor ballot) → Lobby.
// A ready check nobody accepted expires back to the lobby; one the user declined ends in the
// lobby too; one another player declined sends the party back to matchmaking. The phases
// None, Reconnect, TerminatedInError and WatchInProgress are reached with SetPhase.
//
// Events: the phase topic gets an Update per change; the lobby, champ-select and ready-check
// topics get a Create when the document appears, an Update per change and a Delete when it
// goes. The lobby exists from Lobby to ChampSelect and again after the game (play again or the
// user's own return); champ select and the ready check exist in their phases.
//
// Actions posted by the program (accept, honor ballot, play again, search, continue) are
// accepted only in the phases where the client allows them and change the state after
// `actionDelay` on the injected clock. Each round is a new game id, recorded in the world when
// the game's statistics are ready (PreEndOfGame), so the finished game can be reviewed, and
// meets other players than the round before when the options ask for it.
//
// Thread-safety: every member is safe from any thread. Route handlers run on the server
// thread; delayed actions run on whichever thread fires the clock's timers. `log` runs with
// the client's lock held and must not call back into the client.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "testing/sim_faults.h"
#include "testing/sim_tokens.h"
#include "testing/sim_world.h"
#include "testing/tls_server.h"

namespace mq::testing {

struct SimClientOptions {
  std::shared_ptr<const SimWorld> world;  // required
  std::shared_ptr<Clock> clock;           // RealClock() when empty
  Duration actionDelay = std::chrono::milliseconds(500);
  std::filesystem::path lockfile;  // where the lockfile goes; a temp file when empty
  std::string regionalOrigin;      // served as the regional endpoint (L11)
  int accountIndex = 0;            // the signed-in main player
  // Fault delays run on `clock`; a benchmark sets this to run them in real time instead.
  bool realTimeFaults = false;
  // Request recording of the server (off, or the newest this many).
  bool recordRequests = true;
  size_t maxRecordedRequests = 4096;
  // Every round (every champ select) meets nine other players than the round before, as a
  // real client does; off, every round meets the same ones, which tests of a second game
  // with the same players rely on.
  bool newPlayersEachRound = false;
  // Told every phase change and every action the client takes, as one line of text.
  std::function<void(const std::string&)> log = nullptr;
};

// What a ready check can come to besides everyone accepting.
enum class SimReadyAnswer { kAccept, kDecline };

class SimClient {
 public:
  static std::unique_ptr<SimClient> Start(SimClientOptions options);
  ~SimClient();

  uint16_t port() const;
  std::string password() const;
  std::filesystem::path lockfilePath() const;
  std::string Phase() const;
  const SimPlayer& Account() const;
  TlsServer& server();  // Requests() records what the program sent
  SimFaults& faults() { return faults_; }

  // Tokens the client issued (entitlements and league), for the regional service's check.
  bool IssuedToken(const std::string& token) const;
  // The tokens with their kinds and expiry; revoked by SwitchAccount and Restart.
  SimTokens& tokens() { return *tokens_; }

  // Advances the script by one step and pushes its events.
  void Step();
  // Steps until the phase is `phase` (at most one whole round). A ready check on the way is
  // accepted by the user, since the script does not pass an unanswered one.
  void StepTo(const std::string& phase);
  // Sets any phase at once (None, Reconnect, TerminatedInError, WatchInProgress, ...), with
  // the events the change brings.
  void SetPhase(const std::string& phase);
  // Signs in another main player; pushes the lobby change.
  void SwitchAccount(int index);
  // The client exits (every connection ends) and comes back on a new port with a new password,
  // rewriting the lockfile.
  void Restart();
  // Stops serving and removes the lockfile.
  void Exit();
  // Blocks until some event-stream connection has subscribed to `topic` (up to `limit`).
  bool WaitForSubscriber(const std::string& topic,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Chat messages the program posted to a champ-select conversation.
  std::vector<std::string> ChatMessages() const;
  // Every conversation the program posted to, in order, whether the post was accepted or not.
  std::vector<std::string> ChatConversations() const;

  // Ready check. The user answers in the client (at once). Another player declining ends the
  // ready check and sends the party back to matchmaking; the next Step opens a new one.
  void AnswerReadyCheck(SimReadyAnswer answer);
  void OtherPlayerDeclines();

  // Lobby. Players are indices into the world's players. A joining member also ends a
  // pending invitation of that player.
  void AddLobbyMember(int player);
  void RemoveLobbyMember(int player);
  void InviteToLobby(int player);  // a pending invitation
  void SetLocalLeader(bool leader);
  void SetLobbyQueue(int queueId);
  int LobbyQueue() const;

  // Post-game. Whether the next PreEndOfGame shows the missions screen (default yes); the
  // players the user honoured on the ballot; the user finishing the vote in the client; the
  // next `count` matchmaking searches are accepted but matchmaking never starts.
  void SetMissions(bool shown);
  void SetBallotHonors(std::vector<std::string> puuids);
  void FinishHonorVote();
  void FailSearches(int count);
  int64_t CurrentGameId() const;

  // Chat. The chat session's state (default "loaded"); a second champ-select conversation
  // beside the first; the id of the current champ-select conversation ("" outside).
  void SetChatState(std::string state);
  void SetSecondChampSelectConversation(bool on);
  std::string ChampSelectConversation() const;
  // The id the client lists (and accepts posts to) for the current champ-select conversation
  // instead of its own, for scripting odd ids; "" restores the client's own.
  void SetChampSelectConversationId(std::string id);

  // The running game as the regional grouping read answers it: {"id", "teamOne", "teamTwo"}
  // with each member's PUUID, champion, position (the one champ select assigned to that slot)
  // and premade group (teamParticipantId), for a player of the game while it runs (GameStart,
  // InProgress, Reconnect); "" otherwise. Groups: the user's party (when it has other
  // members), ally slots 4 and 5 (when outside the party), enemy slots 6 to 8 and 9 to 10.
  std::string RunningGame(const std::string& puuid) const;

  struct PassKey {};
  explicit SimClient(PassKey, SimClientOptions options);

 private:
  void startServerLocked();
  void routesLocked();
  void lobbyRoutesLocked();
  void postGameRoutesLocked();
  void chatRoutesLocked();
  void logLocked(const std::string& line) const;
  void stepLocked();
  void setPhaseLocked(const std::string& phase);
  void pushLocked(const std::string& topic, const std::string& uri, const std::string& eventType,
                  const std::string& data);
  void pushLobbyLocked();
  void pushReadyLocked();
  void afterDelay(std::function<void()> fn);
  void recordRoundLocked();
  bool lobbyExistsLocked() const;
  bool canStartLocked() const;
  std::vector<size_t> rosterLocked() const;  // ten world players: allies first
  std::string lobbyLocked() const;
  std::string champSelectLocked() const;
  std::string readyCheckLocked() const;
  std::string ChampSelectConversationLocked() const;
  std::string gameflowSessionLocked() const;

  SimClientOptions options_;
  SimFaults faults_;
  mutable std::mutex mu_;
  mutable std::condition_variable subscribed_;
  std::unique_ptr<TlsServer> server_;
  std::string password_;
  int generation_ = 0;
  int account_ = 0;
  std::string phase_ = "Lobby";
  bool lobbyShown_ = true;  // the lobby document exists (its events say Create and Delete)
  int queueId_ = 420;
  bool leader_ = true;
  std::vector<int> members_;  // other members, world player indices, in joining order
  std::vector<std::pair<int, std::string>> invitations_;  // player and state
  int champSelectStage_ = 0;                              // 0 allies only, 1 picks made
  int champSelects_ = 0;  // champ selects so far: each has its own conversation
  std::string chatState_ = "loaded";
  bool secondConversation_ = false;
  std::string conversationOverride_;
  std::string readyState_ = "Invalid";
  std::string readyResponse_ = "None";
  bool ballotOpen_ = false;
  std::vector<std::string> honored_;
  int64_t voteDone_ = 0;  // the game whose honor vote is over
  bool missions_ = true;
  bool missionsPending_ = false;
  int failSearches_ = 0;
  int64_t currentGameId_ = 0;
  int64_t gameStartMs_ = 0;
  bool recorded_ = false;
  std::shared_ptr<SimTokens> tokens_;
  std::vector<std::string> chat_;
  std::vector<std::string> chatTo_;  // every conversation posted to, accepted or not
  std::vector<std::pair<std::weak_ptr<WebSocketPeer>, std::set<std::string>>> peers_;
  uint64_t nextTimer_ = 0;
  std::map<uint64_t, std::unique_ptr<Timer>> timers_;
  std::vector<uint64_t> firedTimers_;
};

}  // namespace mq::testing
