/*
 * Builds guide page addresses from a query's champion, mode and position. Both builders go through
 * ChampionSlug and return an empty string, not a partial address, when the champion or mode is
 * unknown.
 */
#include "guides/addresses.h"

#include "guides/champions.h"

namespace mq::guides {

std::string ChampionSlug(int champion) {
  std::string slug;
  for (char c : ChampionName(champion)) {
    if (c == '_') continue;
    // Converts ASCII by hand, so the process locale has no influence.
    slug.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  }
  return slug;
}

std::string GuidePageURL(const Query& q, std::string_view tab, std::string_view origin) {
  const std::string slug = ChampionSlug(q.champion);
  if (slug.empty() || !KnownMode(q.mode)) return "";
  return std::string(origin) + "/zh-cn/lol/modes/" + q.mode + "/" + slug + "/" + std::string(tab);
}

std::string SourceURL(const Query& q, std::string_view origin) {
  const std::string slug = ChampionSlug(q.champion);
  if (slug.empty() || !KnownMode(q.mode)) return "";
  // Every mode without lanes, "aram" among them, links to its mode page's build tab.
  if (NoLane(q.mode)) return GuidePageURL(q, "build", origin);
  std::string url = std::string(origin) + "/zh-cn/lol/champions/" + slug + "/build";
  // Without a valid position the mode is left out too, giving the champion's plain build page.
  if (ValidPosition(q.position)) {
    url += "/" + q.position + "?type=" + q.mode + "&tier=all&region=global";
  }
  return url;
}

}  // namespace mq::guides
