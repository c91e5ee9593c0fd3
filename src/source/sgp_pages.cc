/*
 * Holds pages in a list ordered by use, with a hash index of iterators into it, so a lookup, a
 * move to the front and an eviction need no search. List and index must change together, or the
 * index would point at erased nodes. Heads reach the pages through key text alone, which is why
 * both sides build it with playerPrefix.
 */
#include "source/sgp_pages.h"

#include <algorithm>

#include "base/url.h"

namespace mq::source {
namespace {

constexpr std::string_view kQueueMark = "/q_";

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The "/SUMMARY?" after the identity keeps removal by prefix exact: the prefix for "ab" does not
// match the pages of "abc".
std::string playerPrefix(std::string_view identity) {
  return std::string(kSGPPlayerPathPrefix) + EscapePathSegment(identity) + "/SUMMARY?";
}

}  // namespace

// The tag must remain the last parameter, since rememberHead finds a queue's pages by the ending
// "&tag=q_N".
std::string sgpPageKey(std::string_view puuid, int offset, int queue) {
  QueryParams query = {{"count", std::to_string(kSGPPageSize)},
                       {"startIndex", std::to_string(offset)}};
  if (queue > 0) query.push_back({"tag", "q_" + std::to_string(queue)});
  return playerPrefix(puuid) + EncodeQuery(std::move(query));
}

std::string sgpHeadKey(std::string_view puuid, int queue) {
  std::string key(puuid);
  if (queue > 0) key += std::string(kQueueMark) + std::to_string(queue);
  return key;
}

// --- Cache ---

std::optional<core::HistoryPage> SGPPageCache::get(const std::string& key, WallTime now) {
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  if (now >= it->second->expires) {
    order_.erase(it->second);
    items_.erase(it);
    return std::nullopt;
  }
  order_.splice(order_.begin(), order_, it->second);
  return it->second->page;
}

void SGPPageCache::put(const std::string& key, core::HistoryPage page, WallTime now) {
  for (auto it = order_.begin(); it != order_.end();) {
    if (it->expires <= now) {
      // The index entry goes first, because its key is stored in the list node that the next line
      // destroys.
      items_.erase(it->key);
      it = order_.erase(it);
    } else {
      ++it;
    }
  }
  const WallTime expires = now + kSGPPageLifetime;
  if (auto it = items_.find(key); it != items_.end()) {
    it->second->page = std::move(page);
    it->second->expires = expires;
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  order_.push_front(Entry{key, std::move(page), expires});
  items_[key] = order_.begin();
  while (order_.size() > kSGPPageCacheSize) {
    items_.erase(order_.back().key);
    order_.pop_back();
  }
}

void SGPPageCache::remove(const std::string& key) {
  auto it = items_.find(key);
  if (it == items_.end()) return;
  order_.erase(it->second);
  items_.erase(it);
}

void SGPPageCache::removePrefix(std::string_view prefix) { removePrefixSuffix(prefix, ""); }

void SGPPageCache::removePrefixSuffix(std::string_view prefix, std::string_view suffix) {
  for (auto it = order_.begin(); it != order_.end();) {
    if (startsWith(it->key, prefix) && endsWith(it->key, suffix)) {
      items_.erase(it->key);
      it = order_.erase(it);
    } else {
      ++it;
    }
  }
}

void SGPPageCache::clear() {
  order_.clear();
  items_.clear();
}

// --- Heads ---

std::optional<SGPHead> SGPPageStore::head(const std::string& key) const {
  auto it = heads_.find(key);
  if (it == heads_.end()) return std::nullopt;
  return it->second;
}

// A first page cached before this call is dropped with the others when the head is new or changed,
// so it has to be stored afterwards.
void SGPPageStore::rememberHead(const std::string& key, int64_t gameID, WallTime now) {
  auto it = heads_.find(key);
  const bool isNew = it == heads_.end();
  if (isNew || it->second.gameID != gameID) {
    const size_t mark = key.find(kQueueMark);
    const std::string identity = key.substr(0, mark);
    const std::string prefix = playerPrefix(identity);
    // A change in the mixed history also drops the player's tagged heads and pages. A change under
    // "X/q_420" drops only X's pages ending in "&tag=q_420".
    if (mark == std::string::npos) {
      const std::string tagged = identity + std::string(kQueueMark);
      std::erase_if(heads_, [&](const auto& h) { return startsWith(h.first, tagged); });
      pages.removePrefix(prefix);
    } else {
      pages.removePrefixSuffix(prefix, "&tag=q_" + key.substr(mark + kQueueMark.size()));
    }
  }
  // Checked after the removal above, which may already have made room. Only a new key can grow the
  // map.
  if (isNew && heads_.size() >= kSGPHeadLimit) {
    auto oldest = std::min_element(heads_.begin(), heads_.end(), [](const auto& a, const auto& b) {
      return a.second.usedAt < b.second.usedAt;
    });
    const std::string evicted = oldest->first.substr(0, oldest->first.find(kQueueMark));
    heads_.erase(oldest);
    pages.removePrefix(playerPrefix(evicted));
  }
  heads_[key] = SGPHead{gameID, now};
}

void SGPPageStore::clear() {
  pages.clear();
  heads_.clear();
}

}  // namespace mq::source
