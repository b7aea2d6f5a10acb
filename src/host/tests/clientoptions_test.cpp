// Command-line reading and the console watcher of the main program.
#include "host/clientoptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/consoleinput.h"
#include "host/secretprompt.h"
#include "testing/temphome.h"

namespace {

// Each row is one input and the exact link expected back, or nullptr for a refusal. Accepted links
// come out with upper-case scheme and a closing semicolon, so "tcp:meet.example.org:443" turns
// into "TCP:meet.example.org:443;". The rows also pin the port range, with 1 and 65535 accepted
// and 0 and 65536 refused. A second semicolon in a row counts as an empty entry and refuses the
// whole link.
TEST(ClientOptions, AddressLinksAreCheckedAndNormalised) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"TCP:127.0.0.1:2000;", "TCP:127.0.0.1:2000;"},
      {"tcp:meet.example.org:443", "TCP:meet.example.org:443;"},
      {"TCP:10.0.0.1:1;UDP:10.0.0.2:65535;", "TCP:10.0.0.1:1;UDP:10.0.0.2:65535;"},
      {"", nullptr},
      {";", nullptr},
      // A plain host and port is a TCP entry.
      {"127.0.0.1:2000", "TCP:127.0.0.1:2000;"},
      {"meet.example.org:443;", "TCP:meet.example.org:443;"},
      {"127.0.0.1:2000;UDP:10.0.0.2:9", "TCP:127.0.0.1:2000;UDP:10.0.0.2:9;"},
      {"127.0.0.1", nullptr},
      {":2000", nullptr},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1:99999", nullptr},
      {"HTTP:host:80;", nullptr},
      {"TCP::80;", nullptr},
      {"TCP:host:0;", nullptr},
      {"TCP:host:65536;", nullptr},
      {"TCP:host:80x;", nullptr},
      {"TCP:host:80;;", nullptr},
      {"TCP:ho/st:80;", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The marker text shows whether the output was written: a refused link must leave it as it
    // was, so a caller can keep its earlier value.
    std::string out = "untouched";
    EXPECT_EQ(c.out != nullptr, host::NormalizeAddrLink(c.in, &out));
    EXPECT_EQ(c.out != nullptr ? c.out : "untouched", out);
  }
}

// One options object goes through several parses in a row. The first has no arguments and must
// give a demo run with the default user and room; the second names a server and must end the demo
// state.
TEST(ClientOptions, ServerRunsNeedUserAndRoomDemoRunsHaveDefaults) {
  host::ClientOptions o;
  std::string error;
  ASSERT_EQ(host::ParseOutcome::kRun, host::ParseClientArgs({}, &o, &error));
  EXPECT_TRUE(o.demo());
  EXPECT_EQ(host::kDemoUser, o.user);
  EXPECT_EQ(host::kDemoRoomId, o.roomId);
  EXPECT_FALSE(o.hasPassword);

  // The room is 4294967295, the largest value a uint32_t holds. The server is given without its
  // closing semicolon and is expected back normalised, as "TCP:h:1;".
  ASSERT_EQ(host::ParseOutcome::kRun,
            host::ParseClientArgs({"--server", "TCP:h:1", "--user", "ana", "--password", "", "--room", "4294967295",
                                   "--room-password", "door"},
                                  &o, &error));
  EXPECT_FALSE(o.demo());
  EXPECT_EQ("TCP:h:1;", o.server);
  EXPECT_TRUE(o.hasPassword);  // an empty password is still an account login
  EXPECT_EQ(4294967295u, o.roomId);
  EXPECT_EQ("door", o.roomPassword);

  // Help wins even over a mistake that stands before it: "x" is no room number, yet the outcome is
  // kHelp and not kError.
  EXPECT_EQ(host::ParseOutcome::kHelp, host::ParseClientArgs({"--room", "x", "-h"}, &o, &error));
  // 4294967296 is one past the largest room number and must not wrap to 0; "-1" must not wrap to
  // 4294967295. The last list is a stray word that belongs to no option.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--room", "4294967296"}, {"--room", "-1"}, {"extra"}}) {
    // Without this, a message left by the previous round would satisfy the check that an error was
    // given.
    error.clear();
    EXPECT_EQ(host::ParseOutcome::kError, host::ParseClientArgs(bad, &o, &error)) << bad[0];
    EXPECT_FALSE(error.empty());
    // Errors are held to a single line throughout these tests, so a caller can print one as it
    // stands.
    EXPECT_EQ(std::string::npos, error.find('\n'));
  }
}

