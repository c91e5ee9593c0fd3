// The update check: once per start, is a newer release of the program published?
//
// A Checker reads a small JSON manifest from the release host over HTTPS, checks it strictly
// (at most 32 KiB, exactly one object of the keys "schemaVersion" (1), "version" (a semantic
// version), "url" (the release page) and optionally "publishedAt"), compares its version with
// the program's own by semantic-version precedence and keeps the outcome as a State. Every
// failure ends "unavailable"; the reasons stay inside (Fetch returns them for tests).
//
// The manifest address, the release-page host and the project's releases path are build-time
// settings (BuiltInSite); tests give their own site on 127.0.0.1. The address fetched must be
// the site's manifest address byte for byte; redirects are followed at most twice and only to
// https on the manifest's host; the release page must be https on the release-page host,
// under the releases path, with no port, user information, query or fragment, no "." or ".."
// segment (raw or percent-encoded) and no backslash.
//
// Thread-safety: Check and Snapshot may be called from any thread. Check holds the state lock
// only to switch states, never during the request; a Check while another runs returns the
// "checking" state at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/http_client.h"
#include "base/json_write.h"
#include "base/result.h"

namespace mq::updatecheck {

inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kChecking = "checking";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kCurrent = "current";
inline constexpr std::string_view kAvailable = "available";

struct State {
  std::string status{kIdle};
  std::string currentVersion;
  std::string latestVersion;  // "current" and "available" only
  std::string url;            // the release page; "current" and "available" only
  // When the finished check started; absent while "idle" or "checking".
  std::optional<WallTime> checkedAt;
  friend bool operator==(const State&, const State&) = default;
};

// Keys in order; "latestVersion" and "url" left out when empty; an absent checkedAt is
// written as the zero time "0001-01-01T00:00:00Z".
json::Out ToJson(const State& s);

struct Manifest {
  int64_t schemaVersion = 0;
  std::string version;
  std::string url;
  std::string publishedAt;
};

// Where releases are published.
struct ReleaseSite {
  std::string manifestUrl;   // the one manifest address fetched
  std::string releaseHost;   // host of the release pages
  std::string releasesPath;  // "/<owner>/<project>/releases/"
};

// The site set when the program was built; empty settings make every check "unavailable".
ReleaseSite BuiltInSite();

inline constexpr size_t kMaxManifestBytes = 32768;
inline constexpr Duration kRequestTimeout = std::chrono::seconds(5);
inline constexpr int kMaxRedirects = 2;

// Checks a manifest body (size, one strict object, schema, version, release page).
Result<Manifest> ParseManifest(std::string_view body, const ReleaseSite& site);
// The release-page rule alone.
Status ValidateReleaseUrl(std::string_view url, const ReleaseSite& site);
// The fetched address must be the site's manifest address byte for byte.
Status ValidateSource(std::string_view source, const ReleaseSite& site);
// The redirect rule: the `hop`-th redirect (1-based) to `next` is followed only for hops up to
// kMaxRedirects, to https on `manifestHost` (compared without case; the port is ignored).
bool SafeRedirect(std::string_view manifestHost, std::string_view next, int hop);

// Semantic Versioning 2.0.0, with surrounding white space and one leading "v" accepted and
// build metadata not checked.
struct Version {
  uint64_t parts[3] = {0, 0, 0};
  std::vector<std::string> pre;
};
std::optional<Version> ParseVersion(std::string_view raw);
// True when `candidate` has a higher precedence than `current`; false when either does not
// parse.
bool Newer(std::string_view candidate, std::string_view current);

struct CheckerOptions {
  std::string current;  // the program's own version
  std::string source;   // the address to fetch; the site's manifest address if empty
  ReleaseSite site = BuiltInSite();
  TrustAnchor trust;             // the system store unless a test names its root
  std::shared_ptr<Clock> clock;  // RealClock() when null
};

class Checker {
 public:
  explicit Checker(CheckerOptions options);
  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  State Snapshot() const;
  // Runs one check (bounded by ctx and 5 s on ctx's clock) and returns its outcome.
  State Check(const Context& ctx);
  // Reads and checks the manifest; the error says why it was refused.
  Result<Manifest> Fetch(const Context& ctx);

 private:
  const CheckerOptions options_;
  std::shared_ptr<Clock> clock_;
  std::string manifestHost_;
  Result<std::unique_ptr<HttpClient>> client_;
  mutable std::shared_mutex mu_;
  State state_;
  bool checking_ = false;
};

}  // namespace mq::updatecheck
