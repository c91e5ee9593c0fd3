/*
 * Decides which addresses the update check may use and turns a manifest body into a Manifest or an
 * error. SplitUrl cuts an address into raw parts, and the redirect and release-page rules judge
 * those parts without decoding or normalizing the host. ParseManifest works from cheap to costly:
 * size, extent of the first object, JSON parse, key names, field types, then version and release
 * page. The functions share no state, so they can be called in any order.
 */
#include <array>

#include "base/json_read.h"
#include "base/times.h"
#include "base/url.h"
#include "updatecheck/internal.h"
#include "updatecheck/updatecheck.h"

namespace mq::updatecheck {
namespace internal {

// Folds only A to Z, so the locale has no effect and bytes outside ASCII must match exactly.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<UrlParts> SplitUrl(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts p;
  p.scheme = std::string(url.substr(0, colon));
  std::string_view after = url.substr(colon + 3);
  // The authority must be cut off first, so that an "@" or ":" in the path or query is not taken
  // for user information or a port.
  const size_t end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  p.rest = end == std::string_view::npos ? "" : std::string(after.substr(end));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    p.hasUserinfo = true;
    p.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  // An IPv6 literal holds colons itself, so the brackets are resolved before a port is looked for:
  // "[::1]:80" gives host "::1" and the tail ":80".
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    p.host = std::string(authority.substr(1, close - 1));
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty() && tail[0] != ':') return std::nullopt;
    p.hasPort = !tail.empty();
  } else {
    const size_t portAt = authority.find(':');
    p.host = std::string(authority.substr(0, portAt));
    // A bare colon with no digits after it also counts as a port.
    p.hasPort = portAt != std::string_view::npos;
  }
  return p;
}

}  // namespace internal

namespace {

using internal::EqualFoldAscii;

constexpr std::array<std::string_view, 4> kManifestKeys = {"schemaVersion", "version", "url",
                                                           "publishedAt"};

bool jsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the first value when it is an object (one past its closing brace); npos when the
// text does not start with an object or the object never closes.
size_t endOfFirstObject(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && jsonSpace(s[i])) ++i;
  if (i == s.size() || s[i] != '{') return std::string_view::npos;
  // Braces and brackets share one counter and are not matched by kind; the JSON parser judges that
  // later. Only the extent is needed here.
  int depth = 0;
  bool inString = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string and expose later
        // braces to the count.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

json::Out ToJson(const State& s) {
  json::Out o = json::Out::object();
  json::Put(o, "status", s.status);
  json::Put(o, "currentVersion", s.currentVersion);
  json::PutOmitEmpty(o, "latestVersion", s.latestVersion);
  json::PutOmitEmpty(o, "url", s.url);
  json::Put(o, "checkedAt", s.checkedAt ? FormatRFC3339(*s.checkedAt) : "0001-01-01T00:00:00Z");
  return o;
}

Status ValidateSource(std::string_view source, const ReleaseSite& site) {
  // Without the test for an empty setting, an empty source would equal it and be accepted.
  if (site.manifestUrl.empty() || source != site.manifestUrl) {
    return NewError("invalid manifest source");
  }
  return {};
}

bool SafeRedirect(std::string_view manifestHost, std::string_view next, int hop) {
  if (hop > kMaxRedirects) return false;
  std::optional<internal::UrlParts> p = internal::SplitUrl(next);
  return p && EqualFoldAscii(p->scheme, "https") && !p->host.empty() &&
         EqualFoldAscii(p->host, manifestHost);
}

Status ValidateReleaseUrl(std::string_view url, const ReleaseSite& site) {
  const Error refused = NewError("invalid release url");
  // The address is opened in the user's browser: printable ASCII only, and no backslash,
  // which some browsers read as a path separator.
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f ||
        c == '\\') {
      return refused;
    }
  }
  std::optional<internal::UrlParts> p = internal::SplitUrl(url);
  if (!p || !EqualFoldAscii(p->scheme, "https") || p->hasUserinfo || p->hasPort ||
      site.releaseHost.empty() || !EqualFoldAscii(p->host, site.releaseHost)) {
    return refused;
  }
  const std::string& path = p->rest;
  // A bare "?" or "#" is refused too. From here on the rest is a pure path.
  if (path.find_first_of("?#") != std::string::npos) return refused;
  // The prefix is compared with case and before decoding. It alone would accept
  // "/mq/mq/releases/../../other/x"; the loop below refuses that.
  if (site.releasesPath.empty() || !path.starts_with(site.releasesPath)) return refused;
  // Each segment, decoded, must not be a path step or hide a backslash.
  size_t start = 1;
  // Equality is allowed so that a path ending in "/" yields one last, empty segment, which passes.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    // Decoding comes before the comparison, so "%2e%2e" is seen as ".." and "%5C" as a backslash.
    Result<std::string> seg =
        UnescapePathSegment(std::string_view(path).substr(start, slash - start));
    if (!seg.ok() || *seg == "." || *seg == ".." || seg->find('\\') != std::string::npos) {
      return refused;
    }
    start = slash + 1;
  }
  return {};
}

Result<Manifest> ParseManifest(std::string_view body, const ReleaseSite& site) {
  if (body.size() > kMaxManifestBytes) return NewError("invalid manifest size");
  std::string_view first = body;
  // When no complete object is found, the whole body goes to the parser, which then supplies the
  // error.
  if (size_t end = endOfFirstObject(body); end != std::string_view::npos) {
    for (char c : body.substr(end)) {
      if (!jsonSpace(c)) return NewError("multiple manifest values");
    }
    first = body.substr(0, end);
  }
  Result<json::Value> doc = json::Parse(first, {.maxDepth = 64});
  if (!doc.ok()) return Wrap(doc.error(), "invalid manifest");
  if (!doc->is_object()) return NewError("invalid manifest: not an object");
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    bool known = false;
    for (std::string_view k : kManifestKeys) known = known || EqualFoldAscii(it.key(), k);
    if (!known) return NewError("invalid manifest: unknown key");
  }
  Manifest m;
  // Each read runs only if the previous one succeeded, so the first error is the one reported. The
  // text of publishedAt is not examined further.
  Status s = json::Read(*doc, "schemaVersion", m.schemaVersion);
  if (s.ok()) s = json::Read(*doc, "version", m.version);
  if (s.ok()) s = json::Read(*doc, "url", m.url);
  if (s.ok()) s = json::Read(*doc, "publishedAt", m.publishedAt);
  if (!s.ok()) return Wrap(s.error(), "invalid manifest");
  // The parsed version is dropped; the manifest keeps the text as written, such as "v1.0.0".
  if (m.schemaVersion != 1 || !ParseVersion(m.version)) return NewError("invalid manifest");
  if (Status u = ValidateReleaseUrl(m.url, site); !u.ok()) return u.error();
  return m;
}

}  // namespace mq::updatecheck
