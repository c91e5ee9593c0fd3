// Turning the tool endpoint's result into a Guide: the data value is taken from the result's
// structured content or from its first usable text item (JSON or the compact format), and the
// guide's build sections, runes, skill order, version and tips are read from its `data` with
// the loose readers. Every failure is a plain error with a Chinese text.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "guides/addresses.h"
#include "guides/loose.h"
#include "guides/model.h"

namespace mq::guides {

inline constexpr std::string_view kErrToolFailed = "OP.GG 暂无这组攻略";
inline constexpr std::string_view kErrContentFormat = "攻略内容格式不可用";
inline constexpr std::string_view kErrNoData = "暂无攻略数据";
inline constexpr std::string_view kErrTooLittle = "该模式或对位暂无足够攻略数据";

inline constexpr size_t kMaxBuildOptions = 3;
inline constexpr size_t kMaxTipBytes = 12000;

// The guide of the tool result `raw` (JSON text, or its decoded value) for `q`, fetched at `now`.
// `siteOrigin` roots the guide's source link.
Result<Guide> NormalizeToolResult(const Query& q, std::string_view raw, WallTime now,
                                  std::string_view siteOrigin = DefaultSiteOrigin());
Result<Guide> NormalizeToolResultValue(const Query& q, const Loose& result, WallTime now,
                                       std::string_view siteOrigin = DefaultSiteOrigin());

// The guide read from a decoded root object (its member `data`).
Result<Guide> Normalize(const Query& q, const Loose& root, WallTime now,
                        std::string_view siteOrigin = DefaultSiteOrigin());

}  // namespace mq::guides
