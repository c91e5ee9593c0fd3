/*
 * Checks the parsers, the splitter and the text forms of Credentials on literal input, with no
 * files or processes. The two parser tests are tables: each row gives the input, whether it must
 * parse, and the values or defaults to expect. Refused rows must carry the one configuration error
 * code. The remaining tests check splitting, also at its size limit, and that the password stays
 * out of each text form.
 */
#include "lcu/credentials.h"

#include <gtest/gtest.h>

#include <sstream>

#include "apperrors/apperrors.h"

namespace mq::lcu {
namespace {

TEST(ParseLockfileTest, Table) {
  struct Case {
    std::string_view text;
    bool ok;
    int port = 0;
    std::string_view password = "";
  };
  // Signs and outer white space pass, so "+443" is port 443, and "p w " keeps its trailing space
  // because trimming touches only the ends of the whole text. White space inside a number field,
  // as in " 1", is refused. The accepted ports 1 and 65535 and the refused 0 and 65536 pin the
  // range from both sides.
  const Case cases[] = {
      {"LeagueClient:1234:50000:s3cr3t-pw:https", true, 50000, "s3cr3t-pw"},
      {"LeagueClient:1234:50000:pw:https\r\n   ", true, 50000, "pw"},
      {"  \tLeagueClient:+7:+443:p w :https\n", true, 443, "p w "},
      {"LeagueClient:1:1:x:https", true, 1, "x"},
      {"LeagueClient:1:65535:x:https", true, 65535, "x"},
      {"", false},
      {" \n\t ", false},
      {"LeagueClient:1234:50000:pass:word:https", false},  // ':' in the password
      {"LeagueClient:1234:50000:https", false},
      {"LeagueClient:1234:0:pw:https", false},
      {"LeagueClient:1234:65536:pw:https", false},
      {"LeagueClient:1234:-1:pw:https", false},
      {"LeagueClient:0:50000:pw:https", false},
      {"LeagueClient:-5:50000:pw:https", false},
      {"LeagueClient:1x:50000:pw:https", false},
      {"LeagueClient: 1:50000:pw:https", false},
      {"LeagueClient:99999999999999999999:50000:pw:https", false},
      {"LeagueClient:1:50000::https", false},
      {"leagueclient:1:50000:pw:https", false},
      {"LeagueClient:1:50000:pw:HTTPS", false},
      {"LeagueClient:1:50000:pw:http", false},
      {"LeagueClient:1:0x10:pw:https", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Result<Credentials> got = ParseLockfile(c.text);
    // ASSERT rather than EXPECT: on a mismatch the lines below would read a value or an error that
    // the result does not hold.
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->Port, c.port);
      EXPECT_EQ(got->Password, c.password);
      EXPECT_EQ(got->Region, "");
    } else {
      EXPECT_EQ(apperrors::CodeOf(got.error()), apperrors::kClientConfigurationInvalid);
      // Nothing of the input reaches the error text.
      EXPECT_EQ(got.error().Text(), apperrors::Message(apperrors::kClientConfigurationInvalid));
    }
  }
}

TEST(ParseConnectionArgsTest, Table) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    Args args;
    bool ok;
    int port = 0;
    std::string_view token = "";
    std::string_view region = "";
  };
  // Only the first '=' separates name from value, so "--remoting-auth-token=a=b" gives "a=b".
  // Unknown switches are skipped without taking the next argument, which is why "--foo" does not
  // swallow "--app-port". The NUL row passes length 25, 22 for the switch with its '=' and 3 for
  // the token, since the text would otherwise stop at the NUL.
  const Case cases[] = {
      {"joined and separate values",
       {"C:/LeagueClientUx.exe", "--app-port=51234", "--remoting-auth-token", "tok", "--other"},
       true,
       51234,
       "tok"},
      {"region and unrelated neighbours",
       {"x", "--foo", "--app-port", "1", "--region=TENCENT", "--remoting-auth-token=a=b"},
       true,
       1,
       "a=b",
       "TENCENT"},
      {"empty region", {"--app-port=2", "--remoting-auth-token=t", "--region="}, true, 2, "t", ""},
      {"token with spaces", {"--app-port=3", "--remoting-auth-token=a b c"}, true, 3, "a b c"},
      {"names are case-sensitive",
       {"--APP-PORT=9", "--app-port=4", "--remoting-auth-token=t"},
       true,
       4,
       "t"},
      {"value may not begin with --", {"--remoting-auth-token", "--app-port", "5"}, false},
      {"repeated switch even with the same value",
       {"--app-port=6", "--app-port=6", "--remoting-auth-token=t"},
       false},
      {"repeated region",
       {"--app-port=6", "--region=a", "--region", "b", "--remoting-auth-token=t"},
       false},
      {"switch without value at the end", {"--remoting-auth-token=t", "--app-port"}, false},
      {"missing port", {"--remoting-auth-token=t"}, false},
      {"missing token", {"--app-port=7"}, false},
      {"empty token", {"--app-port=7", "--remoting-auth-token="}, false},
      {"token with line feed", {"--app-port=7", "--remoting-auth-token=a\nb"}, false},
      {"token with carriage return", {"--app-port=7", "--remoting-auth-token=a\rb"}, false},
      {"token with NUL", {"--app-port=7", std::string("--remoting-auth-token=a\0b", 25)}, false},
      {"port out of range", {"--app-port=65536", "--remoting-auth-token=t"}, false},
      {"port zero", {"--app-port=0", "--remoting-auth-token=t"}, false},
      {"port not a number", {"--app-port=80a", "--remoting-auth-token=t"}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Credentials> got = ParseConnectionArgs(c.args);
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->Port, c.port);
      EXPECT_EQ(got->Password, c.token);
      // A region left out and an empty one both come back as ""; only the port and the token are
      // required.
      EXPECT_EQ(got->Region, c.region);
    } else {
      EXPECT_EQ(apperrors::CodeOf(got.error()), apperrors::kClientConfigurationInvalid);
    }
  }
}

