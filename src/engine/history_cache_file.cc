/*
 * Turns history entries into a size-limited JSON document and back, and loads or creates the file
 * that holds a random secret. Encode renders each entry by itself, sorts them newest first and
 * packs what fits. Decode works in two passes: the read helpers first check the types of the whole
 * document, then the schema decides the verdict and single entries or pages that break the rules
 * are dropped. EntryKey derives, from a secret and a puuid, keys of the 64-digit hex form that
 * Decode insists on, so entries can be found again only while the secret stays the same.
 */
#include "engine/history_cache_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json_read.h"
#include "base/times.h"
#include "core/time_format.h"

namespace mq::engine::historyfile {

namespace fs = std::filesystem;
using json::Read;
using json::Value;

// One shared error object, built on the first call, that both Encode and LoadSecret return.
const Error& ErrInvalid() {
  static const Error err = NewError("invalid history store");
  return err;
}

// The same secret and puuid give the same 64 hex digits, so the stored document needs no plain
// puuid as a key.
std::string EntryKey(std::string_view secret, std::string_view puuid) {
  return HmacSha256Hex(secret, puuid);
}

// Clears what belongs to one request or check and not to the page's content. The rest of the meta,
// fetchedAt and the counts among it, is kept.
core::HistoryPage WithoutBookkeeping(const core::HistoryPage& page) {
  core::HistoryPage out = page;  // every member is a value: the copy shares nothing
  out.responseId = 0;
  out.queueId = 0;
  out.requests = 0;
  out.meta.service.reset();
  out.meta.checkedAt.reset();
  return out;
}

// Goes further than WithoutBookkeeping by blanking the name of each roster member; ids, teams and
// the target mark stay. Decode passes each page it keeps through here, so names present in a
// stored document don't reach its result.
core::HistoryPage Sanitize(const core::HistoryPage& page) {
  core::HistoryPage out = WithoutBookkeeping(page);
  for (core::Match& m : out.matches) {
    for (core::MatchPeer& peer : m.roster) peer.displayName.clear();
  }
  return out;
}

// Offsets must lie on page boundaries, counted in steps of kHistoryPageSize from 0. nextOffset may
// equal offset but not lie before it, and a page with no matches is valid.
bool PageObeysRules(const core::HistoryPage& page) {
  return page.offset >= 0 && page.offset <= kMaxOffset &&
         page.offset % static_cast<int>(core::kHistoryPageSize) == 0 &&
         page.nextOffset >= page.offset && page.nextOffset <= kMaxNextOffset &&
         page.matches.size() <= core::kHistoryPageSize;
}

namespace {

// The stored form writes an empty list as null where the page's form writes [].
void nullWhenEmpty(json::Out& o, const char* key) {
  auto it = o.find(key);
  if (it != o.end() && it->is_array() && it->empty()) *it = nullptr;
}

}  // namespace

json::Out PageJson(const core::HistoryPage& page) {
  json::Out o = core::ToJson(page);
  nullWhenEmpty(o, "matches");
  // An empty match list has just become null, so is_array() is false for it and the loop is
  // skipped.
  if (auto it = o.find("matches"); it != o.end() && it->is_array()) {
    for (json::Out& m : *it) {
      nullWhenEmpty(m, "items");
      nullWhenEmpty(m, "runeIds");
      if (auto perf = m.find("performance"); perf != m.end() && perf->is_object()) {
        nullWhenEmpty(*perf, "metrics");
      }
    }
  }
  return o;
}

json::Out EntryJson(const Entry& entry) {
  json::Out o = json::Out::object();
  core::PutTime(o, "updatedAt", entry.updatedAt);
  json::Out pages = json::Out::object();
  for (const auto& [key, page] : entry.pages) pages[key] = PageJson(page);
  o["pages"] = std::move(pages);
  return o;
}

namespace {

// The 3 is written out here, while Decode compares the number it reads with kSchema; the two have
// to change together or Decode refuses what Encode wrote.
constexpr std::string_view kHeader = R"({"schema":3,"entries":{)";
constexpr std::string_view kTrailer = "}}";

// Writes compact text. The replace handler puts a substitute character where a string holds
// invalid UTF-8; the default handler would throw, and one bad name would then fail the whole
// encoding.
std::string dump(const json::Out& o) {
  return o.dump(-1, ' ', false, json::Out::error_handler_t::replace);
}

std::string quoted(const std::string& key) { return dump(json::Out(key)); }

}  // namespace

// Fills at most maxBytes and reports in `kept` exactly the entries that were written. The empty
// frame takes 23 + 2 = 25 bytes, so a limit of 25 with no entries succeeds and 24 gives
// ErrInvalid. An entry that can't be rendered fails the whole call, unlike one that is merely too
// big.
Result<Encoded> Encode(const Entries& entries, size_t maxBytes) {
  size_t used = kHeader.size() + kTrailer.size();
  if (maxBytes < used) return ErrInvalid();
  // Points into `entries`, which stays unchanged during the call, so sorting moves only pointers
  // and rendered text, not whole entries.
  struct Item {
    const std::string* key;
    const Entry* entry;
    std::string raw;
  };
  std::vector<Item> items;
  items.reserve(entries.size());
  for (const auto& [key, entry] : entries) {
    try {
      items.push_back({&key, &entry, dump(EntryJson(entry))});
    } catch (const std::exception& e) {
      return NewError(std::string("encoding the history cache: ") + e.what());
    }
  }
  // Newest first, so the oldest entries are the first to lose their place. The key breaks ties,
  // which makes the output the same for the same input.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.entry->updatedAt != b.entry->updatedAt) return a.entry->updatedAt > b.entry->updatedAt;
    return *a.key < *b.key;
  });
  Encoded out;
  std::string body;
  for (const Item& item : items) {
    std::string key = quoted(*item.key);
    // Counts the quoted key, a comma for every entry but the first, the value and the colon. With
    // a 64-digit key (66 quoted) and 100 bytes of value, the first entry costs 66 + 0 + 100 + 1 =
    // 167 and brings `used` from 25 to 192; a second such entry costs 168.
    size_t cost = key.size() + (out.kept.empty() ? 0 : 1) + item.raw.size() + 1;
    // Goes on instead of stopping: an older but smaller entry may still fit in the space that a
    // large one could not use.
    if (used + cost > maxBytes) continue;
    if (!out.kept.empty()) body += ',';
    body += key;
    body += ':';
    body += item.raw;
    used += cost;
    out.kept.emplace(*item.key, *item.entry);
  }
  out.bytes.reserve(used);
  out.bytes.append(kHeader);
  out.bytes.append(body);
  out.bytes.append(kTrailer);
  return out;
}

