// Command-line reading and the console watcher of the main program.
#include "host/clientoptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/consoleinput.h"
#include "testing/temphome.h"

namespace {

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
      {"127.0.0.1:2000", nullptr},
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
    std::string out = "untouched";
    EXPECT_EQ(c.out != nullptr, host::NormalizeAddrLink(c.in, &out));
    EXPECT_EQ(c.out != nullptr ? c.out : "untouched", out);
  }
}

TEST(ClientOptions, ServerRunsNeedUserAndRoomDemoRunsHaveDefaults) {
  host::ClientOptions o;
  std::string error;
  ASSERT_EQ(host::ParseOutcome::kRun, host::ParseClientArgs({}, &o, &error));
  EXPECT_TRUE(o.demo());
  EXPECT_EQ(host::kDemoUser, o.user);
  EXPECT_EQ(host::kDemoRoomId, o.roomId);
  EXPECT_FALSE(o.hasPassword);

  ASSERT_EQ(host::ParseOutcome::kRun,
            host::ParseClientArgs({"--server", "TCP:h:1", "--user", "ana", "--password", "", "--room", "4294967295",
                                   "--room-password", "door"},
                                  &o, &error));
  EXPECT_FALSE(o.demo());
  EXPECT_EQ("TCP:h:1;", o.server);
  EXPECT_TRUE(o.hasPassword);  // an empty password is still an account login
  EXPECT_EQ(4294967295u, o.roomId);
  EXPECT_EQ("door", o.roomPassword);

  EXPECT_EQ(host::ParseOutcome::kHelp, host::ParseClientArgs({"--room", "x", "-h"}, &o, &error));
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--room", "4294967296"}, {"--room", "-1"}, {"--password"}, {"extra"}}) {
    error.clear();
    EXPECT_EQ(host::ParseOutcome::kError, host::ParseClientArgs(bad, &o, &error)) << bad[0];
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::string::npos, error.find('\n'));
  }
}

TEST(ConsoleInput, LinesAreSplitCutWhenTooLongAndEndIsReportedOnce) {
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  std::mutex mu;
  std::vector<std::string> lines;
  int ends = 0;
  host::ConsoleInput input;
  host::ConsoleInput::Callbacks cb;
  cb.onLine = [&](const std::string& l) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(l);
  };
  cb.onEnd = [&] {
    std::lock_guard<std::mutex> lock(mu);
    ++ends;
  };
  ASSERT_TRUE(input.Start(fds[0], cb));
  const std::string longLine(host::ConsoleInput::kMaxLineBytes + 5000, 'x');
  const std::string text = "one\r\n" + longLine + "\ntwo\nlast";
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fds[1], text.data() + written, text.size() - written);
    ASSERT_GT(n, 0);
    written += static_cast<size_t>(n);
  }
  close(fds[1]);
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return ends == 1;
  }));
  input.Stop();
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("one", lines[0]);
  EXPECT_EQ(std::string(host::ConsoleInput::kMaxLineBytes, 'x'), lines[1]);
  EXPECT_EQ("two", lines[2]);
  EXPECT_EQ("last", lines[3]);
  EXPECT_EQ(1, ends);
  close(fds[0]);
}

}  // namespace
