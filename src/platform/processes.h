// The process table: which program a process runs.
//
// A process is known by its image paths: on Windows the one full image path; on Linux the
// executable the kernel started and the first command-line argument, which is where a
// program under Wine shows its Windows path (C:\...\LeagueClientUx.exe). The outside party's
// programs are recognised by the base name of any of these, without regard to case.
//
// Thread-safety: ProcessTable methods and the helpers are safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mq::platform {

class Desktop;
using WindowId = uint64_t;

// The game client's main window belongs to this program.
inline constexpr std::string_view kClientImage = "LeagueClientUx.exe";
// The running game.
inline constexpr std::string_view kGameImage = "League of Legends.exe";

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // The paths the process is known by; empty when it is gone or cannot be read.
  virtual std::vector<std::string> ImagePaths(int64_t pid) = 0;
};

// The last element of a path split on both '/' and '\'.
std::string_view BaseName(std::string_view path);

// True when the base name of one of `paths` equals `image` without regard to case.
bool ImageMatches(const std::vector<std::string>& paths, std::string_view image);

// True when window `w`'s process runs `image`; false when any step fails.
bool WindowRuns(Desktop& desktop, ProcessTable& processes, WindowId w, std::string_view image);

}  // namespace mq::platform
