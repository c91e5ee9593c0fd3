// Certificates minted at test time: a test root authority and the leaves it issues.
//
// Nothing here is ever written to the repository; every key lives only in the test process.
// Keys are P-256, certificates are valid from an hour ago for two days. A failure of OpenSSL
// while minting aborts the process: it can only mean a broken test machine.
//
// Thread-safety: a TestAuthority is immutable after construction and may be shared; SharedPki()
// is minted once per process on first use.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mq::testing {

struct IssuedCertificate {
  std::string certPem;
  std::string keyPem;
};

// Names a leaf is valid for: IP addresses ("127.0.0.1") and DNS names ("guide.test").
struct CertificateIdentity {
  std::vector<std::string> ipAddresses;
  std::vector<std::string> dnsNames;
};

class TestAuthority {
 public:
  explicit TestAuthority(const std::string& commonName);
  ~TestAuthority();
  TestAuthority(TestAuthority&&) noexcept;
  TestAuthority& operator=(TestAuthority&&) noexcept;

  // The root certificate in PEM form: what a client configures as its trust anchor.
  const std::string& RootPem() const;
  // A server certificate for `identity`, signed by this root.
  IssuedCertificate Issue(const CertificateIdentity& identity) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide set most tests use: a trusted root with a leaf for 127.0.0.1, a leaf of the
// same root for a DNS name only (a wrong identity when dialled by IP), and a second root that no
// client trusts with its own leaf for 127.0.0.1.
struct TestPki {
  TestAuthority root;
  IssuedCertificate localhost;      // root-signed, IP 127.0.0.1 and DNS "localhost.test"
  IssuedCertificate otherIdentity;  // root-signed, DNS "other.test" only
  TestAuthority untrustedRoot;
  IssuedCertificate untrustedLocalhost;  // untrustedRoot-signed, IP 127.0.0.1
};
const TestPki& SharedPki();

// Writes `text` to a fresh file in the test temporary folder and returns its path.
std::string WriteTempFile(const std::string& name, const std::string& text);

}  // namespace mq::testing
