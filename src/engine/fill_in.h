// The in-game initial fill-in state: once per game, right after it started, one worker fills
// in what the frozen roster still lacks (cached or read histories, names, then profiles) for
// at most 10 players within 45 s. A game is entered, claimed once, then either run or closed
// at once; a closed game is never filled in again. The state also keeps the engine's run
// context, the parent of every background task of the engine.
//
// Thread-safety: every member takes the state's own lock. The engine's lock, when held, is
// always taken first.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "base/context.h"

namespace mq::engine {

inline constexpr size_t kFillInTargets = 10;
inline constexpr std::chrono::seconds kFillInWindow{45};
inline constexpr std::chrono::seconds kFillInPhaseTimeout{2};
inline constexpr std::chrono::seconds kFillInHistoryTimeout{4};

inline constexpr std::string_view kFillInRunning =
    "正在补齐本局开局资料；每局仅一轮，最多 10 位玩家、45 秒。";
inline constexpr std::string_view kFillInReused =
    "已复用本局已有资料；本局不再自动补取，缺失资料可手动查询。";
inline constexpr std::string_view kFillInNoIdentity =
    "客户端尚未提供可查询身份；可刷新本地名单或输入完整 ID 查询。";
inline constexpr std::string_view kFillInFinished =
    "本局开局资料补齐已结束；未完成的玩家可手动查询，本局不再自动重试。";
inline constexpr std::string_view kFillInRowStopped = "开局补齐已停止，可手动查询";
inline constexpr std::string_view kFillInRowFinished = "开局补齐已结束，可手动查询";

// The claim of one fill-in.
struct InitialMatchScope {
  uint64_t version = 0;
  int64_t gameId = 0;
  uint64_t token = 0;
};

class InitialMatchPreparation {
 public:
  void SetParent(const Context& ctx);
  // None before the loop runs.
  std::optional<Context> ParentContext() const;
  int64_t Game() const;
  // Cancels the running fill-in and closes the game; the handle stays stored. Returns the
  // game's connection id and whether a handle is stored.
  std::pair<uint64_t, bool> Stop();
  // A new game (nothing when it is the current one): eligible, not yet claimed.
  void EnterGame(int64_t gameId, uint64_t version);
  std::optional<InitialMatchScope> Claim(uint64_t version, int64_t gameId);
  // The fill-in's context (45 s from the parent) with its cancel, or none when the scope is no
  // longer current.
  std::optional<CancelableContext> Begin(const InitialMatchScope& scope);
  // Closes a claimed game that had nothing to fill in.
  void Empty(const InitialMatchScope& scope);
  bool Valid(uint64_t version, int64_t gameId) const;
  bool Running(int64_t gameId) const;
  bool HasTask() const;
  // Cancels and drops the handle and closes the game; false when another game was entered.
  bool Finish(const InitialMatchScope& scope);

 private:
  bool matchesLocked(const InitialMatchScope& scope) const;

  mutable std::shared_mutex mu_;
  std::optional<Context> parent_;
  bool eligible_ = false;
  bool started_ = false;
  uint64_t version_ = 0;
  uint64_t token_ = 0;
  int64_t gameId_ = 0;
  std::optional<CancelFunc> cancel_;
};

}  // namespace mq::engine
