/*
 * Keeps match history pages in memory, grouped by player, and has one background thread save them
 * to a file. OpenHistoryStore loads the key and the file, builds the store and starts the thread.
 * Get and Put touch memory only; Put sets wake_, and the thread waits out the debounce so that a
 * burst of puts shares a write. Close stops the thread after a last write. The mutex behind mu_
 * guards the entries, flags and counters, and encoding and file work run on a copy outside it.
 */
#include "engine/history_store.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "diagnostics/request_metrics.h"
#include "engine/history_cache_file.h"

namespace mq::engine {

namespace fs = std::filesystem;
namespace hf = historyfile;

namespace {

// An entry time further ahead than this is a clock that jumped, not a fresh entry.
constexpr Duration kFutureSlack = std::chrono::seconds(60);

// A changed first page means the history moved: deeper pages would no longer line up.
bool firstPageMoved(const core::HistoryPage& stored, const core::HistoryPage& next) {
  // With equal next offsets, a stored page [A, B] followed by [N, A] counts as moved, since the
  // newest game differs. If just one of the two pages is empty, the size check reports the move;
  // two empty pages count as unchanged.
  if (stored.nextOffset != next.nextOffset) return true;
  if (!stored.matches.empty() && !next.matches.empty()) {
    return stored.matches.front().gameId != next.matches.front().gameId;
  }
  return stored.matches.size() != next.matches.size();
}

class Store final : public FileHistoryStore {
 public:
  Store(fs::path path, std::string secret, hf::Entries entries, HistoryStoreOptions options)
      : path_(std::move(path)),
        secret_(std::move(secret)),
        entries_(std::move(entries)),
        options_(std::move(options)),
        clock_(options_.clock ? options_.clock : RealClock()),
        sync_(std::make_shared<Sync>()) {}

  ~Store() override { Close(); }

  void Start(bool rewrite) {
    // No lock is needed here, as the thread that reads wake_ does not exist yet.
    if (rewrite) wake_ = true;
    writer_ = std::thread([this] { writer(); });
  }

  std::optional<core::HistoryPage> Get(const std::string& puuid, int offset,
                                       Duration maxAge) override {
    if (puuid.empty()) return std::nullopt;
    std::string key = hf::EntryKey(secret_, puuid);
    WallTime now = clock_->Now();
    std::lock_guard lk(mu_);
    auto entry = entries_.find(key);
    if (entry == entries_.end()) return std::nullopt;
    auto page = entry->second.pages.find(std::to_string(offset));
    if (page == entry->second.pages.end()) return std::nullopt;
    // A maxAge of zero or less turns the age check off. Otherwise a page stamped 30 s ahead still
    // passes, while one stamped 61 s ahead is a miss.
    if (maxAge > Duration::zero()) {
      WallTime at = page->second.meta.fetchedAt.value_or(entry->second.updatedAt);
      if (at > now + kFutureSlack || now - at > maxAge) return std::nullopt;
    }
    return page->second;
  }

  void Put(const std::string& puuid, const core::HistoryPage& page) override {
    if (puuid.empty() || page.meta.service || !hf::PageObeysRules(page)) return;
    // The names stay in memory; the writer drops them from what it writes.
    core::HistoryPage clean = hf::WithoutBookkeeping(page);
    std::string key = hf::EntryKey(secret_, puuid);
    // Taken before clean is moved into the map below.
    std::string offset = std::to_string(clean.offset);
    WallTime now = clock_->Now();
    {
      std::lock_guard lk(mu_);
      hf::Entry& entry = entries_[key];
      if (clean.offset == 0) {
        auto first = entry.pages.find("0");
        if (first != entry.pages.end() && firstPageMoved(first->second, clean)) {
          entry.pages.clear();
        }
      }
      entry.pages[offset] = std::move(clean);
      entry.updatedAt = now;
      // The new entry is already counted here, so its key is passed along to protect it from
      // eviction.
      if (entries_.size() > hf::kMaxEntries) evictOldestLocked(key);
      // Tells a write in progress that its copy of the entries is out of date.
      ++generation_;
      wake_ = true;
    }
    cv_.notify_all();
  }

