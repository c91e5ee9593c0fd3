// Readers of public guide pages. A page's records have no fixed schema: each reader walks every
// record in record order, recognises its data by shape and key names, checks it strictly, and
// returns guide pieces. Data that contradicts itself rejects the whole list or page; an entry
// that merely lacks a name or description is left out. Descriptions are turned into plain text
// (Plain): nothing from a page is ever kept as markup.
//
// Every walk is bounded as the page's walks are (see flight.h); a reader of a page marked
// invalid fails or returns nothing.
//
// Thread-safety: a reader changes the page it reads (`invalid`, `omitted`); one page, one task.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "guides/flight.h"
#include "guides/model.h"

namespace mq::guides {

inline constexpr std::string_view kErrAugmentList = "强化符文列表不完整或页面结构已变化";
inline constexpr std::string_view kErrArenaAugments = "竞技场强化页面结构已变化";

inline constexpr size_t kMaxAugmentNameBytes = 256;
inline constexpr size_t kMaxAugmentDescBytes = 4000;
inline constexpr size_t kMaxRuneIds = 12;
inline constexpr size_t kMaxSynergyTips = 5;
inline constexpr size_t kMaxSkillLevels = 18;

// The augment list of an "aram-mayhem" augments page: the largest consistent candidate list
// holding an entry of tier 2 or better, sorted by tier, then by popularity.
Result<std::vector<Augment>> ReadAugments(FlightPage& page);
// The augments of an "arena" augments page, by quality (1, 4, 8) in the order found.
Result<std::vector<Augment>> ReadArenaAugments(FlightPage& page);

struct PageBuilds {
  std::vector<BuildSection> sections;
  std::vector<std::string> skills;
  std::string version;
};
// Item rows, summoner-spell pairs and the skill order of a build page.
PageBuilds ReadBuilds(FlightPage& page);

struct RunePage {
  std::vector<int64_t> ids;
  std::vector<std::string> names;
};
// The first rune page's ids and their names ("#<id>" when the page names none); empty when
// the page is invalid or lists more than 12 ids.
RunePage ReadRunePage(FlightPage& page);

// Up to 5 partner tips of an "arena" build page; absent when the page is invalid.
std::optional<std::vector<Tip>> ReadArenaSynergies(FlightPage& page);

// The ids and names of the pictures of one kind ("item" or "spell") inside `v` (references
// followed). Games 0, no win rate.
Build Media(FlightPage& page, const Loose& v, std::string_view kind);

// A finite, non-negative number; else absent.
std::optional<double> Score(const Loose& v);
// Score, when also at most 100.
std::optional<double> Rate(const Loose& v);
// A number's integer part, or a text without "," read as a decimal integer that is not
// negative; else 0.
int64_t Games(const Loose& v);

}  // namespace mq::guides
