/*
 * Narrows the engine's source and snapshot to what each automation controller takes, and carries
 * the controllers' answers back. On the way in, the source is probed again at each observation,
 * and a missing ability reaches the controller as a null pointer, not as a skipped call. On the
 * way out, the page's operations return controller state directly, while the brief's state is
 * stored in the engine's snapshot. Functions ending in Locked take no lock themselves and rely on
 * the caller holding the engine's mutex.
 */
#include "engine/automation.h"

#include <mutex>
#include <string>

#include "analysis/analysis_brief.h"
#include "core/modes.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/scouting.h"

namespace mq::engine {

void AutoAccept::ObservePhase(std::shared_ptr<source::Source> client, uint64_t version,
                              const std::string& phase, std::optional<MonoTime> readAt) {
  // The aliasing pointer keeps the whole source alive while the controller holds its ability.
  std::shared_ptr<source::ReadyCheckSource> ready;
  // Without the ability, ready stays null, yet the phase and version are still passed on below.
  if (auto* ability = source::As<source::ReadyCheckSource>(client.get())) {
    ready = std::shared_ptr<source::ReadyCheckSource>(client, ability);
  }
  if (readAt) {
    controller_.ObserveAt(std::move(ready), version, phase, *readAt);
  } else {
    controller_.Observe(std::move(ready), version, phase);
  }
}

postgame::Observation ObservationOf(const core::Snapshot* snapshot) {
  postgame::Observation o;
  // Leaves the fields at their defaults, so the phase or game id still held by a disconnected
  // snapshot is not reported.
  if (snapshot == nullptr || !snapshot->connected) return o;
  o.Version = snapshot->connectionId;
  o.Account = snapshot->selfKey;
  o.Phase = snapshot->phase;
  o.GameID = snapshot->gameId;
  o.QueueID = snapshot->queueId;
  // A snapshot of connection 2 that still carries a review made on connection 1 leaves the review
  // fields unset. The game ids are not compared: ReviewID may differ from GameID, and the
  // controller gets both.
  if (const auto& review = snapshot->review; review &&
                                             review->connectionId == snapshot->connectionId &&
                                             review->selfKey == snapshot->selfKey) {
    o.ReviewID = review->gameId;
    o.ReviewState = review->state;
  }
  return o;
}

void PostGame::Observe(std::shared_ptr<source::Source> client, const core::Snapshot* snapshot) {
  postgame::Observation o = ObservationOf(snapshot);
  std::shared_ptr<source::PostGameSource> pg;
  // Connection id 0 counts as no connection: the source is not probed, but the observation still
  // goes to the controller, with a null ability.
  if (o.Version != 0) {
    if (auto* ability = source::As<source::PostGameSource>(client.get())) {
      pg = std::shared_ptr<source::PostGameSource>(client, ability);
    }
  }
  controller_.Observe(std::move(pg), o);
}

void ObservePostGameLocked(EngineCore& core) {
  const core::Snapshot& s = core.snapshot;
  // Both tests matter. After a replacement the old snapshot can still say connected, with
  // connectionId 1 against clientVersion 2, and only the id comparison turns it away.
  if (s.connected && s.connectionId == core.clientVersion) {
    core.postGame->Observe(core.client, &s);
  } else {
    core.postGame->Observe(nullptr, nullptr);
  }
}

// The page's operations. The ready check is configured without the engine's lock; the post-game
// configuration is applied under it, so that the observation that follows sees the new
// switches before any other publication.

Status Engine::ConfigureAutoAccept(bool enabled, int delaySeconds) {
  return core_->autoAccept->Configure(enabled, delaySeconds);
}

readycheck::State Engine::AutoAcceptStatus() const { return core_->autoAccept->Snapshot(); }

Latest<readycheck::State>& Engine::AutoAcceptChanges() { return core_->autoAccept->Changes(); }

std::pair<readycheck::State, Error> Engine::SkipAutoAccept() { return core_->autoAccept->Skip(); }

Status Engine::ConfigurePostGame(bool ret, bool queue, int delaySeconds,
                                 std::optional<bool> skipHonor) {
  std::unique_lock lk(core_->mu);
  Status s = core_->postGame->Configure(ret, queue, delaySeconds, skipHonor);
  // A refused configuration returns its error without an observation. The lock taken above is
  // still held here, as the call requires.
  if (s.ok()) ObservePostGameLocked(*core_);
  return s;
}

void Engine::ConfigureSkipHonor(bool enabled) {
  std::unique_lock lk(core_->mu);
  core_->postGame->ConfigureSkipHonor(enabled);
  // This switch has no refusal to report, so the observation follows unconditionally.
  ObservePostGameLocked(*core_);
}

postgame::State Engine::PostGameStatus() const { return core_->postGame->Snapshot(); }

Latest<postgame::State>& Engine::PostGameChanges() { return core_->postGame->Changes(); }

std::pair<postgame::State, Error> Engine::CancelPostGame() { return core_->postGame->Cancel(); }

}  // namespace mq::engine

