/*
 * Recognises the client's image names by whole-name comparison without regard to case, and answers
 * process queries from entries added beforehand. A configured error replaces the data it belongs
 * to; a pid lookup uses the first matching entry and reports ClientUnavailable when there is none.
 */
#include "lcu/process_table.h"

#include "apperrors/apperrors.h"
#include "base/text.h"

namespace mq::lcu {

bool IsClientImageName(std::string_view name) {
  return EqualFold(name, "LeagueClient.exe") || EqualFold(name, "LeagueClientUx.exe");
}

void FakeProcessTable::Add(Process p) { processes_.push_back(std::move(p)); }

Result<ProcessList> FakeProcessTable::List() const {
  if (listError_) return listError_;
  ProcessList out;
  for (const Process& p : processes_) out.processes.push_back(ProcessInfo{p.pid, p.imageNames});
  // Unlike listError_, this travels with the processes, as a partly completed walk would.
  out.walkError = walkError_;
  return out;
}

Result<std::string> FakeProcessTable::ImagePath(int64_t pid) const {
  for (const Process& p : processes_) {
    if (p.pid != pid) continue;
    if (p.imagePathError) return p.imagePathError;
    return p.imagePath;
  }
  return apperrors::New(apperrors::kClientUnavailable);
}

Result<std::vector<std::string>> FakeProcessTable::CommandLine(int64_t pid) const {
  for (const Process& p : processes_) {
    if (p.pid != pid) continue;
    if (p.commandLineError) return p.commandLineError;
    return p.commandLine;
  }
  return apperrors::New(apperrors::kClientUnavailable);
}

}  // namespace mq::lcu
