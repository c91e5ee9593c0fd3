/*
 * Builds a Guide from one or two fetched pages. Both routes get their pages through Page, which
 * wraps fetch and records its failures, then hand the parsed page to the readers and pass the
 * finished guide through bounded. AugmentProgress tracks two parts separately and joins them only
 * when their page versions agree, while RotatingMode succeeds or fails as a whole. Working state
 * stays in locals, so the const methods just read the members.
 */
#include "guides/page_routes.h"

#include "apperrors/apperrors.h"
#include "apperrors/failures.h"
#include "guides/addresses.h"
#include "guides/opgg.h"
#include "guides/page_readers.h"

namespace mq::guides {
namespace {

// Fails the guide with a plain error when its JSON would not fit a guide cache file.
Result<Guide> bounded(Guide g) {
  // The limit applies to the serialized bytes, and a guide of exactly 262144 bytes still passes.
  if (json::Dump(ToJson(g)).size() > kMaxGuideJsonBytes) return PlainError(kErrGuideTooLarge);
  return g;
}

std::string referenceNote(const std::string& version) {
  if (version.empty()) return std::string(kReferenceNoteNoVersion);
  std::string note(kReferenceNoteVersioned);
  // The template must contain "%s": without it find returns npos and replace throws. The version
  // takes the place of those two characters.
  note.replace(note.find("%s"), 2, version);
  return note;
}

}  // namespace

// MQ_GUIDE_PROJECT_PAGE is defined for this file by the build.
std::string_view DefaultProjectPage() { return MQ_GUIDE_PROJECT_PAGE; }

std::string PageUserAgent(std::string_view projectPage) {
  return "MarrowQuill/1 (+" + std::string(projectPage) + ")";
}

// A null clock falls back to RealClock(), so the routes can use clock_ without a check.
PublicPages::PublicPages(HttpClient& http, std::string origin, std::string userAgent,
                         std::shared_ptr<Clock> clock)
    : http_(http),
      origin_(std::move(origin)),
      userAgent_(std::move(userAgent)),
      clock_(clock ? std::move(clock) : RealClock()) {}

Result<FlightPage> PublicPages::Page(const Context& ctx, const Query& q,
                                     std::string_view tab) const {
  Result<FlightPage> page = fetch(ctx, q, tab);
  // Recording around fetch covers each of its early returns once, so the routes must not record a
  // page error again.
  if (!page.ok()) apperrors::Failures().Record(apperrors::kServiceGuide, page.error());
  return page;
}

Result<FlightPage> PublicPages::fetch(const Context& ctx, const Query& q,
                                      std::string_view tab) const {
  HttpRequest req;
  req.method = "GET";
  req.url = GuidePageURL(q, tab, origin_);
  // An empty URL means the query and tab name no page, and the call ends before a request is sent.
  if (req.url.empty()) return PlainError(kErrPageRequestInvalid);
  req.headers = HttpHeaders{{"Accept", "text/html"}, {"User-Agent", userAgent_}};
  req.bodyCap = kMaxPageBytes;

  Result<HttpResponse> resp = [&] {
    CancelableContext limited = WithTimeout(ctx, kRequestTimeout);
    Result<HttpResponse> r = http_.Do(limited.ctx, req);
    limited.cancel();
    return r;
  }();
  // Uses the caller's ctx, because the timed one has been cancelled by now even after a success.
  if (!resp.ok()) return apperrors::Request(ctx, resp.error(), apperrors::kServiceGuide);
  if (resp->status != 200) return apperrors::HTTP(apperrors::kServiceGuide, resp->status);
  if (resp->truncated || resp->body.size() > kMaxPageBytes) return PlainError(kErrPageTooLarge);
  return ParseFlight(resp->body, req.url, ctx);
}

Result<Guide> PublicPages::AugmentMode(const Context& ctx, const Query& q) const {
  return AugmentProgress(ctx, q, nullptr);
}

Result<Guide> PublicPages::AugmentProgress(const Context& ctx, const Query& q,
                                           const PublishFn& publish) const {
  const bool arena = q.mode == kModeArena;
  Guide g;
  g.query = q;
  g.fetchedAt = clock_->Now();
  g.sourceUrl = GuidePageURL(q, "build", origin_);
  g.augmentsStatus = GuidePart{std::string(kPartLoading), "", std::nullopt};
  g.buildsStatus = GuidePart{std::string(kPartPending), "", std::nullopt};

  // The augments part.
  Error augmentsErr;
  std::optional<std::string> augmentsVersion;  // set once the augments are in
  {
    Result<FlightPage> page = Page(ctx, q, "augments");
    if (!page.ok()) {
      augmentsErr = page.error();
    } else {
      Result<std::vector<Augment>> read = arena ? ReadArenaAugments(*page) : ReadAugments(*page);
      // Taken from the page itself, so it is kept even when the augments cannot be read.
      g.augmentsOmitted = page->omitted;
      if (!read.ok()) {
        augmentsErr = read.error();
      } else {
        g.augments = std::move(read).value();
        augmentsVersion = page->version;
      }
    }
  }
  if (augmentsVersion) {
    const WallTime t = clock_->Now();
    g.version = *augmentsVersion;
    g.augmentsFetchedAt = t;
    g.augmentsStatus = GuidePart{std::string(kPartReady), g.version, t};
    g.buildsStatus = GuidePart{std::string(kPartLoading), "", std::nullopt};
    // The partial is a copy, so its "still reading" notice does not reach the final guide.
    if (publish && !ctx.Done()) {
      Guide partial = g;
      partial.notice = std::string(kNoticeReadingBuilds);
      publish(partial);
    }
  }

  // The builds part: requested whether or not the augments are in.
  bool buildsReady = false;
  {
    Result<FlightPage> page = Page(ctx, q, "build");
    // Parts from different versions are not mixed: augments of 15.24 with a build page of 15.23
    // fail the builds part. Without augments there is nothing to match, and a build page of
    // whatever version will do.
    if (page.ok() && (!augmentsVersion || page->version == *augmentsVersion)) {
      const WallTime t = clock_->Now();
      PageBuilds read = ReadBuilds(*page);
      std::optional<std::vector<Tip>> tips;
      if (arena) tips = ReadArenaSynergies(*page);
      // Sections and skills are taken together or not at all, and the tips are dropped with them.
      if (!read.sections.empty() && !read.skills.empty()) {
        g.builds = std::move(read.sections);
        g.skills = std::move(read.skills);
        g.tips = std::move(tips);
        g.buildsFetchedAt = t;
        g.version = read.version;
        buildsReady = true;
      }
    }
  }

  // With both parts lost the caller gets the augments error; the build page's own error is not
  // returned.
  if (!augmentsVersion && !buildsReady) {
    return apperrors::Normalize(augmentsErr, apperrors::kGuideUnavailable);
  }
  if (!augmentsVersion) {
    g.augmentsStatus = GuidePart{std::string(kPartFailed), "", std::nullopt};
    g.notice = std::string(kNoticeAugmentsFailed);
  }
  if (buildsReady) {
    g.buildsStatus = GuidePart{std::string(kPartReady), g.version, g.buildsFetchedAt};
  } else {
    g.buildsStatus = GuidePart{std::string(kPartFailed), "", std::nullopt};
    // This cannot overwrite kNoticeAugmentsFailed, since the case where both parts fail has
    // already returned.
    g.notice = std::string(kNoticeBuildsFailed);
  }
  return bounded(std::move(g));
}

Result<Guide> PublicPages::RotatingMode(const Context& ctx, const Query& q) const {
  Result<FlightPage> page = Page(ctx, q, "build");
  if (!page.ok()) return page.error();
  Guide g;
  g.query = q;
  g.fetchedAt = clock_->Now();
  g.sourceUrl = GuidePageURL(q, "build", origin_);
  PageBuilds read = ReadBuilds(*page);
  RunePage runes = ReadRunePage(*page);
  if (read.sections.empty() || read.skills.empty()) return PlainError(kErrRotatingPage);
  g.builds = std::move(read.sections);
  g.skills = std::move(read.skills);
  g.version = std::move(read.version);
  // Runes are optional here, unlike builds and skills: an empty rune page leaves both fields unset
  // and the guide still succeeds.
  if (!runes.ids.empty()) {
    g.runes = std::move(runes.ids);
    g.runeNames = std::move(runes.names);
  }
  g.referenceNote = referenceNote(g.version);
  return bounded(std::move(g));
}

}  // namespace mq::guides
