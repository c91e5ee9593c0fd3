/*
 * Turns the text files of a procfs tree into process counters and process subtrees. Files are read
 * whole up to a fixed limit, then handed to two parsers that work on text alone and report
 * malformed input as an error. Read combines both files of one process, while Descendants needs
 * only the stat line of each listed process to link parents with children. An unreadable process
 * fails a Read, but is merely left out of a walk.
 */
#include "processstats/procfs.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "apperrors/apperrors.h"

namespace mq::processstats {
namespace {

mq::Error failure(std::string_view code, std::string text) {
  return MakeError<apperrors::Error>(code, 0, std::nullopt, NewError(std::move(text)));
}

mq::Error malformed(std::string text) {
  return failure(apperrors::kInvalidResponse, std::move(text));
}

// Accepts a string only if all of it is one number. from_chars stops at the first foreign
// character, so "12x" leaves end short of the string's end; overflow sets ec, and an unsigned T
// refuses "-7".
template <class T>
std::optional<T> parseNumber(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A process folder's name: decimal digits only, fitting 32 bits.
std::optional<uint32_t> pidOf(const std::string& name) {
  // 4294967295 has ten digits, so longer names cannot fit. A ten-digit name above it, such as
  // 4294967296, passes this check and is refused by parseNumber.
  if (name.empty() || name.size() > 10) return std::nullopt;
  if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return parseNumber<uint32_t>(name);
}

// Reads at most kMaxProcfsFileBytes; nullopt when the file cannot be opened or read (the
// process ended, or access was refused).
std::optional<std::string> readSmall(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // procfs files report no size, so read in small pieces: most are far below one piece.
  std::string out;
  char buf[4096];
  while (out.size() < kMaxProcfsFileBytes) {
    // The last piece shrinks to the space left under the limit, so a longer file is cut there and
    // returned without an error.
    const size_t want = std::min(sizeof buf, kMaxProcfsFileBytes - out.size());
    in.read(buf, static_cast<std::streamsize>(want));
    // A short final read sets eof and fail but not bad, so the bytes it did deliver are still
    // appended below.
    if (in.bad()) return std::nullopt;
    out.append(buf, static_cast<size_t>(in.gcount()));
    if (in.eof()) break;
  }
  return out;
}

uint64_t kibToBytes(uint64_t kib) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Checked before multiplying, because unsigned overflow would wrap to a small, plausible figure.
  return kib > kMax / 1024 ? kMax : kib * 1024;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

Result<StatFields> ParseStat(std::string_view text) {
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  // The order check matters for text like ") 42 ( S 7", where both parentheses exist but enclose
  // nothing.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return malformed("stat line without a command name");
  }
  StatFields f;
  std::string_view head = text.substr(0, open);
  while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
  auto pid = parseNumber<uint32_t>(head);
  if (!pid) return malformed("stat line without a process id");
  f.pid = *pid;

  // Fields after the name, counted from 0: state, ppid, ..., utime (11), stime (12),
  // starttime (19).
  constexpr size_t kNeeded = 20;
  std::string_view rest = text.substr(close + 1);
  std::string_view fields[kNeeded];
  size_t n = 0;
  // Stops at the twentieth field, so whatever follows the start time is neither split nor checked.
  while (n < kNeeded) {
    size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \n");
    fields[n++] = rest.substr(0, end);
    // With no separator left, end is npos and must not reach remove_prefix.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  if (n < kNeeded) return malformed("stat line ends early");
  if (fields[0].size() != 1) return malformed("stat line with a bad state");
  f.state = fields[0][0];
  auto ppid = parseNumber<uint32_t>(fields[1]);
  auto utime = parseNumber<uint64_t>(fields[11]);
  auto stime = parseNumber<uint64_t>(fields[12]);
  auto start = parseNumber<uint64_t>(fields[19]);
  if (!ppid || !utime || !stime || !start) return malformed("stat line with a bad number");
  f.ppid = *ppid;
  f.utime = *utime;
  f.stime = *stime;
  f.starttime = *start;
  return f;
}

// Goes line by line, so the order of the lines does not matter and unknown keys are skipped. If a
// memory key occurs twice, the later line wins. Which lines are mandatory is decided only after
// the loop, once the state is known.
Result<StatusMemory> ParseStatus(std::string_view text) {
  StatusMemory m;
  std::optional<uint64_t> rss, anon, swap;
  bool stateSeen = false;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    size_t b = value.find_first_not_of(" \t");
    value.remove_prefix(b == std::string_view::npos ? value.size() : b);
    if (key == "State") {
      stateSeen = true;
      // X marks a dead process, which is handled like a zombie.
      m.zombie = !value.empty() && (value[0] == 'Z' || value[0] == 'X');
      continue;
    }
    std::optional<uint64_t>* target = key == "VmRSS"     ? &rss
                                      : key == "RssAnon" ? &anon
                                      : key == "VmSwap"  ? &swap
                                                         : nullptr;
    if (target == nullptr) continue;
    // After trimming, a value looks like "2048 kB": the part before the first space is the number,
    // and the remainder must be exactly the unit.
    size_t unit = value.find(' ');
    if (unit == std::string_view::npos || value.substr(unit + 1) != "kB") {
      return malformed("status memory line without kB");
    }
    auto kib = parseNumber<uint64_t>(value.substr(0, unit));
    if (!kib) return malformed("status memory line with a bad number");
    *target = kibToBytes(*kib);
  }
  if (!stateSeen) return malformed("status without a state");
  // Must come before the check for memory lines, since a zombie has none; its byte counts stay 0.
  if (m.zombie) return m;
  if (!rss || !anon) return malformed("status without memory lines");
  m.residentBytes = *rss;
  // A missing VmSwap line counts as 0, unlike the two mandatory lines. With 1024 kB anonymous and
  // 512 kB swapped the result is 1536 kB.
  m.anonymousBytes = saturatingAdd(*anon, swap.value_or(0));
  return m;
}

// A tick rate of 0 or less falls back to 100, which covers the -1 that sysconf returns on failure
// and keeps Read from dividing by zero.
ProcfsCounters::ProcfsCounters(std::filesystem::path root, uint32_t self, double ticksPerSecond,
                               size_t tableLimit)
    : root_(std::move(root)),
      self_(self),
      ticksPerSecond_(ticksPerSecond > 0 ? ticksPerSecond : 100),
      tableLimit_(tableLimit) {}

// The self link names the process folder, so the last part of its target is the id. The result is
// 0 if the link cannot be read or does not end in a number.
uint32_t ProcfsCounters::CurrentProcessId() const {
  if (self_ != 0) return self_;
  std::error_code ec;
  auto target = std::filesystem::read_symlink(root_ / "self", ec);
  if (ec) return 0;
  return pidOf(target.filename().string()).value_or(0);
}

Result<StatFields> ProcfsCounters::readStat(uint32_t pid) const {
  auto text = readSmall(root_ / std::to_string(pid) / "stat");
  if (!text) {
    return failure(apperrors::kDataUnavailable, "process " + std::to_string(pid) + " not readable");
  }
  auto f = ParseStat(*text);
  if (!f.ok()) return f.error();
  // The id inside the line must match the folder it came from, or the counters would be credited
  // to the wrong process.
  if (f->pid != pid) return malformed("stat of another process");
  return f;
}

Result<Counters> ProcfsCounters::Read(uint32_t pid) const {
  auto stat = readStat(pid);
  if (!stat.ok()) return stat.error();
  auto text = readSmall(root_ / std::to_string(pid) / "status");
  if (!text) {
    return failure(apperrors::kDataUnavailable, "process " + std::to_string(pid) + " not readable");
  }
  auto mem = ParseStatus(*text);
  if (!mem.ok()) return mem.error();
  Counters c;
  c.Created = stat->starttime;
  // At 100 ticks per second, 250 user and 150 kernel ticks give 2.5 + 1.5 = 4 seconds.
  c.CPUSeconds = static_cast<double>(stat->utime) / ticksPerSecond_ +
                 static_cast<double>(stat->stime) / ticksPerSecond_;
  c.PrivateBytes = mem->anonymousBytes;
  c.WorkingSetBytes = mem->residentBytes;
  return c;
}

Result<std::vector<uint32_t>> ProcfsCounters::Descendants(uint32_t root) const {
  std::error_code ec;
  std::filesystem::directory_iterator it(root_, ec);
  if (ec) return failure(apperrors::kDataUnavailable, "process table not readable");
  std::unordered_multimap<uint32_t, uint32_t> children;  // parent -> child
  size_t listed = 0;
  // When increment fails it sets ec and makes the iterator equal to end, so the loop exits and the
  // check after it reports the error instead of a partial tree.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return failure(apperrors::kDataUnavailable, "process table not readable");
    auto pid = pidOf(it->path().filename().string());
    if (!pid) continue;
    // Counts every numeric folder, including those whose stat turns out unreadable. With a limit
    // of 5, the sixth fails the walk.
    if (++listed > tableLimit_) {
      return failure(apperrors::kDataUnavailable, "process table larger than the walk limit");
    }
    // A process that ended after the listing, or whose stat is unreadable, has no place in
    // the tree; its children (if any are still listed) are re-parented by the system anyway.
    auto stat = readStat(*pid);
    if (!stat.ok() || stat->pid == stat->ppid) continue;
    children.emplace(stat->ppid, *pid);
  }
  if (ec) return failure(apperrors::kDataUnavailable, "process table not readable");

  // The root goes in without a check that it was listed, so an ended root yields just itself.
  std::vector<uint32_t> found{root};
  // Breadth first from the root; `found` doubles as the queue. A pid enters once, so a parent
  // loop in a changing table cannot make the walk run forever.
  std::unordered_map<uint32_t, bool> seen{{root, true}};
  // Uses an index because push_back may reallocate found and invalidate its iterators.
  for (size_t i = 0; i < found.size(); ++i) {
    auto [b, e] = children.equal_range(found[i]);
    for (auto c = b; c != e; ++c) {
      if (seen.emplace(c->second, true).second) found.push_back(c->second);
    }
  }
  // Breadth-first order follows the tree, not the ids, while callers are promised ascending ids.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace mq::processstats
