/*
 * Runs discovery against lockfiles written to a temporary folder and a fake process table, so no
 * real client is needed. TempDir owns the files, and isolated() supplies options that replace both
 * the environment and the process list. The tests go from the trust anchor and explicit paths to
 * the whole of Discover, including which source wins and which failure gives the code. They
 * inspect a built Client through its credentials and send no request.
 */
#include "lcu/discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "apperrors/apperrors.h"
#include "lcu/trust_anchor.h"

namespace mq::lcu {
namespace {

namespace fs = std::filesystem;

// A folder with a random name, removed with its contents when the object goes out of scope, so
// tests running side by side do not share files. Keep it alive while its paths are read.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("mq-lcu-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failure instead of throwing, which would end the program
    // from a destructor.
    fs::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    fs::path p = path_ / name;
    // Makes the subfolders that a name such as "bad/lockfile" needs. Binary mode below keeps line
    // feeds as written on each platform.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Call only with a failed result, as it reads the error unchecked.
std::string codeOf(const Result<Client>& r) { return apperrors::CodeOf(r.error()); }

// Options that never look at the real environment or process list.
DiscoveryOptions isolated(std::shared_ptr<FakeProcessTable> table = nullptr,
                          std::optional<std::string> env = std::nullopt) {
  DiscoveryOptions o;
  // An empty fake rather than null, because Discover takes a null table as a request for the
  // platform's own.
  o.processes = table ? table : std::make_shared<FakeProcessTable>();
  // env is captured by value, since the function outlives this call. Other variable names read as
  // unset.
  o.getenv = [env](const char* name) -> std::optional<std::string> {
    return std::string_view(name) == kLockfileEnv ? env : std::nullopt;
  };
  return o;
}

TEST(TrustAnchorTest, DefaultIsThePublisherRoot) {
  EXPECT_TRUE(UsableTrustAnchor(DefaultTrustAnchor()));
  EXPECT_NE(DefaultTrustAnchor().find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
  EXPECT_FALSE(UsableTrustAnchor(""));
  EXPECT_FALSE(UsableTrustAnchor("not a certificate"));
  std::string pem(DefaultTrustAnchor());
  std::string broken = pem;
  // '!' is outside the base64 alphabet, so one bad character in the middle must make the text
  // unusable; two copies in a row are still usable.
  broken[pem.size() / 2] = '!';
  EXPECT_FALSE(UsableTrustAnchor(broken));
  EXPECT_TRUE(UsableTrustAnchor(pem + pem));
}

TEST(DiscoverFromPathsTest, FirstValidLockfileWins) {
  TempDir dir;
  std::string bad = dir.Write("bad/lockfile", "LeagueClient:1:2:pw:http");
  std::string good = dir.Write("good/lockfile", "LeagueClient:10:4321:pw1:https\n");
  std::string other = dir.Write("other/lockfile", "LeagueClient:10:1111:pw2:https");
  // The empty path and the missing file are passed over, the bad one is recorded because it says
  // http, and the good one ends the search with port 4321; other, with 1111, is not reached.
  Result<Client> got = DiscoverFromPaths({"", dir.Path("missing"), bad, good, other}, isolated());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->Cred.Port, 4321);
  EXPECT_EQ(got->Cred.Password, "pw1");
  // Paths are cleaned before reading.
  Result<Client> cleaned = DiscoverFromPaths({dir.Path("bad/..//good/./lockfile")}, isolated());
  ASSERT_TRUE(cleaned.ok());
  EXPECT_EQ(cleaned->Cred.Port, 4321);
}

TEST(DiscoverFromPathsTest, FailuresAndNotFound) {
  TempDir dir;
  fs::create_directories(dir.Path("adir"));
  std::string malformed = dir.Write("m", "garbage");

  Result<Client> missing = DiscoverFromPaths({dir.Path("a"), dir.Path("b")}, isolated());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error() == ErrNotFound());  // exactly the sentinel, alone

  // A directory under the given name is a read failure, unlike a missing file, so the result is a
  // compound: no longer equal to the sentinel, but still containing it.
  Result<Client> withDir =
      DiscoverFromPaths({dir.Path("a"), dir.Path("adir"), dir.Path("b")}, isolated());
  ASSERT_FALSE(withDir.ok());
  EXPECT_FALSE(withDir.error() == ErrNotFound());
  EXPECT_TRUE(mq::Is(withDir.error(), ErrNotFound()));
  EXPECT_EQ(codeOf(withDir), apperrors::kClientConfigurationInvalid);

