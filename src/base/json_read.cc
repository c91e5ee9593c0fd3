#include "base/json_read.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <new>

namespace mq::json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte there does not start
// one. Overlong forms, surrogates and code points above U+10FFFF are invalid.
size_t validSequence(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned { return i + k < s.size() ? uint8_t(s[i + k]) : 0x100; };
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    unsigned c = at(k);
    return c >= lo && c <= hi;
  };
  const unsigned c = at(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The code unit of a \uXXXX escape whose backslash is at s[i], or -1.
int escapeAt(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const char c = s[k];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

// Rewrites what the parser would reject but a lenient decoder reads as U+FFFD: each byte that
// does not belong to a valid UTF-8 sequence, and each \uD800-\uDFFF escape that is not half of
// a proper pair. Everything else is copied unchanged, so syntax errors stay syntax errors.
std::string clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (uint8_t(c) >= 0x80) {
      const size_t n = validSequence(s, i);
      if (n == 0) {
        out.append(kReplacement);
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    if (!inString) {
      if (c == '"') inString = true;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    const int unit = escapeAt(s, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = escapeAt(s, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 12;
      } else {
        out.append("\\uFFFD");
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.append("\\uFFFD");
      i += 6;
    } else if (unit >= 0) {
      out.append(s.substr(i, 6));
      i += 6;
    } else {
      // Another escape (\" among them): keep the backslash and an ASCII follower together so
      // an escaped quote does not end the string.
      out.push_back(c);
      ++i;
      if (i < s.size() && uint8_t(s[i]) < 0x80) out.push_back(s[i++]);
    }
  }
  return out;
}

// True when clean() would return `s` unchanged, judged quickly: every byte belongs to a valid
// UTF-8 sequence and no backslash starts something like a surrogate escape (\uD800-\uDFFF in
// either case). The second test also refuses some text clean() keeps (a proper pair, an
// escaped backslash before "uD8"); such text merely takes the cleaning copy.
bool cleanAlready(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  constexpr uint64_t kBackslashes = kOnes * uint8_t('\\');
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      // Eight bytes at a time while there is no high byte and no backslash among them.
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      const uint64_t b = w ^ kBackslashes;
      if (((w | ((b - kOnes) & ~b)) & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    const uint8_t c = uint8_t(p[i]);
    if (c >= 0x80) {
      const size_t len = validSequence(s, i);
      if (len == 0) return false;
      i += len;
      continue;
    }
    if (c == '\\' && i + 3 < n && p[i + 1] == 'u' && (p[i + 2] | 0x20) == 'd') {
      const char third = char(p[i + 3] | 0x20);
      if ((third >= '8' && third <= '9') || (third >= 'a' && third <= 'f')) return false;
    }
    ++i;
  }
  return true;
}

struct TooDeep {};

// Builds the value exactly as nlohmann's own parser does and throws TooDeep at the first array
// or object nested deeper than the cap, where a depth callback would: the same result without
// a callback on every value.
class DepthCheckedBuilder {
 public:
  DepthCheckedBuilder(Value& root, int maxDepth)
      : dom_(root, /*allow_exceptions_=*/true), maxDepth_(maxDepth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Value::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Value::number_float_t v, const Value::string_t& text) {
    return dom_.number_float(v, text);
  }
  bool string(Value::string_t& v) { return dom_.string(v); }
  bool binary(Value::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    enter();
    return dom_.start_object(n);
  }
  bool key(Value::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    enter();
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
    return dom_.parse_error(position, token, e);
  }

 private:
  // `depth_` counts the open arrays and objects around the new one.
  void enter() {
    if (depth_ >= maxDepth_) throw TooDeep{};
    ++depth_;
  }

  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  const int maxDepth_;
  int depth_ = 0;
};

// A reader of well-formed documents by the same grammar and to the same value as nlohmann's
// parser with the depth check above, built without its per-character token bookkeeping. It
// gives up (Read returns false) at the first thing it does not take as it stands: a syntax
// error, a leading byte-order mark, a number out of range, nesting at the cap. The caller then
// parses the text with nlohmann's parser, which gives that case its result or its error, so
// every outcome stays nlohmann's own.
class FastReader {
 public:
  FastReader(std::string_view text, int maxDepth)
      : text_(text), p_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth) {}

  bool Read(Value& out) {
    skipSpace();
    if (!value(out, 0)) return false;
    skipSpace();
    return p_ == end_;
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // `depth` counts the arrays and objects open around the value.
  bool value(Value& out, int depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
        return depth < maxDepth_ && object(out, depth);
      case '[':
        return depth < maxDepth_ && array(out, depth);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        return literal("true", Value(true), out);
      case 'f':
        return literal("false", Value(false), out);
      case 'n':
        return literal("null", Value(nullptr), out);
      default:
        return number(out);
    }
  }

  bool literal(std::string_view word, Value v, Value& out) {
    if (size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    out = std::move(v);
    return true;
  }

  bool object(Value& out, int depth) {
    ++p_;
    out = Value::object();
    Value::object_t& members = out.get_ref<Value::object_t&>();
    skipSpace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    while (true) {
      if (p_ >= end_ || *p_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skipSpace();
      if (p_ >= end_ || *p_ != ':') return false;
      ++p_;
      skipSpace();
      Value item;
      if (!value(item, depth + 1)) return false;
      // A repeated key keeps its last value, as nlohmann's parser does.
      members.insert_or_assign(std::move(key), std::move(item));
      skipSpace();
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        skipSpace();
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  bool array(Value& out, int depth) {
    ++p_;
    out = Value::array();
    Value::array_t& items = out.get_ref<Value::array_t&>();
    skipSpace();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      items.emplace_back();
      if (!value(items.back(), depth + 1)) return false;
      skipSpace();
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        skipSpace();
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  // Four hex digits at p_, or -1.
  int hex4() {
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = p_[i];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return -1;
      }
      v = v * 16 + d;
    }
    p_ += 4;
    return v;
  }

  static void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }

  // The string at p_ (its opening quote), unescaped.
  bool string(std::string& out) {
    ++p_;
    while (true) {
      const char* run = p_;
      while (p_ < end_) {
        const uint8_t c = uint8_t(*p_);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++p_;
      }
      out.append(run, size_t(p_ - run));
      if (p_ >= end_) return false;
      const uint8_t c = uint8_t(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const size_t n = validSequence(text_, size_t(p_ - text_.data()));
        if (n == 0) return false;
        out.append(p_, n);
        p_ += n;
        continue;
      }
      // A backslash.
      ++p_;
      if (p_ >= end_) return false;
      const char e = *p_++;
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          const int unit = hex4();
          if (unit < 0) return false;
          uint32_t cp = uint32_t(unit);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            const int low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  // A number by the JSON grammar: a non-negative integer is unsigned, a negative one signed,
  // and an integer beyond 64 bits or any number with a fraction or exponent is a double.
  bool number(Value& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && isDigit(*p_)) ++p_;
    } else {
      return false;
    }
    bool real = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ >= end_ || !isDigit(*p_)) return false;
      while (p_ < end_ && isDigit(*p_)) ++p_;
      real = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || !isDigit(*p_)) return false;
      while (p_ < end_ && isDigit(*p_)) ++p_;
      real = true;
    }
    if (!real) {
      if (negative) {
        int64_t v = 0;
        auto [ptr, ec] = std::from_chars(start, p_, v);
        if (ec == std::errc() && ptr == p_) {
          out = Value(Value::number_integer_t(v));
          return true;
        }
      } else {
        uint64_t v = 0;
        auto [ptr, ec] = std::from_chars(start, p_, v);
        if (ec == std::errc() && ptr == p_) {
          out = Value(Value::number_unsigned_t(v));
          return true;
        }
      }
      // Beyond 64 bits: read as a double, as nlohmann does.
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec != std::errc() || ptr != p_ || !std::isfinite(d)) return false;
    out = Value(Value::number_float_t(d));
    return true;
  }

  std::string_view text_;
  const char* p_;
  const char* end_;
  const int maxDepth_;
};

Value parseChecked(std::string_view text, int maxDepth) {
  // Within the default cap the recursion of the fast reader stays shallow enough for any
  // thread's stack; beyond it (a caller's own larger cap) nlohmann's parser does the work.
  if (maxDepth <= kDefaultMaxDepth) {
    Value fast;
    if (FastReader(text, maxDepth).Read(fast)) return fast;
  }
  Value root;
  DepthCheckedBuilder builder(root, maxDepth);
  Value::sax_parse(text.begin(), text.end(), &builder, Value::input_format_t::json,
                   /*strict=*/true, /*ignore_comments=*/false);
  return root;
}

std::string typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "boolean";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "array";
    case Value::value_t::object:
      return "object";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "number " + v.dump();
    case Value::value_t::number_float:
      // Numbers are safe to show; strings and structures are not (they may hold secrets).
      return "number " + v.dump();
    default:
      return "other";
  }
}

Result<Value> parse(std::string_view text, ParseOptions options, bool reference) {
  const int maxDepth = options.maxDepth > 0 ? options.maxDepth : kDefaultMaxDepth;
  try {
    if (!reference) {
      // Most documents need no cleaning: they are read where they lie, without a copy.
      if (cleanAlready(text)) return parseChecked(text, maxDepth);
      const std::string cleaned = clean(text);
      return parseChecked(cleaned, maxDepth);
    }
    // The plain form of the same rules, kept for tests to compare against.
    const std::string cleaned = clean(text);
    // The callback sees the depth of the enclosing value; a new array or object is one deeper.
    Value::parser_callback_t limit = [maxDepth](int depth, Value::parse_event_t event, Value&) {
      if ((event == Value::parse_event_t::object_start ||
           event == Value::parse_event_t::array_start) &&
          depth >= maxDepth) {
        throw TooDeep{};
      }
      return true;
    };
    return Value::parse(cleaned.begin(), cleaned.end(), limit, /*allow_exceptions=*/true,
                        /*ignore_comments=*/false);
  } catch (const TooDeep&) {
    return JsonSyntaxError(fmt::format("json: nesting deeper than {}", maxDepth));
  } catch (const Value::parse_error& e) {
    // nlohmann's own text quotes the input around the error; only the offset is kept.
    return JsonSyntaxError(fmt::format("json: syntax error at byte {}", e.byte));
  } catch (const Value::out_of_range&) {
    return JsonTypeError("json: number out of range");
  } catch (const Value::exception&) {
    return JsonSyntaxError("json: invalid document");
  } catch (const std::bad_alloc&) {
    return NewError("json: document too large");
  }
}

}  // namespace