// ---- reading ----

namespace {

// Go's zero time, which the format uses for "no time"; it lies outside WallTime's range.
bool isZeroTimeText(std::string_view s) { return s.rfind("0001-01-01T00:00:00", 0) == 0; }

// A time member: absent, null and the zero time leave `out` empty.
Status readTime(const Value& obj, std::string_view key, std::optional<WallTime>& out) {
  const Value* v = json::Field(obj, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return JsonTypeError(std::string(key) + ": want a time");
  const std::string& s = v->get_ref<const std::string&>();
  // Has to come before the parse, since this time can't be held in a WallTime. Only the date and
  // the seconds are compared, so any fraction or zone suffix is accepted.
  if (isZeroTimeText(s)) return {};
  Result<WallTime> t = ParseRFC3339(s);
  if (!t.ok()) return JsonTypeError(std::string(key) + ": not an RFC 3339 time");
  out = *t;
  return {};
}

// Leaves the enclosing function, or the enclosing lambda, with the first failed Status. The
// do/while makes it a single statement, so it can stand directly under an `if`, as readPage does.
#define MQ_TRY(expr)                             \
  do {                                           \
    if (Status s_ = (expr); !s_.ok()) return s_; \
  } while (0)

Status readObject(const Value& v, std::string_view what) { return json::CheckObject(v, what); }

Status readMetric(const Value& v, core::PerformanceMetric& m) {
  MQ_TRY(readObject(v, "metric"));
  MQ_TRY(Read(v, "key", m.key));
  MQ_TRY(Read(v, "score", m.score));
  MQ_TRY(Read(v, "games", m.games));
  return {};
}

Status readPerformance(const Value& v, core::MatchPerformance& p) {
  MQ_TRY(readObject(v, "performance"));
  MQ_TRY(Read(v, "version", p.version));
  MQ_TRY(Read(v, "score", p.score));
  MQ_TRY(Read(v, "basis", p.basis));
  return json::ForEach(v, "metrics", [&](const Value& item, size_t) {
    core::PerformanceMetric m;
    MQ_TRY(readMetric(item, m));
    p.metrics.push_back(std::move(m));
    // Spelled out as Status{} because the lambda's return type is deduced, and a bare {} gives
    // nothing to deduce from. The other callbacks do the same.
    return Status{};
  });
}

Status readPeer(const Value& v, core::MatchPeer& p) {
  MQ_TRY(readObject(v, "roster member"));
  MQ_TRY(Read(v, "participantId", p.participantId));
  MQ_TRY(Read(v, "teamId", p.teamId));
  MQ_TRY(Read(v, "championId", p.championId));
  MQ_TRY(Read(v, "displayName", p.displayName));
  MQ_TRY(Read(v, "target", p.target));
  return {};
}

Status readMatch(const Value& v, core::Match& m) {
  MQ_TRY(readObject(v, "match"));
  // The optional parts are filled in a local first, so `m.performance` and `m.arena` stay unset
  // when the member is missing and are never set half-read.
  if (const Value* perf = json::Field(v, "performance")) {
    core::MatchPerformance p;
    MQ_TRY(readPerformance(*perf, p));
    m.performance = std::move(p);
  }
  if (const Value* arena = json::Field(v, "arena")) {
    MQ_TRY(readObject(*arena, "arena"));
    core::ArenaResult a;
    MQ_TRY(Read(*arena, "placement", a.placement));
    MQ_TRY(Read(*arena, "teamCount", a.teamCount));
    m.arena = a;
  }
  MQ_TRY(Read(v, "gameId", m.gameId));
  MQ_TRY(readTime(v, "playedAt", m.playedAt));
  MQ_TRY(Read(v, "queueId", m.queueId));
  MQ_TRY(Read(v, "championId", m.championId));
  MQ_TRY(Read(v, "win", m.win));
  MQ_TRY(Read(v, "kills", m.kills));
  MQ_TRY(Read(v, "deaths", m.deaths));
  MQ_TRY(Read(v, "assists", m.assists));
  MQ_TRY(Read(v, "duration", m.duration));
  MQ_TRY(Read(v, "gold", m.gold));
  MQ_TRY(Read(v, "damage", m.damage));
  MQ_TRY(Read(v, "cs", m.cs));
  std::vector<std::optional<int>> items;
  MQ_TRY(Read(v, "items", items));
  // The slots are a fixed number: extra stored items are ignored, and a shorter list leaves the
  // remaining slots as they were.
  for (size_t i = 0; i < items.size() && i < core::kItemSlots; ++i) m.items[i] = items[i];
  MQ_TRY(Read(v, "spell1", m.spell1));
  MQ_TRY(Read(v, "spell2", m.spell2));
  MQ_TRY(Read(v, "mapId", m.mapId));
  MQ_TRY(Read(v, "position", m.position));
  MQ_TRY(Read(v, "lane", m.lane));
  MQ_TRY(Read(v, "earlyEnd", m.earlyEnd));
  MQ_TRY(Read(v, "runeIds", m.runeIds));
  MQ_TRY(Read(v, "runePrimary", m.runePrimary));
  MQ_TRY(Read(v, "runeSecondary", m.runeSecondary));
  MQ_TRY(Read(v, "runeShards", m.runeShards));
  MQ_TRY(Read(v, "championLevel", m.championLevel));
  MQ_TRY(Read(v, "damageTaken", m.damageTaken));
  MQ_TRY(Read(v, "visionScore", m.visionScore));
  MQ_TRY(Read(v, "wardsPlaced", m.wardsPlaced));
  MQ_TRY(Read(v, "wardsKilled", m.wardsKilled));
  MQ_TRY(Read(v, "controlWards", m.controlWards));
  MQ_TRY(Read(v, "tripleKills", m.tripleKills));
  MQ_TRY(Read(v, "quadraKills", m.quadraKills));
  MQ_TRY(Read(v, "pentaKills", m.pentaKills));
  MQ_TRY(Read(v, "participation", m.participation));
  return json::ForEach(v, "roster", [&](const Value& item, size_t) {
    core::MatchPeer p;
    MQ_TRY(readPeer(item, p));
    m.roster.push_back(std::move(p));
    return Status{};
  });
}

Status readMeta(const Value& v, core::HistoryMeta& meta) {
  MQ_TRY(readObject(v, "meta"));
  if (const Value* service = json::Field(v, "service")) {
    MQ_TRY(readObject(*service, "service"));
    core::HistoryServiceState s;
    MQ_TRY(Read(*service, "code", s.code));
    MQ_TRY(readTime(*service, "retryAt", s.retryAt));
    meta.service = std::move(s);
  }
  MQ_TRY(readTime(v, "checkedAt", meta.checkedAt));
  MQ_TRY(Read(v, "returned", meta.returned));
  MQ_TRY(Read(v, "parsed", meta.parsed));
  MQ_TRY(Read(v, "excluded", meta.excluded));
  MQ_TRY(Read(v, "reasons", meta.reasons));
  MQ_TRY(readTime(v, "fetchedAt", meta.fetchedAt));
  MQ_TRY(Read(v, "scope", meta.scope));
  return {};
}

Status readPage(const Value& v, core::HistoryPage& page) {
  MQ_TRY(readObject(v, "page"));
  MQ_TRY(Read(v, "responseId", page.responseId));
  MQ_TRY(Read(v, "queueId", page.queueId));
  MQ_TRY(Read(v, "requests", page.requests));
  MQ_TRY(json::ForEach(v, "matches", [&](const Value& item, size_t) {
    core::Match m;
    MQ_TRY(readMatch(item, m));
    page.matches.push_back(std::move(m));
    return Status{};
  }));
  if (const Value* meta = json::Field(v, "meta")) MQ_TRY(readMeta(*meta, page.meta));
  MQ_TRY(Read(v, "offset", page.offset));
  MQ_TRY(Read(v, "nextOffset", page.nextOffset));
  MQ_TRY(Read(v, "hasMore", page.hasMore));
  MQ_TRY(Read(v, "limitReason", page.limitReason));
  return {};
}

// An entry whose types are right but whose rules are still unchecked. updatedAt is optional
// because a missing time is no read error; Decode drops such an entry later.
struct RawEntry {
  std::optional<WallTime> updatedAt;
  std::map<std::string, core::HistoryPage> pages;
};

Status readEntry(const Value& v, RawEntry& e) {
  MQ_TRY(readObject(v, "entry"));
  MQ_TRY(readTime(v, "updatedAt", e.updatedAt));
  return json::WithObject(v, "pages", [&](const Value& pages) {
    for (const auto& [key, item] : pages.items()) {
      if (item.is_null()) continue;
      core::HistoryPage page;
      MQ_TRY(readPage(item, page));
      e.pages.emplace(key, std::move(page));
    }
    return Status{};
  });
}

// 64 digits is the length of a SHA-256 value in hex. Both cases pass here; Decode folds them
// afterwards.
bool isHexKey(std::string_view key) {
  return key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Changes only A to F, which is enough for keys that have passed isHexKey.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

#undef MQ_TRY

}  // namespace

// Never reports an error: unreadable input returns the default verdict with no entries. A wrong
// type anywhere in the entries rejects the whole document, whereas a broken rule costs only the
// entry or page concerned.
Decoded Decode(std::string_view bytes) {
  Decoded out;
  Result<Value> parsed = json::Parse(bytes);
  if (!parsed.ok() || !parsed->is_object()) return out;
  const Value& root = *parsed;
  int64_t schema = 0;
  if (!Read(root, "schema", schema).ok()) return out;
  std::map<std::string, RawEntry> raw;
  const Value* entries = json::Field(root, "entries");
  if (entries != nullptr) {
    if (!entries->is_object()) return out;
    for (const auto& [key, item] : entries->items()) {
      if (item.is_null()) continue;
      RawEntry e;
      if (!readEntry(item, e).ok()) return out;
      raw.emplace(key, std::move(e));
    }
  }
  // Reached only after every entry has been read, so an older document with a wrongly typed member
  // doesn't get kOlder. Its entries are not handed over.
  if (schema == 1 || schema == 2) {
    out.verdict = Verdict::kOlder;
    return out;
  }
  if (schema != kSchema) return out;
  out.verdict = Verdict::kCurrent;
  for (auto& [key, e] : raw) {
    if (!isHexKey(key) || !e.updatedAt || e.pages.size() > kMaxPages) continue;
    Entry entry{*e.updatedAt, {}};
    for (auto& [pageKey, page] : e.pages) {
      // The page key must be the plain decimal form of the offset: for offset 0 only "0" passes,
      // not "00". This keeps key and content from disagreeing.
      if (!PageObeysRules(page) || pageKey != std::to_string(page.offset)) continue;
      entry.pages.emplace(pageKey, Sanitize(page));
    }
    if (entry.pages.empty()) continue;
    std::string folded = lower(key);
    // Two stored keys may differ only in letter case and fold into one. The newer entry then wins,
    // and on equal times the one already there stays. `entry` is passed as a copy because the next
    // line may still need it.
    auto [it, added] = out.entries.emplace(folded, entry);
    if (!added && entry.updatedAt > it->second.updatedAt) it->second = std::move(entry);
  }
  return out;
}

// ---- key file ----

namespace {

// Reads errno when called, so it must run before any other call that could change it.
Error osErr(const char* op, const fs::path& path) {
  return MakeError<OsError>(op, path.string(), errno);
}

Result<std::string> readKey(const fs::path& path) {
  return ReadRegularFileLimited(path, kSecretBytes);
}

}  // namespace

// Returns the stored secret, or makes a new one; the second member is true only when this call
// created it. A new secret changes what EntryKey yields, so entries stored under the old one no
// longer match.
Result<Secret> LoadSecret(const fs::path& keyPath) {
  Result<std::string> existing = readKey(keyPath);
  if (existing.ok() && existing->size() == kSecretBytes) return Secret{*existing, false};
  // Other read failures, such as a lack of permission, end the call and leave the file alone,
  // since it may hold a good secret.
  if (!existing.ok() && !IsNotExist(existing.error()) && !Is(existing.error(), ErrFileTooLarge())) {
    return existing.error();
  }
  // A file of the wrong length can't be a key. It has to go first, because the exclusive open
  // below fails on an existing file.
  if (existing.ok() || Is(existing.error(), ErrFileTooLarge())) {
    std::error_code ec;
    if (!fs::remove(keyPath, ec) || ec) return ErrInvalid();
  }
  // A bare file name has an empty parent path and needs no directory.
  if (!keyPath.parent_path().empty()) {
    if (Status st = MakeDirs(keyPath.parent_path(), 0700); !st.ok()) return st.error();
  }
  Result<std::string> key = RandomBytes(kSecretBytes);
  if (!key.ok()) return key.error();
  // O_EXCL lets only one of several concurrent callers create the file, and mode 0600 keeps it to
  // its owner.
  int fd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno != EEXIST) return osErr("open", keyPath);
    // Someone else created the file after the first read. Their secret is used, so both sides
    // derive the same keys, but only if it already has its full length.
    Result<std::string> raced = readKey(keyPath);
    if (raced.ok() && raced->size() == kSecretBytes) return Secret{*raced, false};
    return osErr("open", keyPath);
  }
  // Holds the first failure while the later steps still run: close is called on every path, and
  // its own error counts only if nothing failed before. fsync is skipped once the write has
  // failed.
  Error failed;
  ssize_t n = ::write(fd, key->data(), key->size());
  if (n != static_cast<ssize_t>(key->size())) {
    failed = n < 0 ? osErr("write", keyPath) : NewError("short write of the history key");
  }
  if (!failed && ::fsync(fd) != 0) failed = osErr("fsync", keyPath);
  if (::close(fd) != 0 && !failed) failed = osErr("close", keyPath);
  // Removes the file so that a partial key isn't left for the next call to find.
  if (failed) {
    std::error_code ec;
    fs::remove(keyPath, ec);
    return failed;
  }
  return Secret{*key, true};
}

}  // namespace mq::engine::historyfile
