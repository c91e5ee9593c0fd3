// The guide caches' storage rules: the cache key of a query, the time window in which a cached
// guide is served, the guide cache folder (one compact JSON file per query, written through the
// runtime layer's atomic replace and pruned to 128 files), and the rules that merge a new read
// with the cached guide of the same query and that keep a cached two-page guide after a failed
// read.
//
// A cache file is outside input: it is read within 256 KiB, parsed with the guide decoders'
// nesting and value caps, and used only when it answers exactly the query asked, is neither
// from the future nor older than 7 days, and links to the guide site. Anything else is a miss;
// nothing is reported or deleted, and the next write replaces the file.
//
// Thread-safety: plain functions. Two SaveCachedGuide calls on one folder must be serialised
// by the caller (the guide service's cache-write lock); a read may overlap a write of the same
// file and sees the old or the new body, never a mix.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "diagnostics/request_metrics.h"
#include "guides/model.h"

namespace mq::guides {

inline constexpr size_t kMaxCacheFileBytes = 256 * 1024;
inline constexpr size_t kMaxCacheFiles = 128;
inline constexpr size_t kMaxMemoryGuides = 128;
inline constexpr std::chrono::hours kMaxGuideAge{7 * 24};
inline constexpr std::chrono::seconds kFutureSlack{60};
inline constexpr std::string_view kCacheWritePath = "/guide-cache/write";

// SHA-256 of the query's compact JSON text, 64 lower-case hex digits.
std::string CacheKey(const Query& q);
// "<key>.json"
std::string CacheFileName(std::string_view key);

// A cached guide is served while its fetch time is at most 60 s ahead of `now` and at most
// 7 days behind it.
bool ServableTime(WallTime fetchedAt, WallTime now);

// The guide stored for `q` in `dir`, normalised and without a response id; none for a missing,
// unreadable, oversized or undecodable file, another query, a time outside the servable window
// or a source address outside `siteOrigin` + "/".
std::optional<Guide> ReadCachedGuide(const std::filesystem::path& dir, const Query& q, WallTime now,
                                     std::string_view siteOrigin);

// The checks of ReadCachedGuide on a file's body.
std::optional<Guide> DecodeCachedGuide(std::string_view text, const Query& q, WallTime now,
                                       std::string_view siteOrigin);

// Writes `g` (without its response id) as the file of `key` in `dir` (created 0700 with its
// parents; the file 0600, not flushed to the medium), then removes the oldest cache files
// beyond 128. Other names in the folder (temporary files, foreign files) are never counted or
// removed. Each call is recorded in `metrics` under "/guide-cache/write": status 200 when the
// file was moved into place and the folder pruned cleanly, else 500 and failed. A failed write
// leaves the previous file, or none, in place.
Status SaveCachedGuide(const std::filesystem::path& dir, std::string_view key, const Guide& g,
                       diagnostics::Collector& metrics, Clock& clock);

// In the two-page modes, fills a missing part state from the emptiness of its list: "ready"
// or "failed", with the guide's version and the part's fetch time.
void NormalizeGuideParts(Guide& g);
// `next` with the parts it did not deliver taken from `previous` (same query and version only)
// and marked "retained".
Guide MergeGuideParts(const Guide* previous, const Guide& next);
// True in the two-page modes, whose cached guide is kept after a failed read.
bool RetainsParts(std::string_view mode);
// The copy of a cached two-page guide shown after a failed read: each part "retained" when it
// has content, else "failed"; no response id.
Guide RetainedGuide(const Guide& entry);

}  // namespace mq::guides
