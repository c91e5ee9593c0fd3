// TencentLCU: the program's data source, backed by the game client's local API and the regional
// match-history service. It implements every capability interface of source.h: besides the
// reads below, profiles and ranks (profiles.cc), scouting reads (scouting_reads.cc), queue-
// filtered history (queue_history.cc), the grouping read (grouping.cc) and champ-select chat
// (chat.cc).
//
// It answers the region, the game-flow phase, player names and Riot ID lookups; keeps the
// logged-in account's identity (read once and cached, always re-read by AccountIdentity,
// forgotten by ResetIdentity); reads the lobby, champ-select and game rosters with their
// session facts and remembers the facts of the last successful wrapper read; and forwards the
// event-stream watchers to the client.
//
// Identity reads never hold a lock across the network: concurrent first reads of the account
// share one in-flight request (each caller waits under its own context), and ResetIdentity
// only clears state, so the engine may call it holding its own lock without waiting on a
// request. A read that began before a reset never stores its result afterwards (the account,
// nor the remembered session facts), though its caller still gets the answer.
//
// Mastery reads keep a 5-minute cache per identity epoch; concurrent reads of one player share
// one request, and masteryMu_ is never held across it, so every caller waits under its own
// context and ResetIdentity never waits for a read.
//
// Thread-safety: every operation may be called from several tasks at once. selfMu_, metaMu_ and
// masteryMu_ are independent leaf locks, never held together and never held across a request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/epoch.h"
#include "base/shared_flight.h"
#include "lcu/client.h"
#include "lcu/discovery.h"
#include "source/client_actions.h"
#include "source/regional.h"
#include "source/source.h"
#include "source/source_reads.h"

