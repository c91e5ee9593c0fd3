// The champion table: the game's champion id to the guide service's champion name (upper-case
// words joined by "_", no apostrophes, spaces or dots). It is embedded in the program and
// decoded once on first use; an unreadable table leaves every champion unknown, and
// CheckEmbeddedTables lets the start-up find such a table before anything reads it.
//
// Thread-safety: every function is safe from any thread; the table never changes.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mq::guides {

extern const std::string_view kChampionsJSON;

// Decodes and checks a champion table text: one object of decimal ids (1 to 999999) to names
// of the form above, each name given once.
Result<std::map<int, std::string>> DecodeChampions(std::string_view text);

// The embedded table, or an empty one when it does not decode.
const std::map<int, std::string>& Champions();
// The champion's name, or empty when it is not known.
std::string_view ChampionName(int champion);
bool KnownChampion(int champion);

// Decodes the embedded table; the start-up treats an error as fatal.
Status CheckEmbeddedTables();

}  // namespace mq::guides
