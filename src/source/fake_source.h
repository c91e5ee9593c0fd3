// A scripted data source for tests: it offers only the base Source interface (so every
// optional feature is off), answers from what the test put in, and counts calls. Tests that
// need an ability derive from it and add that interface.
//
// Thread-safety: all members are safe to call from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "source/source.h"

namespace mq::source {

class FakeSource : public Source {
 public:
  FakeSource();

  // Scripting.
  void SetRegion(std::string region);
  void SetPhase(Result<std::string> phase);
  void SetRoster(Result<GameRoster> roster);
  // FindByRiotID answers with this row for exactly this Riot ID.
  void AddPlayer(std::string riotId, core::Participant player);
  void SetHistory(std::string puuid, Result<core::HistoryResult> history);
  void SetName(std::string puuid, Result<std::string> name);

  // Calls made so far, by method name ("FindByRiotID", "History", ...).
  int Calls(std::string_view method) const;

  Result<core::Participant> FindByRiotID(const Context& ctx, std::string_view riotId) override;
  Result<core::HistoryResult> History(const Context& ctx, std::string_view puuid) override;
  Result<std::string> Name(const Context& ctx, std::string_view puuid) override;
  Result<std::string> Phase(const Context& ctx) override;
  std::string Region() override;
  Result<GameRoster> Roster(const Context& ctx) override;

 private:
  void countLocked(std::string_view method);

  mutable std::mutex mu_;
  std::string region_ = "CN";
  std::optional<Result<std::string>> phase_;
  std::optional<Result<GameRoster>> roster_;
  std::map<std::string, core::Participant, std::less<>> players_;
  std::map<std::string, Result<core::HistoryResult>, std::less<>> histories_;
  std::map<std::string, Result<std::string>, std::less<>> names_;
  std::map<std::string, int, std::less<>> calls_;
};

}  // namespace mq::source
