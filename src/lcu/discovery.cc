/*
 * Finds a running client and builds an HTTP client bound to its credentials. Discover tries the
 * environment's lockfile through DiscoverFromPaths, then hands each matching process to
 * discoverProcess, which reads the lockfile beside the image and falls back to the command line.
 * Each successful route ends in NewClient, which sets up trust, timeout, redirects and the
 * response limit. Failures are collected in order, since the first application error in a compound
 * gives the reported code.
 */
#include "lcu/discovery.h"

#include <cstdlib>
#include <filesystem>

#include "apperrors/apperrors.h"
#include "base/http_client.h"
#include "lcu/credentials.h"
#include "lcu/system_io.h"
#include "lcu/trust_anchor.h"

namespace mq::lcu {
namespace {

mq::Error compound(std::vector<mq::Error> members) { return mq::Join(std::move(members)); }

std::string_view trustAnchor(const DiscoveryOptions& options) {
  // A set but empty option still replaces the default, and then fails as unusable. The view points
  // into options or the default's text, so options must outlive it.
  return options.trustAnchorPem ? std::string_view(*options.trustAnchorPem) : DefaultTrustAnchor();
}

std::optional<std::string> readEnv(const DiscoveryOptions& options, const char* name) {
  if (options.getenv) return options.getenv(name);
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<Client> discoverProcess(const ProcessTable& table, int64_t pid,
                               const DiscoveryOptions& options) {
  // Each path that reaches the command line sets this first, so that a later failure can report
  // both attempts.
  mq::Error lockfileFailure;
  Result<std::string> image = table.ImagePath(pid);
  if (!image.ok()) {
    // A process that is gone or cannot be opened is reported as such, not as a compound.
    std::string code = apperrors::CodeOf(image.error());
    if (code == apperrors::kClientUnavailable || code == apperrors::kClientPermissionDenied) {
      return image.error();
    }
    lockfileFailure = ConfigurationInvalid();
  } else if (!std::filesystem::path(*image).is_absolute()) {
    // Only an absolute image path names a folder; never read a lockfile relative to our own.
    lockfileFailure = ConfigurationInvalid();
  } else {
    std::string beside = (std::filesystem::path(*image).parent_path() / "lockfile").string();
    Result<Client> fromFile = DiscoverFromPaths({beside}, options);
    if (fromFile.ok()) return fromFile;
    lockfileFailure = fromFile.error();
  }
  Result<std::vector<std::string>> args = table.CommandLine(pid);
  // The command line's error goes first and so decides the code; a lockfile that was merely
  // missing would otherwise hide it behind "ClientNotRunning".
  if (!args.ok()) return compound({args.error(), lockfileFailure});
  Result<Credentials> cred = ParseConnectionArgs(*args);
  if (!cred.ok()) return compound({cred.error(), lockfileFailure});
  return NewClient(std::move(*cred), options);
}

}  // namespace

Result<Client> NewClient(Credentials cred, const DiscoveryOptions& options) {
  // Fail closed: without an anchor there is no verified connection to make.
  std::string_view anchor = trustAnchor(options);
  if (!UsableTrustAnchor(anchor)) return ConfigurationInvalid();
  HttpClientOptions http;
  http.trust = TrustAnchor::PemText(std::string(anchor));
  http.timeout = kRequestTimeout;
  // Follow redirects only to the same origin, so the Basic credentials never leave it.
  http.redirects = RedirectPolicy::SameOrigin(10);
  http.bodyCap = kMaxResponseBytes;
  Result<std::unique_ptr<HttpClient>> made = HttpClient::Create(std::move(http));
  if (!made.ok()) return ConfigurationInvalid();
  return Client(std::shared_ptr<HttpClient>(std::move(*made)), std::move(cred));
}

const mq::Error& ErrNotFound() {
  // Made once, on first use; initialisation of a local static is thread-safe, and callers can
  // compare against this one value.
  static const mq::Error err = apperrors::New(apperrors::kClientNotRunning);
  return err;
}

Result<Client> DiscoverFromPaths(const std::vector<std::string>& paths,
                                 const DiscoveryOptions& options) {
  mq::Error recorded;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    Result<std::optional<std::string>> text = readLockfileText(path);
    if (!text.ok()) {
      recorded = text.error();
      continue;
    }
    if (!text->has_value()) continue;  // no such file: not a failure
    Result<Credentials> cred = ParseLockfile(**text);
    if (!cred.ok()) {
      recorded = cred.error();
      continue;
    }
    // The first lockfile that parses ends the search even if NewClient fails; the later paths are
    // not tried.
    return NewClient(std::move(*cred), options);
  }
  if (!recorded) return ErrNotFound();
  return compound({recorded, ErrNotFound()});
}

Result<Client> Discover(const DiscoveryOptions& options) {
  // Without an anchor nothing found could be trusted: fail before looking.
  if (!UsableTrustAnchor(trustAnchor(options))) return ConfigurationInvalid();
  std::vector<mq::Error> failures;
  if (std::optional<std::string> env = readEnv(options, kLockfileEnv); env && !env->empty()) {
    Result<Client> client = DiscoverFromPaths({*env}, options);
    if (client.ok()) return client;
    failures.push_back(client.error());
  }

  std::shared_ptr<const ProcessTable> table = options.processes;
  if (!table) table = NewSystemProcessTable();
  if (!table) return compound({apperrors::New(apperrors::kClientUnavailable), ErrNotFound()});
  Result<ProcessList> list = table->List();
  if (!list.ok()) return compound({list.error(), ErrNotFound()});

  bool candidate = false;
  for (const ProcessInfo& p : list->processes) {
    bool isClient = false;
    for (const std::string& name : p.imageNames) isClient = isClient || IsClientImageName(name);
    if (!isClient) continue;
    candidate = true;
    Result<Client> client = discoverProcess(*table, p.pid, options);
    if (client.ok()) return client;
    failures.push_back(client.error());
  }
  // A walk that stopped early can still have listed processes, so they are tried first and the
  // walk's error comes after theirs.
  if (list->walkError) failures.push_back(list->walkError);
  if (!candidate) {
    // No match and nothing recorded is the plain case: the bare sentinel is returned, which
    // compares equal to ErrNotFound() where a compound would only contain it.
    if (failures.empty()) return ErrNotFound();
    failures.push_back(apperrors::New(apperrors::kClientNotRunning));
  }
  // Last, so that Is() finds it while an earlier failure still decides the code.
  failures.push_back(ErrNotFound());
  return compound(std::move(failures));
}

}  // namespace mq::lcu
