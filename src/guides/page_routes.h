// Guides of the modes the tool endpoint does not serve, read from the guide service's public
// guide pages.
//
//   - The augment route ("aram-mayhem", "arena"): the augments page, then the build page. The
//     two parts are tracked apart (augments and builds status); once the augments are in, a
//     partial guide may be published before the build page is requested, and the final guide
//     may come back with one part failed.
//   - The rotating-mode route ("urf", "nexus-blitz"): one build page for builds, skill order
//     and runes, with a note asking the player to check the mode's current rules.
//
// Pages are fetched one after the other on the calling task, with the identity check, only a
// 200 answer and at most 3 MiB each; every failure of a page fetch is counted under "guide".
// A finished guide is at most 256 KiB of JSON.
//
// Thread-safety: a PublicPages is a view over the provider's HTTP client, safe to use from
// several tasks at once; the publish callback runs on the calling task.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/http_client.h"
#include "base/result.h"
#include "guides/flight.h"
#include "guides/model.h"

namespace mq::guides {

inline constexpr std::string_view kErrPageRequestInvalid = "模式攻略请求无效";
inline constexpr std::string_view kErrGuideTooLarge = "模式攻略内容超出限制";
inline constexpr std::string_view kErrRotatingPage = "当前模式页面结构已变化或没有可用攻略";

inline constexpr std::string_view kNoticeReadingBuilds = "出装与加点正在读取";
inline constexpr std::string_view kNoticeAugmentsFailed =
    "强化符文暂未读取成功，可重试或查看原文。";
inline constexpr std::string_view kNoticeBuildsFailed =
    "出装或加点暂未完整读取，可重试或查看原文。";
inline constexpr std::string_view kReferenceNoteVersioned =
    "来源页面版本 %s；请核对当前轮换模式规则后参考。";
inline constexpr std::string_view kReferenceNoteNoVersion =
    "来源页面未提供版本，请核对当前轮换模式规则后参考。";

inline constexpr size_t kMaxGuideJsonBytes = 256 * 1024;

// The product's public project page named in the pages' User-Agent (build setting
// MQ_GUIDE_PROJECT_PAGE).
std::string_view DefaultProjectPage();
// "MarrowQuill/1 (+<project page>)"
std::string PageUserAgent(std::string_view projectPage);

using PublishFn = std::function<void(const Guide&)>;

class PublicPages {
 public:
  // `http` must outlive this object; `origin` is the public site's scheme and host.
  PublicPages(HttpClient& http, std::string origin, std::string userAgent,
              std::shared_ptr<Clock> clock);

  // One page of `q` and `tab` ("augments" or "build"), fetched and parsed.
  Result<FlightPage> Page(const Context& ctx, const Query& q, std::string_view tab) const;

  // The two-page route; `publish` (may be empty) receives the partial guide.
  Result<Guide> AugmentProgress(const Context& ctx, const Query& q, const PublishFn& publish) const;
  Result<Guide> AugmentMode(const Context& ctx, const Query& q) const;
  Result<Guide> RotatingMode(const Context& ctx, const Query& q) const;

 private:
  Result<FlightPage> fetch(const Context& ctx, const Query& q, std::string_view tab) const;

  HttpClient& http_;
  std::string origin_;
  std::string userAgent_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace mq::guides
