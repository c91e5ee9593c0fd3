// A full-state record cut into pieces for the page, so that what did not change since the
// record before is neither carried nor read again.
//
// A snapshot is about a megabyte of JSON, and between two snapshots nearly all of it is the same:
// the players' match histories and scouting reports, the review of the last game. The page gets
// the record's skeleton (the record with each large member written as null) and a list of the
// parts that go in those places, each named by its content. It keeps the parts of the record it
// applied last and fetches only those it does not hold, so an unchanged part costs neither a
// copy nor a parse, and stays the very object its views already drew.
//
// A part is a top-level member of the record, or a member of an object in a top-level list,
// whose JSON text is at least `minPart` bytes. Its place is written as a path of segments joined
// by '/': "review", "participants/3/history".
//
// Thread-safety: FindParts and PartId are plain functions; a PartStore is safe from any thread
// (one Split at a time).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mq::platform {

struct PagePart {
  std::string id;                             // names the content: equal text, equal id
  std::string path;                           // where it goes in the skeleton
  std::shared_ptr<const std::string> body;    // the member's JSON text
  std::shared_ptr<const std::string> packed;  // the same compressed for the page, or none
};

struct SplitText {
  std::string skeleton;
  std::vector<PagePart> parts;  // in the order they stand in the record
};

// The place and text of each part; none when the text is not a JSON object or holds no member
// as large as `minPart`. Members whose key would need escaping stay in the skeleton.
struct PartSpan {
  std::string path;
  size_t begin = 0;
  size_t end = 0;
};
std::optional<std::vector<PartSpan>> FindParts(std::string_view json, size_t minPart);

// The id of a part's text (its hash and its length).
std::string PartId(std::string_view text);

// Splits records and keeps the parts of the last one, so that a part that is still the same
// text is not compressed again. A part whose place held the same text in the last record is
// neither read through nor hashed again: one comparison with that text tells it.
class PartStore {
 public:
  // A part of the last record: its text and the hash part of its id (PartId).
  struct Known {
    std::shared_ptr<const std::string> body;
    std::string hash;
  };

  using PackFunc = std::function<std::shared_ptr<const std::string>(const std::string&)>;
  PartStore(size_t minPart, PackFunc pack) : minPart_(minPart), pack_(std::move(pack)) {}

  // The record split, or none when it has no part (then it goes whole).
  std::optional<SplitText> Split(std::string_view json);

 private:
  struct Held {
    std::shared_ptr<const std::string> body;
    std::shared_ptr<const std::string> packed;
  };
  size_t minPart_;
  PackFunc pack_;
  std::mutex mu_;
  std::unordered_map<std::string, Held> last_;     // by id: the parts of the last record
  std::unordered_map<std::string, Known> byPath_;  // by path: the same parts
};

}  // namespace mq::platform
