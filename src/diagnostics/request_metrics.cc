/*
 * Sorts request paths into a fixed set of categories and keeps call totals and a window of recent
 * latencies for each. Record maps the path with Category, then updates the window and the totals
 * under one lock. Percentile and Snapshot copy what they need under that lock and sort after
 * releasing it, so recording does not wait for a sort. Percentiles cover only the recent window,
 * while calls, failures, total and maximum cover everything recorded.
 */
#include "diagnostics/request_metrics.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace mq::diagnostics {
namespace {

// substr clamps to the length of s, so a string shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

constexpr std::string_view kResponseKinds[] = {"scout", "history", "guide"};
constexpr std::string_view kResponseStages[] = {
    "queue",          "source", "parse", "compute", "ready-to-publish", "publish-to-frame-ack",
    "end-to-end-ack", "ui"};

// The category of these is the path itself without its leading slash.
constexpr std::string_view kSelfNamed[] = {
    "/compute/scout",          "/compute/history-parse",   "/room/event-to-snapshot",
    "/ui/room-render",         "/ui/guide-render",         "/ui/rating-render",
    "/ui/sidebar-render",      "/ui/history-feedback",     "/ui/history-cache-ready",
    "/ui/history-first-ready", "/ui/player-history-ready",
};

struct Named {
  std::string_view path;
  std::string_view category;
};

// Searched before kPrefixes and matched whole: "/lol-chat/v1/conversations" is chat-list here,
// while the same path with a slash and more behind it falls through to chat-send.
constexpr Named kExact[] = {
    {"/lol-honor-v2/v1/vote-completion", "honor-completion"},
    {"/lol-pre-end-of-game/v1/currentSequenceEvent", "post-game-sequence"},
    {"/lol-pre-end-of-game/v1/complete/missions-celebration", "post-game-continue"},
    {"/lol-honor-v2/v1/ballot", "honor-ballot"},
    {"/lol-honor/v1/ballot", "honor-submit"},
    {"/lol-lobby/v2/lobby", "lobby"},
    {"/lol-lobby/v2/play-again", "play-again"},
    {"/lol-lobby/v2/lobby/matchmaking/search", "start-search"},
    {"/ready-check-events", "ready-check-events"},
    {"/lol-matchmaking/v1/ready-check", "ready-check"},
    {"/lol-matchmaking/v1/ready-check/accept", "ready-check-accept"},
    {"/sgp-history", "sgp-history"},
    {"/sgp-rank", "sgp-rank"},
    {"/sgp-detail", "sgp-detail"},
    {"/sgp-timeline", "sgp-timeline"},
    {"/sgp-group", "sgp-group"},
    {"/history-cache/write", "history-cache-write"},
    {"/guide-cache/write", "guide-cache-write"},
    {"/lol-league-session/v1/league-session-token", "rank-session"},
    {"/phase-events", "phase-events"},
    {"/champ-select-events", "champ-select-events"},
    {"/lol-gameflow/v1/gameflow-phase", "phase"},
    {"/lol-gameflow/v1/session", "roster"},
    {"/lol-champ-select/v1/session", "champ-select"},
    {"/chat-session/not-ready", "chat-not-ready"},
    {"/lol-chat/v1/session", "chat-session"},
    {"/lol-chat/v1/conversations", "chat-list"},
};

constexpr Named kPrefixes[] = {
    {"/lol-chat/v1/conversations/", "chat-send"},
    {"/lol-match-history/", "history"},
    {"/lol-ranked/", "rank"},
    {"/lol-seasons/", "season"},
    {"/lol-champion-mastery/", "mastery"},
    {"/lol-summoner/", "profile"},
};

// The value at nearest rank ceil(p*n/100) of sorted values.
int64_t atRank(const std::vector<int64_t>& sorted, int p) {
  // Needs at least one value and p from 1 to 100, or the index leaves the vector. Adding 99 rounds
  // up: for n = 20 and p = 95, (1900 + 99) / 100 is 19, so index 18.
  size_t n = sorted.size();
  return sorted[(static_cast<size_t>(p) * n + 99) / 100 - 1];
}

}  // namespace