// What a console watcher reports of a pipe fed with text, then closed: the
// lines, and how often it reported the end of input.
struct Watched {
  std::vector<std::string> lines;
  int ends = 0;
};

// Runs a watcher on the read end of a fresh pipe while this thread plays the user on the write
// end. The callbacks fill the result under the mutex, because they may run while this thread is
// still writing or waiting.
Watched WatchPipe(const std::string& text) {
  Watched seen;
  int fds[2];
  EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
  std::mutex mu;
  host::ConsoleInput input;
  host::ConsoleInput::Callbacks cb;
  cb.onLine = [&](const std::string& l) {
    std::lock_guard<std::mutex> lock(mu);
    seen.lines.push_back(l);
  };
  cb.onEnd = [&] {
    std::lock_guard<std::mutex> lock(mu);
    ++seen.ends;
  };
  // The watcher has to be running before the text is written: a pipe holds a limited amount, and a
  // longer text would block the write below for good if nobody were reading.
  EXPECT_TRUE(input.Start(fds[0], cb));
  size_t written = 0;
  while (written < text.size()) {
    // A write may take just part of the text, so the loop goes on from where the last one stopped.
    // An error leaves the loop early, and the size comparison after it then reports the shortfall.
    const ssize_t n = write(fds[1], text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  EXPECT_EQ(text.size(), written);
  // Closing the only write end is what makes the reader see the end of input. Left open, the wait
  // below would never see an end reported.
  close(fds[1]);
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return seen.ends == 1;
  }));
  // The watcher is stopped before its descriptor is closed and before the result is returned,
  // since the return reads it without taking the lock.
  input.Stop();
  close(fds[0]);
  return seen;
}

// Four lines must come out of this text. "one" loses its carriage return as well as its newline,
// the long line keeps its first kMaxLineBytes bytes while the other 5000 are dropped and not
// passed on as a line of their own, and "last" is delivered although no newline follows it.
TEST(ConsoleInput, LinesAreSplitCutWhenTooLongAndEndIsReportedOnce) {
  const std::string longLine(host::ConsoleInput::kMaxLineBytes + 5000, 'x');
  const Watched seen = WatchPipe("one\r\n" + longLine + "\ntwo\nlast");
  const std::vector<std::string>& lines = seen.lines;
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("one", lines[0]);
  EXPECT_EQ(std::string(host::ConsoleInput::kMaxLineBytes, 'x'), lines[1]);
  EXPECT_EQ("two", lines[2]);
  EXPECT_EQ("last", lines[3]);
  EXPECT_EQ(1, seen.ends);
}

