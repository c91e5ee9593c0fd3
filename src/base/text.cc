/*
 * The functions that walk a string step through it with DecodeRune and advance by the size it
 * reports. A malformed byte is a step of size 1, so a walk always moves forward and reaches the
 * end. They differ in what becomes of such a byte: DecodeUtf8, ToValidUtf8 and RemoveBidiMarks put
 * the replacement character in its place, FoldCase copies it, and the trimming functions keep it
 * as text.
 */
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace mq {

DecodedRune DecodeRune(std::string_view s, size_t pos) {
  if (pos >= s.size()) return {kReplacementChar, 0, false};
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return {b, 1, true};
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  // A window of at most one sequence keeps the offsets handed to ICU small.
  int32_t length = static_cast<int32_t>(std::min<size_t>(s.size() - pos, 4));
  p += pos;
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(p, i, length, c);
  // U8_NEXT may have moved i over several bytes of a bad sequence, but only one is consumed: a
  // cut-off E2 82 gives two invalid results of size 1.
  if (c < 0) return {kReplacementChar, 1, false};
  return {static_cast<char32_t>(c), static_cast<size_t>(i), true};
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    out.push_back(r.rune);
    i += r.size;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t c) {
  // U8_APPEND_UNSAFE checks nothing, so values that UTF-8 cannot encode are replaced first.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  uint8_t buf[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

std::string ToValidUtf8(std::string_view s) {
  if (ValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    if (r.valid) {
      out.append(s.substr(i, r.size));
    } else {
      AppendUtf8(out, kReplacementChar);
    }
    i += r.size;
  }
  return out;
}

bool IsSpace(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool IsBidiMark(char32_t c) {
  // Bidi_Control is exactly the set of explicit formatting marks (tests pin the set).
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_BIDI_CONTROL) != 0;
}

std::string RemoveBidiMarks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    if (!r.valid) {
      AppendUtf8(out, kReplacementChar);
    } else if (!IsBidiMark(r.rune)) {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

namespace {

// U+200B and U+FEFF lack the White_Space property, so they are named here.
bool isTrimmed(const DecodedRune& r) {
  return r.valid && (r.rune == 0x200B || r.rune == 0xFEFF || IsSpace(r.rune));
}

bool isWhiteSpace(const DecodedRune& r) { return r.valid && IsSpace(r.rune); }

// begin stays at s.size() until the first kept rune and end follows each kept one, so inner spaces
// survive: " a b " gives begin 1, end 4 and the result "a b". The result points into the memory of
// s.
std::string_view trimWith(std::string_view s, bool (*trimmed)(const DecodedRune&)) {
  size_t begin = s.size();
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    if (!trimmed(r)) {
      if (begin == s.size()) begin = i;
      end = i + r.size;
    }
    i += r.size;
  }
  if (begin >= end) return s.substr(0, 0);
  return s.substr(begin, end - begin);
}

// Folds one rune to exactly one rune, so U+00DF does not become "ss".
char32_t foldRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

}  // namespace

std::string_view TrimSpace(std::string_view s) { return trimWith(s, isTrimmed); }

std::string_view TrimWhiteSpace(std::string_view s) { return trimWith(s, isWhiteSpace); }

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    if (r.valid) {
      AppendUtf8(out, foldRune(r.rune));
    } else {
      out.push_back(s[i]);
    }
    i += r.size;
  }
  return out;
}

// Each side has its own offset because matching runes can differ in length: the Kelvin sign U+212A
// takes 3 bytes and folds to the 1-byte k. Malformed bytes match only when identical.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    DecodedRune ra = DecodeRune(a, i);
    DecodedRune rb = DecodeRune(b, j);
    if (ra.valid != rb.valid) return false;
    if (ra.valid) {
      if (ra.rune != rb.rune && foldRune(ra.rune) != foldRune(rb.rune)) return false;
    } else if (a[i] != b[j]) {
      return false;
    }
    i += ra.size;
    j += rb.size;
  }
  return i == a.size() && j == b.size();
}

}  // namespace mq