// Paths that match no table share "other", so ids inside paths cannot make the collector's maps
// grow without bound.
std::string Category(std::string_view path) {
  constexpr std::string_view kResponse = "/response/";
  if (startsWith(path, kResponse)) {
    std::string_view rest = path.substr(kResponse.size());
    for (std::string_view kind : kResponseKinds) {
      // The size test comes before the index, and the slash test refuses longer words such as
      // "scouts".
      if (!startsWith(rest, kind) || rest.size() <= kind.size() || rest[kind.size()] != '/') {
        continue;
      }
      std::string_view stage = rest.substr(kind.size() + 1);
      for (std::string_view s : kResponseStages) {
        if (stage == s) return std::string(path.substr(1));
      }
    }
  }
  for (std::string_view p : kSelfNamed) {
    if (path == p) return std::string(path.substr(1));
  }
  for (const Named& n : kExact) {
    if (path == n.path) return std::string(n.category);
  }
  for (const Named& n : kPrefixes) {
    if (startsWith(path, n.path)) return std::string(n.category);
  }
  return "other";
}

void Collector::Record(std::string_view path, Duration elapsed, int status, bool failed) {
  std::string category = Category(path);
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A negative duration counts as 0, so it cannot lower the total.
  if (ms < 0) ms = 0;
  std::lock_guard<std::mutex> lock(mu_);
  Window& w = windows_[category];
  w.values[w.next] = ms;
  // The window is a ring: once it is full, the next value overwrites the oldest. Readers sort
  // their copy, so the order of the slots does not matter.
  w.next = (w.next + 1) % kLatencyWindowSize;
  if (w.count < kLatencyWindowSize) ++w.count;
  Metric& m = metrics_[category];
  ++m.calls;
  if (failed) ++m.failed;
  // Saturate: a bogus elapsed time from a caller must not overflow the total.
  if (__builtin_add_overflow(m.totalMs, ms, &m.totalMs)) m.totalMs = INT64_MAX;
  m.maxMs = std::max(m.maxMs, ms);
  m.lastStatus = status;
}

std::optional<int64_t> Collector::Percentile(std::string_view category, int p) const {
  // Keeps p within the range atRank needs; the check for an empty list below does the same for the
  // count.
  if (p < 1 || p > 100) return std::nullopt;
  std::vector<int64_t> values;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = windows_.find(category);
    if (it == windows_.end()) return std::nullopt;
    values.assign(it->second.values.begin(), it->second.values.begin() + it->second.count);
  }
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  return atRank(values, p);
}

std::map<std::string, Metric> Collector::Snapshot() const {
  std::map<std::string, Metric> out;
  std::map<std::string, std::vector<int64_t>> windows;
  {
    // Both maps are copied under a single lock, so the totals and the samples belong to the same
    // moment.
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [category, m] : metrics_) out.emplace(category, m);
    for (const auto& [category, w] : windows_) {
      windows[category].assign(w.values.begin(), w.values.begin() + w.count);
    }
  }
  for (auto& [category, values] : windows) {
    std::sort(values.begin(), values.end());
    // Refers to the copy in out; the stored metrics never receive these percentiles.
    Metric& m = out[category];
    m.recentSamples = static_cast<int>(values.size());
    if (!values.empty()) {
      m.p95Ms = atRank(values, 95);
      m.p50Ms = atRank(values, 50);
    }
  }
  return out;
}

nlohmann::ordered_json Metric::ToJson() const {
  nlohmann::ordered_json j;
  j["calls"] = calls;
  j["failed"] = failed;
  j["totalMs"] = totalMs;
  j["maxMs"] = maxMs;
  j["lastStatus"] = lastStatus;
  j["recentSamples"] = recentSamples;
  // Without samples the key stays and holds null, so readers can tell no data from 0 ms.
  j["p50Ms"] = p50Ms ? nlohmann::ordered_json(*p50Ms) : nlohmann::ordered_json(nullptr);
  j["p95Ms"] = p95Ms ? nlohmann::ordered_json(*p95Ms) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json ToJson(const std::map<std::string, Metric>& metrics) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [category, m] : metrics) out[category] = m.ToJson();
  return out;
}

Collector& Default() {
  // Built on the first call, which C++ makes safe across threads, and shared by all callers
  // afterwards.
  static Collector collector;
  return collector;
}

}  // namespace mq::diagnostics
