// SimClient: the simulated game client. It serves the local API over HTTPS with Basic
// authentication, the event stream over WSS, writes a lockfile, and plays a scripted session:
// Lobby → Matchmaking → ReadyCheck → ChampSelect (allies first, enemies hidden; then picks and
// chat) → GameStart → InProgress → WaitingForStats → PreEndOfGame (missions) → EndOfGame
// (honor ballot) → Lobby. Phase, lobby, champ-select and ready-check events are pushed to
// subscribers as the state changes. Actions posted by the program (accept, honor, play again,
// search, continue) change the state after a configurable delay on the injected clock.
//
// Thread-safety: every member is safe from any thread. Route handlers run on the server
// thread; delayed actions run on whichever thread fires the clock's timers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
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
};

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
  // Steps until the phase is `phase` (at most one whole round).
  void StepTo(const std::string& phase);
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
  // Chat messages the program posted to the champ-select conversation.
  std::vector<std::string> ChatMessages() const;

  struct PassKey {};
  explicit SimClient(PassKey, SimClientOptions options);

 private:
  void startServerLocked();
  void routesLocked();
  void setPhaseLocked(const std::string& phase);
  void pushLocked(const std::string& topic, const std::string& uri, const std::string& data);
  void pushAllLocked();
  void afterDelay(std::function<void()> fn);
  std::string lobbyLocked() const;
  std::string champSelectLocked() const;
  std::string readyCheckLocked() const;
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
  int champSelectStage_ = 0;  // 0 allies only, 1 picks made
  std::string readyState_ = "Invalid";
  std::string readyResponse_ = "None";
  bool ballotOpen_ = false;
  bool missionsPending_ = false;
  int64_t currentGameId_ = 0;
  std::shared_ptr<SimTokens> tokens_;
  std::vector<std::string> chat_;
  std::vector<std::pair<std::weak_ptr<WebSocketPeer>, std::set<std::string>>> peers_;
  std::vector<std::unique_ptr<Timer>> timers_;
};

}  // namespace mq::testing
