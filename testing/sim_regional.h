// SimRegional: the simulated regional match-history service. It accepts only bearer tokens
// the simulated client issued, and serves the paged SUMMARY history, one game's SUMMARY and
// DETAILS records, ranked stats and the grouping read from the same world as the client.
//
// Started with SimRegionalOptions it serves the origin the program accepts,
// https://<platform in lower case><suffix>:21019, with a leaf certificate of the shared test
// root minted for that DNS name; clients reach it through ConnectTo(). Tokens are then checked
// for their kind too: match histories and game records want a history token, ranked stats and
// the grouping read a league token; any other token is refused with 401.
//
// Each answer may be slowed (SetLatency); the service records, per family of reads (history,
// detail, rank, group), how many requests it had in flight at most.
//
// Thread-safety: every member is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "testing/request_path.h"
#include "testing/sim_faults.h"
#include "testing/sim_tokens.h"
#include "testing/sim_world.h"
#include "testing/tls_server.h"

namespace mq::testing {

inline constexpr std::string_view kSimRegionalSuffix = ".regional.test";

struct SimRegionalOptions {
  std::shared_ptr<const SimWorld> world;  // required
  // Tells a token the client issued for that kind (SimClient::tokens().Valid).
  std::function<bool(const std::string& token, SimTokenKind kind)> tokenValid;
  std::string hostSuffix{kSimRegionalSuffix};
  // The running game as the grouping read answers it: a JSON object with the game's "id" and
  // its "teamOne" and "teamTwo" lists; empty (or no function) outside a game, answered 404.
  std::function<std::string()> currentGame;
  // Preferred over currentGame: the running game of the player the path names (PUUID) on the
  // platform it names, "" when that player is in no running game (SimClient::RunningGame).
  std::function<std::string(const std::string& puuid, const std::string& platform)> runningGame;
};

class SimRegional {
 public:
  // `tokenValid` tells a token the client issued (SimClient::IssuedToken). Serves
  // https://127.0.0.1:<port>.
  static std::unique_ptr<SimRegional> Start(std::shared_ptr<const SimWorld> world,
                                            std::function<bool(const std::string&)> tokenValid);
  // Serves the named origin (see above).
  static std::unique_ptr<SimRegional> Start(SimRegionalOptions options);

  std::string Origin() const;
  // The host of the origin ("hn1.regional.test"), empty for a loopback start.
  const std::string& Host() const { return host_; }
  // What an HTTP client needs to reach Origin() on 127.0.0.1.
  std::vector<ConnectTo> Connect() const;
  TlsServer& server() { return *server_; }
  SimFaults& faults() { return faults_; }

  // Every later answer waits this much real time first.
  void SetLatency(std::chrono::milliseconds latency);
  // The most requests of a family ("history", "detail", "rank", "group") that were in flight
  // at once, counting each from its arrival until its answer was due.
  int MaxInFlight(const std::string& family) const;
  // Requests of a family received so far.
  int Requests(const std::string& family) const;
  // The recorded requests of every family with their arrival and the instant their answer was
  // due, oldest first (the newest few thousand of each family).
  std::vector<RequestSpan> Spans() const;
  // History-page requests for one player among the server's recorded requests.
  int HistoryRequestsOf(const std::string& puuid) const;
  // Requests refused with 401 so far.
  int Unauthorized() const;
  // While set, history pages ignore their queue tag and answer the mixed history, as a service
  // that dropped its filter would.
  void IgnoreQueueFilter(bool ignore);

  struct PassKey {};
  SimRegional(PassKey, SimRegionalOptions options, bool kinds);

 private:
  ServerResponse answer(const ServerRequest& req);
  ServerResponse route(const ServerRequest& req, const std::string& family);

  SimRegionalOptions options_;
  const bool kinds_;  // tokens are checked for their kind
  std::string host_;
  SimFaults faults_;
  mutable std::mutex mu_;
  std::chrono::milliseconds latency_{0};  // guarded by mu_
  std::map<std::string, std::vector<RequestSpan>> spans_;  // guarded by mu_
  int unauthorized_ = 0;                            // guarded by mu_
  bool ignoreQueue_ = false;                        // guarded by mu_
  std::unique_ptr<TlsServer> server_;
};

}  // namespace mq::testing
