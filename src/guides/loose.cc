/*
 * Reads loosely shaped JSON without failing on a wrong type: the accessors answer with null, an
 * empty text, 0 or an empty list. ParseLoose bounds the depth while parsing and the number of
 * values afterwards. Pointers and references handed out lead into the value passed in, or to a
 * shared null, so that value must outlive them.
 */
#include "guides/loose.h"

namespace mq::guides {

size_t CountValues(const Loose& v, size_t limit) {
  // An explicit stack: the depth is capped, but a counter should not lean on that.
  std::vector<const Loose*> todo{&v};
  size_t n = 0;
  // Stops at limit + 1, enough for the caller to see that there are too many; up to limit the
  // count is exact.
  while (!todo.empty() && n <= limit) {
    const Loose* cur = todo.back();
    todo.pop_back();
    ++n;
    if (cur->is_structured()) {
      for (const Loose& item : *cur) todo.push_back(&item);
    }
  }
  return n;
}

Result<Loose> ParseLoose(std::string_view text) {
  Result<Loose> v = json::Parse(text, json::ParseOptions{kMaxDepth});
  if (!v.ok()) return v;
  if (CountValues(*v) > kMaxValues) return JsonSyntaxError("json: more than 100000 values");
  return v;
}

const Loose* Object(const Loose& v) { return v.is_object() ? &v : nullptr; }

const Loose& Member(const Loose* object, std::string_view key) {
  // Static, so the reference returned for a missing member stays valid.
  static const Loose kNull;
  if (object == nullptr || !object->is_object()) return kNull;
  auto it = object->find(key);
  return it == object->end() ? kNull : *it;
}

// A lone object counts as a list of one; texts, numbers and other non-lists give an empty result.
std::vector<const Loose*> List(const Loose& v) {
  std::vector<const Loose*> out;
  if (v.is_array()) {
    out.reserve(v.size());
    for (const Loose& item : v) out.push_back(&item);
  } else if (v.is_object()) {
    out.push_back(&v);
  }
  return out;
}

std::string Str(const Loose& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

double Num(const Loose& v) { return v.is_number() ? v.get<double>() : 0; }

std::vector<int64_t> Ints(const Loose& v) {
  std::vector<int64_t> out;
  for (const Loose* item : List(v)) {
    // Items that are not numbers read as 0 and are dropped along with zero and negative ones: [3,
    // "x", -1] gives just 3.
    const int64_t n = json::ClampToInt<int64_t>(Num(*item));
    if (n > 0) out.push_back(n);
  }
  return out;
}

std::vector<std::string> Texts(const Loose& v) {
  std::vector<std::string> out;
  for (const Loose* item : List(v)) {
    std::string s = Str(*item);
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace mq::guides
