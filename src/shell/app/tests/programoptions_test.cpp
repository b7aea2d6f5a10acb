#include "shell/app/programoptions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/temphome.h"

namespace {

using shell::ProgramOptions;
using shell::ProgramParse;

struct ProgramOptionsUrlCase {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string url;  // the login URL the options become
};

ProgramOptions ProgramOptionsParseOk(const std::vector<std::string>& args) {
  ProgramOptions options;
  std::string error;
  EXPECT_EQ(shell::ParseProgramOptions(args, &options, &error), ProgramParse::kRun) << error;
  return options;
}

TEST(ProgramOptionsTest, OptionsBecomeOneLoginUrl) {
  const std::vector<ProgramOptionsUrlCase> cases = {
      // Joining by number: the user is the name shown, anonymously.
      {{"--server", "meet.example.org:5000", "--user", "Ann", "--room", "123456"},
       {},
       "launcher.tovex://svrAddress(meet.example.org)svrPort(5000)roomID(123456)nickName(Ann)userType(2)auto(1)"},
      // No port: the default private server's.
      {{"--server", "10.0.0.7", "--user", "Ann", "--room", "7"},
       {},
       "launcher.tovex://svrAddress(10.0.0.7)svrPort(1089)roomID(7)nickName(Ann)userType(2)auto(1)"},
      // The text client's address links, several servers.
      {{"--server", "TCP:a.example:1089;TCP:b.example:2000;", "--user", "u1", "--room", "12"},
       {},
       "launcher.tovex://"
       "svrAddress(a.example%2Cb.example)svrPort(1089%2C2000)roomID(12)nickName(u1)userType(2)auto(1)"},
      // An account: name and password, the values encoded.
      {{"--server", "h:1", "--user", "ann@example.org", "--password", "p w/(x"},
       {},
       "launcher.tovex://svrAddress(h)svrPort(1)userName(ann%40example.org)userPwd(p%20w%2F%28x)userType(1)auto(1)"},
      // The password from the environment.
      {{"--server", "h:1", "--user", "u", "--password", "--room", "5"},
       {{"KORVANA_PASSWORD", "s3cret"}},
       "launcher.tovex://svrAddress(h)svrPort(1)roomID(5)userName(u)userPwd(s3cret)userType(1)auto(1)"},
      // Non-ASCII names travel as UTF-8 escapes.
      {{"--server", "h", "--user", "Zoë", "--room", "1"},
       {},
       "launcher.tovex://svrAddress(h)svrPort(1089)roomID(1)nickName(Zo%C3%AB)userType(2)auto(1)"},
      // A URL is taken as it is.
      {{"launcher.tovex://userName(u1)userPwd(p1)"}, {}, "launcher.tovex://userName(u1)userPwd(p1)"},
  };
  for (const auto& c : cases) {
    ProgramOptions options = ProgramOptionsParseOk(c.args);
    std::string error;
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    ASSERT_TRUE(shell::ResolveProgramPassword(&options, env, &error)) << error;
    std::string url;
    ASSERT_TRUE(shell::LoginUrlFromOptions(options, &url, &error)) << error;
    EXPECT_EQ(url, c.url) << c.args[0];
  }
}

TEST(ProgramOptionsTest, ThePasswordFileGivesTheFirstLine) {
  testing_support::TempHome home;
  std::string file = home.path() + "pw";
  ASSERT_TRUE(testing_support::WriteFile(file, "from file\r\nsecond line\n"));
  ProgramOptions options = ProgramOptionsParseOk({"--server", "h", "--user", "u", "--password-file", file});
  std::string error;
  ASSERT_TRUE(shell::ResolveProgramPassword(&options, nullptr, &error)) << error;
  EXPECT_EQ(options.password, "from file");

  ProgramOptions missing = ProgramOptionsParseOk({"--server", "h", "--user", "u", "--password-file", file + "x"});
  EXPECT_FALSE(shell::ResolveProgramPassword(&missing, nullptr, &error));
  EXPECT_NE(error.find("password file"), std::string::npos);

  ProgramOptions bare = ProgramOptionsParseOk({"--server", "h", "--user", "u", "--password"});
  EXPECT_FALSE(shell::ResolveProgramPassword(&bare, [](const char*) -> const char* { return ""; }, &error));
}

TEST(ProgramOptionsTest, TheReportServerTakesItsPasswordFromAFileOrTheEnvironment) {
  testing_support::TempHome home;
  const std::string file = home.path() + "report-pw";
  ASSERT_TRUE(testing_support::WriteFile(file, "from file\r\nnext\n"));
  const struct {
    std::vector<std::string> args;
    const char* env;  // KORVANA_REPORT_PASSWORD
    bool resolves;
    std::string server, password;
  } cases[] = {
      {{"--report-server", "127.0.0.1:2121", "--report-password-file", file}, nullptr, true, "127.0.0.1:2121",
       "from file"},
      // The file wins over the environment.
      {{"--report-server", "reports.example.org", "--report-password-file", file}, "env", true,
       "reports.example.org", "from file"},
      {{"--report-server", "reports.example.org"}, "env pw", true, "reports.example.org", "env pw"},
      // The report account's variable is no sign-in password.
      {{"--server", "h", "--user", "u", "--password", "--report-server", "r:21"}, "rp", false, "r:21", ""},
      {{"--report-server", "reports.example.org"}, nullptr, false, "reports.example.org", ""},
      {{"--report-server", "reports.example.org"}, "", false, "reports.example.org", ""},
      {{"--report-server", "r", "--report-password-file", file + ".missing"}, "env", false, "r", ""},
      // No report server: the variable is not read.
      {{}, "env", true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("none") : c.args.back());
    ProgramOptions options = ProgramOptionsParseOk(c.args);
    EXPECT_EQ(options.reportServer, c.server);
    std::string error;
    auto env = [&](const char* name) -> const char* {
      return std::string(name) == "KORVANA_REPORT_PASSWORD" ? c.env : nullptr;
    };
    EXPECT_EQ(shell::ResolveProgramPassword(&options, env, &error), c.resolves) << error;
    if (c.resolves) {
      EXPECT_EQ(options.reportPassword, c.password);
    } else {
      EXPECT_FALSE(error.empty());
      // The password is never part of what is said.
      EXPECT_EQ(error.find("from file"), std::string::npos);
      EXPECT_EQ(error.find("env"), std::string::npos);
    }
  }
  EXPECT_NE(shell::ProgramUsage().find("--report-server"), std::string::npos);
  EXPECT_NE(shell::ProgramUsage().find("KORVANA_REPORT_PASSWORD"), std::string::npos);
}

TEST(ProgramOptionsTest, AValueHoldingACloseParenthesisIsRefused) {
  // The item syntax ends a value at ")" once the host is decoded: such a
  // value would sign in as someone else, so it never becomes a URL.
  ProgramOptions options = ProgramOptionsParseOk({"--server", "h", "--user", "a)userName(b", "--room", "1"});
  std::string url, error;
  EXPECT_FALSE(shell::LoginUrlFromOptions(options, &url, &error));
  EXPECT_NE(error.find(")"), std::string::npos);
  EXPECT_TRUE(url.empty());
}

TEST(ProgramOptionsTest, BadCommandLinesSayWhatIsWrong) {
  const std::vector<std::vector<std::string>> bad = {
      {"--server"},
      {"--server", "h:port", "--user", "u", "--room", "1"},
      {"--server", "h:70000", "--user", "u", "--room", "1"},
      {"--server", "a:1:2", "--user", "u", "--room", "1"},
      {"--server", "h", "--room", "1"},           // no user
      {"--server", "h", "--user", "u"},           // join without a room
      {"--server", "h", "--user", "u", "--room", "12a"},
      {"--user", "u"},                            // without a server
      {"korvana://roomID(1)", "--server", "h"},   // a URL goes alone
      {"korvana://a(1)", "korvana://b(2)"},
      {"plain"},
      {"--window", "big"},
      {"--window", "10x10"},
      {"--bogus"},
      {"--server", "h", "--user", "u", "--room", "1", "--text"},
      {"--web-ca", "ca.pem"},                     // the demo trusts its own
      {"--server", "h", "--user", "u", "--room", "1", "--web-ca"},
      {"--report-server"},
      {"--report-server", "ftp://h"},
      {"--report-server", "h:0"},
      {"--report-server", "h:99999"},
      {"--report-server", ":21"},
      {"--report-server", "h/x"},
      {"--report-password-file", "pw"},            // without a report server
  };
  for (const auto& args : bad) {
    ProgramOptions options;
    std::string error;
    EXPECT_EQ(shell::ParseProgramOptions(args, &options, &error), ProgramParse::kError) << args[0];
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// An asked window size is limited to the screen's available area, less the
// frame once a window manager has framed the window; what fits stays.
TEST(ProgramOptionsTest, AnAskedWindowSizeFitsTheScreensAvailableArea) {
  struct Case {
    int width, height, availableWidth, availableHeight, frameWidth, frameHeight;
    shell::WindowClientSize want;
  } cases[] = {
      {5000, 5000, 1280, 800, 0, 0, {1280, 800}},
      {5000, 5000, 1280, 773, 2, 30, {1278, 743}},
      {375, 667, 1280, 800, 0, 0, {375, 667}},
      {667, 375, 1280, 800, 2, 30, {667, 375}},
      {1280, 800, 1280, 800, 2, 30, {1278, 770}},
      {480, 800, 1920, 1050, 0, 0, {480, 800}},
      {2000, 300, 1024, 768, 0, 0, {1024, 300}},
      {300, 2000, 1024, 768, 0, 24, {300, 744}},
      // No screen known: the size asked.
      {5000, 5000, 0, 0, 0, 0, {5000, 5000}},
      // A frame larger than the area still leaves a window.
      {400, 400, 100, 100, 200, 200, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " + std::to_string(c.availableWidth) +
                 "x" + std::to_string(c.availableHeight));
    EXPECT_EQ(shell::FitWindowToScreen(c.width, c.height, c.availableWidth, c.availableHeight, c.frameWidth,
                                       c.frameHeight),
              c.want);
  }
}

TEST(ProgramOptionsTest, WindowDemoTextAndHelp) {
  ProgramOptions none = ProgramOptionsParseOk({});
  EXPECT_TRUE(none.demo());
  ProgramOptions sized = ProgramOptionsParseOk({"--window", "667x375"});
  EXPECT_TRUE(sized.demo());
  EXPECT_EQ(sized.windowWidth, 667);
  EXPECT_EQ(sized.windowHeight, 375);
  EXPECT_FALSE(ProgramOptionsParseOk({"korvana://roomID(1)"}).demo());
  // The CA file for a server's centre and web service, as korvana-cli's.
  EXPECT_EQ(ProgramOptionsParseOk({"--server", "h", "--user", "u", "--room", "1", "--web-ca", "/d/demo-ca.pem"}).webCa,
            "/d/demo-ca.pem");
  EXPECT_EQ(ProgramOptionsParseOk({"korvana://roomID(1)", "--web-ca", "ca.pem"}).webCa, "ca.pem");

  ProgramOptions options;
  std::string error;
  EXPECT_EQ(shell::ParseProgramOptions({"--text", "--server", "x"}, &options, &error), ProgramParse::kText);
  EXPECT_EQ(shell::ParseProgramOptions({"--window", "500x500", "--help"}, &options, &error), ProgramParse::kHelp);
  // The log reader's arguments are its own ("log" then a file, or --help).
  EXPECT_EQ(shell::ParseProgramOptions({"log"}, &options, &error), ProgramParse::kLog);
  EXPECT_EQ(shell::ParseProgramOptions({"log", "/tmp/x.log"}, &options, &error), ProgramParse::kLog);
  EXPECT_EQ(shell::ParseProgramOptions({"log", "--help"}, &options, &error), ProgramParse::kLog);
  EXPECT_EQ(shell::ParseProgramOptions({"--window", "500x500", "log"}, &options, &error), ProgramParse::kError);

  EXPECT_EQ(shell::TextClientArguments({"--window", "500x600", "--server", "TCP:h:1;", "--room", "3"}),
            (std::vector<std::string>{"--server", "TCP:h:1;", "--room", "3"}));
}

}  // namespace
