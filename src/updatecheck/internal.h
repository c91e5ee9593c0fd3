// Helpers shared by the update check's files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mq::updatecheck::internal {

// The parts of an absolute "scheme://authority/path?query#fragment" address, as written.
struct UrlParts {
  std::string scheme;
  std::string userinfo;  // without the "@"
  bool hasUserinfo = false;
  std::string host;  // without brackets for an IPv6 literal
  bool hasPort = false;
  std::string rest;  // everything after the authority: path, query and fragment
};

std::optional<UrlParts> SplitUrl(std::string_view url);
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace mq::updatecheck::internal