TEST(ConsoleInputUtf8, WellFormedTextIsToldFromBrokenText) {
  struct Case {
    const char* what;
    std::string text;
    // Offset of the first byte of the broken sequence, not of the byte that gives it away: in
    // "ab\xE2\x82" the text ends too early at 4, but the answer is 2, where the unfinished
    // character starts.
    size_t invalidAt;  // npos: well formed
  };
  const size_t ok = std::string::npos;
  // The literal with the lone continuation byte is written in two pieces because a hex escape
  // takes in all hex digits that follow, and "b" is one of them.
  const Case cases[] = {
      {"ascii", "hello", ok},
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", ok},
      {"highest code point", "\xF4\x8F\xBF\xBF", ok},
      {"lone continuation byte", "a\x80" "b", 1},
      {"Latin-1 e acute", "caf\xE9!", 3},
      {"cut short at the end", "ab\xE2\x82", 2},
      {"continuation missing", "\xC3(", 0},
      {"overlong slash", "\xC0\xAF", 0},
      {"overlong three bytes", "\xE0\x80\xAF", 0},
      {"surrogate", "\xED\xA0\x80", 0},
      {"above U+10FFFF", "x\xF4\x90\x80\x80", 1},
      {"never a lead byte", "\xFF", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For well-formed text the function returns the text's size, so callers test for validity by
    // comparing with the size and not with npos.
    EXPECT_EQ(c.invalidAt == ok ? c.text.size() : c.invalidAt, host::FirstInvalidUtf8(c.text));
  }
}

TEST(ConsoleInputUtf8, ACutLineEndsAfterItsLastWholeCharacter) {
  // Lines of multi-byte characters whose last character straddles the
  // limit by each possible number of bytes: the cut leaves it out whole.
  const std::string euro = "\xE2\x82\xAC";    // 3 bytes
  const std::string grin = "\xF0\x9F\x98\x80";  // 4 bytes
  const size_t limit = host::ConsoleInput::kMaxLineBytes;
  for (const std::string& ch : {std::string("\xC3\xA9"), euro, grin}) {
    // Moving the start by 0 up to one byte less than the character size gives every remainder of
    // the space left, including zero. So the case where the last character fits the limit exactly
    // is covered too.
    for (size_t pad = 0; pad < ch.size(); ++pad) {
      SCOPED_TRACE(std::to_string(ch.size()) + "-byte characters, padding " + std::to_string(pad));
      std::string line(pad, 'x');
      while (line.size() < limit + 64) line += ch;
      const std::vector<std::string> lines = WatchPipe(line + "\nnext\n").lines;
      ASSERT_EQ(2u, lines.size());
      // The padding plus as many whole characters as fit in the rest; the integer division drops
      // the partial one. Were the limit 10, with 3-byte characters and a padding of 2, this would
      // give 2 + 8 / 3 * 3 = 8, leaving 2 bytes of the limit unused.
      const size_t whole = pad + (limit - pad) / ch.size() * ch.size();
      EXPECT_EQ(line.substr(0, whole), lines[0]);
      EXPECT_EQ(lines[0].size(), host::FirstInvalidUtf8(lines[0]));
      // The rest of the cut line must be skipped up to its newline; otherwise its tail would show
      // up here in place of "next".
      EXPECT_EQ("next", lines[1]);
    }
  }
}

TEST(ClientOptions, PasswordOptionsTable) {
  struct Case {
    std::vector<std::string> args;
    host::ParseOutcome outcome;
    // True when the password has yet to be typed. Then hasPassword is already true while the
    // password itself is still empty, and the same goes for a password file, as parsing just
    // records its name.
    bool prompt;
    std::string password;
    std::string passwordFile;
    std::string roomPasswordFile;
    bool hasPassword;
    bool hasRoomPassword;
    uint32_t room;
  };
  using O = host::ParseOutcome;
  // When --password is repeated the last one counts: in "--password pw --password" the bare option
  // brings back the prompt and clears "pw".
  const Case cases[] = {
      // Without a value, or followed by another option, the password is asked for.
      {{"--password"}, O::kRun, true, "", "", "", true, false, host::kDemoRoomId},
      {{"--password", "--room", "5"}, O::kRun, true, "", "", "", true, false, 5},
      {{"--room", "5", "--password"}, O::kRun, true, "", "", "", true, false, 5},
      {{"--password", "pw"}, O::kRun, false, "pw", "", "", true, false, host::kDemoRoomId},
      {{"--password", "pw", "--password"}, O::kRun, true, "", "", "", true, false, host::kDemoRoomId},
      {{"--password-file", "f"}, O::kRun, false, "", "f", "", true, false, host::kDemoRoomId},
      {{"--room-password-file", "g"}, O::kRun, false, "", "", "g", false, true, host::kDemoRoomId},
      {{"--room-password", ""}, O::kRun, false, "", "", "", false, true, host::kDemoRoomId},
  };
  // These lists must all be refused: two sources for the same password, in either form, and a file
  // option with no name or an empty one. A bare --room-password is an error too, since only the
  // account password can be asked for that way.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--password", "--password-file", "f"},
           {"--password-file"},
           {"--password-file", ""},
           {"--password", "x", "--password-file", "f"},
           {"--room-password", "a", "--room-password-file", "g"},
           {"--room-password-file", ""},
           {"--room-password"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    host::ClientOptions o;
    std::string error;
    EXPECT_EQ(O::kError, host::ParseClientArgs(args, &o, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::string::npos, error.find('\n'));
  }
  {
    host::ClientOptions o;
    std::string error;
    // A word that looks like an option is not taken as the password, so "-h" here still asks for
    // help.
    EXPECT_EQ(O::kHelp, host::ParseClientArgs({"--password", "-h"}, &o, &error));
  }
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    host::ClientOptions o;
    std::string error;
    ASSERT_EQ(c.outcome, host::ParseClientArgs(c.args, &o, &error)) << error;
    EXPECT_EQ(c.prompt, o.promptPassword);
    EXPECT_EQ(c.password, o.password);
    EXPECT_EQ(c.passwordFile, o.passwordFile);
    EXPECT_EQ(c.roomPasswordFile, o.roomPasswordFile);
    EXPECT_EQ(c.hasPassword, o.hasPassword);
    EXPECT_EQ(c.hasRoomPassword, o.hasRoomPassword);
    EXPECT_EQ(c.room, o.roomId);
  }
}

TEST(ClientOptions, FeatureFilesAreOneObjectOfNamesAndValues) {
  testing_support::TempHome home;
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    // Compared in order, so the entries must come out in the order of the file and not sorted by
    // name. Each value is held as text, whatever its JSON type was.
    std::vector<std::pair<std::string, std::string>> features;
  };
  // The value of "big" is 2^64 - 1, which must keep all its digits; passing it through a double
  // would round it. The oversized text is well-formed JSON and 9 bytes over the limit, so its size
  // is the one reason to refuse it. The NUL is written as a JSON escape, so it appears only once
  // the string is parsed.
  const std::vector<Case> cases = {
      {"kinds of value", R"({"a.b": true, "c": false, "n": 1, "neg": -7, "big": 18446744073709551615, "x": 0.5, "t": "text"})",
       true,
       {{"a.b", "true"}, {"c", "false"}, {"n", "1"}, {"neg", "-7"}, {"big", "18446744073709551615"}, {"x", "0.5"},
        {"t", "text"}}},
      {"empty object", "{}", true, {}},
      {"not an object", "[1, 2]", false, {}},
      {"bad JSON", "{\"a\": }", false, {}},
      {"nested value", R"({"a": {"b": 1}})", false, {}},
      {"null value", R"({"a": null})", false, {}},
      {"empty name", R"({"": 1})", false, {}},
      {"NUL in a value", std::string("{\"a\": \"x\\u0000y\"}"), false, {}},
      {"too large", "{\"a\": \"" + std::string(host::kMaxFeatureFileBytes, 'x') + "\"}", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = home.path() + "features.json";
    {
      // Every case rewrites the same file, and mode "w" empties it first. It is closed before the
      // read below so that the buffered bytes are really in the file.
      FILE* f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fwrite(c.text.data(), 1, c.text.size(), f);
      std::fclose(f);
    }
    // The list starts with an entry to tell replacing from adding: a good file replaces it, so
    // "{}" leaves the list empty, while a refused file must leave this entry alone.
    std::vector<std::pair<std::string, std::string>> features{{"kept", "1"}};
    std::string error;
    EXPECT_EQ(c.ok, host::ReadFeatureFile(path, &features, &error)) << error;
    if (c.ok) {
      EXPECT_EQ(c.features, features);
    } else {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(std::string::npos, error.find('\n'));
      EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"kept", "1"}}), features) << "left as it was";
    }
  }
  std::vector<std::pair<std::string, std::string>> features;
  std::string error;
  EXPECT_FALSE(host::ReadFeatureFile(home.path() + "missing.json", &features, &error));
  EXPECT_NE(std::string::npos, error.find("missing.json"));

  host::ClientOptions options;
  // Parsing only records the file name. No f.json is created by this test, and the run is accepted
  // all the same.
  ASSERT_EQ(host::ParseOutcome::kRun,
            host::ParseClientArgs({"--server", "TCP:127.0.0.1:1", "--user", "u", "--room", "1", "--features", "f.json"},
                            &options, &error))
      << error;
  EXPECT_EQ("f.json", options.featuresFile);
  EXPECT_EQ(host::ParseOutcome::kError, host::ParseClientArgs({"--features", ""}, &options, &error));
  EXPECT_EQ(host::ParseOutcome::kError, host::ParseClientArgs({"--features"}, &options, &error));
}

