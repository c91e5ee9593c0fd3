// Credentials of the game client's local API, and the parsers of the two places they come
// from: the client's lockfile and its command line.
//
// The password is a secret. Every text form of Credentials (ToString, operator<<, fmt) shows
// it redacted, and no error made here carries any part of the input text.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <fmt/format.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mq::lcu {

// The catalog error of a client configuration that cannot be used: a broken lockfile or
// command line, or no usable trust anchor.
mq::Error ConfigurationInvalid();

struct Credentials {
  // TCP port of the local API on 127.0.0.1; 1..65535 in every value the parsers return.
  int Port = 0;
  // The API password (lockfile) or remoting token (command line); never empty when parsed.
  std::string Password;
  // The command line's --region; empty for a lockfile.
  std::string Region;
};

// "Credentials{Port: 2999, Password: <redacted>, Region: \"TENCENT\"}".
std::string ToString(const Credentials& cred);
std::ostream& operator<<(std::ostream& os, const Credentials& cred);

// Parses lockfile content "LeagueClient:pid:port:password:https" (surrounding white space
// allowed). Any violation is "ClientConfigurationInvalid".
Result<Credentials> ParseLockfile(std::string_view text);

// Reads --app-port, --remoting-auth-token and --region from a client command line, each
// either "--name=value" or "--name value". Missing, repeated or invalid switches are
// "ClientConfigurationInvalid".
Result<Credentials> ParseConnectionArgs(const std::vector<std::string>& args);

inline constexpr size_t kMaxCommandLineBytes = 131072;

// Splits a command line in the form the system keeps it (arguments each ended by a NUL; the
// last NUL may be missing) into its arguments. Empty text, or more than kMaxCommandLineBytes,
// is "ClientConfigurationInvalid".
Result<std::vector<std::string>> SplitCommandLine(std::string_view text);

}  // namespace mq::lcu

template <>
struct fmt::formatter<mq::lcu::Credentials> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const mq::lcu::Credentials& cred, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(mq::lcu::ToString(cred), ctx);
  }
};
