#include "platform/page_parts.h"

#include <cstdio>
#include <functional>
#include <utility>

namespace mq::platform {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skipSpace(std::string_view s, size_t& i) {
  while (i < s.size() && isSpace(s[i])) i++;
}

// Past the string that starts at s[i] ('"'); `plain` tells whether it held no escape.
bool skipString(std::string_view s, size_t& i, bool* plain) {
  bool escaped = false;
  for (size_t j = i + 1; j < s.size(); j++) {
    const char c = s[j];
    if (c == '\\') {
      escaped = true;
      j++;
    } else if (c == '"') {
      i = j + 1;
      if (plain != nullptr) *plain = !escaped;
      return true;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      return false;
    }
  }
  return false;
}

// Past one value. Containers are only matched bracket for bracket: the text is the program's own
// writer's, and what is cut from it is parsed again by the page, whole.
bool skipValue(std::string_view s, size_t& i) {
  skipSpace(s, i);
  if (i >= s.size()) return false;
  const char c = s[i];
  if (c == '"') return skipString(s, i, nullptr);
  if (c == '{' || c == '[') {
    std::string open;
    while (i < s.size()) {
      const char d = s[i];
      if (d == '"') {
        if (!skipString(s, i, nullptr)) return false;
        continue;
      }
      if (d == '{') {
        open.push_back('}');
      } else if (d == '[') {
        open.push_back(']');
      } else if (d == '}' || d == ']') {
        if (open.empty() || open.back() != d) return false;
        open.pop_back();
        if (open.empty()) {
          i++;
          return true;
        }
      }
      i++;
    }
    return false;
  }
  size_t j = i;
  while (j < s.size() && s[j] != ',' && s[j] != '}' && s[j] != ']' && !isSpace(s[j])) j++;
  if (j == i) return false;
  i = j;
  return true;
}

// A key that can stand in a path and in a header as it is.
bool pathKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '$' || c == '.';
    if (!ok) return false;
  }
  return true;
}

struct Finder {
  std::string_view s;
  size_t minPart;
  // The parts of the record before, by path, or none.
  const std::unordered_map<std::string, PartStore::Known>* before = nullptr;
  std::vector<PartSpan> out;
  std::vector<const PartStore::Known*> known;  // beside `out`: the part before of the same text

  // The part before at `path` when the value at s[begin] is its text again. Such a value is not
  // read: an object, a list or a string ends where its own bytes say, so the same bytes end in
  // the same place and hold the same parts (none). A bare scalar would end only at what follows.
  const PartStore::Known* same(const std::string& path, size_t begin) const {
    if (before == nullptr) return nullptr;
    auto it = before->find(path);
    if (it == before->end()) return nullptr;
    const std::string& text = *it->second.body;
    if (text.empty() || (text[0] != '{' && text[0] != '[' && text[0] != '"')) return nullptr;
    if (s.substr(begin, text.size()) != text) return nullptr;
    return &it->second;
  }

  // The object at s[i]: each member large enough is a part; with `lists`, a member that is a
  // list has the large members of its objects as parts instead (and is a part itself only when
  // none of them is).
  bool object(size_t& i, const std::string& prefix, bool lists) {
    i++;
    skipSpace(s, i);
    if (i < s.size() && s[i] == '}') {
      i++;
      return true;
    }
    for (;;) {
      skipSpace(s, i);
      if (i >= s.size() || s[i] != '"') return false;
      const size_t keyAt = i;
      bool plain = false;
      if (!skipString(s, i, &plain)) return false;
      const std::string_view key = s.substr(keyAt + 1, i - keyAt - 2);
      skipSpace(s, i);
      if (i >= s.size() || s[i] != ':') return false;
      i++;
      skipSpace(s, i);
      const size_t begin = i;
      const bool named = plain && pathKey(key);
      const std::string path = prefix + std::string(key);
      const size_t parts = out.size();
      if (const PartStore::Known* k = named ? same(path, begin) : nullptr) {
        i = begin + k->body->size();
        out.push_back({path, begin, i});
        known.push_back(k);
      } else if (lists && named && i < s.size() && s[i] == '[') {
        if (!list(i, path + "/")) return false;
      } else if (!skipValue(s, i)) {
        return false;
      }
      if (named && out.size() == parts && i - begin >= minPart) {
        out.push_back({path, begin, i});
        known.push_back(nullptr);
      }
      if (Step step = after(i, '}'); step != Step::kMore) return step == Step::kClosed;
    }
  }

