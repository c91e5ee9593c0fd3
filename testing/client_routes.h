// ClientRoutes: the game client's local API routes that the session reads use (current account,
// players by PUUID, alias lookups, game-flow phase and session, lobby, champ-select session),
// plus the event stream at "/", served by a TlsServer from documents a test sets.
//
// Every route checks the Basic authorisation of the password given at construction and answers
// 401 otherwise. A document path that was never set answers 404. Alias lookups match the
// accounts added with AddAccount by game name and tag line compared without letter case (ASCII),
// the way the real client answers. Event-stream connections record their subscriptions; the test
// pushes events through the peers of the server.
//
// Thread-safety: every member is safe from any thread; route handlers run on the server thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testing/tls_server.h"

namespace mq::testing {

struct FakeAccount {
  std::string puuid;
  std::string gameName;
  std::string tagLine;
};

class ClientRoutes {
 public:
  // Installs the routes on `server`, which must outlive this object's use.
  ClientRoutes(TlsServer& server, std::string password);

  // The answer of a GET of `path` (exact, no query). Replaces an earlier answer.
  void SetDocument(const std::string& path, std::string body, int status = 200);
  void SetResponse(const std::string& path, ServerResponse response);
  void ClearDocument(const std::string& path);

  // Accounts known to alias lookups and to "/lol-summoner/v2/summoners/puuid/{puuid}".
  void AddAccount(FakeAccount account);
  // The logged-in account ("/lol-summoner/v1/current-summoner").
  void SetCurrentAccount(const FakeAccount& account);

  // GET requests served for `path` so far.
  int GetCount(const std::string& path) const;

  // "Basic " + Base64("riot:" + password).
  static std::string BasicAuthorization(std::string_view password);

 private:
  ServerResponse answer(const ServerRequest& req);
  ServerResponse aliases(const ServerRequest& req);
  ServerResponse summonerByPUUID(const ServerRequest& req);
  bool authorised(const ServerRequest& req) const;

  TlsServer& server_;
  const std::string authorization_;
  mutable std::mutex mu_;
  std::map<std::string, ServerResponse> documents_;
  std::vector<FakeAccount> accounts_;
  std::map<std::string, int> gets_;
};

// One event message of the stream: [8, topic, {"uri":…, "eventType":…, "data":…}], `dataJson`
// being JSON text put in unchanged.
std::string EventMessage(std::string_view topic, std::string_view uri, std::string_view eventType,
                         std::string_view dataJson);

}  // namespace mq::testing
