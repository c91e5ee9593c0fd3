// The operating system's view that client discovery needs: the running processes, their
// executable images and their command lines.
//
// Implementations report failures as application errors: "ClientPermissionDenied" when the
// system refuses access, "ClientUnavailable" when a process is gone or the table cannot be
// read otherwise, "ClientConfigurationInvalid" for an image path or command line that cannot
// be read as one. `NewSystemProcessTable` is the platform's own table (procfs on Linux);
// FakeProcessTable serves tests.
//
// Thread-safety: implementations are safe to call from any thread; FakeProcessTable must be
// set up before it is shared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mq::lcu {

struct ProcessInfo {
  int64_t pid = 0;
  // The file names the process is known by: the basename of its executable image, and of its
  // first argument (split on both '/' and '\\'), where readable.
  std::vector<std::string> imageNames;
};

struct ProcessList {
  // In the order the system lists them.
  std::vector<ProcessInfo> processes;
  // Set when the walk stopped early with an unexpected error; the list holds what was seen.
  mq::Error walkError;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // A snapshot of the running processes.
  virtual Result<ProcessList> List() const = 0;
  // The full path of the process's executable image, in the platform's form.
  virtual Result<std::string> ImagePath(int64_t pid) const = 0;
  // The process's command line split into arguments; the first is the executable.
  virtual Result<std::vector<std::string>> CommandLine(int64_t pid) const = 0;
};

// True for "LeagueClient.exe" and "LeagueClientUx.exe" in any letter case.
bool IsClientImageName(std::string_view name);

// The platform's process table, or null where none is built.
std::shared_ptr<const ProcessTable> NewSystemProcessTable();

class FakeProcessTable final : public ProcessTable {
 public:
  struct Process {
    int64_t pid = 0;
    std::vector<std::string> imageNames{};
    std::string imagePath{};
    mq::Error imagePathError{};
    std::vector<std::string> commandLine{};
    mq::Error commandLineError{};
  };

  void Add(Process p);
  void SetListError(mq::Error err) { listError_ = std::move(err); }
  void SetWalkError(mq::Error err) { walkError_ = std::move(err); }

  Result<ProcessList> List() const override;
  Result<std::string> ImagePath(int64_t pid) const override;
  Result<std::vector<std::string>> CommandLine(int64_t pid) const override;

 private:
  std::vector<Process> processes_;
  mq::Error listError_;
  mq::Error walkError_;
};

}  // namespace mq::lcu