  bool list(size_t& i, const std::string& prefix) {
    i++;
    skipSpace(s, i);
    if (i < s.size() && s[i] == ']') {
      i++;
      return true;
    }
    for (size_t n = 0;; n++) {
      skipSpace(s, i);
      if (i < s.size() && s[i] == '{') {
        if (!object(i, prefix + std::to_string(n) + "/", false)) return false;
      } else if (!skipValue(s, i)) {
        return false;
      }
      if (Step step = after(i, ']'); step != Step::kMore) return step == Step::kClosed;
    }
  }

  // What follows a member or an element: a comma (more), the closing bracket, or a fault.
  enum class Step { kMore, kClosed, kBroken };
  Step after(size_t& i, char close) {
    skipSpace(s, i);
    if (i < s.size() && (s[i] == ',' || s[i] == close))
      return s[i++] == ',' ? Step::kMore : Step::kClosed;
    return Step::kBroken;
  }
};

// Reads the record into `f`; false when it goes whole.
bool find(Finder& f) {
  size_t i = 0;
  skipSpace(f.s, i);
  if (i >= f.s.size() || f.s[i] != '{') return false;
  if (!f.object(i, "", true)) return false;
  skipSpace(f.s, i);
  return i == f.s.size() && !f.out.empty();
}

}  // namespace

std::optional<std::vector<PartSpan>> FindParts(std::string_view json, size_t minPart) {
  Finder f{json, minPart == 0 ? 1 : minPart};
  if (!find(f)) return std::nullopt;
  return std::move(f.out);
}

std::string PartId(std::string_view text) {
  char id[40];
  std::snprintf(id, sizeof id, "%016zx-%zx", std::hash<std::string_view>{}(text), text.size());
  return id;
}

std::optional<SplitText> PartStore::Split(std::string_view json) {
  std::lock_guard lock(mu_);
  Finder f{json, minPart_ == 0 ? 1 : minPart_, &byPath_};
  if (!find(f)) return std::nullopt;
  SplitText out;
  std::unordered_map<std::string, Held> kept;
  std::unordered_map<std::string, Known> byPath;
  size_t at = 0;
  for (size_t n = 0; n < f.out.size(); n++) {
    const PartSpan& span = f.out[n];
    const Known* before = f.known[n];
    out.skeleton.append(json.substr(at, span.begin - at));
    out.skeleton.append("null");
    at = span.end;
    const std::string_view text = json.substr(span.begin, span.end - span.begin);
    std::string hash = before != nullptr ? before->hash : PartId(text);
    std::string id = hash;
    // Two texts of one record with the same hash must not share a place on the page.
    if (auto k = kept.find(id); k != kept.end() && *k->second.body != text) {
      id += "~" + std::to_string(out.parts.size());  // stays as it is in an address
    }
    Held held;
    if (auto k = kept.find(id); k != kept.end()) {
      held = k->second;
    } else if (auto l = last_.find(id);
               l != last_.end() &&
               ((before != nullptr && l->second.body == before->body) || *l->second.body == text)) {
      held = l->second;
    } else {
      held.body = std::make_shared<const std::string>(text);
      if (pack_) held.packed = pack_(*held.body);
    }
    kept.emplace(id, held);
    byPath.emplace(span.path, Known{held.body, std::move(hash)});
    out.parts.push_back({std::move(id), span.path, held.body, held.packed});
  }
  out.skeleton.append(json.substr(at));
  last_ = std::move(kept);
  byPath_ = std::move(byPath);
  return out;
}

}  // namespace mq::platform
