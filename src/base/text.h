// UTF-8 and Unicode text helpers: validation and decoding, white space, bidirectional
// formatting marks, trimming, and simple case folding. Character properties come from ICU.
//
// Invalid UTF-8 is never an error here: a byte that does not start a valid sequence decodes
// as U+FFFD with length 1 (the way a Go decoder reads it), and functions that return text
// keep such bytes unchanged unless they say otherwise.
//
// Thread-safety: every function is pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mq {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool ValidUtf8(std::string_view s);

struct DecodedRune {
  char32_t rune;  // kReplacementChar for an invalid byte
  size_t size;    // bytes consumed; 1 for an invalid byte, 0 only at the end of `s`
  bool valid;     // false for an invalid byte (a literal U+FFFD in the text is valid)
};

// Decodes the code point that starts at byte `pos` of `s`.
DecodedRune DecodeRune(std::string_view s, size_t pos = 0);

// Every code point of `s`; each invalid byte becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view s);
// `s` with each invalid byte replaced by U+FFFD; valid text is returned unchanged.
std::string ToValidUtf8(std::string_view s);
// Appends the UTF-8 form of `c`; a surrogate or a value past U+10FFFF appends U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

// Unicode White_Space (includes U+0085 and U+00A0; not U+200B or U+FEFF).
bool IsSpace(char32_t c);
// The bidirectional formatting marks: U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069.
bool IsBidiMark(char32_t c);
// `s` without any bidirectional formatting mark. Invalid bytes become U+FFFD, so removing a
// mark never joins the pieces of a broken sequence into a new one.
std::string RemoveBidiMarks(std::string_view s);

// `s` without leading and trailing white space, U+200B (zero width space) and U+FEFF (byte
// order mark), as a view into `s`. Invalid bytes are not trimmed.
std::string_view TrimSpace(std::string_view s);
// `s` without leading and trailing Unicode white space only (U+200B and U+FEFF stay), as a
// view into `s`. Invalid bytes are not trimmed.
std::string_view TrimWhiteSpace(std::string_view s);

// Simple (one code point to one code point) Unicode case folding of every code point;
// U+212A KELVIN SIGN folds to "k". Invalid bytes are kept.
std::string FoldCase(std::string_view s);
// True when `a` and `b` are equal under simple case folding. Invalid bytes match only the
// same byte.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace mq