  // Only the last failure is reported.
  Result<Client> two = DiscoverFromPaths({malformed, dir.Path("adir")}, isolated());
  EXPECT_EQ(codeOf(two), apperrors::kClientConfigurationInvalid);
  EXPECT_EQ(two.error().Text(), apperrors::Message(apperrors::kClientConfigurationInvalid) + "\n" +
                                    apperrors::Message(apperrors::kClientNotRunning));
}

TEST(DiscoverFromPathsTest, NoUsableAnchorFailsClosed) {
  TempDir dir;
  std::string good = dir.Write("lockfile", "LeagueClient:10:4321:pw:https");
  DiscoveryOptions o = isolated();
  // An empty text is a set option and does not fall back to the built-in anchor. The second value
  // has proper PEM markers around content that is no certificate, and Discover refuses it before
  // looking anywhere.
  o.trustAnchorPem = "";
  EXPECT_EQ(codeOf(DiscoverFromPaths({good}, o)), apperrors::kClientConfigurationInvalid);
  o.trustAnchorPem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(codeOf(Discover(o)), apperrors::kClientConfigurationInvalid);
}

TEST(DiscoverTest, NothingAnywhereIsExactlyNotFound) {
  Result<Client> got = Discover(isolated());
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error() == ErrNotFound());
  // An empty variable counts as unset.
  EXPECT_TRUE(Discover(isolated(nullptr, "")).error() == ErrNotFound());
}

TEST(DiscoverTest, EnvironmentLockfileComesFirst) {
  TempDir dir;
  std::string env = dir.Write("lockfile", "LeagueClient:10:7000:envpw:https");
  auto table = std::make_shared<FakeProcessTable>();
  // No lockfile lies beside this image, so the process can only give port 8000 from its command
  // line; 7000 therefore proves that the environment was used.
  table->Add({.pid = 5,
              .imageNames = {"LeagueClientUx.exe"},
              .imagePath = dir.Path("none/LeagueClientUx.exe"),
              .commandLine = {"x", "--app-port=8000", "--remoting-auth-token=cmd"}});
  Result<Client> got = Discover(isolated(table, env));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Cred.Port, 7000);

  // A malformed environment lockfile and no client: its code decides.
  std::string bad = dir.Write("bad", "LeagueClient:10:7000:envpw");
  Result<Client> failed = Discover(isolated(nullptr, bad));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(codeOf(failed), apperrors::kClientConfigurationInvalid);
  EXPECT_TRUE(mq::Is(failed.error(), ErrNotFound()));
  EXPECT_NE(failed.error().Text().find(apperrors::Message(apperrors::kClientNotRunning)),
            std::string::npos);

  // With the process scan succeeding, an earlier env failure is forgotten.
  Result<Client> scanned = Discover(isolated(table, bad));
  ASSERT_TRUE(scanned.ok());
  EXPECT_EQ(scanned->Cred.Port, 8000);
  EXPECT_EQ(scanned->Cred.Password, "cmd");
}

