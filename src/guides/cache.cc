/*
 * Keeps guides on disk as one JSON file per query, named by a hash of the query text, and serves
 * one only while it matches the query, the age limit and the site origin. To a reader a missing,
 * damaged or stale file is the same: no guide. Each save also prunes the oldest files and records
 * its outcome as a metric. The part functions work on guides in memory, tracking augments and
 * builds separately so that one missing from a new guide can be carried over from an earlier guide
 * of the same version.
 */
#include "guides/cache.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "guides/loose.h"

namespace mq::guides {

namespace fs = std::filesystem;

namespace {

bool hasList(const std::optional<std::vector<BuildSection>>& builds) {
  return builds.has_value() && !builds->empty();
}

// A pruning candidate: exactly a cache file's name ("<64 hex>.json").
bool cacheFileName(const std::string& name) { return name.size() == 69 && name.ends_with(".json"); }

}  // namespace

std::string CacheKey(const Query& q) { return Sha256Hex(QueryKeyText(q)); }

std::string CacheFileName(std::string_view key) { return std::string(key) + ".json"; }

// Both limits are inclusive. A time ahead of now is accepted up to kFutureSlack, which tolerates a
// clock that was set back a little.
bool ServableTime(WallTime fetchedAt, WallTime now) {
  return fetchedAt <= now + kFutureSlack && now - fetchedAt <= kMaxGuideAge;
}

std::optional<Guide> ReadCachedGuide(const fs::path& dir, const Query& q, WallTime now,
                                     std::string_view siteOrigin) {
  if (dir.empty()) return std::nullopt;
  // A regular file only: something else planted under the name must not block the reader.
  Result<std::string> text =
      ReadRegularFileLimited(dir / CacheFileName(CacheKey(q)), kMaxCacheFileBytes);
  if (!text.ok()) return std::nullopt;
  return DecodeCachedGuide(*text, q, now, siteOrigin);
}

std::optional<Guide> DecodeCachedGuide(std::string_view text, const Query& q, WallTime now,
                                       std::string_view siteOrigin) {
  if (text.size() > kMaxCacheFileBytes) return std::nullopt;
  Result<Loose> parsed = ParseLoose(text);
  if (!parsed.ok()) return std::nullopt;
  Result<Guide> decoded = DecodeGuide(*parsed);
  if (!decoded.ok()) return std::nullopt;
  Guide g = std::move(decoded).value();
  // The query inside the file is compared too, so a file stored under another query's name is not
  // served.
  if (g.query != q || !ServableTime(g.fetchedAt, now)) return std::nullopt;
  // The added slash makes the origin match as a whole: for origin "site", "site/x" passes and
  // "site2/x" does not.
  const std::string base = std::string(siteOrigin) + "/";
  if (siteOrigin.empty() || !g.sourceUrl.starts_with(base)) return std::nullopt;
  g.responseId = 0;
  NormalizeGuideParts(g);
  return g;
}

Status SaveCachedGuide(const fs::path& dir, std::string_view key, const Guide& g,
                       diagnostics::Collector& metrics, Clock& clock) {
  if (dir.empty()) return {};
  const MonoTime start = clock.Monotonic();
  bool succeeded = false;
  Error problem;
  // Records from its destructor, so each return below is measured, early failures included. It
  // refers to succeeded instead of copying it and so reports the value at exit; succeeded must
  // stay declared before it.
  struct Recorder {
    diagnostics::Collector& metrics;
    Clock& clock;
    MonoTime start;
    const bool& succeeded;
    ~Recorder() {
      metrics.Record(kCacheWritePath, clock.Monotonic() - start, succeeded ? 200 : 500, !succeeded);
    }
  } recorder{metrics, clock, start, succeeded};

  if (Status made = MakeDirs(dir, 0700); !made.ok()) return made;
  Guide copy = g;
  copy.responseId = 0;
  const std::string body = json::Dump(ToJson(copy));
  if (body.size() > kMaxCacheFileBytes) {
    return NewError("guide cache: the guide is larger than 256 KiB");
  }
  // A cache may lose its newest file in a power cut, so the write is not flushed.
  AtomicWriteOptions options;
  options.mode = 0600;
  options.sync = false;
  if (Status written = WriteFileAtomic(dir / CacheFileName(key), body, options); !written.ok()) {
    return written;
  }
  // The guide is written at this point. A later pruning failure turns the metric to failed and
  // returns an error, although the write itself went through.
  succeeded = true;

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    succeeded = false;
    return NewError("guide cache: listing the folder failed: " + ec.message());
  }
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      succeeded = false;
      problem = NewError("guide cache: listing the folder failed: " + ec.message());
      break;
    }
    const fs::path path = it->path();
    // Entries with other names are neither counted against the limit nor removed.
    if (!cacheFileName(path.filename().string())) continue;
    std::error_code timeErr;
    fs::file_time_type modified = fs::last_write_time(path, timeErr);
    if (timeErr) {
      succeeded = false;
      problem = NewError("guide cache: reading a file's time failed: " + timeErr.message());
      continue;
    }
    files.emplace_back(modified, path);
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Removes oldest first: with three files too many, indexes 0 to 2 go. A failed removal still
  // advances i, so the loop ends and leaves the folder over the limit. Only the last error is
  // returned.
  for (size_t i = 0; files.size() - i > kMaxCacheFiles; ++i) {
    std::error_code removeErr;
    fs::remove(files[i].second, removeErr);
    if (removeErr && removeErr != std::errc::no_such_file_or_directory) {
      succeeded = false;
      problem = NewError("guide cache: removing an old file failed: " + removeErr.message());
    }
  }
  if (problem) return problem;
  return {};
}

