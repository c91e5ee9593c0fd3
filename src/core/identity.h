// Player identity rules shared by every component: which PUUIDs identify a player, which
// names are placeholders, how a player's shown name is built, how a Riot ID is normalised,
// and how a roster row's key is made.
//
// Thread-safety: plain functions on values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mq::core {

// Shown while a player's name cannot be had, and while a player's data loads. Neither is a
// name: compare, cache and resolve names only after IsPlaceholderName.
inline constexpr std::string_view kNameUnavailable = "玩家名称暂不可用";
inline constexpr std::string_view kProfileLoading = "玩家资料加载中";
// The shown name of a row without a usable PUUID. It is not a placeholder by
// IsPlaceholderName.
inline constexpr std::string_view kIdentityUnavailable = "身份暂不可用";

inline constexpr std::string_view kIdentityKnown = "known";
inline constexpr std::string_view kIdentityUnavailableState = "unavailable";

// The name parts of a player as the client's documents carry them.
struct NameFields {
  std::string gameName;
  std::string tagLine;
  std::string riotIdGameName;
  std::string riotIdTagLine;
  std::string summonerName;
  std::string displayName;

  bool operator==(const NameFields&) const = default;
};

// True when the trimmed text is neither empty, "0" nor the all-zero UUID.
bool IsKnownPUUID(std::string_view puuid);

// True for "" and for exactly one of the two placeholder names (no trimming).
bool IsPlaceholderName(std::string_view name);

// The shown name of a player, or "" when none can be built.
std::string Name(const NameFields& fields);

// "name#tag" with bidirectional marks removed and both parts trimmed; the catalog error
// "InvalidRiotID" otherwise.
Result<std::string> NormalizeRiotID(std::string_view value);

// The key of a roster row: the PUUID as given when it is usable, else "<team>-cell-<id>"
// when the client gave a cell id, else "<team>-slot-<index>".
std::string PlayerKey(std::string_view puuid, std::string_view team, std::optional<int64_t> cellId,
                      int64_t slot);

}  // namespace mq::core