TEST(ClientOptions, LogReaderTakesOneOptionalPath) {
  host::ClientOptions o;
  std::string error;
  ASSERT_EQ(host::ParseOutcome::kLog, host::ParseClientArgs({"log"}, &o, &error));
  EXPECT_EQ("", o.logPath);
  ASSERT_EQ(host::ParseOutcome::kLog, host::ParseClientArgs({"log", "/x/y.log"}, &o, &error));
  EXPECT_EQ("/x/y.log", o.logPath);
  EXPECT_EQ(host::ParseOutcome::kHelp, host::ParseClientArgs({"log", "--help"}, &o, &error));
  EXPECT_EQ(host::ParseOutcome::kError, host::ParseClientArgs({"log", "a", "b"}, &o, &error));
  // An empty path given outright is an error, so an empty logPath after kLog can only mean that no
  // path was given.
  EXPECT_EQ(host::ParseOutcome::kError, host::ParseClientArgs({"log", ""}, &o, &error));
  // Only as the first word.
  EXPECT_EQ(host::ParseOutcome::kError, host::ParseClientArgs({"--room", "5", "log"}, &o, &error));
}

// Answers the prompt with a fixed text and counts the asks.
struct FakePrompt {
  std::string answer = "typed";
  bool works = true;
  int asked = 0;
  std::string lastPrompt;
  // The returned function keeps a pointer to this object, so the object must stay in place for as
  // long as the prompt is used. That is also what lets a test read the count and the last prompt
  // afterwards.
  host::SecretPrompt Fn() {
    return [this](const std::string& prompt, std::string* secret, std::string* error) {
      ++asked;
      lastPrompt = prompt;
      if (!works) {
        *error = "no terminal to ask on (No such device or address)";
        return false;
      }
      *secret = answer;
      return true;
    };
  }
};

