// Discovery of the running game client.
//
// Discover tries the lockfile named by MARROWQUILL_LOCKFILE, then every running process whose
// image is the game client: the file `lockfile` beside its executable first, its command line
// second. Every failure is an application error or a compound of them, so the first
// application error in the result decides the code the user sees; a result that holds
// ErrNotFound() means no usable client was found. Discovery keeps no state between calls.
//
// The HTTP client of a discovered Client verifies the local API's certificate against the
// configured trust anchor (the built-in publisher root unless the options name another);
// without a usable anchor discovery fails with "ClientConfigurationInvalid".
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "lcu/client.h"
#include "lcu/process_table.h"

namespace mq::lcu {

inline constexpr char kLockfileEnv[] = "MARROWQUILL_LOCKFILE";

struct DiscoveryOptions {
  // PEM text of the root(s) that sign the local API's certificate; the built-in default when
  // unset.
  std::optional<std::string> trustAnchorPem;
  // The process table; the platform's own when null.
  std::shared_ptr<const ProcessTable> processes;
  // Reads an environment variable; the process environment when unset.
  std::function<std::optional<std::string>(const char* name)> getenv;
};

// "ClientNotRunning": no usable client was found. One process-wide value, compared by Is().
const mq::Error& ErrNotFound();

// A Client for known credentials, with the HTTP client every discovery makes. Fails with
// "ClientConfigurationInvalid" without a usable trust anchor.
Result<Client> NewClient(Credentials cred, const DiscoveryOptions& options = {});

// The first path that holds a valid lockfile gives the client; missing files are passed over.
Result<Client> DiscoverFromPaths(const std::vector<std::string>& paths,
                                 const DiscoveryOptions& options = {});

// The whole discovery.
Result<Client> Discover(const DiscoveryOptions& options = {});

}  // namespace mq::lcu