namespace mq::engine {

teambrief::Frame BriefFrameOf(const core::Snapshot& snapshot, const BriefSession& session,
                              bool includeSelf) {
  analysis::AnalysisBrief lines = analysis::AnalysisBriefLines(snapshot, includeSelf);
  std::string selection = session.selectionKey;
  // Picks the selection part of the scope: the session's key if it has one, else the game id, else
  // the phase epoch. Without a key, game 77 gives "game-77"; with game id 0 and epoch 4 it gives
  // "phase-4".
  if (selection.empty()) {
    selection = snapshot.gameId > 0 ? "game-" + std::to_string(snapshot.gameId)
                                    : "phase-" + std::to_string(session.phaseEpoch);
  }
  teambrief::Frame f;
  // Connection 3, account key abc, game 77 and queue 420 give "3:abc:game-77:420", so a change in
  // any of the four parts makes a new scope.
  f.Scope = std::to_string(snapshot.connectionId) + ":" + snapshot.selfKey + ":" + selection +
            ":" + std::to_string(snapshot.queueId);
  // Takes the session's own key, not the fallback, so it can be empty while Scope still has a
  // selection part.
  f.SelectionKey = session.selectionKey;
  f.GameID = snapshot.gameId;
  f.QueueID = snapshot.queueId;
  // An empty phaseHint means there is no hint to weigh. A hint naming another phase makes the
  // frame inactive even while the snapshot still says ChampSelect.
  f.Active = snapshot.connected && !snapshot.selfKey.empty() && snapshot.phase == "ChampSelect" &&
             (session.phaseHint.empty() || session.phaseHint == "ChampSelect");
  // Only the lines member is moved from; ready and rated are still read from the same object
  // afterwards.
  f.Lines = std::move(lines.lines);
  f.Ready = lines.ready;
  f.Rated = lines.rated;
  return f;
}

std::shared_ptr<const core::AnalysisBriefState> TeamBrief::Observe(
    const Context& parent, std::shared_ptr<source::Source> client, const core::Snapshot* snapshot,
    const BriefSession& session) {
  const core::AnalysisBriefState state = controller_.Snapshot();
  // The controller is called even with nothing to brief, so it learns that the chat and frame are
  // gone, and its resulting state is what the caller gets.
  if (snapshot == nullptr || !state.enabled) {
    return std::make_shared<const core::AnalysisBriefState>(
        controller_.Observe(parent, nullptr, teambrief::Frame{}));
  }
  teambrief::Frame frame = BriefFrameOf(*snapshot, session, state.includeSelf);
  // Queues outside the catalog and Arena carry no brief: the controller is given no chat.
  std::shared_ptr<source::AnalysisBriefSource> chat;
  const core::ScoutMode* mode = core::ScoutModeFor(snapshot->queueId);
  // The null test must come first, because a queue without a mode has no arena flag to read.
  if (mode && !mode->arena && !core::IsArenaQueue(snapshot->queueId) &&
      ScoutModeOf(*snapshot) != 0) {
    if (auto* ability = source::As<source::AnalysisBriefSource>(client.get())) {
      chat = std::shared_ptr<source::AnalysisBriefSource>(client, ability);
    }
  }
  // The frame is handed over even when chat is null, so the controller's state can follow the
  // snapshot in queues without a brief.
  return std::make_shared<const core::AnalysisBriefState>(
      controller_.Observe(parent, std::move(chat), std::move(frame)));
}

void EngineCore::observeAnalysisBriefLocked() {
  // Observe reads the snapshot and returns before its analysisBrief field is replaced. The parent
  // context is initialMatch's when it has one, else a background context on the engine's clock.
  snapshot.analysisBrief =
      brief->Observe(initialMatch.ParentContext().value_or(Context::Background(clock)), client,
                     &snapshot, BriefSession{session.SelectionKey, phaseEpoch, phaseHint});
}

Status EngineCore::ConfigureAnalysisBrief(bool enabled, std::string_view audience,
                                          bool includeSelf) {
  std::unique_lock lk(mu);
  // On refusal nothing is stamped or published.
  if (Status s = brief->Configure(enabled, audience, includeSelf); !s.ok()) return s;
  snapshot.updatedAt = now();
  publishLocked();
  return {};
}

std::string EngineCore::PreviewAnalysisBrief() const {
  // A shared lock is enough, since the preview only reads. It does not look at the enabled switch,
  // so the text can be previewed while the brief is off.
  std::shared_lock lk(mu);
  return analysis::AnalysisBriefBody(
      analysis::AnalysisBriefLines(snapshot, brief->IncludeSelf()).lines);
}

Status Engine::ConfigureAnalysisBrief(bool enabled, std::string_view audience,
                                      bool includeSelf) {
  return core_->ConfigureAnalysisBrief(enabled, audience, includeSelf);
}

std::string Engine::PreviewAnalysisBrief() const { return core_->PreviewAnalysisBrief(); }

}  // namespace mq::engine