// Passwords are settled in two steps: ParseClientArgs notes where each one comes from, then
// ResolvePasswords fetches it. An option on the command line, be it a value, a file or the prompt,
// goes before the environment, and an environment variable that is empty counts as unset.
TEST(ClientOptions, PasswordsAreReadFromFilesTheEnvironmentOrThePrompt) {
  testing_support::TempHome home;
  // Only the first line is the password, without its line end, so this file gives "from-file". The
  // file with a blank first line is refused although text follows below it.
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "pw", "from-file\r\nsecond line\n"));
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "room", "room-file"));
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "empty", ""));
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "blank-first", "\nbelow\n"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool ok;
    bool hasPassword;
    std::string password;
    bool hasRoomPassword;
    std::string roomPassword;
    int asked;
  };
  const std::string pw = home.path() + "pw";
  const std::string room = home.path() + "room";
  const Case cases[] = {
      {"nothing: anonymous", {}, {}, true, false, "", false, "", 0},
      {"file", {"--password-file", pw}, {}, true, true, "from-file", false, "", 0},
      // An empty password from a file is a mistake, never a login.
      {"empty file", {"--password-file", home.path() + "empty"}, {}, false, false, "", false, "", 0},
      {"blank first line", {"--password-file", home.path() + "blank-first"}, {}, false, false, "", false, "", 0},
      {"empty room file", {"--room-password-file", home.path() + "empty"}, {}, false, false, "", false, "", 0},
      {"file beats environment", {"--password-file", pw}, {{"KORVANA_PASSWORD", "env"}}, true, true, "from-file",
       false, "", 0},
      {"environment", {}, {{"KORVANA_PASSWORD", "env"}, {"KORVANA_ROOM_PASSWORD", "renv"}}, true, true, "env", true,
       "renv", 0},
      {"empty variables are unset", {}, {{"KORVANA_PASSWORD", ""}, {"KORVANA_ROOM_PASSWORD", ""}}, true, false, "",
       false, "", 0},
      {"values beat environment", {"--password", "v", "--room-password", "rv"},
       {{"KORVANA_PASSWORD", "env"}, {"KORVANA_ROOM_PASSWORD", "renv"}}, true, true, "v", true, "rv", 0},
      {"empty room value beats environment", {"--room-password", ""}, {{"KORVANA_ROOM_PASSWORD", "renv"}}, true, false,
       "", true, "", 0},
      {"room file", {"--room-password-file", room}, {{"KORVANA_ROOM_PASSWORD", "renv"}}, true, false, "", true,
       "room-file", 0},
      {"prompt", {"--password"}, {{"KORVANA_PASSWORD", "env"}}, true, true, "typed", false, "", 1},
      {"missing file", {"--password-file", home.path() + "missing"}, {}, false, false, "", false, "", 0},
      {"missing room file", {"--room-password-file", home.path() + "missing"}, {}, false, false, "", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::ClientOptions o;
    std::string error;
    // Parsing must succeed in every row, even those naming a missing or empty file, because the
    // files are not looked at until the passwords are resolved.
    ASSERT_EQ(host::ParseOutcome::kRun, host::ParseClientArgs(c.args, &o, &error)) << error;
    FakePrompt prompt;
    // Stands in for getenv: nullptr for a name that is not set, else a pointer into the case's own
    // map, which stays valid while the case is being run.
    const auto env = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    ASSERT_EQ(c.ok, host::ResolvePasswords(&o, env, prompt.Fn(), &error));
    EXPECT_EQ(c.asked, prompt.asked);
    // The expected message is built from the last argument, so a row that is to fail must end with
    // the path of the file at fault.
    if (!c.ok) {
      // The file is named, and why it cannot be used.
      EXPECT_NE(std::string::npos, error.find(c.args.back() + (c.args.back().find("missing") != std::string::npos
                                                                   ? ": No such file or directory"
                                                                   : " holds no password")))
          << error;
      EXPECT_EQ(std::string::npos, error.find('\n'));
      continue;
    }
    EXPECT_EQ(c.hasPassword, o.hasPassword);
    EXPECT_EQ(c.password, o.password);
    EXPECT_EQ(c.hasRoomPassword, o.hasRoomPassword);
    EXPECT_EQ(c.roomPassword, o.roomPassword);
  }
  // A prompt that cannot ask names the other ways.
  host::ClientOptions o;
  std::string error;
  ASSERT_EQ(host::ParseOutcome::kRun, host::ParseClientArgs({"--user", "ana", "--password"}, &o, &error));
  FakePrompt broken;
  broken.works = false;
  EXPECT_FALSE(host::ResolvePasswords(&o, nullptr, broken.Fn(), &error));
  // The prompt names the account from --user, so the person typing knows whose password is wanted.
  EXPECT_EQ("Password for ana: ", broken.lastPrompt);
  EXPECT_NE(std::string::npos, error.find("no terminal")) << error;
  EXPECT_NE(std::string::npos, error.find("--password-file")) << error;
  EXPECT_NE(std::string::npos, error.find("KORVANA_PASSWORD")) << error;
}

