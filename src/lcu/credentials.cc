/*
 * Turns a lockfile text or a client command line into Credentials, and renders Credentials with
 * the password hidden. Both parsers take the port through parsePort, which narrows what parseInt
 * reads, and answer every refusal with the same ConfigurationInvalid error. SplitCommandLine comes
 * before ParseConnectionArgs when the command line arrives as one NUL-separated text. Nothing is
 * kept between calls.
 */
#include "lcu/credentials.h"

#include <charconv>
#include <optional>

#include "apperrors/apperrors.h"
#include "base/text.h"

namespace mq::lcu {

mq::Error ConfigurationInvalid() { return apperrors::New(apperrors::kClientConfigurationInvalid); }

namespace {

// A base-10 integer with an optional sign and nothing else; none on overflow.
std::optional<int64_t> parseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    // The sign is taken off first because from_chars reads no plus sign, and no minus for an
    // unsigned type; a second sign, as in "+-5", is therefore refused.
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  // A negative number may reach one further than a positive one: 9223372036854775808 passes only
  // with a minus, and INT64_MIN is then returned directly, as it has no positive int64_t to
  // negate.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (negative) return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

std::optional<int> parsePort(std::string_view s) {
  std::optional<int64_t> v = parseInt(s);
  if (!v || *v < 1 || *v > 65535) return std::nullopt;
  return static_cast<int>(*v);
}

}  // namespace

std::string ToString(const Credentials& cred) {
  std::string region;
  // The region is harmless, but it comes from another process: show it escaped.
  for (unsigned char c : cred.Region) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      region += fmt::format("\\x{:02x}", c);
    } else {
      region += static_cast<char>(c);
    }
  }
  return fmt::format("Credentials{{Port: {}, Password: {}, Region: \"{}\"}}", cred.Port,
                     cred.Password.empty() ? "<empty>" : "<redacted>", region);
}

std::ostream& operator<<(std::ostream& os, const Credentials& cred) { return os << ToString(cred); }

Result<Credentials> ParseLockfile(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return ConfigurationInvalid();
  std::vector<std::string_view> fields;
  // Yields one field more than there are colons, empty ones included, so "a::b" gives "a", "" and
  // "b"; a colon inside the password makes a sixth field and fails the count below.
  for (;;) {
    size_t colon = text.find(':');
    fields.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (fields.size() != 5 || fields[0] != "LeagueClient" || fields[4] != "https") {
    return ConfigurationInvalid();
  }
  std::optional<int64_t> pid = parseInt(fields[1]);
  std::optional<int> port = parsePort(fields[2]);
  if (!pid || *pid <= 0 || !port || fields[3].empty()) return ConfigurationInvalid();
  return Credentials{*port, std::string(fields[3]), ""};
}

Result<Credentials> ParseConnectionArgs(const std::vector<std::string>& args) {
  std::optional<std::string> port, token, region;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    size_t eq = arg.find('=');
    std::string_view name = arg.substr(0, eq);
    std::optional<std::string>* slot = nullptr;
    if (name == "--app-port") {
      slot = &port;
    } else if (name == "--remoting-auth-token") {
      slot = &token;
    } else if (name == "--region") {
      slot = &region;
    } else {
      continue;
    }
    if (slot->has_value()) return ConfigurationInvalid();
    if (eq != std::string_view::npos) {
      *slot = std::string(arg.substr(eq + 1));
      continue;
    }
    // The next argument is taken as the value unless it starts with "--"; the joined form has no
    // such limit, so "--remoting-auth-token=--x" is accepted.
    if (i + 1 >= args.size() || std::string_view(args[i + 1]).substr(0, 2) == "--") {
      return ConfigurationInvalid();
    }
    *slot = args[++i];
  }
  std::optional<int> p = parsePort(port.value_or(""));
  // The explicit length 3 keeps the NUL in the searched set, which a plain literal would lose.
  if (!p || !token || token->empty() ||
      token->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return ConfigurationInvalid();
  }
  return Credentials{*p, std::move(*token), region.value_or("")};
}

Result<std::vector<std::string>> SplitCommandLine(std::string_view text) {
  if (text.empty() || text.size() > kMaxCommandLineBytes) return ConfigurationInvalid();
  if (text.back() == '\0') text.remove_suffix(1);
  std::vector<std::string> args;
  size_t start = 0;
  for (;;) {
    size_t nul = text.find('\0', start);
    // Without a further NUL, npos as the length takes the rest; a text that was a single NUL is
    // empty by now and gives one empty argument.
    args.emplace_back(text.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return args;
}

}  // namespace mq::lcu
