// Test support: a discoverer that finds the simulated client through the lockfile at `path`,
// as the product finds the real one, trusting only the simulation's test root.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "lcu/discovery.h"
#include "source/tencent_lcu.h"
#include "testing/certificates.h"

namespace mq::engine {

// Discovery through the lockfile at `path` only (no process table), trusting the test root.
inline lcu::DiscoveryOptions SimLockfileOptions(const std::string& path) {
  lcu::DiscoveryOptions options;
  options.trustAnchorPem = testing::SharedPki().root.RootPem();
  options.processes = std::make_shared<lcu::FakeProcessTable>();
  options.getenv = [path](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == lcu::kLockfileEnv) return path;
    return std::nullopt;
  };
  return options;
}

// With the regional service reached as `regional` says (the simulated one, for tests).
inline Discoverer LockfileDiscoverer(std::string path, source::RegionalOptions regional) {
  return [path = std::move(path),
          regional = std::move(regional)]() -> Result<std::shared_ptr<source::Source>> {
    lcu::DiscoveryOptions options = SimLockfileOptions(path);
    Result<lcu::Client> client = lcu::Discover(options);
    if (!client.ok()) return client.error();
    return std::shared_ptr<source::Source>(
        std::make_shared<source::TencentLCU>(std::move(*client), regional));
  };
}

inline Discoverer LockfileDiscoverer(std::string path) {
  return [path = std::move(path)]() -> Result<std::shared_ptr<source::Source>> {
    lcu::DiscoveryOptions options = SimLockfileOptions(path);
    Result<std::unique_ptr<source::Source>> found = source::DiscoverTencent(options);
    if (!found.ok()) return found.error();
    return std::shared_ptr<source::Source>(std::move(*found));
  };
}

}  // namespace mq::engine
