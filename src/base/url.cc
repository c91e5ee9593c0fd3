/*
 * Encodes and decodes percent escapes byte by byte for path segments and query strings. Both
 * encoders share the same set of unreserved bytes and the same hex writer, and both decoders are
 * one function with a switch for "+". Path segments get extra care for "." and "..", which consist
 * of unreserved bytes and would otherwise pass through as path steps. Query parsing splits first
 * and decodes afterwards, so an escaped separator stays part of its key or value.
 */
#include "base/url.h"

#include <algorithm>

namespace mq {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes an unsigned byte so that both halves index kHex with 0 to 15; a negative plain char would
// not. E5 becomes "%E5".
void appendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

// True for "." and ".." alone. Longer runs such as "..." are ordinary names, and empty text gives
// false, so callers deal with that themselves.
bool allDots(std::string_view s) {
  return !s.empty() && s.size() <= 2 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c == '.'; });
}

Result<std::string> unescape(std::string_view in, bool plusIsSpace) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both digits must exist before either is read: in "%4" i + 2 equals the size, so the escape
      // is refused.
      int hi = i + 2 < in.size() ? hexValue(in[i + 1]) : -1;
      int lo = hi >= 0 ? hexValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) return NewError("invalid percent escape");
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Steps over the two digits, and the loop passes the third character. Decoded output is not
      // scanned again, so "%252e" becomes "%2e" and not ".".
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string EscapePathSegment(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool dots = allDots(raw);
  for (char ch : raw) {
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) && !(dots && c == '.')) {
      out.push_back(ch);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

Result<std::string> PathSegment(std::string_view raw) {
  if (raw.empty()) return NewError("empty path segment");
  if (raw.find('/') != std::string_view::npos || allDots(raw)) {
    return NewError("text cannot be used as a path segment");
  }
  // Decoded purely to be inspected. A failed decode is no reason to refuse: "100%" holds no escape
  // and is used as plain text.
  Result<std::string> decoded = unescape(raw, false);
  if (decoded.ok() && (decoded->find('/') != std::string::npos || allDots(*decoded))) {
    return NewError("text cannot be used as a path segment");
  }
  // Encodes the raw text and not the decoded one, so "%41" becomes "%2541" and decoding it once
  // gives back what the caller passed.
  return EscapePathSegment(raw);
}

Result<std::string> UnescapePathSegment(std::string_view escaped) {
  return unescape(escaped, false);
}

std::string QueryEscape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char ch : raw) {
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

Result<std::string> QueryUnescape(std::string_view escaped) { return unescape(escaped, true); }

std::string EncodeQuery(QueryParams params) {
  // `params` is taken by value, so the sort leaves the caller's list in its order.
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : params) {
    // Each pair adds at least "=", so even an empty first key and value leave `out` non-empty and
    // the separator appears where it should.
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(key);
    out.push_back('=');
    out += QueryEscape(value);
  }
  return out;
}

Result<QueryParams> ParseQuery(std::string_view query) {
  QueryParams out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // Without the npos test, npos + 1 would wrap to 0 and the loop would start over on the same
    // text without end.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    // With no "=" the position is npos and substr takes the whole piece as the key. Further "="
    // signs stay in the value.
    Result<std::string> key = QueryUnescape(piece.substr(0, eq));
    if (!key.ok()) return key.error();
    Result<std::string> value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!value.ok()) return value.error();
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace mq
