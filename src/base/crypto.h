// Hashing and randomness on OpenSSL: SHA-256 and HMAC-SHA256 written as lower-case
// hexadecimal, lower-case hex of arbitrary bytes, and cryptographically secure random bytes.
//
// The digests cannot fail short of the allocator running dry inside OpenSSL; that ends the
// process with a message, as any other failed allocation would.
//
// Thread-safety: every function is safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mq {

// Two lower-case hexadecimal digits per byte.
std::string HexEncode(std::string_view bytes);

// SHA-256 of `data`: 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);
// HMAC-SHA256 of `data` under `key` (any length): 64 lower-case hexadecimal digits.
std::string HmacSha256Hex(std::string_view key, std::string_view data);

// `n` bytes from the operating system's secure random source (through OpenSSL's generator).
Result<std::string> RandomBytes(size_t n);

}  // namespace mq
