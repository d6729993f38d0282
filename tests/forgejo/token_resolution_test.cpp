/*
 * Checks where a Forgejo token is taken from: the environment variable first, then two tea
 * configuration files, searched in order for a login whose URL names the wanted host. A test
 * creates a TeaHome, which points HOME at a fresh directory, writes the files it needs and calls
 * the lookup. Most cases are table rows that pair file contents with the expected token.
 * Environment variables belong to the whole process, so these tests must not run on parallel
 * threads within one process.
 */
#include "forgejo/token_resolution.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

namespace kelbo::forgejo {
namespace {

namespace fs = std::filesystem;

// A temporary HOME holding up to two tea configuration files, with FORGEJO_TOKEN unset;
// both variables are put back afterwards.
class TeaHome {
 public:
  TeaHome() {
    // mkdtemp writes the generated name over the X characters, so it needs a writable string of
    // its own and not a literal.
    std::string pattern = (fs::temp_directory_path() / "kelbo-tea-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    // Both variables are saved before HOME gets its new value; otherwise the destructor would put
    // back the temporary directory.
    saveAndUnset("HOME", saved_home_);
    saveAndUnset("FORGEJO_TOKEN", saved_token_);
    ::setenv("HOME", home_.c_str(), 1);
  }
  // The variables are restored first, so HOME does not name a deleted directory. Passing an error
  // code keeps a failed removal from throwing out of the destructor.
  ~TeaHome() {
    restore("HOME", saved_home_);
    restore("FORGEJO_TOKEN", saved_token_);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  // A copy would restore the variables and delete the directory a second time, while the other
  // object may still be using them.
  TeaHome(const TeaHome&) = delete;
  TeaHome& operator=(const TeaHome&) = delete;

  void writeFirst(const std::string& yaml) const { write(first(), yaml); }
  void writeSecond(const std::string& yaml) const { write(second(), yaml); }
  [[nodiscard]] fs::path first() const { return home_ / ".config" / "tea" / "config.yml"; }
  [[nodiscard]] fs::path second() const {
    return home_ / "Library" / "Application Support" / "tea" / "config.yml";
  }

 private:
  // An ofstream does not create directories, so the parents are made first. The stream is a
  // temporary that closes at the end of its statement, which puts the text in the file before any
  // lookup reads it.
  static void write(const fs::path& path, const std::string& yaml) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << yaml;
  }
  // The value is copied before unsetenv, because the pointer from getenv may not outlive that
  // call. A variable that was not set leaves saved without a value, and restore then unsets it
  // again; one that was set but empty comes back as empty.
  static void saveAndUnset(const char* name, std::optional<std::string>& saved) {
    if (const char* value = std::getenv(name)) saved = value;
    ::unsetenv(name);
  }
  static void restore(const char* name, const std::optional<std::string>& saved) {
    if (saved) {
      ::setenv(name, saved->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  fs::path home_;
  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_token_;
};

// Keeps "no file" apart from an empty file, which is a case of its own in the table.
constexpr char kAbsent[] = "<absent>";

// One list item to go below a "logins:" line. The values are inserted as raw YAML, so a row
// chooses their kind: "\"\"" is an empty string, "~" is null, and plain text stands for itself.
std::string login(const std::string& url, const std::string& token) {
  return "  - name: any\n    url: " + url + "\n    token: " + token + "\n    user: someone\n";
}

struct TeaCase {
  std::string name;
  std::string first;   // kAbsent: no file
  std::string second;  // kAbsent: no file
  std::string host;
  // The expected result, empty when no login supplies a token.
  std::string token;
};

// Test listings show the case's name, not a dump of its bytes.
void PrintTo(const TeaCase& test_case, std::ostream* out) { *out << test_case.name; }

// Its instantiated tests run under the name Cases/TokenFromTeaConfigTest, so the plain tests
// further down can use the same suite name without this fixture.
class TokenFromTeaConfigTest : public ::testing::TestWithParam<TeaCase> {};

TEST_P(TokenFromTeaConfigTest, FindsTheTokenOfTheFirstMatchingLogin) {
  const TeaCase& c = GetParam();
  TeaHome home;
  if (c.first != kAbsent) home.writeFirst(c.first);
  if (c.second != kAbsent) home.writeSecond(c.second);
  EXPECT_EQ(tokenFromTeaConfig(c.host), c.token);
}

// A second file that does match, with a token of its own: the answer "second" proves that the
// first file was passed over.
const std::string kOtherSecond = "logins:\n" + login("https://forgejo.example", "second");

// A value of the wrong kind rules out its whole file: with a list as the first login's url, the
// good login after it is not used and the second file answers. An empty token only skips its own
// login, so the search passes "" and ~ and finds "later". The port and IPv6 brackets are dropped
// from the login's URL but not from the wanted host, so "forgejo.example:3000" matches nothing.
// The names become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenFromTeaConfigTest,
    ::testing::Values(
        TeaCase{"FirstFileWins", "logins:\n" + login("https://forgejo.example", "first"),
                kOtherSecond, "forgejo.example", "first"},
        TeaCase{"FirstMissing", kAbsent, kOtherSecond, "forgejo.example", "second"},
        TeaCase{"FirstMalformed", "logins: [\n  - url: {", kOtherSecond, "forgejo.example",
                "second"},
        TeaCase{"FirstWithoutMatch", "logins:\n" + login("https://other.example", "x"),
                kOtherSecond, "forgejo.example", "second"},
        TeaCase{"FirstHasLoginsOfTheWrongKind", "logins: not-a-list\n", kOtherSecond,
                "forgejo.example", "second"},
        TeaCase{"WrongKindAnywhereDisqualifiesTheFile",
                "logins:\n  - url: [https://x]\n    token: bad\n" +
                    login("https://forgejo.example", "first"),
                kOtherSecond, "forgejo.example", "second"},
        TeaCase{"TokenOfTheWrongKind",
                "logins:\n  - url: https://forgejo.example\n    token: {a: b}\n", kOtherSecond,
                "forgejo.example", "second"},
        TeaCase{"TopLevelListIsTheWrongKind", "- logins\n", kOtherSecond, "forgejo.example",
                "second"},
        TeaCase{"EmptyFileAndNullLoginsMatchNothing", "", "logins: ~\n", "forgejo.example", ""},
        TeaCase{"NoFiles", kAbsent, kAbsent, "forgejo.example", ""},
        TeaCase{"LoginPortIsIgnored", "logins:\n" + login("https://forgejo.example:3000/", "p"),
                kAbsent, "forgejo.example", "p"},
        TeaCase{"HostWithPortNeverMatches",
                "logins:\n" + login("https://forgejo.example:3000", "p"), kAbsent,
                "forgejo.example:3000", ""},
        TeaCase{"Ipv6BracketsAreRemoved", "logins:\n" + login("\"http://[::1]:3000\"", "v6"),
                kAbsent, "::1", "v6"},
        TeaCase{"LetterCaseMatters", "logins:\n" + login("https://Forgejo.Example", "c"), kAbsent,
                "forgejo.example", ""},
        TeaCase{"SchemeLessUrlNeverMatches",
                "logins:\n" + login("forgejo.example", "a") + login("forgejo.example:3000", "b"),
                kAbsent, "forgejo.example", ""},
        TeaCase{"FirstOfTwoLoginsForTheHostWins",
                "logins:\n" + login("https://forgejo.example", "one") +
                    login("https://forgejo.example", "two"),
                kAbsent, "forgejo.example", "one"},
        TeaCase{"EmptyTokenDoesNotEndTheSearch",
                "logins:\n" + login("https://forgejo.example", "\"\"") +
                    login("https://forgejo.example", "~") +
                    login("https://forgejo.example", "later"),
                kAbsent, "forgejo.example", "later"},
        TeaCase{"EmptyTokenInTheFirstFileFallsThroughToTheSecond",
                "logins:\n" + login("https://forgejo.example", "\"\""), kOtherSecond,
                "forgejo.example", "second"},
        TeaCase{"TokenIsKeptExactly", "logins:\n" + login("https://forgejo.example", "\" t 1 \""),
                kAbsent, "forgejo.example", " t 1 "},
        TeaCase{"NumericTokenReadsAsText", "logins:\n" + login("https://forgejo.example", "0123"),
                kAbsent, "forgejo.example", "0123"},
        TeaCase{"OtherKeysAndNullLoginsAreIgnored",
                "preferences:\n  editor: false\nlogins:\n  - ~\n  - {}\n" +
                    login("https://forgejo.example/sub/path", "deep"),
                kAbsent, "forgejo.example", "deep"},
        TeaCase{"AnchorsFlowStyleAndCommentsAreYaml",
                "# tea\nshared: &server {url: 'https://forgejo.example', token: \"t#1\"}\n"
                "logins: [*server]  # reused\n",
                kAbsent, "forgejo.example", "t#1"}),
    [](const auto& test_case) { return test_case.param.name; });

// Something exists at the first path but cannot be read as a file. That counts as having no file
// there, and the search moves on.
TEST(TokenFromTeaConfigTest, PassesOverADirectoryInPlaceOfTheFile) {
  TeaHome home;
  fs::create_directories(home.first());
  home.writeSecond(kOtherSecond);
  EXPECT_EQ(tokenFromTeaConfig("forgejo.example"), "second");
}

// A matching file is written first, so the empty result comes from the missing HOME and not from a
// missing login. TeaHome still restores the real HOME afterwards.
TEST(TokenFromTeaConfigTest, GivesNothingWithoutAHomeDirectory) {
  TeaHome home;
  home.writeFirst("logins:\n" + login("https://forgejo.example", "first"));
  ::unsetenv("HOME");
  EXPECT_EQ(tokenFromTeaConfig("forgejo.example"), "");
}

struct ResolveCase {
  std::string name;
  std::string config;     // the first tea configuration file
  std::string env_token;  // FORGEJO_TOKEN, set even when empty
  std::string expected;   // the token, or the error message when no token is found
};

// GoogleTest finds this overload through the argument's type, so it must stay in the same
// namespace as ResolveCase.
void PrintTo(const ResolveCase& test_case, std::ostream* out) { *out << test_case.name; }

class ResolveTokenTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTokenTest, TakesTheEnvironmentThenTheConfiguration) {
  const ResolveCase& c = GetParam();
  // Must come before FORGEJO_TOKEN is set, since the constructor clears that variable. The
  // destructor also undoes the value set here.
  TeaHome home;
  home.writeFirst(c.config);
  ::setenv("FORGEJO_TOKEN", c.env_token.c_str(), 1);
  const auto token = resolveToken("forgejo.example");
  // The token or the error text is compared as one string, so a row can expect either outcome.
  EXPECT_EQ(token.ok() ? *token : token.error().message(), c.expected);
}

const std::string kTeaLogin = "logins:\n" + login("https://forgejo.example", "from-tea");

// The first two rows share a file and differ only in the environment: "from-env" wins, while an
// empty value leads on to "from-tea". In the last row the wanted host has an empty token, and the
// token of the other host is not taken in its place.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveTokenTest,
    ::testing::Values(ResolveCase{"EnvironmentWinsOverTheConfiguration", kTeaLogin, "from-env",
                                  "from-env"},
                      ResolveCase{"EmptyEnvironmentValueCountsAsUnset", kTeaLogin, "", "from-tea"},
                      // The error never shows a token, not even one of another host.
                      ResolveCase{"FailsWithoutAnySourceAndNeverShowsAToken",
                                  "logins:\n" + login("https://forgejo.example", "\"\"") +
                                      login("https://elsewhere.example", "secret-elsewhere"),
                                  "", "no token found; set FORGEJO_TOKEN or configure tea"}),
    [](const auto& test_case) { return test_case.param.name; });

}  // namespace
}  // namespace kelbo::forgejo
