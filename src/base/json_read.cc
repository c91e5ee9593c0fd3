#include "base/json_read.h"

#include <fmt/format.h>

#include <cstring>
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

Value parseChecked(std::string_view text, int maxDepth) {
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
