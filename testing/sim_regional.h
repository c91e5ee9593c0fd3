// SimRegional: the simulated regional match-history service. It accepts only bearer tokens
// the simulated client issued, and serves the paged SUMMARY history, one game's SUMMARY and
// DETAILS records, ranked stats and the grouping read from the same world as the client.
//
// Thread-safety: every member is safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "testing/sim_faults.h"
#include "testing/sim_world.h"
#include "testing/tls_server.h"

namespace mq::testing {

class SimRegional {
 public:
  // `tokenValid` tells a token the client issued (SimClient::IssuedToken).
  static std::unique_ptr<SimRegional> Start(std::shared_ptr<const SimWorld> world,
                                            std::function<bool(const std::string&)> tokenValid);

  std::string Origin() const { return server_->Origin(); }
  TlsServer& server() { return *server_; }
  SimFaults& faults() { return faults_; }

  struct PassKey {};
  SimRegional(PassKey, std::shared_ptr<const SimWorld> world,
              std::function<bool(const std::string&)> tokenValid);

 private:
  std::shared_ptr<const SimWorld> world_;
  std::function<bool(const std::string&)> tokenValid_;
  SimFaults faults_;
  std::unique_ptr<TlsServer> server_;
};

}  // namespace mq::testing
