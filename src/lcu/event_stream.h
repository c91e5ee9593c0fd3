// The game client's event stream: a WebSocket on the local API's port, one subscription per
// topic, and the watchers built on it (game-flow phase, phase and lobby, champ select).
//
// Each watcher call owns one connection for its whole life, blocks its caller until the stream
// ends and always ends with one of the three plain end texts below (never an application
// error). Callbacks run synchronously on the caller's task between two reads and must return
// quickly. Only the opening is measured in the request metrics.
//
// Thread-safety: any number of watchers may run at once on one Client, each on its own task
// with its own connection.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "lcu/client.h"

namespace mq::lcu {

inline constexpr std::string_view kStreamOpenFailed = "本地阶段通知暂不可用，继续有限轮询";
inline constexpr std::string_view kStreamSubscribeFailed = "本地阶段通知订阅失败，继续有限轮询";
inline constexpr std::string_view kStreamEnded = "本地阶段通知已断开，继续有限轮询";

inline constexpr size_t kEventReadLimit = 262144;
inline constexpr size_t kReadyCheckReadLimit = 16384;

using MessageHandler = std::function<void(std::string_view message)>;
using PhaseCallback = std::function<void(const std::string& phase)>;
using NotifyCallback = std::function<void()>;

// The generic stream: subscribes to `topics` in order and hands the raw bytes of every text
// message to `notify`. `category` is the metric path of the opening; `limit` the largest
// message accepted (a longer one ends the stream with close status 1009).
Status watchTopics(const Context& ctx, const Client& client, const std::vector<std::string>& topics,
                   std::string_view category, size_t limit, const MessageHandler& notify);

// Calls onPhase when the game-flow phase changes (the first valid phase always counts).
Status WatchPhase(const Context& ctx, const Client& client, const PhaseCallback& onPhase);

// As WatchPhase, and calls onLobby when the lobby's party or game configuration changes or the
// lobby is deleted. Every message is tested by the phase filter first, then the lobby filter.
Status WatchSession(const Context& ctx, const Client& client, const PhaseCallback& onPhase,
                    const NotifyCallback& onLobby);

// The shared body of WatchPhase and WatchSession: the phase topic followed by `extra`.
Status watchPhaseAndTopics(const Context& ctx, const Client& client,
                           const std::vector<std::string>& extra, const PhaseCallback& onPhase,
                           const NotifyCallback& onLobby);

// Calls notify when the champ-select session's game, queue, chat or members change, or it is
// deleted.
Status WatchChampSelect(const Context& ctx, const Client& client, const NotifyCallback& notify);

}  // namespace mq::lcu
