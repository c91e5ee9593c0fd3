/*
 * Answers the data source's reads from scripted values, with one mutex over both the script and
 * the call counters. A read that takes a context counts itself first, then returns the context's
 * error if there is one, and only then looks up its answer, so a cancelled call still shows in the
 * count. Whatever was not scripted yields a fixed default or error code rather than blocking.
 */
#include "source/fake_source.h"

#include "core/code_error.h"

namespace mq::source {

FakeSource::FakeSource() = default;

void FakeSource::SetRegion(std::string region) {
  std::lock_guard lock(mu_);
  region_ = std::move(region);
}

void FakeSource::SetPhase(Result<std::string> phase) {
  std::lock_guard lock(mu_);
  phase_ = std::move(phase);
}

void FakeSource::SetRoster(Result<GameRoster> roster) {
  std::lock_guard lock(mu_);
  roster_ = std::move(roster);
}

// Scripting the same Riot ID twice replaces the earlier row; the history and name setters treat a
// repeated PUUID the same way.
void FakeSource::AddPlayer(std::string riotId, core::Participant player) {
  std::lock_guard lock(mu_);
  players_.insert_or_assign(std::move(riotId), std::move(player));
}

void FakeSource::SetHistory(std::string puuid, Result<core::HistoryResult> history) {
  std::lock_guard lock(mu_);
  histories_.insert_or_assign(std::move(puuid), std::move(history));
}

void FakeSource::SetName(std::string puuid, Result<std::string> name) {
  std::lock_guard lock(mu_);
  names_.insert_or_assign(std::move(puuid), std::move(name));
}

int FakeSource::Calls(std::string_view method) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(method);
  return it == calls_.end() ? 0 : it->second;
}

// The caller must hold mu_, which is not recursive, so locking it again here would be undefined
// behaviour. The lookup works on the view itself; a string key is built only on a method's first
// call.
void FakeSource::countLocked(std::string_view method) {
  auto it = calls_.find(method);
  if (it == calls_.end()) it = calls_.emplace(std::string(method), 0).first;
  ++it->second;
}

Result<core::Participant> FakeSource::FindByRiotID(const Context& ctx, std::string_view riotId) {
  std::lock_guard lock(mu_);
  countLocked("FindByRiotID");
  if (Error err = ctx.Err()) return err;
  auto it = players_.find(riotId);
  if (it == players_.end()) return core::CodeError("PlayerNotFound");
  return it->second;
}

Result<core::HistoryResult> FakeSource::History(const Context& ctx, std::string_view puuid) {
  std::lock_guard lock(mu_);
  countLocked("History");
  if (Error err = ctx.Err()) return err;
  auto it = histories_.find(puuid);
  if (it == histories_.end()) return core::CodeError("DataUnavailable");
  return it->second;
}

Result<std::string> FakeSource::Name(const Context& ctx, std::string_view puuid) {
  std::lock_guard lock(mu_);
  countLocked("Name");
  if (Error err = ctx.Err()) return err;
  auto it = names_.find(puuid);
  if (it == names_.end()) return core::CodeError("DataUnavailable");
  return it->second;
}

Result<std::string> FakeSource::Phase(const Context& ctx) {
  std::lock_guard lock(mu_);
  countLocked("Phase");
  if (Error err = ctx.Err()) return err;
  // An unscripted phase is a successful "None", whereas an unscripted roster below is an error.
  if (!phase_) return std::string("None");
  return *phase_;
}

std::string FakeSource::Region() {
  std::lock_guard lock(mu_);
  countLocked("Region");
  return region_;
}

Result<GameRoster> FakeSource::Roster(const Context& ctx) {
  std::lock_guard lock(mu_);
  countLocked("Roster");
  if (Error err = ctx.Err()) return err;
  if (!roster_) return core::CodeError("NoRoster");
  return *roster_;
}

}  // namespace mq::source
