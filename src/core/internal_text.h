// Internal to core: the small amount of Unicode handling the identity and catalog rules need.
//
// Thread-safety: plain functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mq::core::internal {

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) into code
// points; false on any invalid sequence.
bool DecodeUtf8(std::string_view s, std::u32string& out);
void AppendUtf8(std::string& out, char32_t c);
std::string EncodeUtf8(std::u32string_view s);

// Unicode white space (the White_Space property).
bool IsSpace(char32_t c);

// Removes white space at both ends; invalid UTF-8 at an end is left in place.
std::string_view TrimSpace(std::string_view s);

// Simple Unicode case folding comparison of two UTF-8 texts; invalid bytes compare as
// themselves.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace mq::core::internal
