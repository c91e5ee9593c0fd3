#include "base/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace mq {

namespace {

// Whole groups of three bytes per call keep the padding at the very end; the size also
// stays far below OpenSSL's int lengths.
constexpr size_t kEncodeChunk = 3 * 1024 * 1024;
constexpr size_t kDecodeChunk = 4 * 1024 * 1024;

bool isAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  size_t written = 0;
  for (size_t pos = 0; pos < bytes.size(); pos += kEncodeChunk) {
    size_t n = std::min(kEncodeChunk, bytes.size() - pos);
    // EVP_EncodeBlock also writes a terminating NUL; keep room for it in a scratch tail.
    std::string buf((n + 2) / 3 * 4 + 1, '\0');
    int got = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                              reinterpret_cast<const unsigned char*>(bytes.data() + pos),
                              static_cast<int>(n));
    out.replace(written, static_cast<size_t>(got), buf.data(), static_cast<size_t>(got));
    written += static_cast<size_t>(got);
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return NewError("base64: length is not a multiple of 4");
  size_t pad = 0;
  if (!text.empty() && text.back() == '=')
    pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  for (size_t i = 0; i < text.size() - pad; ++i) {
    if (!isAlphabet(text[i])) return NewError("base64: illegal character");
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t pos = 0; pos < text.size(); pos += kDecodeChunk) {
    size_t n = std::min(kDecodeChunk, text.size() - pos);
    std::string buf(n / 4 * 3, '\0');
    int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                              reinterpret_cast<const unsigned char*>(text.data() + pos),
                              static_cast<int>(n));
    if (got < 0) return NewError("base64: malformed input");
    out.append(buf.data(), static_cast<size_t>(got));
  }
  // EVP_DecodeBlock counts the padding as decoded zero bytes.
  out.erase(out.size() - std::min(pad, out.size()));
  return out;
}

}  // namespace mq