Result<Value> Parse(std::string_view text, ParseOptions options) {
  return parse(text, options, /*reference=*/false);
}

namespace internal {
Result<Value> ParseCleaned(std::string_view text, ParseOptions options) {
  return parse(text, options, /*reference=*/true);
}
}  // namespace internal

const Value* Field(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const Value* found = nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) {
    found = &*it;
  } else if (!key.empty()) {
    // Only keys that start with the key's first letter in either case can match. Members are
    // sorted by bytes, so those keys form two runs, the upper-case one first: scanning the
    // runs in that order finds the same first match as a scan of every member.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    const Value::object_t& members = obj.get_ref<const Value::object_t&>();
    auto scanRun = [&](char first) -> const Value* {
      for (auto m = members.lower_bound(std::string_view(&first, 1));
           m != members.end() && m->first[0] == first; ++m) {
        const std::string& k = m->first;
        if (k.size() != key.size()) continue;
        bool same = true;
        for (size_t i = 1; same && i < k.size(); ++i) same = lower(k[i]) == lower(key[i]);
        if (same) return &m->second;
      }
      return nullptr;
    };
    found = scanRun(upper(key[0]));
    if (found == nullptr && lower(key[0]) != upper(key[0])) found = scanRun(lower(key[0]));
  }
  return found != nullptr && !found->is_null() ? found : nullptr;
}

