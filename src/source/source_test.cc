/*
 * Checks that optional abilities can be discovered at run time from a plain Source reference, and
 * that the fake used in tests behaves as scripted. Two objects mark the extremes: a bare
 * FakeSource, which must offer no ability, and a FullSource, which adds every listed interface
 * with stub answers. A shared type list and a counting helper probe both through As. The remaining
 * tests cover scripted results, cancellation, call counts, metadata equality and error matching
 * through a wrapper.
 */
#include "source/source.h"

#include <gtest/gtest.h>

#include "core/code_error.h"
#include "source/fake_source.h"

namespace mq::source {
namespace {

// A source that offers every ability, the way the client-backed source does: one override
// serves the methods that several interfaces share (Phase, AccountIdentity).
class FullSource : public FakeSource,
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
                   public ReadyCheckSource,
                   public ReadyCheckEventSource,
                   public PostGameSource,
                   public HonorSource,
                   public HonorCompletionSource,
                   public PostGameSequenceSource,
                   public AnalysisBriefSource,
                   public SelectionVerifier,
                   public ScoutSource,
                   public ProfileSource,
                   public RankSource,
                   public HistoryPager,
                   public QueueHistorySource,
                   public MatchDetailSource,
                   public MatchTimelineSource,
                   public GroupingSource {
 public:
  // Phase is inherited from FakeSource and from ability interfaces too, so this class needs one
  // final override for all of them. The qualified call skips virtual dispatch: an unqualified
  // Phase(ctx) would call this override again without end. Forwarding also keeps the value given
  // to SetPhase visible through each interface.
  Result<std::string> Phase(const Context& ctx) override { return FakeSource::Phase(ctx); }
  Result<std::string> AccountIdentity(const Context&) override { return std::string("me"); }
  std::string CachedAccountIdentity() override { return "me"; }
  void ResetIdentity() override {}
  // The roster readers answer with default-constructed values rather than errors, since the tests
  // only probe for these interfaces and never inspect what they return.
  Result<SessionRoster> ReadGame(const Context&) override { return SessionRoster{}; }
  Result<SessionRoster> ReadLobby(const Context&) override { return SessionRoster{}; }
  Result<SessionRoster> ReadSelection(const Context&, const SessionMetadata&) override {
    return SessionRoster{};
  }
  Result<std::vector<core::Participant>> Lobby(const Context&) override {
    return std::vector<core::Participant>{};
  }
  Result<GameRoster> ChampSelectRoster(const Context&) override { return GameRoster{}; }
  int CurrentQueue() override { return 420; }
  // The watchers return at once and leave their callbacks unnamed and uncalled, so no test can
  // wait for an event from this class.
  Status WatchPhase(const Context&, PhaseCallback) override { return {}; }
  Status WatchSession(const Context&, PhaseCallback, NotifyCallback) override { return {}; }
  Status WatchChampSelect(const Context&, NotifyCallback) override { return {}; }
  Status AcceptReadyCheck(const Context&) override { return {}; }
  Result<core::ReadyCheck> ReadyCheck(const Context&) override {
    return core::ReadyCheck{"InProgress", "None"};
  }
  Status WatchReadyCheck(const Context&, NotifyCallback) override { return {}; }
  Result<core::LobbyControl> LobbyControl(const Context&) override { return core::LobbyControl{}; }
  Status PlayAgain(const Context&) override { return {}; }
  Status StartSearch(const Context&) override { return {}; }
  Status CompleteHonorBallot(const Context&) override { return {}; }
  Result<HonorBallotState> HonorBallot(const Context&) override { return HonorBallotState{}; }
  Result<int64_t> HonorVoteCompletion(const Context&) override { return int64_t{0}; }
  Status ContinuePostGameProgress(const Context&) override { return {}; }
  Result<std::string> PostGameSequence(const Context&) override { return std::string(); }
  Result<std::string> ChampSelectConversation(const Context&) override { return std::string("c1"); }
  Result<bool> SendAnalysisBrief(const Context&, std::string_view, std::string_view,
                                 std::string_view) override {
    return true;
  }
  Status VerifySelection(const Context&, std::string_view, int64_t, int) override { return {}; }
  Result<std::vector<core::ChampionMastery>> ChampionMasteries(const Context&,
                                                               std::string_view) override {
    return std::vector<core::ChampionMastery>{};
  }
  Result<core::HistoryPage> ScoutPage(const Context&, std::string_view, int) override {
    return core::HistoryPage{};
  }
  // There are two layers here: the Result holds a value, and that value is an empty optional. This
  // expresses "no season" without reporting an error.
  Result<std::optional<core::ScoutSeason>> ScoutSeason(const Context&) override {
    return std::optional<core::ScoutSeason>();
  }
  // Profile and Ranks return a bare core::Profile instead of a Result, so a caller has no separate
  // error to check.
  core::Profile Profile(const Context&, std::string_view) override { return {}; }
  core::Profile Ranks(const Context&, std::string_view) override { return {}; }
  Result<core::HistoryPage> HistoryPage(const Context&, std::string_view, int) override {
    return core::HistoryPage{};
  }
  Result<core::HistoryPage> HistoryPageForQueue(const Context&, std::string_view, int,
                                                int) override {
    return core::HistoryPage{};
  }
  // Accepts just 420, the same id CurrentQueue reports; 421, for example, yields false.
  bool SupportsHistoryQueue(int queueId) override { return queueId == 420; }
  Result<core::HistoryQueueVerification> VerifyHistoryQueue(const Context&, int) override {
    return core::HistoryQueueVerification{};
  }
  Result<core::MatchDetail> MatchDetail(const Context&, int64_t, std::string_view) override {
    return core::MatchDetail{};
  }
  Result<core::MatchTimeline> MatchTimeline(const Context&, const core::MatchDetail&,
                                            std::string_view) override {
    return core::MatchTimeline{};
  }
  Result<std::vector<core::Participant>> Grouping(const Context&, int64_t) override {
    return std::vector<core::Participant>{};
  }
};

// Counts how many of the listed interfaces the object behind s implements. Each successful As
// probe adds 1 and each null adds 0, so a source with two of three listed abilities gives 2. The
// fold over + has no value for an empty pack, so at least one type must be given.
template <class... Abilities>
int offered(Source& s) {
  return ((As<Abilities>(s) != nullptr ? 1 : 0) + ...);
}

// The list is a macro because a bare sequence of types cannot be named and passed on as template
// arguments. A new ability has to be added here, to the bases of FullSource and to the expected
// count of 26 together.
#define MQ_ALL_ABILITIES                                                                           \
  AccountSource, CachedAccountSource, IdentityResetter, SessionRosterSource, LobbySource,          \
      ChampSelectSource, QueueSource, PhaseEventSource, SessionEventSource,                        \
      ChampSelectEventSource, ReadyCheckSource, ReadyCheckEventSource, PostGameSource,             \
      HonorSource, HonorCompletionSource, PostGameSequenceSource, AnalysisBriefSource,             \
      SelectionVerifier, ScoutSource, ProfileSource, RankSource, HistoryPager, QueueHistorySource, \
      MatchDetailSource, MatchTimelineSource, GroupingSource

// Probing must depend on the object's real type: a FakeSource seen as a Source has none of the
// listed interfaces, yet its basic calls still work.
TEST(SourceTest, BaseSourceOffersNoAbilityButStillHasARoster) {
  FakeSource fake;
  core::Participant row = core::NewParticipant();
  row.key = "p-1";
  fake.SetRoster(GameRoster{77, {row}});
  Source& s = fake;
  // The count goes into a local first because the commas of the expanded list would be taken as
  // argument separators inside gtest's nested macros.
  const int none = offered<MQ_ALL_ABILITIES>(s);
  EXPECT_EQ(none, 0);

  Result<GameRoster> roster = s.Roster(Context::Background());
  ASSERT_TRUE(roster.ok());
  EXPECT_EQ(roster->gameId, 77);
  // A fatal assertion, because the next line indexes element 0 and must not run on an empty
  // vector.
  ASSERT_EQ(roster->participants.size(), 1u);
  EXPECT_EQ(roster->participants[0].key, "p-1");
  EXPECT_EQ(s.Region(), "CN");
  // The fake counts calls by method name; the single Roster call above is the only one, so probing
  // added none.
  EXPECT_EQ(fake.Calls("Roster"), 1);
}

// Starts from the widest view, then narrows to one interface and probes sideways from there, which
// works because the pointer still refers to the whole FullSource.
TEST(SourceTest, ProbingFindsEveryAbilityAndProbesNarrowerInterfaces) {
  FullSource full;
  Source& s = full;
  const int all = offered<MQ_ALL_ABILITIES>(s);
  EXPECT_EQ(all, 26);

  // A controller handed only its ready-check interface probes that same object further.
  ReadyCheckSource* ready = As<ReadyCheckSource>(s);
  // Fatal, since ready is dereferenced further down.
  ASSERT_NE(ready, nullptr);
  EXPECT_NE(As<ReadyCheckEventSource>(ready), nullptr);
  PostGameSource* post = As<PostGameSource>(s);
  ASSERT_NE(post, nullptr);
  EXPECT_NE(As<HonorSource>(post), nullptr);
  EXPECT_NE(As<PostGameSequenceSource>(post), nullptr);
  // Comparing the pointers converts &full to its FakeSource base, so equality proves the probe
  // came back to the same object and not to a copy.
  EXPECT_EQ(As<FakeSource>(post), &full);

  // One override answers for every interface that shares the method.
  full.SetPhase(std::string("ChampSelect"));
  EXPECT_EQ(*ready->Phase(Context::Background()), "ChampSelect");
  EXPECT_EQ(*post->Phase(Context::Background()), "ChampSelect");
  EXPECT_EQ(*s.Phase(Context::Background()), "ChampSelect");
}

// The key links the scripted data: the lookup by "Ann#01" yields "p-ann", and history and name are
// then stored and read under that key.
TEST(SourceTest, FakeHonoursContextAndScript) {
  FakeSource fake;
  core::Participant ann = core::NewParticipant();
  ann.key = "p-ann";
  fake.AddPlayer("Ann#01", ann);
  fake.SetHistory("p-ann", core::HistoryResult{{core::Match{}}, {}});
  // Passing an error in place of a name makes the later Name call fail with this code.
  fake.SetName("p-ann", core::CodeError("RateLimited"));

  Context bg = Context::Background();
  EXPECT_EQ(fake.FindByRiotID(bg, "Ann#01")->key, "p-ann");
  EXPECT_EQ(core::CodedErrorCode(fake.FindByRiotID(bg, "Bo#22").error()), "PlayerNotFound");
  EXPECT_EQ(fake.History(bg, "p-ann")->matches.size(), 1u);
  EXPECT_EQ(core::CodedErrorCode(fake.Name(bg, "p-ann").error()), "RateLimited");

  CancelableContext c = WithCancel(bg);
  // Cancelling comes before the lookups below. "Ann#01" was found earlier with the background
  // context, so the failure now shows that cancellation takes precedence over scripted data.
  c.cancel();
  EXPECT_TRUE(Is(fake.FindByRiotID(c.ctx, "Ann#01").error(), Canceled()));
  EXPECT_TRUE(Is(fake.Roster(c.ctx).error(), Canceled()));
  // Failed lookups count too: one found, one unknown and one cancelled make 3.
  EXPECT_EQ(fake.Calls("FindByRiotID"), 3);
}

TEST(SourceTest, SessionMetadataAndNotConnected) {
  SessionMetadata a{"room", "chat", 420, "CLASSIC", 11, "15.3.1"};
  SessionMetadata b = a;
  EXPECT_EQ(a, b);
  // Changing one field of the copy is enough to break equality, so the comparison must take
  // Version into account.
  b.Version = "15.3.2";
  EXPECT_NE(a, b);

  EXPECT_EQ(core::CodedErrorCode(ErrNotConnected()), "ClientNotRunning");
  Error wrapped = Wrap(ErrNotConnected(), "lookup");
  // Matching with Is still finds the original error after Wrap has added context, so callers need
  // not compare message text.
  EXPECT_TRUE(Is(wrapped, ErrNotConnected()));
}

}  // namespace
}  // namespace mq::source
