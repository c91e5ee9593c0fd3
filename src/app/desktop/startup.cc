/*
 * Decides how the desktop program starts from inputs the caller passes in, including the
 * environment lookup and the prompt, so tests can replace them. The build's values arrive as
 * macros and are gathered by Build(); ReportedBuild and UpdateCheckerOptions then reshape such a
 * set for the service and for the update check.
 */
#include "app/desktop/startup.h"

#include "base/error.h"

#ifndef MQ_VERSION
#define MQ_VERSION "0.2.0-dev"
#endif
#ifndef MQ_COMMIT
#define MQ_COMMIT ""
#endif
#ifndef MQ_BUILD_TIME
#define MQ_BUILD_TIME ""
#endif
#ifndef MQ_UPDATE_MANIFEST_URL
#define MQ_UPDATE_MANIFEST_URL ""
#endif

namespace mq::app {

bool OfflineSmoke(const GetEnv& env) {
  std::optional<std::string> v = env(kSmokeEnv);
  return v && *v == "1";
}

Result<std::filesystem::path> DesktopConfigDir(const std::string& root, bool smoke,
                                               const GetEnv& env) {
  if (smoke) {
    std::optional<std::string> dir = env(kSmokeDirEnv);
    // Unset and empty fail alike. There is no fallback to `root`, which would let a smoke run use
    // the normal settings folder.
    if (!dir || dir->empty()) return NewError(kSmokeNeedsDir);
    return std::filesystem::path(*dir);
  }
  if (root.empty()) return NewError(kNoConfigRoot);
  return std::filesystem::path(root) / kConfigFolder;
}

std::string SingleInstanceId(bool smoke, long pid) {
  // Process 77 in smoke mode gets an id ending in "p77", so concurrent smoke runs differ, while
  // normal starts all share kAppId.
  return smoke ? kSmokeAppIdPrefix + std::to_string(pid) : std::string(kAppId);
}

bool CheckWebViewRuntime(const std::function<bool()>& installed,
                         const std::function<void()>& prompt) {
  if (installed()) return true;
  if (prompt) prompt();
  return false;
}

const BuildValues& Build() {
  // Built on the first call and kept until the program exits, so the returned reference stays
  // valid for callers.
  static const BuildValues values{MQ_VERSION, MQ_COMMIT, MQ_BUILD_TIME, MQ_UPDATE_MANIFEST_URL};
  return values;
}

BuildInfo ReportedBuild(const BuildValues& build) {
  return BuildInfo{.version = build.Version,
                   .commit = build.Commit,
                   .buildTime = build.BuildTime,
                   .updateManifestURL = build.UpdateManifestURL};
}

updatecheck::CheckerOptions UpdateCheckerOptions(const BuildValues& build,
                                                 std::shared_ptr<Clock> clock) {
  updatecheck::CheckerOptions o;
  o.current = build.Version;
  o.clock = std::move(clock);
  o.site.manifestUrl = build.UpdateManifestURL;
  o.source = build.UpdateManifestURL;
  return o;
}

}  // namespace mq::app
