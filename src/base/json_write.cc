#include "base/json_write.h"

#include <algorithm>

namespace mq::json {

std::string Dump(const Out& o, int indent) noexcept {
  try {
    return o.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (...) {
    // Only allocation failure is left once UTF-8 errors are replaced.
    return "null";
  }
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, surrogates or values
// past U+10FFFF), or 0. The serializer's decoder accepts exactly these.
size_t utf8Sequence(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned { return i + k < s.size() ? uint8_t(s[i + k]) : 0x100; };
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    const unsigned c = at(k);
    return c >= lo && c <= hi;
  };
  const unsigned c = at(0);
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

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void Writer::grow(size_t n) {
  // std::string clears whatever it is resized over. Resizing the whole reserve at once would
  // clear (and, for a large text, fault in) megabytes that are never written, so the size
  // moves a stretch at a time within the capacity, which grows by doubling as before.
  constexpr size_t kStretch = 64 << 10;
  const size_t need = len_ + n;
  if (need > buf_.capacity()) buf_.reserve(std::max(buf_.capacity() * 2, need + 256));
  buf_.resize(std::min(buf_.capacity(), std::max(need, buf_.size() + kStretch)));
}

void Writer::Double(double v) {
  if (!std::isfinite(v)) {
    Null();
    return;
  }
  char* p = room(65);
  if (comma_) *p++ = ',';
  // The serializer's own shortest round-trip form ("1.0", "0.25", "1e+21"), so the text
  // matches what Dump writes.
  p = nlohmann::detail::to_chars(p, p + 64, v);
  len_ = size_t(p - buf_.data());
  comma_ = true;
}

void Writer::escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  bool replaced = false;
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    if (c >= 0x80) {
      const size_t len = utf8Sequence(s, i);
      if (len == 0) {
        // Invalid UTF-8 is rare: the serializer's replacement rules are followed exactly by
        // letting it write this string.
        out.clear();
        nlohmann::detail::serializer<Out> dump(nlohmann::detail::output_adapter<char>(out), ' ',
                                               Out::error_handler_t::replace);
        dump.dump(Out(std::string(s)), false, false, 0);
        replaced = true;
        break;
      }
      i += len;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out.append("\\\"", 2);
        break;
      case '\\':
        out.append("\\\\", 2);
        break;
      case '\b':
        out.append("\\b", 2);
        break;
      case '\t':
        out.append("\\t", 2);
        break;
      case '\n':
        out.append("\\n", 2);
        break;
      case '\f':
        out.append("\\f", 2);
        break;
      case '\r':
        out.append("\\r", 2);
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
        break;
      }
    }
    run = ++i;
  }
  if (!replaced) {
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
  }
  char* p = room(out.size());
  std::memcpy(p, out.data(), out.size());
  len_ += out.size();
}

}  // namespace mq::json
