/*
 * Turns a snapshot into the brief: allies are numbered in the order they appear, sorted by rating
 * place and written as one line each below the queue heading. Lines are built separately from the
 * joined message, so a caller can show them one by one or send them as one text. Empty lines come
 * in two kinds: ready stays true when the queue, map or mode gets no brief at all, and is false
 * when the ally rows cannot be used.
 */
#include "analysis/analysis_brief.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/team_rating.h"
#include "core/identity.h"
#include "core/modes.h"

namespace mq::analysis {

using core::Participant;

namespace {

// A count of 999 is still written out; 1000 and above become "999+", which keeps the line short.
constexpr int kManyGames = 1000;
constexpr double kManyKda = 999.95;  // from here "%.1f" would need four digits
constexpr std::string_view kTooMany = "999+";

// printf's formatting: the page and the chat show numbers rounded the way "%.0f" and "%.1f"
// round them.
std::string printed(const char* format, double v) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, format, v);
  // snprintf returns the length it wanted to write, which can exceed the buffer, so the copy is
  // limited to the 31 characters that fit before the terminator.
  return n > 0 ? std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1)) : "";
}

}  // namespace

std::string analysisBriefRating(const core::TeamRating& rating, const core::ScoutQueue& entry) {
  // Stands in for an entry without an analysis, so the code below can read its fields without null
  // checks.
  static const core::PlayerAnalysis kNoAnalysis;
  const core::PlayerAnalysis& a = entry.analysis ? *entry.analysis : kNoAnalysis;
  std::string out = rating.label;
  if (a.provisional) out += "暂";
  out += std::to_string(rating.place) + "/" + std::to_string(rating.rated) + " ";
  out += a.scoredGames >= kManyGames ? std::string(kTooMany) : std::to_string(a.scoredGames);
  out += "场";
  // A NaN fails both comparisons, so it is left out just like a rate outside 0 to 100.
  if (const auto& wr = entry.month.winRate; wr && *wr >= 0 && *wr <= 100) {
    out += " " + printed("%.0f", *wr) + "%";
  }
  if (const auto& kda = entry.month.kda; kda && std::isfinite(*kda) && *kda >= 0) {
    out += " ";
    out += *kda >= kManyKda ? std::string(kTooMany) : printed("%.1f", *kda);
    out += "KDA";
  }
  return out;
}

AnalysisBrief AnalysisBriefLines(const core::Snapshot& snapshot, bool includeSelf) {
  const core::ScoutMode* row = core::ScoutModeFor(snapshot.queueId);
  if (!row || row->arena || !row->Matches(snapshot.mapId, snapshot.gameMode)) return {};

  struct Seat {
    const Participant* p;
    int seat;
  };
  std::vector<Seat> seats;
  size_t allies = 0;
  for (const Participant& p : snapshot.participants) {
    if (p.team != core::kTeamAlly) continue;
    // Counted before the user's row is skipped, so the other allies keep their real seat numbers
    // and the size check below sees the whole team.
    const int seat = static_cast<int>(++allies);
    // An empty selfKey must match nobody; otherwise an ally with an empty key or PUUID would be
    // dropped as the user.
    if (!includeSelf && !snapshot.selfKey.empty() &&
        (p.key == snapshot.selfKey || p.puuid == snapshot.selfKey)) {
      continue;
    }
    seats.push_back({&p, seat});
  }
  if (allies > kTeamSize || seats.empty()) return {{}, false, 0};

  // Rated allies come first, by place. Two unrated ones compare as equal, and the stable sort then
  // leaves them in seat order.
  std::stable_sort(seats.begin(), seats.end(), [](const Seat& l, const Seat& r) {
    if (!l.p->teamRating || !r.p->teamRating) {
      return l.p->teamRating != nullptr && r.p->teamRating == nullptr;
    }
    return l.p->teamRating->place < r.p->teamRating->place;
  });

  AnalysisBrief brief;
  brief.lines.push_back(row->label + " 近30天");
  for (const Seat& s : seats) {
    std::string line = std::to_string(s.seat) + "楼 ";
    const core::ScoutQueue* entry = participantScoutQueue(*s.p, row->queueId);
    if (s.p->teamRating && entry && entry->analysis) {
      line += analysisBriefRating(*s.p->teamRating, *entry);
      ++brief.rated;
    } else {
      line += "资料不足";
      // Only an ally with a known identity whose report is absent or still loading holds the brief
      // back. Any other report state, such as "partial", will not make the caller wait.
      if (s.p->identityState == core::kIdentityKnown &&
          (!s.p->scout || s.p->scout->state == "loading")) {
        brief.ready = false;
      }
    }
    brief.lines.push_back(std::move(line));
  }
  return brief;
}

std::string AnalysisBriefBody(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += kAnalysisBriefSeparator;
    out += lines[i];
  }
  return out;
}

}  // namespace mq::analysis
