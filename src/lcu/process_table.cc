#include "lcu/process_table.h"

#include "apperrors/apperrors.h"

namespace mq::lcu {
namespace {

// Both names are ASCII and contain neither 'k' nor 's', so ASCII case folding gives the same
// answer as simple Unicode case folding (which also maps U+212A and U+017F onto those).
bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsClientImageName(std::string_view name) {
  return equalFoldASCII(name, "LeagueClient.exe") || equalFoldASCII(name, "LeagueClientUx.exe");
}

void FakeProcessTable::Add(Process p) { processes_.push_back(std::move(p)); }

Result<ProcessList> FakeProcessTable::List() const {
  if (listError_) return listError_;
  ProcessList out;
  for (const Process& p : processes_) out.processes.push_back(ProcessInfo{p.pid, p.imageNames});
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