TEST(ClientOptions, ReportServerTakesAHostAndNeedsTheReportPassword) {
  testing_support::TempHome home;
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "rpw", "report-secret\n"));
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool parses;
    // Tells the two stages apart: a malformed host or a password file without a server fails at
    // parsing, while a missing password shows only when passwords are resolved. With no report
    // server at all, no report password is needed.
    bool resolves;
    std::string server;
    std::string password;
  };
  const std::string file = home.path() + "rpw";
  const Case cases[] = {
      {{}, {}, true, true, "", ""},
      {{"--report-server", "reports.example.org", "--report-password-file", file}, {}, true, true,
       "reports.example.org", "report-secret"},
      {{"--report-server", "127.0.0.1:2121"}, {{"KORVANA_REPORT_PASSWORD", "from-env"}}, true, true,
       "127.0.0.1:2121", "from-env"},
      // The file wins over the environment.
      {{"--report-server", "h", "--report-password-file", file}, {{"KORVANA_REPORT_PASSWORD", "env"}}, true, true,
       "h", "report-secret"},
      // No password in any form: refused before anything starts.
      {{"--report-server", "h"}, {}, true, false, "h", ""},
      {{"--report-server", "h"}, {{"KORVANA_REPORT_PASSWORD", ""}}, true, false, "h", ""},
      {{"--report-server", "h", "--report-password-file", home.path() + "missing"}, {}, true, false, "h", ""},
      // Nothing but a host and a port: no scheme, path, user or blank.
      {{"--report-server", "ftp://h"}, {}, false, false, "", ""},
      {{"--report-server", "h/ios"}, {}, false, false, "", ""},
      {{"--report-server", "u@h"}, {}, false, false, "", ""},
      {{"--report-server", "h:0"}, {}, false, false, "", ""},
      {{"--report-server", "h:65536"}, {}, false, false, "", ""},
      {{"--report-server", "h:"}, {}, false, false, "", ""},
      {{"--report-server", ""}, {}, false, false, "", ""},
      {{"--report-server", " h"}, {}, false, false, "", ""},
      {{"--report-password-file", file}, {}, false, false, "", ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    host::ClientOptions o;
    std::string error;
    ASSERT_EQ(c.parses ? host::ParseOutcome::kRun : host::ParseOutcome::kError,
              host::ParseClientArgs(c.args, &o, &error))
        << error;
    if (!c.parses) {
      EXPECT_EQ(std::string::npos, error.find('\n'));
      continue;
    }
    const auto env = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    // No prompt is handed over: a report password comes from its file or the environment, and no
    // row here asks for an account password.
    ASSERT_EQ(c.resolves, host::ResolvePasswords(&o, env, nullptr, &error)) << error;
    EXPECT_EQ(c.server, o.reportServer);
    if (!c.resolves) {
      EXPECT_NE(std::string::npos, error.find("report")) << error;
      EXPECT_EQ(std::string::npos, error.find('\n'));
      continue;
    }
    EXPECT_EQ(c.password, o.reportPassword);
  }
}

