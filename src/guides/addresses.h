// Addresses of the outside guide service and of the guide pages on its public site.
//
// The tool endpoint and the site's origin are build settings (MQ_GUIDE_TOOL_ENDPOINT and
// MQ_GUIDE_SITE_ORIGIN); the paths below the origin are fixed. Page addresses are built from
// the champion table's names, never from outside text.
//
// Thread-safety: plain functions.
#pragma once

#include <string>
#include <string_view>

#include "guides/model.h"

namespace mq::guides {

std::string_view DefaultToolEndpoint();
std::string_view DefaultSiteOrigin();

// The champion's table name without "_", lower-cased ("MISS_FORTUNE" -> "missfortune"); empty
// when the champion is not in the table.
std::string ChampionSlug(int champion);

// "<origin>/zh-cn/lol/modes/<mode>/<slug>/<tab>"; empty for an unknown champion or a mode
// outside the guide modes.
std::string GuidePageURL(const Query& q, std::string_view tab,
                         std::string_view origin = DefaultSiteOrigin());

// The public page a guide for `q` corresponds to; empty for an unknown champion or a mode
// outside the guide modes.
std::string SourceURL(const Query& q, std::string_view origin = DefaultSiteOrigin());

}  // namespace mq::guides