TEST(CredentialsTest, SplitCommandLine) {
  using Args = std::vector<std::string>;
  // Built by count, because a string made from a literal holding just a NUL would be empty.
  const std::string nul(1, '\0');
  EXPECT_EQ(*SplitCommandLine("client" + nul + "--app-port=7" + nul),
            (Args{"client", "--app-port=7"}));
  EXPECT_EQ(*SplitCommandLine("client" + nul + "--x"), (Args{"client", "--x"}));
  // Empty arguments are kept; only the one final NUL ends the last argument.
  EXPECT_EQ(*SplitCommandLine("a" + nul + nul + "b" + nul + nul), (Args{"a", "", "b", ""}));
  EXPECT_EQ(*SplitCommandLine(nul), (Args{""}));
  // Both ends are refused: zero bytes, and 131073, one more than allowed; exactly 131072 is
  // accepted below.
  for (const std::string& bad : {std::string(), std::string(kMaxCommandLineBytes + 1, 'a')}) {
    auto r = SplitCommandLine(bad);
    ASSERT_FALSE(r.ok()) << bad.size();
    EXPECT_EQ(apperrors::CodeOf(r.error()), apperrors::kClientConfigurationInvalid);
  }
  EXPECT_TRUE(SplitCommandLine(std::string(kMaxCommandLineBytes, 'a')).ok());
}

TEST(CredentialsTest, TextFormsRedactThePassword) {
  // The line feed in the region shows the escaping: byte 10 must come out as the four characters
  // \x0a, so the text stays on one line.
  Credentials cred{2999, "hunter2-secret", "TEN\nCENT"};
  std::ostringstream os;
  os << cred;
  for (const std::string& text : {ToString(cred), os.str(), fmt::format("{}", cred)}) {
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("2999"), std::string::npos) << text;
    EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
  EXPECT_EQ(ToString(cred),
            "Credentials{Port: 2999, Password: <redacted>, Region: \"TEN\\x0aCENT\"}");
}

}  // namespace
}  // namespace mq::lcu
