// The history cache's file format and key file: what history_store keeps on disk.
//
// A player entry is keyed by the HMAC-SHA256 of the PUUID under a random 32-byte key kept in
// a file of its own beside the cache, so the cache never names a player in the clear. Pages
// are sanitised before they are written: no request bookkeeping, no service failure state and
// no names of the players of a game.
//
// The file is one JSON object, written without white space:
//   {"schema":3,"entries":{"<64 hex>":{"updatedAt":"<RFC 3339>","pages":{"0":{...}}},...}}
// entries newest first (equal times by key), pages by key as byte strings, at most 8 MiB.
//
// Thread-safety: plain functions on values the caller owns.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/json_write.h"
#include "base/result.h"
#include "core/match.h"

namespace mq::engine::historyfile {

inline constexpr int kSchema = 3;
inline constexpr size_t kMaxBytes = size_t{8} << 20;
inline constexpr size_t kSecretBytes = 32;
inline constexpr int kMaxOffset = 980;  // 50 pages of 20 games
inline constexpr int kMaxNextOffset = 1000;
inline constexpr size_t kMaxPages = 50;
inline constexpr size_t kMaxEntries = 64;

inline constexpr const char kDamaged[] = "本地战绩缓存已损坏并重建";
inline constexpr const char kUnreadable[] = "无法读取本地战绩缓存";
inline constexpr const char kKeyUnavailable[] = "无法准备本地战绩缓存密钥";

struct Entry {
  WallTime updatedAt{};
  std::map<std::string, core::HistoryPage> pages;  // by decimal offset

  bool operator==(const Entry&) const = default;
};
using Entries = std::map<std::string, Entry>;  // by entry key

// "invalid history store": a size limit below the empty file, or a key file that could not
// be replaced. Matched with Is(err, ErrInvalid()).
const Error& ErrInvalid();

// 64 lower-case hexadecimal digits.
std::string EntryKey(std::string_view secret, std::string_view puuid);

// A deep copy without request bookkeeping, service state or check time; the roster names stay.
// The form a page is kept in memory.
core::HistoryPage WithoutBookkeeping(const core::HistoryPage& page);
// WithoutBookkeeping, and without roster names either: the form written to the file.
core::HistoryPage Sanitize(const core::HistoryPage& page);
// The offset is a multiple of 20 in 0..980, nextOffset in offset..1000, at most 20 games.
bool PageObeysRules(const core::HistoryPage& page);

// The stored JSON of a sanitised page (empty lists written as null or left out).
json::Out PageJson(const core::HistoryPage& page);
json::Out EntryJson(const Entry& entry);

struct Encoded {
  std::string bytes;
  Entries kept;  // the entries that fit
};
// The newest entries that fit into maxBytes; an entry too large for the room left is skipped
// and older, smaller ones still taken.
Result<Encoded> Encode(const Entries& entries, size_t maxBytes = kMaxBytes);

enum class Verdict {
  kCurrent,  // schema 3: the valid entries
  kOlder,    // schema 1 or 2: dropped without complaint
  kDamaged,  // anything else
};
struct Decoded {
  Verdict verdict = Verdict::kDamaged;
  Entries entries;  // only for kCurrent
};
// Reads a whole file's bytes. Entries and pages that break the rules are dropped; entry keys
// are folded to lower case.
Decoded Decode(std::string_view bytes);

struct Secret {
  std::string key;
  bool created = false;
};
// Reads the key file, or makes it (folder 0700, file 0600, exclusively created) when missing
// or of the wrong size.
Result<Secret> LoadSecret(const std::filesystem::path& keyPath);

}  // namespace mq::engine::historyfile
