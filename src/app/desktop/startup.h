// The portable steps of the desktop application's start: the web-view runtime check with its
// prompt, the configuration folder (normal and offline smoke-test mode), the single-instance
// identifier, and the build's own values.
//
// Thread-safety: plain functions.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/service/app_service.h"
#include "base/clock.h"
#include "base/result.h"
#include "updatecheck/updatecheck.h"

namespace mq::app {

inline constexpr const char* kSmokeEnv = "MARROWQUILL_OFFLINE_SMOKE";
inline constexpr const char* kSmokeDirEnv = "MARROWQUILL_SMOKE_DIR";
inline constexpr const char* kSmokeOverlayEnv = "MARROWQUILL_SMOKE_OPEN_OVERLAY";
inline constexpr const char* kConfigFolder = "MarrowQuill";
inline constexpr const char* kNoConfigRoot = "无法找到用户设置目录";
inline constexpr const char* kSmokeNeedsDir = "离线测试必须指定隔离设置目录";
inline constexpr const char* kAppId = "com.marrowquill.desktop";
inline constexpr const char* kSmokeAppIdPrefix = "com.marrowquill.offline.p";

using GetEnv = std::function<std::optional<std::string>(const char*)>;

// The smoke-test mode is on exactly when the variable is "1".
bool OfflineSmoke(const GetEnv& env);

// The configuration folder: `MarrowQuill` under `root` (empty root: "无法找到用户设置目录");
// in the smoke-test mode the folder named by MARROWQUILL_SMOKE_DIR ("离线测试必须指定隔离设置目录"
// when empty).
Result<std::filesystem::path> DesktopConfigDir(const std::string& root, bool smoke,
                                               const GetEnv& env);

// "com.marrowquill.desktop", or in the smoke-test mode the offline prefix and the process id.
std::string SingleInstanceId(bool smoke, long pid);

// The web-view runtime check: when `installed` says no, `prompt` runs (it offers the runtime's
// download page) and the start ends. True when the start may go on.
bool CheckWebViewRuntime(const std::function<bool()>& installed,
                         const std::function<void()>& prompt);

// The values fixed when the program was built.
struct BuildValues {
  std::string Version;
  std::string Commit;
  std::string BuildTime;
  std::string UpdateManifestURL;
};
const BuildValues& Build();

// The build as the bound service reports it (AppInfo and the diagnostics export).
BuildInfo ReportedBuild(const BuildValues& build);
// The update checker's options: the build's version is the current one and its manifest
// address the one address fetched (release-page host and path as built in).
updatecheck::CheckerOptions UpdateCheckerOptions(const BuildValues& build,
                                                 std::shared_ptr<Clock> clock);

}  // namespace mq::app