  void Close() override {
    {
      std::lock_guard lk(mu_);
      // A repeated call returns at once, so the destructor can follow an explicit Close.
      if (closing_) return;
      closing_ = true;
      stop_ = true;
    }
    cv_.notify_all();
    if (writer_.joinable()) writer_.join();
  }

  uint64_t Writes() const override {
    std::lock_guard lk(mu_);
    return writes_;
  }

  // Failed writes count too, so a true result means that n attempts have ended, not that the file
  // holds the data.
  bool WaitForWrites(uint64_t n, std::chrono::milliseconds limit) const override {
    std::unique_lock lk(mu_);
    return written_.wait_for(lk, limit, [&] { return writes_ >= n; });
  }

  size_t EntryCount() const override {
    std::lock_guard lk(mu_);
    return entries_.size();
  }

  void WriteNow() override {
    // Both the writer thread and outside callers may get here; without this lock, two writes could
    // overlap and an older copy could replace a newer one.
    std::lock_guard serial(writeMu_);
    MonoTime start = clock_->Monotonic();
    bool ok = write();
    diagnostics::Collector& metrics = options_.metrics ? *options_.metrics : diagnostics::Default();
    metrics.Record("/history-cache/write", clock_->Monotonic() - start, ok ? 200 : 500, !ok);
    {
      std::lock_guard lk(mu_);
      ++writes_;
    }
    written_.notify_all();
  }

 private:
  // With equal times the first one met goes; the entry just written never does.
  void evictOldestLocked(const std::string& keep) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == keep) continue;
      if (oldest == entries_.end() || it->second.updatedAt < oldest->second.updatedAt) {
        oldest = it;
      }
    }
    if (oldest != entries_.end()) entries_.erase(oldest);
  }

  bool write() {
    uint64_t generation = 0;
    hf::Entries copy;
    {
      std::lock_guard lk(mu_);
      generation = generation_;
      copy = entries_;
    }
    for (auto& [key, entry] : copy) {
      for (auto& [offset, page] : entry.pages) page = hf::Sanitize(page);
    }
    Result<hf::Encoded> encoded = hf::Encode(copy, options_.maxBytes);
    // Nothing on disk has been touched yet, so a failed encode leaves the previous file as it was.
    if (!encoded.ok()) return false;
    if (encoded->kept.size() < copy.size()) {
      std::lock_guard lk(mu_);
      // Entries put since the copy was taken are absent from kept and would be erased here by
      // mistake. When the generation has changed, trimming is left to the next write.
      if (generation_ == generation) {
        // Only the entries that fit stay; they keep their in-memory form, names included.
        std::erase_if(entries_, [&](const auto& e) { return !encoded->kept.count(e.first); });
        ++generation_;
      }
    }
    // A bare file name has no parent path, so there is no directory to create.
    if (!path_.parent_path().empty() && !MakeDirs(path_.parent_path(), 0700).ok()) return false;
    AtomicWriteOptions opts;
    opts.mode = 0600;
    opts.tempPattern = "history-*.tmp";
    opts.sync = true;
    opts.renameAttempts = 3;
    opts.renamePause = options_.retryPause;
    opts.context = Context::Background(clock_);
    opts.rename = options_.rename;
    return WriteFileAtomic(path_, encoded->bytes, opts).ok();
  }

  // Waits for a change or the stop; after a change, waits the debounce (or the stop), then
  // writes. A change during the wait or the write leaves wake_ set for one more round.
  void writer() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || wake_; });
      if (!stop_) {
        wake_ = false;
        bool due = false;
        // Each round gets its own flag, so a late timer from an earlier round cannot cut this
        // debounce short.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        // The timer callback locks this same mutex, so it is released while the timer is armed and
        // again while it is stopped.
        lk.unlock();
        std::unique_ptr<Timer> timer = clock_->AfterFunc(options_.debounce, [sync = sync_, flag] {
          {
            std::lock_guard g(sync->mu);
            flag->store(true);
          }
          sync->cv.notify_all();
        });
        lk.lock();
        cv_.wait(lk, [&] { return stop_ || flag->load(); });
        // Read before unlocking: a stop that ended the debounce makes the write below the last
        // one. A stop that comes later is seen by the next round, which writes once more and
        // exits.
        due = !stop_;
        lk.unlock();
        timer->Stop();
        timer.reset();
        WriteNow();
        lk.lock();
        if (due) continue;
      } else {
        // A stop with no debounce under way still writes once, even when nothing has changed.
        lk.unlock();
        WriteNow();
        lk.lock();
      }
      done_ = true;
      return;
    }
  }

  const fs::path path_;
  const std::string secret_;
  mutable std::condition_variable written_;
  hf::Entries entries_;
  uint64_t generation_ = 0;
  bool wake_ = false;
  bool stop_ = false;
  bool done_ = false;
  bool closing_ = false;
  uint64_t writes_ = 0;
  HistoryStoreOptions options_;
  // Must stay below options_: members are initialized in declaration order, and the constructor
  // reads options_.clock to set this one.
  std::shared_ptr<Clock> clock_;
  // The lock and the wake-up live apart from the store so that a debounce timer that fires
  // while the store is going away never touches freed memory.
  struct Sync {
    std::mutex mu;
    std::condition_variable cv;
  };
  std::shared_ptr<Sync> sync_;
  // These references bind to the object sync_ points to, so sync_ has to be declared before them.
  std::mutex& mu_ = sync_->mu;
  std::condition_variable& cv_ = sync_->cv;
  std::mutex writeMu_;  // one write at a time; taken before mu_
  std::thread writer_;
};

}  // namespace

