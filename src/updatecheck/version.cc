/*
 * Parses version texts and orders them by semantic-version precedence. ParseVersion trims and cuts
 * the text, checks the three core numbers and validates each pre-release identifier; Newer parses
 * both sides and compares core numbers first, then identifiers. The comparison relies on the
 * parser having refused leading zeros. Nothing is kept between calls.
 */
#include <algorithm>

#include "base/text.h"
#include "updatecheck/updatecheck.h"

namespace mq::updatecheck {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts "0" but not "01", and gives nothing for a number above UINT64_MAX.
std::optional<uint64_t> coreNumber(std::string_view s) {
  if (!allDigits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    const uint64_t d = uint64_t(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. With v =
    // 1844674407370955161, a next digit of 5 just fits and 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool validIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  // Leading zeros are refused only in purely numeric identifiers: "01" fails, "0" and "01a" pass.
  return !(allDigits(s) && s.size() > 1 && s[0] == '0');
}

// Keeps empty pieces, so "1..3" gives "1", "" and "3" and the caller can refuse the gap. The views
// point into the given text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// -1, 0 or 1 as a is lower, equal or higher than b.
int compareIdentifiers(const std::string& a, const std::string& b) {
  const bool an = allDigits(a), bn = allDigits(b);
  if (an && bn) {
    // No leading zeros, so the longer number is the larger; equal lengths compare as text.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : (a == b ? 0 : 1);
  }
  // A numeric identifier ranks below one with letters or hyphens.
  if (an != bn) return an ? -1 : 1;
  return a < b ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<Version> ParseVersion(std::string_view raw) {
  std::string_view s = TrimSpace(raw);
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  // Build metadata is cut before the hyphen search; otherwise "1.2.3+a-b" would appear to have a
  // pre-release.
  if (size_t plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  std::string_view core = s;
  std::optional<std::string_view> pre;
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    pre = s.substr(dash + 1);
  }
  const std::vector<std::string_view> pieces = split(core, '.');
  if (pieces.size() != 3) return std::nullopt;
  Version v;
  for (size_t i = 0; i < 3; ++i) {
    std::optional<uint64_t> n = coreNumber(pieces[i]);
    if (!n) return std::nullopt;
    v.parts[i] = *n;
  }
  if (pre) {
    if (pre->empty()) return std::nullopt;
    for (std::string_view id : split(*pre, '.')) {
      if (!validIdentifier(id)) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

bool Newer(std::string_view candidate, std::string_view current) {
  std::optional<Version> a = ParseVersion(candidate);
  std::optional<Version> b = ParseVersion(current);
  if (!a || !b) return false;
  for (size_t i = 0; i < 3; ++i) {
    if (a->parts[i] != b->parts[i]) return a->parts[i] > b->parts[i];
  }
  // With equal core numbers, a release outranks its pre-releases; two releases are equal, so the
  // answer is false.
  if (a->pre.empty() || b->pre.empty()) return a->pre.empty() && !b->pre.empty();
  const size_t shared = std::min(a->pre.size(), b->pre.size());
  for (size_t i = 0; i < shared; ++i) {
    if (int c = compareIdentifiers(a->pre[i], b->pre[i]); c != 0) return c > 0;
  }
  // When all shared identifiers are equal, the longer list wins: "alpha.1" is above "alpha".
  return a->pre.size() > b->pre.size();
}

}  // namespace mq::updatecheck
