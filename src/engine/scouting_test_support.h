// Fixtures of the scouting tests: match and page builders, and a scripted scouting source
// whose regional pages come from a generated history per player, with injected failures and
// a gate that holds reads in flight.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "apperrors/apperrors.h"
#include "base/channels.h"
#include "core/match.h"
#include "source/fake_source.h"

namespace mq::engine::scouttest {

inline core::Match Game(int64_t id, WallTime playedAt, int queue = 420) {
  core::Match m;
  m.gameId = id;
  m.playedAt = playedAt;
  m.queueId = queue;
  m.championId = 1 + static_cast<int>(id % 5);
  m.win = id % 2 == 0;
  m.kills = 5;
  m.deaths = 3;
  m.assists = 7;
  m.duration = 1800;
  return m;
}

// A page at `offset` holding `games`, with a consistent range.
inline core::HistoryPage Page(int offset, std::vector<core::Match> games, bool hasMore) {
  core::HistoryPage p;
  p.offset = offset;
  p.meta.returned = static_cast<int>(games.size());
  p.meta.parsed = p.meta.returned;
  p.nextOffset = offset + p.meta.returned;
  p.hasMore = hasMore;
  p.matches = std::move(games);
  return p;
}

class ScoutFake : public source::FakeSource, public source::ScoutSource {
 public:
  // `count` games, the newest at `newest`, then one every `step` further back; ids are
  // `base` + index so that players never share a game.
  void SetHistory(const std::string& puuid, int count, WallTime newest, Duration step,
                  int64_t base) {
    std::lock_guard lk(mu_);
    std::vector<core::Match>& games = histories_[puuid];
    games.clear();
    for (int i = 0; i < count; ++i) games.push_back(Game(base + i, newest - step * i));
  }
  // The next `times` reads of this player fail with `err`.
  void FailNext(const std::string& puuid, int times, Error err) {
    std::lock_guard lk(mu_);
    failures_[puuid] = {times, std::move(err)};
  }
  void SetMasteries(const std::string& puuid, std::vector<core::ChampionMastery> list) {
    std::lock_guard lk(mu_);
    masteries_[puuid] = std::move(list);
  }
  void SetSeason(Result<std::optional<core::ScoutSeason>> season) {
    std::lock_guard lk(mu_);
    season_ = std::move(season);
  }
  // While held, page and season reads wait for Open (or their context's end).
  void Hold() {
    std::lock_guard lk(mu_);
    held_ = true;
  }
  void Open() {
    {
      std::lock_guard lk(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }

  Result<core::HistoryPage> ScoutPage(const Context& ctx, std::string_view puuid,
                                      int offset) override {
    std::unique_lock lk(mu_);
    reads_.emplace_back(std::string(puuid), offset);
    inFlight_.insert(std::string(puuid));
    maxInFlight_ = std::max(maxInFlight_, inFlight_.size());
    cv_.notify_all();
    waitOpen(ctx, lk);
    inFlight_.erase(std::string(puuid));
    cv_.notify_all();
    if (ctx.Done()) return ctx.Err();
    if (auto f = failures_.find(puuid); f != failures_.end() && f->second.first > 0) {
      --f->second.first;
      return f->second.second;
    }
    const std::vector<core::Match>& games = histories_[std::string(puuid)];
    std::vector<core::Match> slice;
    for (size_t i = offset; i < games.size() && slice.size() < core::kHistoryPageSize; ++i) {
      slice.push_back(games[i]);
    }
    const bool more = offset + slice.size() < games.size();
    return Page(offset, std::move(slice), more);
  }
  Result<std::vector<core::ChampionMastery>> ChampionMasteries(const Context&,
                                                               std::string_view puuid) override {
    std::lock_guard lk(mu_);
    ++masteryReads_;
    auto it = masteries_.find(puuid);
    if (it == masteries_.end()) return apperrors::New(apperrors::kDataUnavailable);
    return it->second;
  }
  Result<std::optional<core::ScoutSeason>> ScoutSeason(const Context& ctx) override {
    std::unique_lock lk(mu_);
    ++seasonReads_;
    cv_.notify_all();
    waitOpen(ctx, lk);
    if (ctx.Done()) return ctx.Err();
    return season_;
  }

  // Reads so far: (player, offset) in the order they began.
  std::vector<std::pair<std::string, int>> Reads() const {
    std::lock_guard lk(mu_);
    return reads_;
  }
  std::set<std::string> InFlight() const {
    std::lock_guard lk(mu_);
    return inFlight_;
  }
  size_t MaxInFlight() const {
    std::lock_guard lk(mu_);
    return maxInFlight_;
  }
  int SeasonReads() const {
    std::lock_guard lk(mu_);
    return seasonReads_;
  }
  int MasteryReads() const {
    std::lock_guard lk(mu_);
    return masteryReads_;
  }
  // Blocks until `n` page reads are in flight or `m` season reads began; the bound only ends a
  // hang (a loaded machine under a sanitizer can take many seconds to get there).
  bool WaitInFlight(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(120), [&] { return inFlight_.size() >= n; });
  }
  bool WaitSeasonReads(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(120), [&] { return seasonReads_ >= n; });
  }

 private:
  void waitOpen(const Context& ctx, std::unique_lock<std::mutex>& lk) {
    WaitUntil(ctx, lk, cv_, [&] { return !held_; });
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::map<std::string, std::vector<core::Match>, std::less<>> histories_;
  std::map<std::string, std::pair<int, Error>, std::less<>> failures_;
  std::map<std::string, std::vector<core::ChampionMastery>, std::less<>> masteries_;
  Result<std::optional<core::ScoutSeason>> season_{std::optional<core::ScoutSeason>{}};
  std::vector<std::pair<std::string, int>> reads_;
  std::set<std::string> inFlight_;
  size_t maxInFlight_ = 0;
  int seasonReads_ = 0;
  int masteryReads_ = 0;
};

}  // namespace mq::engine::scouttest
