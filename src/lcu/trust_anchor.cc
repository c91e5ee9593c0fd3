/*
 * Judges PEM text by parsing certificates one after another until OpenSSL yields no more, then
 * uses its error queue to tell the normal end from a broken block.
 */
#include "lcu/trust_anchor.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace mq::lcu {

bool UsableTrustAnchor(std::string_view pem) {
  // The 1 MiB cap also keeps the cast to int below from overflowing.
  if (pem.empty() || pem.size() > 1 << 20) return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return false;
  // Errors left on this thread by earlier calls would otherwise be taken for this parse's.
  ERR_clear_error();
  int certificates = 0;
  for (;;) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!cert) break;
    ++certificates;
  }
  // The loop ends at the end of the text (PEM_R_NO_START_LINE) or at a broken block.
  unsigned long last = ERR_peek_last_error();
  bool clean = last == 0 ||
               (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
  ERR_clear_error();
  return certificates > 0 && clean;
}

}  // namespace mq::lcu