namespace mq::source {

inline constexpr std::string_view kRegionCN = "CN";

// Plain error texts of the identity and name reads.
inline constexpr std::string_view kErrNameUnavailable = "玩家名称不可用";
inline constexpr std::string_view kErrSelfTeamUnknown = "无法确认当前账号的阵营";
inline constexpr std::string_view kErrIdentityUnverified = "客户端当前账号身份暂不可核验";

class TencentLCU : public Source,
                   public AccountSource,
                   public CachedAccountSource,
                   public IdentityResetter,
                   public SessionRosterSource,
                   public LobbySource,
                   public ChampSelectSource,
                   public QueueSource,
                   public PhaseEventSource,
                   public SessionEventSource,
                   public ChampSelectEventSource,
                   public HistoryPager,
                   public MatchDetailSource,
                   public MatchTimelineSource,
                   public ScoutSource,
                   public ProfileSource,
                   public RankSource,
                   public QueueHistorySource,
                   public GroupingSource,
                   public AnalysisBriefSource,
                   public SelectionVerifier,
                   public ClientActions {
 public:
  explicit TencentLCU(lcu::Client client);
  // With the regional service's settings (trust, host suffix, connect-to for tests).
  TencentLCU(lcu::Client client, RegionalOptions regional);
  ~TencentLCU() override;
  TencentLCU(const TencentLCU&) = delete;
  TencentLCU& operator=(const TencentLCU&) = delete;

  const lcu::Client& client() const { return client_; }

  // Source.
  Result<core::Participant> FindByRiotID(const Context& ctx, std::string_view riotId) override;
  // The first history page: the regional service first, the client's own list after.
  Result<core::HistoryResult> History(const Context& ctx, std::string_view puuid) override;
  Result<std::string> Name(const Context& ctx, std::string_view puuid) override;
  Result<std::string> Phase(const Context& ctx) override;
  std::string Region() override;
  Result<GameRoster> Roster(const Context& ctx) override;

  // Identity of the logged-in account.
  Result<std::string> AccountIdentity(const Context& ctx) override;
  std::string CachedAccountIdentity() override;
  void ResetIdentity() override;

  // Session rosters and facts.
  Result<SessionRoster> ReadGame(const Context& ctx) override;
  Result<SessionRoster> ReadLobby(const Context& ctx) override;
  Result<SessionRoster> ReadSelection(const Context& ctx, const SessionMetadata& previous) override;
  Result<std::vector<core::Participant>> Lobby(const Context& ctx) override;
  Result<GameRoster> ChampSelectRoster(const Context& ctx) override;
  int CurrentQueue() override;
  // A copy of the facts of the last successful Roster, Lobby or ChampSelectRoster.
  SessionMetadata RememberedSession();

  // Event stream.
  Status WatchPhase(const Context& ctx, PhaseCallback onPhase) override;
  Status WatchSession(const Context& ctx, PhaseCallback onPhase, NotifyCallback onLobby) override;
  Status WatchChampSelect(const Context& ctx, NotifyCallback notify) override;

  // History reads (history_reads.cc, timelines.cc).
  Result<core::HistoryPage> HistoryPage(const Context& ctx, std::string_view puuid,
                                        int offset) override;
  Result<core::MatchDetail> MatchDetail(const Context& ctx, int64_t gameId,
                                        std::string_view targetPuuid) override;
  Result<core::MatchTimeline> MatchTimeline(const Context& ctx, const core::MatchDetail& detail,
                                            std::string_view targetPuuid) override;
  // The client's own history list as a page (count 20 or 50, offset below count).
  Result<core::HistoryPage> lcuHistoryPage(const Context& ctx, std::string_view puuid, int offset,
                                           int count);
  Regional& regional() { return *regional_; }

  // Scouting reads (scouting_reads.cc).
  Result<std::vector<core::ChampionMastery>> ChampionMasteries(const Context& ctx,
                                                               std::string_view puuid) override;
  Result<core::HistoryPage> ScoutPage(const Context& ctx, std::string_view puuid,
                                      int offset) override;
  Result<std::optional<core::ScoutSeason>> ScoutSeason(const Context& ctx) override;
  // The masteries with the time they were fetched; from the cache while younger than 5 min.
  Result<MasteryRead> championMasteries(const Context& ctx, std::string_view puuid);
  size_t CachedMasteries();

  // Profiles and ranks (profiles.cc). Never fail: the profile records what could not be read.
  core::Profile Profile(const Context& ctx, std::string_view puuid) override;
  core::Profile BasicProfile(const Context& ctx, std::string_view puuid);
  core::Profile Ranks(const Context& ctx, std::string_view puuid) override;
  std::string profileIcon(const Context& ctx, int id);
  void loadRanks(const Context& ctx, std::string_view puuid, core::Profile& profile);
  Result<std::vector<core::Rank>> lcuRanks(const Context& ctx, std::string_view puuid);
  Result<std::vector<core::Rank>> sgpRanks(const Context& ctx, std::string_view puuid);
  std::vector<core::Rank> normalizeRankedCounters(std::string_view puuid,
                                                  std::vector<core::Rank> ranks);

  // Queue-filtered history (queue_history.cc).
  Result<core::HistoryPage> HistoryPageForQueue(const Context& ctx, std::string_view puuid,
                                                int queueId, int offset) override;
  bool SupportsHistoryQueue(int queueId) override;
  Result<core::HistoryQueueVerification> VerifyHistoryQueue(const Context& parent,
                                                            int queueId) override;
  Status queueAuditGuard(const Context& ctx, std::string_view self, uint64_t epoch);

  // The running game's roster with its premade groups (grouping.cc).
  Result<std::vector<core::Participant>> Grouping(const Context& ctx, int64_t gameId) override;

  // Champ-select chat (chat.cc). A message goes only to the conversation verified in the same
  // call, and only while the identity it was verified for is still the current one.
  Result<std::string> ChampSelectConversation(const Context& ctx) override;
  Result<bool> SendAnalysisBrief(const Context& ctx, std::string_view conversationId,
                                 std::string_view text, std::string_view audience) override;
  Status VerifySelection(const Context& ctx, std::string_view selectionKey, int64_t gameId,
                         int queueId) override;
  // The selection key of the remembered session facts.
  std::string SelectionIdentity();

  // The account's PUUID: cached, or read once (shared by concurrent callers).
  Result<std::string> currentPUUID(const Context& ctx);

 protected:
  // The in-client reads and actions go to the same connection.
  const lcu::Client& actionClient() const override { return client_; }

 private:
  struct Account {
    std::string puuid;
    std::string name;
  };
  // The account document: its PUUID and shown name; `unusable` as the error when it does not
  // decode or its PUUID is not usable.
  Result<Account> readAccount(const Context& ctx, std::string_view unusable);
  // Stores the account unless the identity was reset since `ticket` was taken.
  void storeAccount(const Account& account, Epoch::Ticket ticket);
  // The remembered facts and a ticket to remember new ones with, taken together.
  std::pair<SessionMetadata, Epoch::Ticket> sessionSnapshot();
  // Remembers `meta` unless the identity was reset since `ticket` was taken.
  void rememberSession(const SessionMetadata& meta, Epoch::Ticket ticket);

  const lcu::Client client_;

  std::mutex selfMu_;
  std::string selfPUUID_;  // guarded by selfMu_; exactly as the client sent it
  std::string selfName_;   // guarded by selfMu_
  Epoch selfEpoch_;        // guarded by selfMu_; advanced at every ResetIdentity

  std::mutex metaMu_;
  SessionMetadata meta_;  // guarded by metaMu_
  Epoch metaEpoch_;       // guarded by metaMu_; advanced at every ResetIdentity

  // Regional-service access with its own locks, gates and shared page loads.
  const std::unique_ptr<Regional> regional_;
  core::MatchTimeline timelineWithRunes(const Context& ctx, core::MatchTimeline timeline,
                                        const core::MatchDetail& detail, std::string_view target);

  // The mastery cache, per identity epoch. Reads share the in-flight request instead of
  // holding masteryMu_ across it.
  std::mutex masteryMu_;
  std::map<std::string, MasteryRead, std::less<>> masteries_;  // guarded by masteryMu_
  Epoch masteryEpoch_;  // guarded by masteryMu_; advanced at every ResetIdentity

  // Shared first reads of the account, one flight per identity epoch. Declared last (with the
  // mastery reads): their destructors wait for the loads, which use the members above.
  SharedFlight<uint64_t, std::string> accountReads_;
  SharedFlight<std::string, MasteryRead> masteryReads_;
};

// Discovers the running client and makes the source for it; discovery's failure unchanged.
Result<std::unique_ptr<Source>> DiscoverTencent(const lcu::DiscoveryOptions& options = {});

// How many rows have a usable PUUID.
int knownCount(const std::vector<core::Participant>& rows);

// The time a regional first try may take: half of what is left (at most 4 s; 4 s without a
// deadline), never below 1 ms.
Duration sgpAttemptWindow(const Context& ctx);
// Whether the target's events are missing from a timeline of a game long enough to have them.
bool timelineNeedsEvents(const core::MatchTimeline& timeline, const core::MatchDetail& detail);
// The local timeline with the target's item or skill events taken from the regional one where
// it has more of them.
core::MatchTimeline mergeTimelineEvents(const core::MatchTimeline& local,
                                        const core::MatchTimeline& remote,
                                        const core::MatchDetail& detail);

}  // namespace mq::source
