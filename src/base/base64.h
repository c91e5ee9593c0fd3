// Base64 with the standard alphabet and "=" padding (RFC 4648 section 4), on OpenSSL.
//
// Decoding is strict about shape: the length is a multiple of four, only the alphabet and
// up to two trailing "=" occur, and no white space or line breaks are accepted.
//
// Thread-safety: every function is pure and safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace mq {

std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

}  // namespace mq
