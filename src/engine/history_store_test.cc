/*
 * Checks the history store against real files in a temporary directory of its own per test, with
 * time moved by hand on a fake clock. Pages go in through Put and come back two ways: from memory
 * with Get, and from disk as raw bytes or through the decoder. A timed write depends on order: the
 * writer must be asleep on the clock before the test advances it, and the test then waits for the
 * write count before it reads the file. Close writes without any clock movement. The encoder is
 * also tested alone, and a last test kills writing child processes to show that the file stays
 * whole.
 */
#include "engine/history_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "base/crypto.h"
#include "base/files.h"
#include "diagnostics/request_metrics.h"
#include "engine/history_cache_file.h"
#include "engine/testdata/history_cache_golden.h"

namespace mq::engine {
namespace {

namespace fs = std::filesystem;
namespace hf = historyfile;
using namespace std::chrono_literals;

// The golden test searches the written file for this id, so it must stay a string that could not
// turn up there by chance.
constexpr char kAlice[] = "puuid-alice";

// A file that cannot be opened reads as an empty string, so callers compare content or size and
// get a plain mismatch.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Truncates first and writes in binary, so the file is exactly as long as s; the cases at the size
// limit count on that.
void writeAll(const fs::path& p, std::string_view s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// A page is the last one when next equals offset, as in Page(100, 100). Game ids count up from
// firstGame: Page(0, 20, 20, 100) holds games 100 to 119. Each match carries two roster names,
// which lets tests tell the form in memory from the one in the file.
core::HistoryPage Page(int offset, int next, int games = 0, int64_t firstGame = 100) {
  core::HistoryPage p;
  p.offset = offset;
  p.nextOffset = next;
  p.hasMore = next > offset;
  for (int i = 0; i < games; ++i) {
    core::Match m;
    m.gameId = firstGame + i;
    m.roster.push_back({1, 100, 1, "Alice#CN1", true});
    m.roster.push_back({2, 200, 2, "Bob#CN1", false});
    p.matches.push_back(m);
  }
  return p;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart, and an earlier directory of the same
  // name is cleared first. The cfg folder is deliberately not created, so a test that calls
  // neither fixedKey nor create_directories leaves that to the store.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("mq-history-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "cfg" / "history-cache.json";
    // Appending with += keeps this one file name, history-cache.json.key; the /= operator would
    // make the key a child of the cache file.
    key_ = path_;
    key_ += ".key";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Must run before open, which otherwise makes a key of its own. With a known key the entry keys
  // in the file can be computed by hf::EntryKey and the golden bytes repeat.
  void fixedKey() {
    fs::create_directories(path_.parent_path());
    writeAll(key_, std::string(32, '\x01'));
  }
  HistoryStoreOptions options() {
    HistoryStoreOptions o;
    o.clock = clock_;
    o.metrics = &metrics_;
    return o;
  }
  OpenedHistoryStore open(HistoryStoreOptions o) { return OpenHistoryStore(path_, std::move(o)); }
  OpenedHistoryStore open() { return open(options()); }
  // The cast is unchecked: the store must be non-null and come from OpenHistoryStore.
  static FileHistoryStore& file(const OpenedHistoryStore& o) {
    return static_cast<FileHistoryStore&>(*o.store);
  }
  // Lets the writer's debounce run out and waits for the write it causes.
  void flush(const OpenedHistoryStore& o, uint64_t writes) {
    // Waiting for the timer comes first: if the clock moved before the writer went to sleep, its
    // 500 ms would start from the later time and the write would not come. The count is the total
    // since opening, not an increment, so flush(o, 0) runs out the debounce without waiting for
    // the write to finish. A failed ASSERT here leaves only this helper.
    ASSERT_TRUE(clock_->WaitForTimerAt(clock_->Monotonic() + 500ms));
    clock_->Advance(500ms);
    ASSERT_TRUE(file(o).WaitForWrites(writes));
  }

  fs::path dir_, path_, key_;
  std::shared_ptr<FakeClock> clock_ = FakeClock::Create();
  // Stores hold a plain pointer to this. They are locals of the test bodies, so they are destroyed
  // before the fixture's members.
  diagnostics::Collector metrics_;
};

TEST_F(HistoryStoreTest, WritesTheGoldenFileAndReadsItBack) {
  fixedKey();
  OpenedHistoryStore opened = open();
  ASSERT_TRUE(opened.store);
  EXPECT_FALSE(opened.err);
  // Less than the debounce, so no write is due yet, but times read from clock_ now differ from
  // those of a newly created FakeClock, which still stands at the start.
  clock_->Advance(250ms);

  core::HistoryPage first = Page(0, 20, 1, 7);
  core::Match& m = first.matches[0];
  m.playedAt = FakeClock::Create()->Now() + 10h;
  m.queueId = 420;
  m.championId = 1;
  m.win = true;
  m.kills = 1;
  m.deaths = 2;
  m.assists = 3;
  m.duration = 1800;
  m.items[0] = 1055;
  m.spell1 = 4;
  m.mapId = 11;
  m.position = "MIDDLE";
  first.responseId = 9;
  first.queueId = 420;
  first.requests = 2;
  first.meta = {std::nullopt, clock_->Now(), 1, 1, 0, {{"queue", 2}}, FakeClock::Create()->Now(),
                "mixed"};
  core::HistoryPage last = Page(100, 100);
  last.limitReason = "end";
  // The first page goes in last. No first page is stored yet for it to differ from, and page 100
  // is still found after reopening.
  opened.store->Put(kAlice, last);
  opened.store->Put(kAlice, Page(20, 40));
  opened.store->Put(kAlice, first);
  // Memory keeps the roster names; only the file goes without them.
  EXPECT_EQ(opened.store->Get(kAlice, 0, 0s), hf::WithoutBookkeeping(first));
  opened.store->Close();

  std::string bytes = readAll(path_);
  EXPECT_EQ(bytes, testdata::kGoldenHistoryCache);
  // Covers the player id, both roster names and the names of two bookkeeping fields; none may
  // appear in the file in clear text.
  for (const char* clear : {kAlice, "Alice#CN1", "Bob#CN1", "responseId", "checkedAt"}) {
    EXPECT_EQ(bytes.find(clear), std::string::npos) << clear;
  }
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  OpenedHistoryStore again = open();
  ASSERT_TRUE(again.store);
  EXPECT_FALSE(again.err);
  std::optional<core::HistoryPage> got = again.store->Get(kAlice, 0, 0s);
  ASSERT_TRUE(got);
  // The page read back equals the sanitised form, not the one put: the names held in memory before
  // are gone after a restart.
  EXPECT_EQ(*got, hf::Sanitize(first));
  EXPECT_FALSE(again.store->Get("puuid-bob", 0, 0s));
  EXPECT_TRUE(again.store->Get(kAlice, 100, 0s));
  again.store->Close();
  // The second store wrote what it had read, so equal bytes show that a round trip through the
  // file loses nothing more.
  EXPECT_EQ(readAll(path_), testdata::kGoldenHistoryCache);
}

// Here neither the folder nor the key exists, so opening has to make both, open to the owner only.
TEST_F(HistoryStoreTest, FreshStartMakesTheKeyAndWritesTheEmptyFileAtClose) {
  OpenedHistoryStore opened = open();
  ASSERT_TRUE(opened.store);
  EXPECT_FALSE(opened.err);
  EXPECT_EQ(readAll(key_).size(), 32u);
  EXPECT_EQ(fs::status(key_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(path_.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  opened.store->Close();
  opened.store->Close();  // a second close does nothing
  EXPECT_EQ(readAll(path_), R"({"schema":3,"entries":{}})");
  EXPECT_EQ(file(opened).Writes(), 1u);
}

// Every way a cache or key file can be wrong, and what opening makes of it.
TEST_F(HistoryStoreTest, OpeningOutcomes) {
  // An empty err means no warning. The fields entries and rewritten are checked only for cases
  // that expect a store.
  struct Case {
    const char* name;
    std::function<void(const fs::path& cache, const fs::path& key)> setup;
    bool store;
    std::string err;
    size_t entries;
    bool rewritten;  // rewritten 500 ms after opening
  };
  const std::string golden = testdata::kGoldenHistoryCache;
  auto withKey = [](const fs::path& key) { writeAll(key, std::string(32, '\x01')); };
  std::vector<Case> cases = {
      {"valid",
       [&](auto& c, auto& k) {
         withKey(k);
         writeAll(c, golden);
       },
       true, "", 1, false},
      {"missing cache", [&](auto&, auto& k) { withKey(k); }, true, "", 0, false},
      {"not json",
       [&](auto& c, auto& k) {
         withKey(k);
         writeAll(c, "{\"schema\":3,");
       },
       true, hf::kDamaged, 0, true},
      {"truncated",
       [&](auto& c, auto& k) {
         withKey(k);
         // The cut falls inside the JSON document, so it cannot parse.
         writeAll(c, golden.substr(0, 300));
       },
       true, hf::kDamaged, 0, true},
      {"wrong member type",
       [&](auto& c, auto& k) {
         withKey(k);
         writeAll(c, R"({"schema":3,"entries":[]})");
       },
       true, hf::kDamaged, 0, true},
      {"exactly the limit",
       [&](auto& c, auto& k) {
         withKey(k);
         // Trailing spaces are valid JSON, so this case and the next differ only in size: exactly
         // kMaxBytes is accepted, one byte more is refused although the document itself is good.
         writeAll(c, golden + std::string(hf::kMaxBytes - golden.size(), ' '));
       },
       true, "", 1, false},
      {"over the limit",
       [&](auto& c, auto& k) {
         withKey(k);
         writeAll(c, golden + std::string(hf::kMaxBytes + 1 - golden.size(), ' '));
       },
       true, hf::kDamaged, 0, true},
      {"fifo",
       [&](auto& c, auto& k) {
         withKey(k);
         // Opening a FIFO for reading normally blocks until a writer appears, and none does here,
         // so a plain blocking open would hang the test. The later rewrite puts a regular file in
         // its place.
         ASSERT_EQ(::mkfifo(c.c_str(), 0600), 0);
       },
       true, hf::kDamaged, 0, true},
      {"other schema",
       [&](auto& c, auto& k) {
         withKey(k);
         // An unknown newer schema is reported as damaged, while schema 2 below starts empty
         // without a warning. Both files are rewritten as schema 3.
         writeAll(c, R"({"schema":4,"entries":{}})");
       },
       true, hf::kDamaged, 0, true},
      {"no schema",
       [&](auto& c, auto& k) {
         withKey(k);
         writeAll(c, R"({"entries":{}})");
       },
       true, hf::kDamaged, 0, true},
      {"older schema",
       [&](auto& c, auto& k) {
         withKey(k);
         writeAll(c, R"({"schema":2,"entries":{}})");
       },
       true, "", 0, true},
      {"key missing", [&](auto& c, auto&) { writeAll(c, golden); }, true, hf::kDamaged, 0, true},
      {"key short",
       [&](auto& c, auto& k) {
         // One byte short of 32. The key is replaced, as the size check below shows, and entries
         // filed under another key could not be found again, so the cache counts as damaged.
         writeAll(k, std::string(31, 'x'));
         writeAll(c, golden);
       },
       true, hf::kDamaged, 0, true},
      {"key unreadable", [&](auto&, auto& k) { fs::create_directory(k); }, false,
       hf::kKeyUnavailable, 0, false},
      {"cache unreadable",
       [&](auto& c, auto& k) {
         withKey(k);
         // A directory cannot be read as a file. That yields no store at all, unlike damaged
         // content, which yields an empty store that overwrites the file.
         fs::create_directory(c);
       },
       false, hf::kUnreadable, 0, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts from an empty folder, so no key or cache carries over from the one before.
    fs::remove_all(path_.parent_path());
    fs::create_directories(path_.parent_path());
    tc.setup(path_, key_);
    OpenedHistoryStore opened = open();
    EXPECT_EQ(opened.store != nullptr, tc.store);
    EXPECT_EQ(opened.err ? opened.err.Text() : "", tc.err);
    if (!opened.store) continue;
    EXPECT_EQ(file(opened).EntryCount(), tc.entries);
    EXPECT_EQ(readAll(key_).size(), 32u);
    if (tc.rewritten) {
      flush(opened, 1);
      EXPECT_EQ(readAll(path_), R"({"schema":3,"entries":{}})");
    } else {
      // No timer within 20 ms means the writer has nothing scheduled. The previous case's store is
      // closed and destroyed, so its timer cannot be counted here.
      EXPECT_FALSE(clock_->WaitForTimers(1, 20ms));
    }
    opened.store->Close();
  }
}

TEST_F(HistoryStoreTest, ReadingDropsPagesAndEntriesThatBreakTheRules) {
  fixedKey();
  // The same derivation the store uses, so the handwritten entries below are found when the tests
  // ask by player id.
  std::string key = hf::EntryKey(std::string(32, '\x01'), kAlice);
  std::string upper = hf::EntryKey(std::string(32, '\x01'), "puuid-carol");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto page = [](int offset, int next) {
    return R"({"matches":null,"meta":{},"offset":)" + std::to_string(offset) + R"(,"nextOffset":)" +
           std::to_string(next) + "}";
  };
  // Four entries go in and two stay. Alice keeps page 0; her page 40 ends at 39, before it starts,
  // and the page filed under 60 says its offset is 40. Carol's entry has only its key in upper
  // case. The entry abc has too short a key, and the last one has a full-length key but an
  // updatedAt in year 1.
  std::string doc = R"({"schema":3,"entries":{")" + key +
                    R"(":{"updatedAt":"2026-01-01T00:00:00Z","pages":{"0":)" + page(0, 20) +
                    R"(,"40":)" + page(40, 39) + R"(,"41":)" + page(41, 60) + R"(,"60":)" +
                    page(40, 60) + R"(}},")" + upper +
                    R"(":{"updatedAt":"2026-01-01T00:00:00Z","pages":{"20":)" + page(20, 40) +
                    R"(}},"abc":{"updatedAt":"2026-01-01T00:00:00Z","pages":{"0":)" + page(0, 20) +
                    R"(}},"0000000000000000000000000000000000000000000000000000000000000000":)"
                    R"({"updatedAt":"0001-01-01T00:00:00Z","pages":{"0":)" +
                    page(0, 20) + R"(}}}})";
  writeAll(path_, doc);
  OpenedHistoryStore opened = open();
  ASSERT_TRUE(opened.store);
  // Dropping single pages or entries is not reported as damage, unlike a document that cannot be
  // read as a whole.
  EXPECT_FALSE(opened.err);
  EXPECT_EQ(file(opened).EntryCount(), 2u);
  EXPECT_TRUE(opened.store->Get(kAlice, 0, 0s));
  EXPECT_FALSE(opened.store->Get(kAlice, 40, 0s));
  EXPECT_FALSE(opened.store->Get(kAlice, 60, 0s));
  EXPECT_TRUE(opened.store->Get("puuid-carol", 20, 0s));  // upper-case keys are accepted
  // 21 games is one too many.
  std::string many = R"({"schema":3,"entries":{")" + key +
                     R"(":{"updatedAt":"2026-01-01T00:00:00Z","pages":{"0":{"matches":[)";
  for (int i = 0; i < 21; ++i) many += std::string(i ? "," : "") + "{}";
  many += R"(],"offset":0,"nextOffset":20}}}}})";
  // Close writes the file, so it has to come before the new document is put there, or it would
  // overwrite it.
  opened.store->Close();
  writeAll(path_, many);
  OpenedHistoryStore again = open();
  // The refused page was the entry's only one, so the entry goes with it.
  EXPECT_EQ(file(again).EntryCount(), 0u);
  EXPECT_FALSE(again.err);
}

TEST_F(HistoryStoreTest, PutChecksPagesAndKeepsDeeperPagesOnlyWhileTheFirstPageHolds) {
  OpenedHistoryStore opened = open();
  HistoryStore& store = *opened.store;
  core::HistoryPage failed = Page(0, 20, 1);
  // A page that carries a service state is the result of a failed read and must not be stored,
  // even though it has a game in it.
  failed.meta.service = core::HistoryServiceState{"RateLimited", std::nullopt};
  store.Put(kAlice, failed);
  // Each of these puts breaks one rule: an offset between the steps of 20, an offset too deep, 21
  // games, a next offset below the offset, and an empty player id. The count of 0 shows that all
  // were refused.
  store.Put(kAlice, Page(30, 40));
  store.Put(kAlice, Page(1000, 1000));
  store.Put(kAlice, Page(0, 20, 21));
  store.Put(kAlice, Page(40, 30));
  store.Put("", Page(0, 20, 1));
  EXPECT_EQ(file(opened).EntryCount(), 0u);

  // Games 100 to 119 on the first page and 120 to 139 on the second.
  store.Put(kAlice, Page(0, 20, 20, 100));
  store.Put(kAlice, Page(20, 40, 20, 120));
  store.Put(kAlice, Page(0, 20, 20, 100));  // the same first page keeps page 20
  EXPECT_TRUE(store.Get(kAlice, 20, 0s));
  // The first page now holds 99 to 118, which pushes game 119 onto the next page. The stored page
  // 20 still begins with 120, so keeping it would lose a game between the two.
  store.Put(kAlice, Page(0, 20, 20, 99));  // a new game on top: the history moved
  EXPECT_FALSE(store.Get(kAlice, 20, 0s));
  EXPECT_TRUE(store.Get(kAlice, 0, 0s));
  store.Put(kAlice, Page(20, 40, 20, 119));
  store.Put(kAlice, Page(0, 40, 20, 99));  // a different next offset also moves it
  EXPECT_FALSE(store.Get(kAlice, 20, 0s));
  store.Close();
}

TEST_F(HistoryStoreTest, AgeLimitsAndTheSixtyFifthPlayer) {
  OpenedHistoryStore opened = open();
  HistoryStore& store = *opened.store;
  core::HistoryPage p = Page(0, 20, 1);
  p.meta.fetchedAt = clock_->Now();
  store.Put(kAlice, p);
  // At an age of six minutes the page fails a limit of five, passes one of seven, and passes 0,
  // which means any age.
  clock_->Advance(6min);
  EXPECT_FALSE(store.Get(kAlice, 0, 5min));
  EXPECT_TRUE(store.Get(kAlice, 0, 7min));
  EXPECT_TRUE(store.Get(kAlice, 0, 0s));
  // A fetch time slightly ahead of the clock is tolerated: 59 s ahead still counts as fresh, 61 s
  // ahead does not.
  p.meta.fetchedAt = clock_->Now() + 61s;  // a clock that jumped: stale
  store.Put(kAlice, p);
  EXPECT_FALSE(store.Get(kAlice, 0, 5min));
  p.meta.fetchedAt = clock_->Now() + 59s;
  store.Put(kAlice, p);
  EXPECT_TRUE(store.Get(kAlice, 0, 5min));

  // With Alice this makes 64 players, the most that are kept. The clock moves before each put so
  // that the update times differ and the oldest entry is well defined.
  for (int i = 0; i < 63; ++i) {
    clock_->Advance(1s);
    store.Put("p" + std::to_string(i), Page(0, 20));
  }
  EXPECT_EQ(file(opened).EntryCount(), 64u);
  // Alice's entry is not the oldest any more: p0 is.
  store.Put(kAlice, p);
  clock_->Advance(1s);
  // The 65th player pushes out the entry with the oldest update, p0. Reads here use a maxAge of 0
  // because these pages were given no fetch time.
  store.Put("newcomer", Page(0, 20));
  EXPECT_EQ(file(opened).EntryCount(), 64u);
  EXPECT_FALSE(store.Get("p0", 0, 0s));
  EXPECT_TRUE(store.Get("p1", 0, 0s));
  EXPECT_TRUE(store.Get("newcomer", 0, 0s));
  store.Close();
}

TEST(HistoryCacheEncodeTest, KeepsTheNewestEntriesThatFitAndSkipsTooLargeOnes) {
  auto at = [](int s) {
    return WallTime{} + std::chrono::hours(24 * 365 * 56) + std::chrono::seconds(s);
  };
  hf::Entries entries;
  core::HistoryPage big;
  // Makes b far larger than the others, which hold an empty page each and encode to equal lengths.
  big.limitReason = std::string(400, 'x');
  entries["a"] = {at(3), {{"0", core::HistoryPage{}}}};
  entries["b"] = {at(2), {{"0", big}}};
  entries["c"] = {at(1), {{"0", core::HistoryPage{}}}};
  entries["d"] = {at(3), {{"0", core::HistoryPage{}}}};
  Result<hf::Encoded> all = hf::Encode(entries);
  ASSERT_TRUE(all.ok());
  // Equal times by key: a before d.
  EXPECT_LT(all->bytes.find("\"a\""), all->bytes.find("\"d\""));
  EXPECT_LT(all->bytes.find("\"d\""), all->bytes.find("\"b\""));

  // The empty document {"schema":3,"entries":{}} is 25 bytes long, so this leaves the bytes of a
  // single small entry.
  size_t small = hf::Encode({{"a", entries["a"]}})->bytes.size() - 25;
  // Room for the 25-byte frame, three small entries and the two commas between them. In order of
  // age b comes before c; it does not fit and is skipped, and c is still taken.
  Result<hf::Encoded> capped = hf::Encode(entries, 25 + 3 * small + 2);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->kept.size(), 3u);
  EXPECT_FALSE(capped->kept.count("b"));
  EXPECT_LE(capped->bytes.size(), 25 + 3 * small + 2);
  EXPECT_EQ(hf::Decode(capped->bytes).entries.size(), 0u);  // keys are not hex: dropped
  // At 24 bytes not even the empty 25-byte document fits, so encoding fails instead of returning
  // something over the limit.
  EXPECT_TRUE(Is(hf::Encode(entries, 24).error(), hf::ErrInvalid()));
}

TEST_F(HistoryStoreTest, WritesAreDebouncedAndTrimmedToTheLimit) {
  HistoryStoreOptions o = options();
  OpenedHistoryStore opened = open(o);
  HistoryStore& store = *opened.store;
  store.Put(kAlice, Page(0, 20, 1));
  ASSERT_TRUE(clock_->WaitForTimerAt(clock_->Monotonic() + 500ms));
  clock_->Advance(100ms);
  // This put does not restart the wait: the write stays due 500 ms after the first put, so nothing
  // is written at 499 ms and the next millisecond releases it.
  store.Put("puuid-bob", Page(0, 20, 1));
  clock_->Advance(399ms);
  EXPECT_EQ(file(opened).Writes(), 0u);
  clock_->Advance(1ms);
  ASSERT_TRUE(file(opened).WaitForWrites(1));
  // The put during the wait causes exactly one more write, 500 ms after the first.
  flush(opened, 2);
  // With both puts written no timer is left, so an idle store does not go on writing.
  EXPECT_FALSE(clock_->WaitForTimers(1, 20ms));
  EXPECT_EQ(hf::Decode(readAll(path_)).entries.size(), 2u);
  EXPECT_EQ(metrics_.Snapshot()["history-cache-write"].calls, 2u);
  store.Close();
  // Close writes once more even though nothing changed since the second write.
  EXPECT_EQ(file(opened).Writes(), 3u);

  // A limit that holds one entry: the writer trims memory to what it wrote.
  fs::remove(path_);
  o = options();
  // Measures one entry as the file will hold it: sanitised, under a key of 64 characters, the
  // length of a real one. Ten spare bytes are too few for a second entry.
  std::string one =
      hf::Encode({{std::string(64, 'a'), {clock_->Now(), {{"0", hf::Sanitize(Page(0, 20, 1))}}}}})
          ->bytes;
  o.maxBytes = one.size() + 10;
  OpenedHistoryStore small = open(o);
  small.store->Put(kAlice, Page(0, 20, 1));
  // Makes Bob's entry the newer one, so Alice's is the one trimmed.
  clock_->Advance(1s);
  small.store->Put("puuid-bob", Page(0, 20, 1));
  small.store->Close();
  EXPECT_EQ(file(small).EntryCount(), 1u);
  // What stays keeps the names it was put with: the trim does not put the file's form back.
  EXPECT_EQ(small.store->Get("puuid-bob", 0, 0s), hf::WithoutBookkeeping(Page(0, 20, 1)));
}

TEST_F(HistoryStoreTest, RenameIsRetriedWithGrowingPauses) {
  HistoryStoreOptions o = options();
  int calls = 0;
  int failures = 2;
  // The counters are captured by reference, so the test can reset them between rounds while the
  // store keeps its copy of the function. With failures at 2, calls 1 and 2 fail and call 3 really
  // renames.
  o.rename = [&](const fs::path& from, const fs::path& to) -> Status {
    if (++calls <= failures) return NewError("busy");
    return RenameFile(from, to);
  };
  OpenedHistoryStore opened = open(o);
  opened.store->Put(kAlice, Page(0, 20, 1));
  // Passing 0 matters: the write cannot complete yet, because it is about to pause on the fake
  // clock between renames.
  flush(opened, 0);
  ASSERT_TRUE(clock_->WaitForTimerAt(clock_->Monotonic() + 25ms));
  clock_->Advance(25ms);
  ASSERT_TRUE(clock_->WaitForTimerAt(clock_->Monotonic() + 50ms));
  clock_->Advance(50ms);
  ASSERT_TRUE(file(opened).WaitForWrites(1));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(hf::Decode(readAll(path_)).entries.size(), 1u);
  diagnostics::Metric m = metrics_.Snapshot()["history-cache-write"];
  EXPECT_EQ(m.lastStatus, 200);
  // The two pauses, 25 ms and 50 ms, are all the time that passes on the fake clock during the
  // write.
  EXPECT_EQ(m.maxMs, 75);

  // Three failures: the old file stays, nothing is left beside it, the failure is recorded.
  calls = 0;
  failures = 3;
  std::string before = readAll(path_);
  opened.store->Put("puuid-bob", Page(0, 20, 1));
  flush(opened, 0);
  ASSERT_TRUE(clock_->WaitForTimerAt(clock_->Monotonic() + 25ms));
  clock_->Advance(25ms);
  ASSERT_TRUE(clock_->WaitForTimerAt(clock_->Monotonic() + 50ms));
  clock_->Advance(50ms);
  ASSERT_TRUE(file(opened).WaitForWrites(2));
  EXPECT_EQ(readAll(path_), before);
  EXPECT_EQ(metrics_.Snapshot()["history-cache-write"].lastStatus, 500);
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(path_.parent_path())) ++files;
  EXPECT_EQ(files, 2u);  // the cache and its key
  failures = 0;
  opened.store->Close();
}

#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer with a macro, Clang through __has_feature. That test sits in a
// nested #if because a preprocessor without __has_feature could not parse the call.
#define MQ_NO_FORK_TESTS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MQ_NO_FORK_TESTS 1
#endif
#endif

// A writer killed at any moment leaves the old or the new complete file, never a torn one.
TEST_F(HistoryStoreTest, KilledWriterLeavesACompleteFile) {
#ifdef MQ_NO_FORK_TESTS
  GTEST_SKIP() << "fork under ThreadSanitizer";
#else
  fixedKey();
  std::string secret(32, '\x01');
  std::set<std::string> known;
  // The child cycles through these eight ids, so any other key in the file would be wrong.
  for (int i = 0; i < 8; ++i) known.insert(hf::EntryKey(secret, "p" + std::to_string(i)));
  {
    // Leaves a complete, non-empty file for rounds in which the child dies before its first write.
    // The inner scope destroys the store before the fork, which copies only the calling thread.
    OpenedHistoryStore seed = open();
    seed.store->Put("p0", Page(0, 20, 20));
    seed.store->Close();
  }
  // A fixed seed repeats the same kill delays on each run, though the point reached in the child
  // still varies.
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HistoryStoreOptions o;
      o.clock = FakeClock::Create();  // the writer thread never wakes: writes come from here
      OpenedHistoryStore store = OpenHistoryStore(path_, o);
      // Uses _exit so that the child skips the parent's exit handlers. The parent then sees a
      // normal exit, and its WIFSIGNALED check fails.
      if (!store.store) ::_exit(3);
      auto& f = static_cast<FileHistoryStore&>(*store.store);
      for (int i = 0;; ++i) {
        // The content changes from write to write but stays within 20 games: i = 25 gives player
        // p1 six games with ids from 25.
        store.store->Put("p" + std::to_string(i % 8), Page(0, 20, 1 + i % 20, i));
        f.WriteNow();
      }
    }
    ::usleep(std::uniform_int_distribution<int>(0, 4000)(rng));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    std::string bytes = readAll(path_);
    hf::Decoded d = hf::Decode(bytes);
    ASSERT_EQ(d.verdict, hf::Verdict::kCurrent) << "round " << round;
    ASSERT_FALSE(d.entries.empty());
    // Encoding the decoded entries again must give the same bytes, which also catches a file that
    // parses but has lost or gained something.
    ASSERT_EQ(hf::Encode(d.entries)->bytes, bytes) << "round " << round;
    for (const auto& [key, entry] : d.entries) ASSERT_TRUE(known.count(key)) << key;
    for (auto& e : fs::directory_iterator(path_.parent_path())) {
      // Killing the child before the rename leaves its temporary file behind. That is expected,
      // and removing it keeps such files from piling up over 200 rounds.
      if (e.path().extension() == ".tmp") fs::remove(e.path());  // a write cut short
    }
  }
#endif
}

}  // namespace
}  // namespace mq::engine