// The rule that --report-ca needs --report-server is checked on the arguments as a whole, so the
// two may come in either order. The path is stored as given, without its file having to exist.
TEST(ClientOptions, ReportCaGoesWithTheReportServer) {
  const struct {
    std::vector<std::string> args;
    bool parses;
    std::string ca;
  } cases[] = {
      {{"--report-server", "h", "--report-ca", "/etc/r.pem"}, true, "/etc/r.pem"},
      {{"--report-ca", "r.pem", "--report-server", "h:2121"}, true, "r.pem"},
      {{"--report-server", "h"}, true, ""},
      {{"--report-ca", "r.pem"}, false, ""},
      {{"--report-server", "h", "--report-ca", ""}, false, ""},
      {{"--report-server", "h", "--report-ca"}, false, ""},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    host::ClientOptions o;
    std::string error;
    ASSERT_EQ(c.parses ? host::ParseOutcome::kRun : host::ParseOutcome::kError,
              host::ParseClientArgs(c.args, &o, &error))
        << error;
    if (!c.parses) {
      EXPECT_NE(std::string::npos, error.find("--report")) << error;
      EXPECT_EQ(std::string::npos, error.find('\n'));
      continue;
    }
    EXPECT_EQ(c.ca, o.reportCa);
  }
}

TEST(SecretPrompt, AnythingButATerminalIsRefusedAtOnce) {
  testing_support::TempHome home;
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "file", "secret\n"));
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  // Covers a regular file, a path that does not exist and a pipe. The pipe is empty and its write
  // end is open, so a function that tried to read the secret from it would hang here instead of
  // refusing.
  for (const std::string& path :
       {home.path() + "file", home.path() + "missing", "/proc/self/fd/" + std::to_string(fds[0])}) {
    SCOPED_TRACE(path);
    std::string secret = "untouched";
    std::string error;
    EXPECT_FALSE(host::ReadSecretFromTerminal(path, "Password: ", &secret, &error));
    EXPECT_EQ("untouched", secret);
    // An rfind limited to position 0 tests for a prefix: the message must begin with these words,
    // and whatever follows may vary with the cause.
    EXPECT_EQ(0u, error.rfind("no terminal to ask on", 0)) << error;
  }
  close(fds[0]);
  close(fds[1]);
}

// A pseudo-terminal standing in for the user's: what the prompt shows and
// what the test types.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    name_ = name;
  }
  ~PseudoTerminal() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  bool ok() const { return master_ >= 0; }
  const std::string& name() const { return name_; }
  // Reads what was shown until text appears (bounded).
  bool WaitShown(const std::string& text) {
    return testing_support::WaitUntil([&] {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) {
        char buf[256];
        const ssize_t n = read(master_, buf, sizeof(buf));
        if (n > 0) shown_.append(buf, static_cast<size_t>(n));
      }
      return shown_.find(text) != std::string::npos;
    });
  }
  // What is written to the master arrives at the slave as if typed on a keyboard. The fatal
  // assertion needs a void function and leaves only this one, not the test that called it.
  void Type(const std::string& text) { ASSERT_EQ(static_cast<ssize_t>(text.size()), write(master_, text.data(), text.size())); }
  // Echo is a setting of the terminal and not of one descriptor, so asking through slave_ shows
  // what the prompt changed through its own. A failed query counts as no echo.
  bool Echoes() const {
    termios t {};
    return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  const std::string& shown() const { return shown_; }

 private:
  int master_ = -1;
  // Kept open for the object's whole life: Echoes needs it, and on Linux reads from the master
  // fail once no slave descriptor is left, which would happen when the prompt closes its own.
  int slave_ = -1;
  std::string name_;
  std::string shown_;
};

