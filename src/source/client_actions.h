// The in-client reads and actions the automation needs: the ready check (read, accept, watch
// its events), the honor ballot (read, submit empty, vote completion), the lobby as the
// re-queue sees it, play again, start matchmaking, and the post-game sequence (read,
// continue past the missions-celebration screen).
//
// Every request goes through the local API client's one request path, under the caller's
// context; nothing here retries, caches or keeps state. The POST actions send no body and
// report only whether the client accepted the request; callers confirm the effect by reading
// the client again. Request failures are the client's application errors, with their HTTP
// status kept. The body parsers are plain functions so tests and fuzzing reach them directly.
//
// ClientActions offers all of this as the source's capability interfaces; a source derives
// from it, names its client, and provides Phase and AccountIdentity itself.
//
// Thread-safety: stateless; every function may be called from any task at once.
// WatchReadyCheck blocks its caller for the life of the subscription and calls notify on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "core/session.h"
#include "lcu/client.h"
#include "source/source.h"

namespace mq::source {

// Plain error texts (not application errors): callers only test that the read failed.
inline constexpr std::string_view kErrReadyResponseUnknown = "无法确认本人的对局响应状态";
inline constexpr std::string_view kErrLobbyNotQueueable = "房间状态不完整或不支持自动排队";

// The post-game sequence events the missions step tells apart.
inline constexpr std::string_view kMissionsCelebration = "missions-celebration";
inline constexpr std::string_view kOtherSequenceEvent = "other";

namespace actions {

inline constexpr std::string_view kReadyCheckPath = "/lol-matchmaking/v1/ready-check";
inline constexpr std::string_view kAcceptPath = "/lol-matchmaking/v1/ready-check/accept";
inline constexpr std::string_view kBallotPath = "/lol-honor-v2/v1/ballot";
inline constexpr std::string_view kCompleteBallotPath = "/lol-honor/v1/ballot";
inline constexpr std::string_view kVoteCompletionPath = "/lol-honor-v2/v1/vote-completion";
inline constexpr std::string_view kPlayAgainPath = "/lol-lobby/v2/play-again";
inline constexpr std::string_view kSearchPath = "/lol-lobby/v2/lobby/matchmaking/search";
inline constexpr std::string_view kLobbyPath = "/lol-lobby/v2/lobby";
inline constexpr std::string_view kSequencePath = "/lol-pre-end-of-game/v1/currentSequenceEvent";
inline constexpr std::string_view kContinuePath =
    "/lol-pre-end-of-game/v1/complete/missions-celebration";
// The metric path of the ready-check event stream's opening.
inline constexpr std::string_view kReadyCheckEventsCategory = "/ready-check-events";

Result<core::ReadyCheck> ReadyCheck(const Context& ctx, const lcu::Client& client);
Status AcceptReadyCheck(const Context& ctx, const lcu::Client& client);
// Subscribes to the ready-check topic and calls notify for every event that may have changed
// the ready check; returns the stream's end.
Status WatchReadyCheck(const Context& ctx, const lcu::Client& client, const NotifyCallback& notify);
Result<HonorBallotState> HonorBallot(const Context& ctx, const lcu::Client& client);
// Submits the ballot with nobody honoured.
Status CompleteHonorBallot(const Context& ctx, const lcu::Client& client);
Result<int64_t> HonorVoteCompletion(const Context& ctx, const lcu::Client& client);
Status PlayAgain(const Context& ctx, const lcu::Client& client);
Status StartSearch(const Context& ctx, const lcu::Client& client);
Result<core::LobbyControl> LobbyControl(const Context& ctx, const lcu::Client& client);
// "", "missions-celebration" or "other".
Result<std::string> PostGameSequence(const Context& ctx, const lcu::Client& client);
Status ContinuePostGameProgress(const Context& ctx, const lcu::Client& client);

// Body parsers.
Result<core::ReadyCheck> parseReadyCheck(std::string_view body);
Result<HonorBallotState> parseHonorBallot(std::string_view body);
Result<int64_t> parseHonorCompletion(std::string_view body);
Result<std::string> parsePostGameSequence(std::string_view body);
Result<core::LobbyControl> parseLobbyControl(std::string_view body);
// True for a ready-check event message that may have changed the ready check.
bool readyCheckEvent(std::string_view message);

}  // namespace actions

// The capability interfaces of the in-client automation, forwarding to the functions above.
class ClientActions : public ReadyCheckSource,
                      public ReadyCheckEventSource,
                      public PostGameSource,
                      public HonorSource,
                      public HonorCompletionSource,
                      public PostGameSequenceSource {
 public:
  Status AcceptReadyCheck(const Context& ctx) override;
  Result<core::ReadyCheck> ReadyCheck(const Context& ctx) override;
  Status WatchReadyCheck(const Context& ctx, NotifyCallback notify) override;
  Result<core::LobbyControl> LobbyControl(const Context& ctx) override;
  Status PlayAgain(const Context& ctx) override;
  Status StartSearch(const Context& ctx) override;
  Status CompleteHonorBallot(const Context& ctx) override;
  Result<HonorBallotState> HonorBallot(const Context& ctx) override;
  Result<int64_t> HonorVoteCompletion(const Context& ctx) override;
  Status ContinuePostGameProgress(const Context& ctx) override;
  Result<std::string> PostGameSequence(const Context& ctx) override;

 protected:
  // The local API connection the actions go to.
  virtual const lcu::Client& actionClient() const = 0;
};

}  // namespace mq::source
