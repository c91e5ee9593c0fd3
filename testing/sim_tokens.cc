/*
 * Issue stores each new token in a mutex-guarded map with its kind and expiry, and Valid checks
 * against that entry until RevokeAll empties the map.
 */
#include "testing/sim_tokens.h"

#include "base/crypto.h"

namespace mq::testing {

SimTokens::SimTokens(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : RealClock()) {}

std::string SimTokens::Issue(SimTokenKind kind) {
  std::lock_guard lk(mu_);
  std::string token = (kind == SimTokenKind::kHistory ? "sim-entitlements-" : "sim-league-") +
                      std::to_string(++serial_) + "-" + HexEncode(RandomBytes(12).value_or("sim"));
  tokens_[token] = Entry{kind, clock_->Now() + lifetime_};
  ++issued_[kind == SimTokenKind::kHistory ? 0 : 1];
  return token;
}

bool SimTokens::Valid(const std::string& token, SimTokenKind kind) const {
  std::lock_guard lk(mu_);
  auto it = tokens_.find(token);
  // A token is already invalid at the exact expiry instant.
  return it != tokens_.end() && it->second.kind == kind && clock_->Now() < it->second.expires;
}

void SimTokens::RevokeAll() {
  std::lock_guard lk(mu_);
  // Counts and serial_ carry on across a revocation.
  tokens_.clear();
}

void SimTokens::SetLifetime(Duration lifetime) {
  std::lock_guard lk(mu_);
  // Tokens already issued keep their stored expiry.
  lifetime_ = lifetime;
}

int SimTokens::Issued(SimTokenKind kind) const {
  std::lock_guard lk(mu_);
  return issued_[kind == SimTokenKind::kHistory ? 0 : 1];
}

}  // namespace mq::testing
