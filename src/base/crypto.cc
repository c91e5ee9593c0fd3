/*
 * Computes digests and random bytes through OpenSSL and writes digests as hex text. Both digest
 * functions fill a stack buffer and hand exactly the length OpenSSL reported to HexEncode. A
 * failed digest ends the process through digestFailed, while a failed random draw comes back as an
 * error for the caller to handle.
 */
#include "base/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace mq {

namespace {

[[noreturn]] void digestFailed(const char* what) {
  std::fprintf(stderr, "fatal: %s failed inside OpenSSL\n", what);
  std::abort();
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Where char is signed, byte 0xAF would be negative and index before the table. As unsigned it
    // gives 10 and 15, hence "af".
    auto b = static_cast<unsigned char>(ch);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    digestFailed("SHA-256");
  }
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string HmacSha256Hex(std::string_view key, std::string_view data) {
  // HMAC takes the key length as an int, so a larger size must stop here before the narrowing cast
  // below.
  if (key.size() > static_cast<size_t>(INT_MAX)) digestFailed("HMAC-SHA256 (key too long)");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // OpenSSL wants a non-null key pointer even for an empty key.
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (HMAC(EVP_sha256(), k, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len) == nullptr) {
    digestFailed("HMAC-SHA256");
  }
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    // RAND_bytes also counts in int, so larger requests are filled piece by piece.
    size_t chunk = std::min<size_t>(n - done, INT_MAX);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), static_cast<int>(chunk)) !=
        1) {
      return NewError("random source unavailable");
    }
    done += chunk;
  }
  return out;
}

}  // namespace mq
