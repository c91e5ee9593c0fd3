/*
 * Decides whether a PUUID identifies a player, builds shown names and makes roster keys. Name
 * picks one text, adds a tag if needed and sends anything holding "#" through NormalizeRiotID,
 * whose failure becomes an empty name. PlayerKey relies on IsKnownPUUID to choose between the
 * PUUID and a key made from the seat.
 */
#include "core/identity.h"

#include "base/text.h"
#include "core/code_error.h"

namespace mq::core {

namespace {

bool isRiotIDTrim(char32_t c) { return IsSpace(c) || c == 0x200B || c == 0xFEFF; }

std::string encodeUtf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) AppendUtf8(out, c);
  return out;
}

bool isLatin1Control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::u32string_view trimRiotIDPart(std::u32string_view s) {
  while (!s.empty() && isRiotIDTrim(s.front())) s.remove_prefix(1);
  while (!s.empty() && isRiotIDTrim(s.back())) s.remove_suffix(1);
  return s;
}

bool hasControl(std::u32string_view s) {
  for (char32_t c : s) {
    if (isLatin1Control(c)) return true;
  }
  return false;
}

}  // namespace

bool IsKnownPUUID(std::string_view puuid) {
  std::string_view t = TrimWhiteSpace(puuid);
  return !t.empty() && t != "0" && t != "00000000-0000-0000-0000-000000000000";
}

bool IsPlaceholderName(std::string_view name) {
  return name.empty() || name == kNameUnavailable || name == kProfileLoading;
}

std::string Name(const NameFields& f) {
  const std::string* name = &f.gameName;
  const std::string* tag = &f.tagLine;
  // Name and tag switch together, so the second pair's name never gets the first pair's tag. If
  // both names are empty, tagLine stays selected and can join displayName or summonerName.
  if (f.gameName.empty() && !f.riotIdGameName.empty()) {
    name = &f.riotIdGameName;
    tag = &f.riotIdTagLine;
  }
  // The choice is made on the untrimmed texts: a name of only spaces still wins.
  const std::string& chosen =
      !name->empty() ? *name : (!f.displayName.empty() ? f.displayName : f.summonerName);
  std::string base(TrimWhiteSpace(chosen));
  std::string_view trimmedTag = TrimWhiteSpace(*tag);
  if (base.empty()) return "";
  if (!trimmedTag.empty() && base.find('#') == std::string::npos) {
    base += '#';
    base += trimmedTag;
  }
  if (base == kNameUnavailable || base == kProfileLoading) return "";
  // A name without "#" returns here because NormalizeRiotID would refuse it.
  if (base.find('#') == std::string::npos) return base;
  Result<std::string> normalized = NormalizeRiotID(base);
  return normalized.ok() ? *normalized : std::string();
}

Result<std::string> NormalizeRiotID(std::string_view value) {
  if (!ValidUtf8(value)) return CodeError("InvalidRiotID");
  const std::u32string text = DecodeUtf8(value);
  std::u32string clean;
  clean.reserve(text.size());
  size_t hashes = 0;
  for (char32_t c : text) {
    // Marks go before the trim, so a mark at an edge cannot shield the spaces behind it.
    if (IsBidiMark(c)) continue;
    if (c == U'#') ++hashes;
    clean.push_back(c);
  }
  // Exactly one "#" also guarantees that the find below succeeds and that both substr calls stay
  // in range.
  if (hashes != 1) return CodeError("InvalidRiotID");
  std::u32string_view all(clean);
  size_t at = all.find(U'#');
  std::u32string_view name = trimRiotIDPart(all.substr(0, at));
  std::u32string_view tag = trimRiotIDPart(all.substr(at + 1));
  if (name.empty() || tag.empty() || hasControl(name) || hasControl(tag)) {
    return CodeError("InvalidRiotID");
  }
  std::string out = encodeUtf8(name);
  out += '#';
  out += encodeUtf8(tag);
  return out;
}

std::string PlayerKey(std::string_view puuid, std::string_view team, std::optional<int64_t> cellId,
                      int64_t slot) {
  if (IsKnownPUUID(puuid)) return std::string(puuid);
  std::string key(team);
  // Presence decides, not the value: cell id 0 for "ally" gives "ally-cell-0".
  key += cellId ? "-cell-" : "-slot-";
  key += std::to_string(cellId ? *cellId : slot);
  return key;
}

}  // namespace mq::core