Status CheckObject(const Value& v, std::string_view what) {
  if (v.is_null() || v.is_object()) return {};
  return internal::TypeError(what, "object", v);
}

namespace internal {

Error TypeError(std::string_view what, std::string_view want, const Value& got) {
  return JsonTypeError(
      fmt::format("json: field \"{}\": want {}, got {}", what, want, typeName(got)));
}

Status DecodeSigned(const Value& v, std::string_view what, int64_t lo, int64_t hi, int64_t& out) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (hi < 0 || u > uint64_t(hi)) return TypeError(what, "integer in range", v);
    out = int64_t(u);
    return {};
  }
  if (v.is_number_integer()) {
    const int64_t x = v.get<int64_t>();
    if (x < lo || x > hi) return TypeError(what, "integer in range", v);
    out = x;
    return {};
  }
  return TypeError(what, "integer", v);
}

Status DecodeUnsigned(const Value& v, std::string_view what, uint64_t hi, uint64_t& out) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > hi) return TypeError(what, "integer in range", v);
    out = u;
    return {};
  }
  if (v.is_number_integer()) {
    const int64_t x = v.get<int64_t>();
    if (x < 0 || uint64_t(x) > hi) return TypeError(what, "integer in range", v);
    out = uint64_t(x);
    return {};
  }
  return TypeError(what, "integer", v);
}

Status DecodeDouble(const Value& v, std::string_view what, double& out) {
  if (!v.is_number()) return TypeError(what, "number", v);
  out = v.get<double>();
  return {};
}

std::string ItemName(std::string_view what, size_t index) {
  return fmt::format("{}[{}]", what, index);
}

std::string MemberName(std::string_view what, std::string_view) {
  // Member names come from outside (they may be player ids); errors name only the field.
  return fmt::format("{}.*", what);
}

}  // namespace internal
}  // namespace mq::json
