/*
 * Converts between UTF-8 and code points, and trims and compares UTF-8 text on top of that. The
 * strict decoder works on one sequence at a time and reports an invalid one as length 0.
 * Whole-text decoding fails on that 0, trimming stops at it, and the fold comparison falls back to
 * raw bytes. White space and case folding come from ICU.
 */
#include "core/internal_text.h"

#include <unicode/uchar.h>

namespace mq::core::internal {

namespace {

// Decodes one code point at s[i]; returns its length, or 0 when the sequence is invalid.
size_t decodeOne(std::string_view s, size_t i, char32_t& c) {
  // The caller guarantees i < s.size(); only the continuation bytes are bounds-checked here.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // Rejects overlong forms through min: C0 80 decodes to 0, below the 0x80 that two bytes must
  // reach.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

// Decodes the last code point ending at s[end-1]; returns its length or 0.
size_t decodeLast(std::string_view s, size_t end, char32_t& c) {
  size_t start = end;
  // Steps back over continuation bytes to a lead byte, at most four bytes because no sequence is
  // longer.
  for (size_t k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  size_t len = decodeOne(s, start, c);
  // The sequence must end exactly at end. For "a" followed by a stray 0x80, decoding starts at "a"
  // with length 1 and stops short of end, so the result is 0.
  return (len != 0 && start + len == end) ? len : 0;
}

}  // namespace

bool DecodeUtf8(std::string_view s, std::u32string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    size_t len = decodeOne(s, i, c);
    // On failure out keeps the code points decoded so far.
    if (len == 0) return false;
    out.push_back(c);
    i += len;
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string EncodeUtf8(std::u32string_view s) {
  std::string out;
  // One byte per code point is the minimum; non-ASCII text grows beyond it.
  out.reserve(s.size());
  for (char32_t c : s) AppendUtf8(out, c);
  return out;
}

bool IsSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    size_t len = decodeOne(s, begin, c);
    if (len == 0 || !IsSpace(c)) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    char32_t c;
    size_t len = decodeLast(s, end, c);
    if (len == 0 || !IsSpace(c)) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca, cb;
    size_t la = decodeOne(a, i, ca);
    size_t lb = decodeOne(b, j, cb);
    // Length 0 on one side only is a mismatch, since valid text never equals an invalid byte.
    if (la == 0 || lb == 0) {
      // An invalid byte matches only the same invalid byte.
      if (la != lb || a[i] != b[j]) return false;
      ++i, ++j;
      continue;
    }
    if (ca != cb && u_foldCase(static_cast<UChar32>(ca), U_FOLD_CASE_DEFAULT) !=
                        u_foldCase(static_cast<UChar32>(cb), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    // The two indexes advance separately because equal folds can differ in length: the Kelvin sign
    // takes three bytes and matches the one-byte "k".
    i += la, j += lb;
  }
  // Both texts must be used up, so a mere prefix is not equal.
  return i == a.size() && j == b.size();
}

}  // namespace mq::core::internal
