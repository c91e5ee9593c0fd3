/*
 * Mints short-lived certificates for tests with OpenSSL and hands them out as PEM text. A
 * TestAuthority makes its own key and self-signed root, and Issue then signs leaf certificates
 * with that key. SharedPki builds one fixed set on first use and keeps it for the process.
 * Failures caught by check end the process, so callers get no error to handle.
 */
#include "testing/certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace mq::testing {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fatal: test certificate minting failed: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key generation");
  return key;
}

// The null cipher and password arguments leave the key unencrypted in the PEM text.
std::string pemOfKey(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // The data pointer belongs to the BIO and is not zero-terminated, so the text is copied by
  // length before the BIO is freed on return.
  return std::string(data, static_cast<size_t>(n));
}

std::string pemOfCert(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Some values are computed from the certificates in the context: "hash" needs the subject's public
// key, and "keyid" the issuer's key identifier. Set the key and issuer up before calling this.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  // X509_add_ext stores a copy, so the local extension must still be freed.
  X509_EXTENSION_free(ext);
}

// Returns an unfinished certificate: the caller must still set the issuer, add extensions and sign
// it.
CertPtr newCert(EVP_PKEY* subjectKey, const std::string& commonName) {
  CertPtr cert(X509_new(), X509_free);
  check(cert != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // With the top bit clear, the positive serial needs no extra leading zero byte in DER and stays
  // within 16 bytes.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr,
        "serial");
  BN_free(bn);
  // Valid from one hour ago, which tolerates a slightly slow clock, until 48 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("MarrowQuill tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

struct TestAuthority::Impl {
  KeyPtr key{nullptr, EVP_PKEY_free};
  CertPtr cert{nullptr, X509_free};
  std::string rootPem;
};

TestAuthority::TestAuthority(const std::string& commonName) : impl_(std::make_unique<Impl>()) {
  impl_->key = newKey();
  impl_->cert = newCert(impl_->key.get(), commonName);
  X509* c = impl_->cert.get();
  // A root is its own issuer, so its subject name is copied into the issuer field.
  check(X509_set_issuer_name(c, X509_get_subject_name(c)) == 1, "issuer");
  addExtension(c, c, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(c, c, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the names and extensions; a later change would
  // invalidate it. X509_sign returns the signature length, hence the test for more than zero.
  check(X509_sign(c, impl_->key.get(), EVP_sha256()) > 0, "root signature");
  impl_->rootPem = pemOfCert(c);
}

// Defaulted here, after Impl is complete, because deleting through its unique_ptr needs the full
// type. A moved-from authority holds no Impl, so RootPem and Issue must not be called on it.
TestAuthority::~TestAuthority() = default;
TestAuthority::TestAuthority(TestAuthority&&) noexcept = default;
TestAuthority& TestAuthority::operator=(TestAuthority&&) noexcept = default;

const std::string& TestAuthority::RootPem() const { return impl_->rootPem; }

IssuedCertificate TestAuthority::Issue(const CertificateIdentity& identity) const {
  KeyPtr key = newKey();
  // The common name is the first DNS name, else the first IP address, else "leaf".
  std::string cn = !identity.dnsNames.empty()      ? identity.dnsNames.front()
                   : !identity.ipAddresses.empty() ? identity.ipAddresses.front()
                                                   : "leaf";
  CertPtr cert = newCert(key.get(), cn);
  X509* issuer = impl_->cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) == 1, "issuer");
  std::string san;
  for (const auto& ip : identity.ipAddresses) san += (san.empty() ? "" : ",") + ("IP:" + ip);
  for (const auto& dns : identity.dnsNames) san += (san.empty() ? "" : ",") + ("DNS:" + dns);
  addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
  addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (!san.empty()) addExtension(cert.get(), issuer, NID_subject_alt_name, san);
  // Signed with the authority's key, not the new one; the new key goes only to the caller.
  check(X509_sign(cert.get(), impl_->key.get(), EVP_sha256()) > 0, "leaf signature");
  return IssuedCertificate{pemOfCert(cert.get()), pemOfKey(key.get())};
}

// The static local is initialized once, even when several threads call first, so all tests in a
// process see the same keys.
const TestPki& SharedPki() {
  static const TestPki pki = [] {
    TestAuthority root("MarrowQuill Test Root");
    IssuedCertificate localhost = root.Issue({{"127.0.0.1"}, {"localhost.test"}});
    IssuedCertificate other = root.Issue({{}, {"other.test"}});
    TestAuthority untrusted("MarrowQuill Untrusted Root");
    // The reverse case: the address fits, but the chain ends at a different root.
    IssuedCertificate untrustedLocalhost = untrusted.Issue({{"127.0.0.1"}, {}});
    return TestPki{std::move(root), std::move(localhost), std::move(other), std::move(untrusted),
                   std::move(untrustedLocalhost)};
  }();
  return pki;
}

// The counter separates calls within a process and the random number separates processes. The new
// directory is left in place; nothing here removes it.
std::string WriteTempFile(const std::string& name, const std::string& text) {
  static std::atomic<int> counter{0};
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("mq-test-" + std::to_string(std::random_device{}()) + "-" +
                               std::to_string(counter.fetch_add(1)));
  std::filesystem::create_directories(dir);
  std::filesystem::path path = dir / name;
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing flushes the buffer, so the check below also catches write errors that appear only
  // then.
  out.close();
  check(out.good(), "temporary file");
  return path.string();
}

}  // namespace mq::testing
