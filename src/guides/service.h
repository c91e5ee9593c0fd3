// Service: the program's one guide panel state. It follows every published session snapshot
// (Observe), the guides setting (SetEnabled) and the user's position, lane-opponent and augment
// choices (Select, Candidates); from them it selects a guide query and a status, shows cached
// guides at once, and loads missing or old guides through its provider on a load task of its
// own, 800 ms after the selection last changed. Every change is published on Changes(), a
// one-slot queue holding the newest state.
//
// Guides are cached in memory (128) and, when a folder is given, on disk (guide cache files).
// A key whose fetch failed, or whose guide carries a notice, is not fetched again for 30 s. At
// most two fetches run at once, each within 8 s. Each fetch and each partial publication of a
// two-page guide opens a "guide" response span; its id travels in the guide's responseId.
//
// The service depends on the session model only: the shell (or a test) hands it the engine's
// published snapshots.
//
// Shutdown (or the destructor) ends every load task and joins it; a cache write in progress
// completes (the runtime layer's atomic replace), so the file is the old one or the new one.
//
// Thread-safety: every public member is safe from any thread. One lock guards the state and the
// caches, a second serialises disk writes and is taken before the first; load tasks hold
// neither while they wait or fetch, and test their generation under the lock before any change.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/channels.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/task_group.h"
#include "core/session.h"
#include "diagnostics/request_metrics.h"
#include "diagnostics/response_latency.h"
#include "guides/addresses.h"
#include "guides/model.h"
#include "guides/opgg.h"

namespace mq::guides {

inline constexpr std::chrono::milliseconds kDebounce{800};
inline constexpr std::chrono::seconds kFetchTimeout{8};
inline constexpr std::chrono::seconds kFailureBackoff{30};
inline constexpr std::chrono::hours kStaleAfter{6};
inline constexpr size_t kMaxFailures = 128;
inline constexpr int kFetchSlots = 2;
inline constexpr std::string_view kMessageBackoff = "攻略服务暂不可用，稍后重试";

// The guide source. Fetch returns a guide or an error and ends promptly when its context ends.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual Result<Guide> Fetch(const Context& ctx, const Query& q) = 0;
};

// A source that may hand over partial guides while it reads (two-page modes).
class ProgressiveProvider : public Provider {
 public:
  virtual Result<Guide> FetchProgressive(const Context& ctx, const Query& q,
                                         const std::function<void(const Guide&)>& publish) = 0;
};

// The outside guide service's client as the service's provider.
class OPggProvider final : public ProgressiveProvider {
 public:
  explicit OPggProvider(std::shared_ptr<OPgg> opgg) : opgg_(std::move(opgg)) {}
  Result<Guide> Fetch(const Context& ctx, const Query& q) override { return opgg_->Fetch(ctx, q); }
  Result<Guide> FetchProgressive(const Context& ctx, const Query& q,
                                 const std::function<void(const Guide&)>& publish) override {
    return opgg_->FetchProgressive(ctx, q, publish);
  }

 private:
  std::shared_ptr<OPgg> opgg_;
};

struct ServiceOptions {
  Context parent;                      // the root; its clock times every wait and stamp
  std::shared_ptr<Provider> provider;  // required
  std::filesystem::path dir;           // the guide cache folder; empty: no disk cache
  std::string siteOrigin = std::string(DefaultSiteOrigin());  // cached guides must link here
  Duration fetchTimeout = kFetchTimeout;
  diagnostics::ResponseRegistry* responses = nullptr;  // Responses() when null
  diagnostics::Collector* metrics = nullptr;           // Default() when null
  bool enabled = true;
};

class Service {
 public:
  explicit Service(ServiceOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Follows one published snapshot; a new scope (connection, self key or game) clears the
  // user's choices.
  void Observe(const core::Snapshot& snapshot);
  // Switches guides on or off; an unchanged value changes nothing.
  State SetEnabled(bool enabled);
  // The user's position ("" for the session's) and lane opponent (0 for the automatic one);
  // `retry` loads the selection again even when its cached guide is fresh. Errors:
  // "InvalidPosition", "StaleData" (the opponent is no enemy champion); the state is returned
  // unchanged with them.
  std::pair<State, Error> Select(const std::string& position, int opponent, bool retry);
  // The user's augment candidates (at most 3 augments of the base guide, two-page modes only);
  // an empty list clears them. Error: "InvalidCandidates".
  std::pair<State, Error> Candidates(const std::string& scope, int champion,
                                     const std::vector<int64_t>& ids);
  State Snapshot() const;
  // The newest published state.
  Latest<State>& Changes() { return changes_; }

  // Ends every load task and joins it. Later evaluations publish but start no load.
  void Shutdown();

  // For tests: load tasks waiting for one of the fetch slots.
  int WaitingForAFetchSlot() const { return slotWaiters_.load(); }

 private:
  struct Selection {
    Query query;
    core::Participant self;
    ModeRule mode;
    bool enabled = false;
    bool explicitPosition = false;
  };
  // The fetch's span and the time its stage "source" was last stamped; shared with the partial
  // publication step, which may run on the provider's task.
  struct FetchSpan {
    uint64_t id = 0;
    std::mutex mu;
    MonoTime lastSource{};
  };

  Selection selectionLocked();
  void updateLocked(bool force);
  void publishLocked();
  void updateFreshnessLocked();
  std::shared_ptr<const Guide> cachedLocked(const Query& q);
  void trimMemoryLocked();
  std::string recordFailureLocked(const std::string& key, const Error& err);
  void stampFailureLocked(const std::string& key, WallTime now);
  void retainFailedGuideLocked(const std::string& key);
  void acceptGuideLocked(const Query& q, const std::string& key, const Guide& g);
  bool currentLocked(const Context& ctx, uint64_t token) const;

  void load(const Context& ctx, uint64_t token, Query base, Query full, bool force);
  Result<Guide> fetchGuide(const Context& ctx, uint64_t token, const Query& q);
  void publishPartial(const Context& ctx, uint64_t token, const Query& q, FetchSpan& span,
                      const Guide& g);
  void persistGuide(const Context& ctx, uint64_t token, const std::string& key);

  // Lock order: cacheWriteMu_, then mu_.
  mutable std::mutex mu_;
  std::mutex cacheWriteMu_;
  const std::shared_ptr<Clock> clock_;
  std::shared_ptr<Provider> provider_;
  ProgressiveProvider* progressive_;  // provider_ when it is progressive
  const std::filesystem::path dir_;
  const std::string siteOrigin_;
  const Duration fetchTimeout_;
  diagnostics::ResponseRegistry& responses_;
  diagnostics::Collector& metrics_;
  Semaphore slots_{kFetchSlots};
  std::atomic<int> slotWaiters_{0};
  Latest<State> changes_;

  // Guarded by mu_.
  State state_;
  core::Snapshot snapshot_;
  std::string scope_;
  std::string current_;
  std::string overridePosition_;
  int overrideOpponent_ = 0;
  CancelFunc cancel_;
  bool running_ = false;  // cancel_ belongs to a load task
  uint64_t generation_ = 0;
  std::map<std::string, std::shared_ptr<const Guide>> cache_;
  std::map<std::string, WallTime> failures_;
  bool enabled_;
  bool closed_ = false;

  // Declared last: destroyed (and joined) first, while everything its tasks use is alive.
  TaskGroup tasks_;
};

}  // namespace mq::guides