TEST(DiscoverTest, ProcessCandidates) {
  TempDir dir;
  std::string exe = dir.Path("Riot/LeagueClient.exe");
  // Only the lockfile is written; the executable need not exist, as just the folder of its path is
  // used.
  dir.Write("Riot/lockfile", "LeagueClient:10:9000:filepw:https");

  struct Case {
    const char* name;
    std::vector<FakeProcessTable::Process> processes;
    mq::Error listError;
    mq::Error walkError;
    bool ok;
    int port = 0;
    std::string_view code = "";
  };
  mq::Error denied = apperrors::New(apperrors::kClientPermissionDenied);
  mq::Error gone = apperrors::New(apperrors::kClientUnavailable);
  mq::Error invalidImage = apperrors::New(apperrors::kClientConfigurationInvalid);
  std::vector<std::string> cmd = {"LeagueClientUx.exe", "--app-port=9100",
                                  "--remoting-auth-token=t"};
  // Each row lists processes, then list error, walk error and the expected result. Port 9000 means
  // the lockfile was read, 9100 the command line. Where the first candidate's failure decides,
  // process 1 has no lockfile and a command line without a token, which gives the configuration
  // error, and process 2's permission error comes after it. On POSIX systems the drive-letter path
  // is not absolute, so no lockfile is looked for there.
  const Case cases[] = {
      {"lockfile beside the image beats the command line",
       {{.pid = 1, .imageNames = {"LeagueClient.exe"}, .imagePath = exe, .commandLine = cmd}},
       {},
       {},
       true,
       9000},
      {"names match without regard to case; other processes are passed over",
       {{.pid = 1, .imageNames = {"bash"}, .imagePath = exe, .commandLine = cmd},
        {.pid = 2,
         .imageNames = {"wine64-preloader", "leagueclientux.EXE"},
         .imagePath = dir.Path("elsewhere/x.exe"),
         .commandLine = cmd}},
       {},
       {},
       true,
       9100},
      {"an unreadable image falls back to the command line",
       {{.pid = 1,
         .imageNames = {"LeagueClientUx.exe"},
         .imagePathError = invalidImage,
         .commandLine = cmd}},
       {},
       {},
       true,
       9100},
      {"a relative or foreign image path is not a folder to read",
       {{.pid = 1,
         .imageNames = {"LeagueClient.exe"},
         .imagePath = "C:\\Riot Games\\LeagueClient.exe",
         .commandLine = cmd}},
       {},
       {},
       true,
       9100},
      {"first candidate's failure decides",
       {{.pid = 1,
         .imageNames = {"LeagueClientUx.exe"},
         .imagePath = dir.Path("n/a.exe"),
         .commandLine = {"x", "--app-port=1"}},
        {.pid = 2, .imageNames = {"LeagueClient.exe"}, .imagePathError = denied}},
       {},
       {},
       false,
       0,
       apperrors::kClientConfigurationInvalid},
      {"a candidate that cannot be opened",
       {{.pid = 1, .imageNames = {"LeagueClient.exe"}, .imagePathError = denied}},
       {},
       {},
       false,
       0,
       apperrors::kClientPermissionDenied},
      {"a command line that cannot be read",
       {{.pid = 1,
         .imageNames = {"LeagueClient.exe"},
         .imagePath = dir.Path("n/a.exe"),
         .commandLineError = denied}},
       {},
       {},
       false,
       0,
       apperrors::kClientPermissionDenied},
      {"process list refused", {}, denied, {}, false, 0, apperrors::kClientPermissionDenied},
      {"process list failed", {}, gone, {}, false, 0, apperrors::kClientUnavailable},
      {"walk stopped early",
       {{.pid = 1, .imageNames = {"init"}}},
       {},
       invalidImage,
       false,
       0,
       apperrors::kClientConfigurationInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = std::make_shared<FakeProcessTable>();
    for (const auto& p : c.processes) table->Add(p);
    table->SetListError(c.listError);
    table->SetWalkError(c.walkError);
    Result<Client> got = Discover(isolated(table));
    // The message is built only for a failed result, since a successful one holds no error to
    // read.
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error().Text());
    if (c.ok) {
      EXPECT_EQ(got->Cred.Port, c.port);
    } else {
      EXPECT_EQ(codeOf(got), c.code);
      EXPECT_TRUE(mq::Is(got.error(), ErrNotFound()));
    }
  }
}

TEST(DiscoverTest, PasswordNeverInErrorText) {
  TempDir dir;
  // A lockfile whose only fault is the protocol; the password must not leak into the error.
  std::string bad = dir.Write("lockfile", "LeagueClient:10:7000:TopSecretPw:ftp");
  auto table = std::make_shared<FakeProcessTable>();
  // Both sources must fail here: the same ftp lockfile is read through the environment and again
  // beside the image, and the command line has a token but no port.
  table->Add({.pid = 1,
              .imageNames = {"LeagueClient.exe"},
              .imagePath = dir.Path("LeagueClient.exe"),
              .commandLine = {"x", "--remoting-auth-token=TopSecretToken"}});
  Result<Client> got = Discover(isolated(table, bad));
  ASSERT_FALSE(got.ok());
  // The prefix is common to the password and the token, so one search covers both.
  EXPECT_EQ(got.error().Text().find("TopSecret"), std::string::npos);
}

}  // namespace
}  // namespace mq::lcu
