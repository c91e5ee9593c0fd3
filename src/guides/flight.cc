#include "guides/flight.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/json_read.h"
#include "base/text.h"

namespace mq::guides {
namespace {

const re2::RE2& compiled(const char* pattern) {
  // Leaked on purpose: shared by every fetch until the process ends.
  auto* re = new re2::RE2(pattern);
  if (!re->ok()) std::abort();
  return *re;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 1 to 8 hexadecimal digits: a record id of at most 32 bits.
bool validRecordId(std::string_view id) {
  return !id.empty() && id.size() <= 8 && std::all_of(id.begin(), id.end(), isHex);
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

}  // namespace

const PagePatterns& Patterns() {
  static const PagePatterns patterns{
      compiled(R"((?s)<script(?:\s[^>]*)?>\s*self\.__next_f\.push\((\[.*?)\)\s*</script>)"),
      compiled(R"(^\$L?([0-9a-f]+)$)"),
      compiled(R"(<title>[^<]*模式([0-9]+\.[0-9]+)版本[^<]*</title>)"),
      compiled(R"(<[^>]*>)"),
      compiled(R"((?i)<br\s*/?>)"),
  };
  return patterns;
}

struct FlightPage::WalkState {
  bool refs;
  VisitFn visit;
  size_t nodes = 0;
  std::vector<std::string> following;  // at most one per level
};

void FlightPage::Walk(const Loose& v, bool refs, VisitFn visit) {
  WalkState w{refs, visit};
  step(w, v, 0);
}

void FlightPage::WalkRecords(bool refs, VisitFn visit) {
  for (const std::string& id : order) {
    auto it = records.find(id);
    if (it != records.end()) Walk(it->second, refs, visit);
  }
}

void FlightPage::step(WalkState& w, const Loose& v, int depth) {
  ++w.nodes;
  if (depth > kWalkMaxDepth || w.nodes > kWalkMaxNodes || budget_ == 0) {
    invalid = true;
    return;
  }
  --budget_;
  if (++sinceCheck_ >= kContextCheckEvery) {
    sinceCheck_ = 0;
    if (ctx.Done()) {
      // Nothing more is walked on this page: its readers give up.
      budget_ = 0;
      invalid = true;
      return;
    }
  }
  w.visit(v);
  if (v.is_array()) {
    for (const Loose& item : v) step(w, item, depth + 1);
  } else if (v.is_object()) {
    // Members are kept in ascending byte order of their keys.
    for (const Loose& member : v) step(w, member, depth + 1);
  } else if (w.refs && v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    if (text.empty() || text[0] != '$') return;
    std::string id;
    if (!re2::RE2::PartialMatch(piece(text), Patterns().flightRef, &id)) return;
    if (std::find(w.following.begin(), w.following.end(), id) != w.following.end()) return;
    auto it = records.find(id);
    if (it == records.end()) return;
    w.following.push_back(id);
    step(w, it->second, depth + 1);
    w.following.pop_back();
  }
}

Result<FlightPage> ParseFlight(std::string_view raw, std::string_view expected, Context ctx) {
  if (raw.size() > kMaxPageBytes) return PlainError(kErrPageTooLarge);
  const std::string canonical = "rel=\"canonical\" href=\"" + std::string(expected) + "\"";
  if (raw.find(canonical) == std::string_view::npos) return PlainError(kErrPageIdentity);

  // The patterns run on valid UTF-8; a broken byte reads as U+FFFD, as the JSON layer does.
  std::string cleaned;
  std::string_view text = raw;
  if (!ValidUtf8(raw)) {
    cleaned = ToValidUtf8(raw);
    text = cleaned;
  }

  const PagePatterns& re = Patterns();
  std::string payload;
  re2::StringPiece rest = piece(text);
  re2::StringPiece chunk;
  while (re2::RE2::FindAndConsume(&rest, re.flightScript, &chunk)) {
    Result<Loose> list = json::Parse(std::string_view(chunk.data(), chunk.size()));
    // Only [1, "<text>"]: the first element written exactly as 1 (an unsigned integer to the
    // JSON layer; 1.0 and 1e0 are floats).
    if (!list.ok() || !list->is_array() || list->size() != 2) continue;
    const Loose& kind = (*list)[0];
    if (!kind.is_number_unsigned() || kind.get<uint64_t>() != 1 || !(*list)[1].is_string()) {
      continue;
    }
    payload += (*list)[1].get_ref<const std::string&>();
  }

  FlightPage page;
  page.ctx = std::move(ctx);
  std::string version;
  if (re2::RE2::PartialMatch(piece(text), re.pageVersion, &version)) page.version = version;

  for (size_t start = 0; start <= payload.size();) {
    size_t end = payload.find('\n', start);
    if (end == std::string::npos) end = payload.size();
    const std::string_view line = std::string_view(payload).substr(start, end - start);
    start = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, colon);
    if (!validRecordId(id)) continue;
    // The JSON layer's own nesting cap, not the walk's: a deep record is kept, and the walk
    // that reaches too deep marks the page invalid rather than the record being dropped.
    Result<Loose> value = json::Parse(line.substr(colon + 1));
    if (!value.ok()) continue;
    auto [it, fresh] = page.records.try_emplace(std::string(id), std::move(value).value());
    if (!fresh) return PlainError(kErrRecordRepeated);
    page.order.push_back(it->first);
  }
  if (page.order.empty()) return PlainError(kErrPageStructure);
  return page;
}

Element ElementOf(const Loose& v) {
  if (!v.is_array() || v.size() != 4 || !v[0].is_string() ||
      v[0].get_ref<const std::string&>() != "$") {
    return {};
  }
  return Element{Str(v[1]), Str(v[2]), Object(v[3])};
}

namespace {

struct Entity {
  std::string_view name;
  std::string_view text;
};

constexpr Entity kEntities[] = {
#include "guides/html_entities.inc"
};

// The longest name of a reference that may stand without its ";".
constexpr size_t kLongestLegacyName = 6;

const std::string_view* findEntity(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it == std::end(kEntities) || it->name != name) return nullptr;
  return &it->text;
}

// Windows-1252 meanings of the numeric references 0x80 to 0x9F.
constexpr char32_t kCp1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Decodes the reference at s[i] == '&' into `out`; returns the index after it, or i when
// nothing there is a reference.
size_t unescapeAt(std::string_view s, size_t i, std::string& out) {
  size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    bool hex = false;
    if (j < s.size() && (s[j] == 'x' || s[j] == 'X')) {
      hex = true;
      ++j;
    }
    const size_t digits = j;
    char32_t value = 0;
    for (; j < s.size(); ++j) {
      const char c = s[j];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        break;
      }
      value = std::min<char32_t>(value * (hex ? 16 : 10) + d, 0x110000);
    }
    if (j == digits) return i;
    if (j < s.size() && s[j] == ';') ++j;
    if (value >= 0x80 && value <= 0x9F) {
      value = kCp1252[value - 0x80];
    } else if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
      value = 0xFFFD;
    }
    AppendUtf8(out, value);
    return j;
  }
  while (j < s.size() && isAlnum(s[j])) ++j;
  if (j < s.size() && s[j] == ';') ++j;
  const std::string_view name = s.substr(i + 1, j - i - 1);
  if (name.empty()) return i;
  if (const std::string_view* text = findEntity(name)) {
    out += *text;
    return j;
  }
  // A legacy reference without its ";" may be followed by more letters ("&notit" is "¬it").
  for (size_t len = std::min(name.size() - 1, kLongestLegacyName); len > 1; --len) {
    if (const std::string_view* text = findEntity(name.substr(0, len))) {
      out += *text;
      return i + 1 + len;
    }
  }
  return i;
}

}  // namespace

std::string UnescapeHtml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      const size_t amp = s.find('&', i);
      const size_t end = amp == std::string_view::npos ? s.size() : amp;
      out.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    const size_t next = unescapeAt(s, i, out);
    if (next == i) {
      out.push_back('&');
      ++i;
    } else {
      i = next;
    }
  }
  return out;
}

std::string Plain(std::string_view html) {
  std::string s(html);
  const PagePatterns& re = Patterns();
  re2::RE2::GlobalReplace(&s, re.breaks, "\n");
  re2::RE2::GlobalReplace(&s, re.tags, "");
  return std::string(TrimSpace(UnescapeHtml(s)));
}

}  // namespace mq::guides