TEST(SecretPrompt, TypedSecretIsNotEchoedAndTheTerminalIsRestored) {
  PseudoTerminal tty;
  ASSERT_TRUE(tty.ok());
  ASSERT_TRUE(tty.Echoes());
  std::string secret;
  std::string error;
  // The asking thread sets this last, so the test can wait with a time limit before it joins. The
  // plain variables the thread fills are read only after the join.
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread asker([&] {
    ok = host::ReadSecretFromTerminal(tty.name(), "Password: ", &secret, &error);
    done = true;
  });
  ASSERT_TRUE(tty.WaitShown("Password: "));
  // Echo must already be off when the prompt becomes visible, since a user may start typing the
  // moment it appears. The test types nothing before this point for the same reason.
  EXPECT_FALSE(tty.Echoes());
  tty.Type("s3cret\n");
  ASSERT_TRUE(testing_support::WaitUntil([&] { return done.load(); }));
  asker.join();
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ("s3cret", secret);
  EXPECT_TRUE(tty.Echoes());
  // Only the line end was shown after the prompt.
  tty.WaitShown("\n");
  EXPECT_EQ(std::string::npos, tty.shown().find("s3cret")) << tty.shown();
}

TEST(SecretPrompt, AWaitingPromptGivesUpWhenCancelled) {
  PseudoTerminal tty;
  ASSERT_TRUE(tty.ok());
  std::atomic<bool> cancel{false};
  std::string secret;
  std::string error;
  std::atomic<bool> done{false};
  // Starts as true so that the false expected below can only come from the call itself.
  bool ok = true;
  std::thread asker([&] {
    ok = host::ReadSecretFromTerminal(tty.name(), "Room password: ", &secret, &error, [&] { return cancel.load(); });
    done = true;
  });
  ASSERT_TRUE(tty.WaitShown("Room password: "));
  // Nothing is ever typed in this test, so the prompt can end only by noticing the flag through
  // the function it was given. It must still turn echo back on when it leaves this way.
  cancel = true;
  ASSERT_TRUE(testing_support::WaitUntil([&] { return done.load(); }));
  asker.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ("interrupted", error);
  EXPECT_TRUE(tty.Echoes());
}

TEST(ConsoleInput, APausedWatcherLeavesTheInputToThePrompt) {
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  std::mutex mu;
  std::vector<std::string> lines;
  host::ConsoleInput input;
  host::ConsoleInput::Callbacks cb;
  cb.onLine = [&](const std::string& l) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(l);
  };
  ASSERT_TRUE(input.Start(fds[0], cb));
  // Pause must have taken effect by the time it returns. Were the watcher still reading, it could
  // take the secret below and pass it on as a console line.
  input.Pause();
  // What is typed now is the prompt's to read.
  ASSERT_EQ(7, write(fds[1], "secret\n", 7));
  pollfd p{fds[0], POLLIN, 0};
  // The 10 second limit turns a stolen input into a failed check; a bare read would block for
  // ever. One read then gets all 7 bytes, as a write this small goes into a pipe in one piece.
  ASSERT_EQ(1, poll(&p, 1, 10000));
  char buf[16] = {};
  ASSERT_EQ(7, read(fds[0], buf, sizeof(buf)));
  EXPECT_EQ("secret\n", std::string(buf, 7));
  input.Resume();
  ASSERT_EQ(6, write(fds[1], "after\n", 6));
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return !lines.empty();
  }));
  input.Stop();
  // Comparing the whole list also proves that the secret never reached onLine. The lock is not
  // needed any more because the watcher has been stopped.
  EXPECT_EQ(std::vector<std::string>{"after"}, lines);
  // Pausing a stopped watcher does not wait for anything.
  input.Pause();
  input.Resume();
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
