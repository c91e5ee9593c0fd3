// The regional history pages' short-lived cache and the history heads.
//
// The cache keeps at most 512 pages for 15 s each, least recently used first out. A head is the
// id of the first game of a history's first page; when a first page shows a new head, the
// player's deeper pages (for a tagged history, that queue's pages) are dropped, as they belong
// to a history that has moved. At most 64 heads are kept; the oldest goes first, with its
// player's pages.
//
// Keys: a page is keyed by its request path
//   /match-history-query/v1/products/lol/player/<escaped puuid>/SUMMARY?count=20&startIndex=N
// with "&tag=q_<queue>" for a tagged page; a head by the PUUID, or PUUID + "/q_<queue>".
//
// Thread-safety: none of its own; the regional state's mutex guards every call.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.h"
#include "core/match.h"

namespace mq::source {

inline constexpr int kSGPPageSize = 20;
inline constexpr size_t kSGPPageCacheSize = 512;
inline constexpr Duration kSGPPageLifetime = std::chrono::seconds(15);
inline constexpr size_t kSGPHeadLimit = 64;

inline constexpr std::string_view kSGPPlayerPathPrefix =
    "/match-history-query/v1/products/lol/player/";

// The request path (and cache key) of a page; queue 0 is the mixed history.
std::string sgpPageKey(std::string_view puuid, int offset, int queue);
// The head key of a history.
std::string sgpHeadKey(std::string_view puuid, int queue);

class SGPPageCache {
 public:
  // The page when present and not expired (then it becomes the most recently used).
  std::optional<core::HistoryPage> get(const std::string& key, WallTime now);
  void put(const std::string& key, core::HistoryPage page, WallTime now);
  void remove(const std::string& key);
  void removePrefix(std::string_view prefix);
  // Removes the entries whose key begins with `prefix` and ends with `suffix`.
  void removePrefixSuffix(std::string_view prefix, std::string_view suffix);
  void clear();
  size_t len() const { return order_.size(); }
  // Every key, most recently used first.
  template <class Fn>
  void forEach(Fn fn) const {
    for (const Entry& e : order_) fn(e.key, e.page);
  }

 private:
  struct Entry {
    std::string key;
    core::HistoryPage page;
    WallTime expires;
  };
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> items_;
};

struct SGPHead {
  int64_t gameID = 0;
  WallTime usedAt{};
};

// The cache and the heads together, as the regional state holds them.
class SGPPageStore {
 public:
  SGPPageCache pages;

  std::optional<SGPHead> head(const std::string& key) const;
  // Stores the head of `key`, invalidating the pages a new head makes doubtful.
  void rememberHead(const std::string& key, int64_t gameID, WallTime now);
  void clear();
  size_t heads() const { return heads_.size(); }

 private:
  std::map<std::string, SGPHead> heads_;
};

}  // namespace mq::source
