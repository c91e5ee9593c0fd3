// SimTokens: the bearer tokens the simulated client issues for the regional service, of two
// kinds (history from the entitlements route, league from the league-session route). A token
// is good only for its kind, until it expires on the injected clock, and only while the account
// and client run that it was issued for: an account switch or a restart revokes every token.
//
// Thread-safety: every member is safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"

namespace mq::testing {

enum class SimTokenKind { kHistory, kLeague };

class SimTokens {
 public:
  explicit SimTokens(std::shared_ptr<Clock> clock);

  // A new token of `kind`, valid for Lifetime() from now.
  std::string Issue(SimTokenKind kind);
  bool Valid(const std::string& token, SimTokenKind kind) const;
  // Every token issued so far stops being valid (account switch, restart).
  void RevokeAll();
  void SetLifetime(Duration lifetime);
  // Tokens of `kind` issued so far.
  int Issued(SimTokenKind kind) const;

 private:
  struct Entry {
    SimTokenKind kind;
    WallTime expires;
  };
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  Duration lifetime_ = std::chrono::minutes(30);  // guarded by mu_
  std::map<std::string, Entry> tokens_;           // guarded by mu_
  int issued_[2] = {0, 0};                        // guarded by mu_
  uint64_t serial_ = 0;                           // guarded by mu_
};

}  // namespace mq::testing