// Fills in only a status that is absent, judging by whether the part has content; one that is
// already set is kept.
void NormalizeGuideParts(Guide& g) {
  if (!RetainsParts(g.query.mode)) return;
  if (!g.augmentsStatus) {
    g.augmentsStatus = GuidePart{std::string(g.augments.empty() ? kPartFailed : kPartReady),
                                 g.version, g.augmentsFetchedAt};
  }
  if (!g.buildsStatus) {
    g.buildsStatus = GuidePart{std::string(hasList(g.builds) ? kPartReady : kPartFailed), g.version,
                               g.buildsFetchedAt};
  }
}

Guide MergeGuideParts(const Guide* previous, const Guide& next) {
  // Parts are carried over only between guides of the same query and the same known version, so
  // one guide never mixes two versions.
  if (previous == nullptr || previous->query != next.query || previous->version.empty() ||
      previous->version != next.version) {
    return next;
  }
  Guide out = next;
  NormalizeGuideParts(out);
  // The carried part keeps its own fetch time, so the new guide's time does not make old data look
  // fresh.
  if (out.augments.empty() && !previous->augments.empty()) {
    out.augments = previous->augments;
    out.augmentsOmitted = previous->augmentsOmitted;
    out.augmentsFetchedAt = previous->augmentsFetchedAt;
    out.augmentsStatus =
        GuidePart{std::string(kPartRetained), previous->version, previous->augmentsFetchedAt};
  }
  // Skills and tips travel with the builds, replacing those in next, so the three come from the
  // same guide.
  if (!hasList(out.builds) && hasList(previous->builds)) {
    out.builds = previous->builds;
    out.skills = previous->skills;
    out.tips = previous->tips;
    out.buildsFetchedAt = previous->buildsFetchedAt;
    out.buildsStatus =
        GuidePart{std::string(kPartRetained), previous->version, previous->buildsFetchedAt};
  }
  return out;
}

bool RetainsParts(std::string_view mode) { return mode == kModeAramMayhem || mode == kModeArena; }

// Marks what the entry holds as retained and what it lacks as failed. Unlike NormalizeGuideParts
// it overwrites existing statuses and does not look at the mode.
Guide RetainedGuide(const Guide& entry) {
  Guide copy = entry;
  copy.responseId = 0;
  copy.augmentsStatus = GuidePart{std::string(entry.augments.empty() ? kPartFailed : kPartRetained),
                                  entry.version, entry.augmentsFetchedAt};
  copy.buildsStatus = GuidePart{std::string(hasList(entry.builds) ? kPartRetained : kPartFailed),
                                entry.version, entry.buildsFetchedAt};
  return copy;
}

}  // namespace mq::guides
