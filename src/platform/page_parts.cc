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
  std::vector<PartSpan> out;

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
      const size_t before = out.size();
      if (lists && named && i < s.size() && s[i] == '[') {
        if (!list(i, path + "/")) return false;
      } else if (!skipValue(s, i)) {
        return false;
      }
      if (named && out.size() == before && i - begin >= minPart) out.push_back({path, begin, i});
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

}  // namespace

std::optional<std::vector<PartSpan>> FindParts(std::string_view json, size_t minPart) {
  Finder f{json, minPart == 0 ? 1 : minPart, {}};
  size_t i = 0;
  skipSpace(json, i);
  if (i >= json.size() || json[i] != '{') return std::nullopt;
  if (!f.object(i, "", true)) return std::nullopt;
  skipSpace(json, i);
  if (i != json.size() || f.out.empty()) return std::nullopt;
  return std::move(f.out);
}

std::string PartId(std::string_view text) {
  char id[40];
  std::snprintf(id, sizeof id, "%016zx-%zx", std::hash<std::string_view>{}(text), text.size());
  return id;
}

std::optional<SplitText> PartStore::Split(std::string_view json) {
  std::optional<std::vector<PartSpan>> spans = FindParts(json, minPart_);
  if (!spans) return std::nullopt;
  SplitText out;
  std::unordered_map<std::string, Held> kept;
  std::lock_guard lock(mu_);
  size_t at = 0;
  for (const PartSpan& span : *spans) {
    out.skeleton.append(json.substr(at, span.begin - at));
    out.skeleton.append("null");
    at = span.end;
    const std::string_view text = json.substr(span.begin, span.end - span.begin);
    std::string id = PartId(text);
    // Two texts of one record with the same hash must not share a place on the page.
    if (auto k = kept.find(id); k != kept.end() && *k->second.body != text) {
      id += "~" + std::to_string(out.parts.size());  // stays as it is in an address
    }
    Held held;
    if (auto k = kept.find(id); k != kept.end()) {
      held = k->second;
    } else if (auto l = last_.find(id); l != last_.end() && *l->second.body == text) {
      held = l->second;
    } else {
      held.body = std::make_shared<const std::string>(text);
      if (pack_) held.packed = pack_(*held.body);
    }
    kept.emplace(id, held);
    out.parts.push_back({std::move(id), span.path, held.body, held.packed});
  }
  out.skeleton.append(json.substr(at));
  last_ = std::move(kept);
  return out;
}

}  // namespace mq::platform
