// The team brief: a compact summary of the user's own team for the champ-select chat, one
// line per ally in order of its team rating, after a heading line naming the queue. The
// team-brief controller posts it and the settings page previews it; every text is part of
// the user interface.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/scout_report.h"
#include "core/session.h"

namespace mq::analysis {

// The largest chat message body in bytes; the chat sender refuses a longer one.
inline constexpr size_t kAnalysisBriefMaxBytes = 256;
inline constexpr std::string_view kAnalysisBriefSeparator = " | ";

struct AnalysisBrief {
  std::vector<std::string> lines;  // empty when there is nothing to say
  bool ready = true;               // false while a known ally's scouting is pending
  int rated = 0;                   // lines that carry a rating
};

// The brief of the snapshot's allies; `includeSelf` false leaves the user's own row out.
AnalysisBrief AnalysisBriefLines(const core::Snapshot& snapshot, bool includeSelf);
// The rating part of a rated ally's line, e.g. 大腿1/5 23场 57% 4.2KDA.
std::string analysisBriefRating(const core::TeamRating& rating, const core::ScoutQueue& entry);
// The lines joined into the chat message.
std::string AnalysisBriefBody(const std::vector<std::string>& lines);

}  // namespace mq::analysis