OpenedHistoryStore OpenHistoryStore(const fs::path& path, HistoryStoreOptions options) {
  fs::path keyPath = path;
  // Appends to the file name itself, so "history.bin" gets its key in "history.bin.key".
  keyPath += ".key";
  Result<hf::Secret> secret = hf::LoadSecret(keyPath);
  if (!secret.ok()) return {nullptr, NewError(hf::kKeyUnavailable)};

  hf::Decoded decoded;
  bool damaged = false;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {nullptr, NewError(hf::kUnreadable)};
  Result<std::string> bytes = ReadRegularFileLimited(path, options.maxBytes);
  if (bytes.ok()) {
    decoded = hf::Decode(*bytes);
    // Entries are looked up by a key derived from the secret. A file that decodes well beside a
    // newly created secret was keyed with a different one, so its entries could never be found.
    damaged = decoded.verdict == hf::Verdict::kDamaged ||
              (decoded.verdict == hf::Verdict::kCurrent && secret->created);
  } else if (IsNotExist(bytes.error())) {
    // A missing file is a normal first start: no entries, no error and no immediate rewrite.
    decoded.verdict = hf::Verdict::kCurrent;
  } else if (Is(bytes.error(), ErrFileTooLarge()) || Is(bytes.error(), ErrNotRegularFile())) {
    // Something that is not our file sits under its name: rebuild over it.
    damaged = true;
  } else {
    return {nullptr, NewError(hf::kUnreadable)};
  }
  // An older format is also emptied and rewritten, but unlike damage it is not reported to the
  // caller.
  bool rewrite = damaged || decoded.verdict == hf::Verdict::kOlder;
  if (rewrite) decoded.entries.clear();

  auto store = std::make_unique<Store>(path, std::move(secret->key), std::move(decoded.entries),
                                       std::move(options));
  store->Start(rewrite);
  // After damage the caller receives both a working, empty store and an error, so an error alone
  // does not mean that opening failed; a null store does.
  return {std::move(store), damaged ? NewError(hf::kDamaged) : Error{}};
}

}  // namespace mq::engine
