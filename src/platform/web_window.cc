/*
 * Splits an address by hand into scheme, authority, port and host, and refuses it at the first
 * part that breaks a rule; only a host that passed every check is compared with the list.
 */
#include "platform/web_window.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace mq::platform {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, so each char is converted to unsigned
           // first.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool ExternalAllowed(const std::string& url, const std::vector<std::string>& hosts) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() || !equalFold(std::string_view(url).substr(0, 8), kScheme)) {
    return false;
  }
  // Spaces, control bytes and backslashes make browsers and parsers disagree on the host.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  }
  std::string_view rest = std::string_view(url).substr(kScheme.size());
  // Without a path, query or fragment, find_first_of gives npos and substr keeps the whole rest.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;  // credentials
  std::string_view host = authority;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    // Five digits at most keep std::stoi clear of overflow: 99999 parses and is then refused as
    // above 65535.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    if (std::stoi(std::string(port)) > 65535) return false;
    host = authority.substr(0, colon);
  }
  if (host.empty()) return false;
  return std::any_of(hosts.begin(), hosts.end(),
                     [&](const std::string& h) { return !h.empty() && equalFold(host, h); });
}

}  // namespace mq::platform
