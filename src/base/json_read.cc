#include "base/json_read.h"

#include <fmt/format.h>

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

struct TooDeep {};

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

}  // namespace

Result<Value> Parse(std::string_view text, ParseOptions options) {
  const int maxDepth = options.maxDepth > 0 ? options.maxDepth : kDefaultMaxDepth;
  try {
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

const Value* Field(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const Value* found = nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) {
    found = &*it;
  } else {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (auto m = obj.begin(); m != obj.end(); ++m) {
      const std::string& k = m.key();
      if (k.size() != key.size()) continue;
      bool same = true;
      for (size_t i = 0; same && i < k.size(); ++i) same = lower(k[i]) == lower(key[i]);
      if (same) {
        found = &*m;
        break;
      }
    }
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
