/*
 * Checks how a later instance of the program hands a URL to the one already running, over a Unix
 * socket. One InstanceChannel listens at a path, and the static HandOver sends it a single line.
 * HandOver returns before the handler has run, so the tests send first, then pump the main loop
 * with WaitForUrls and only then look at received_. The order of sending is the order of arrival.
 */
#include "shell/app/instancechannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "testing/temphome.h"

namespace {

using shell::InstanceChannel;

// The socket lies in the fixture's own TempHome rather than at DefaultPath, so a running instance
// of the program is not disturbed.
class InstanceChannelTest : public ::testing::Test {
 protected:
  std::string SocketPath() const { return home_.path() + "korvana.sock"; }
  // Pumps the main loop until count URLs arrived.
  bool WaitForUrls(size_t count) {
    // Several URLs can arrive in one turn of the loop, hence >=. False means the time ran out, so
    // callers assert on it before they index received_.
    return platform::MainLoop::Main().RunUntil([&] { return received_.size() >= count; }, 10000);
  }
  InstanceChannel::Handler Recorder() {
    return [this](const std::string& url) { received_.push_back(url); };
  }
  testing_support::TempHome home_;
  std::vector<std::string> received_;
};

TEST_F(InstanceChannelTest, ALaterInstanceHandsItsUrlToTheFirst) {
  InstanceChannel first;
  std::string error;
  ASSERT_EQ(first.Listen(SocketPath(), Recorder(), &error), InstanceChannel::Start::kListening) << error;
  struct stat st;
  // lstat does not follow links, so the socket itself has to be at the path.
  ASSERT_EQ(lstat(SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_TRUE(InstanceChannel::HandOver(SocketPath(), "korvana://roomID(1000)nickName(Ann)", &error)) << error;
  // An empty URL is a valid message: it is delivered as an empty string and counts as one arrival.
  EXPECT_TRUE(InstanceChannel::HandOver(SocketPath(), "", &error)) << error;
  ASSERT_TRUE(WaitForUrls(2));
  EXPECT_EQ(received_[0], "korvana://roomID(1000)nickName(Ann)");
  EXPECT_EQ(received_[1], "");

  // A second would-be first instance finds the live one and leaves it alone.
  InstanceChannel second;
  EXPECT_EQ(second.Listen(SocketPath(), Recorder(), &error), InstanceChannel::Start::kOtherRuns);
  EXPECT_TRUE(InstanceChannel::HandOver(SocketPath(), "korvana://auto(1)", &error)) << error;
  ASSERT_TRUE(WaitForUrls(3));
  EXPECT_EQ(received_[2], "korvana://auto(1)");

  first.Close();
  EXPECT_NE(access(SocketPath().c_str(), F_OK), 0) << "Close leaves no socket behind";
  EXPECT_FALSE(InstanceChannel::HandOver(SocketPath(), "korvana://auto(1)", &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(InstanceChannelTest, ASocketLeftByAnEndedInstanceIsReplaced) {
  // An instance that died: its socket file stays, nobody accepts on it.
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, SocketPath().c_str());
    // bind creates the socket file and close does not remove it. As listen was never called, a
    // connect to it is refused.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  std::string error;
  EXPECT_FALSE(InstanceChannel::HandOver(SocketPath(), "korvana://x(1)", &error));
  InstanceChannel channel;
  // A dead socket gives kListening here, where a live one gives kOtherRuns.
  ASSERT_EQ(channel.Listen(SocketPath(), Recorder(), &error), InstanceChannel::Start::kListening) << error;
  EXPECT_TRUE(InstanceChannel::HandOver(SocketPath(), "korvana://x(1)", &error)) << error;
  ASSERT_TRUE(WaitForUrls(1));
  EXPECT_EQ(received_[0], "korvana://x(1)");
}

TEST_F(InstanceChannelTest, SomethingElseAtThePathIsNeverReplaced) {
  ASSERT_TRUE(testing_support::WriteFile(SocketPath(), "mine"));
  InstanceChannel channel;
  std::string error;
  EXPECT_EQ(channel.Listen(SocketPath(), Recorder(), &error), InstanceChannel::Start::kFailed);
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  EXPECT_EQ(testing_support::ReadFile(SocketPath()), "mine");

  // A Unix socket path has room for 108 bytes on Linux, and the 120 letters alone exceed that.
  std::string tooLong = home_.path() + std::string(120, 'a');
  EXPECT_EQ(channel.Listen(tooLong, Recorder(), &error), InstanceChannel::Start::kFailed);
}

TEST_F(InstanceChannelTest, BadMessagesAreRefusedAndTheListenerGoesOn) {
  InstanceChannel channel;
  std::string error;
  ASSERT_EQ(channel.Listen(SocketPath(), Recorder(), &error), InstanceChannel::Start::kListening) << error;

  // Refused before sending.
  EXPECT_FALSE(InstanceChannel::HandOver(SocketPath(), "korvana://a(1)\nkorvana://b(2)", &error));
  // One byte over the limit is already too much.
  EXPECT_FALSE(InstanceChannel::HandOver(SocketPath(), std::string(InstanceChannel::kMaxMessageBytes + 1, 'u'), &error));

  // Peers that misbehave on the wire: too long a line, no line at all.
  auto rawPeer = [&](const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, SocketPath().c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    size_t done = 0;
    while (done < bytes.size()) {
      // send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL turns a
      // connection closed by the listener into an error, where SIGPIPE would end the test process.
      ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  };
  rawPeer(std::string(InstanceChannel::kMaxMessageBytes + 10, 'x') + "\n");
  rawPeer("korvana://half");

  EXPECT_TRUE(InstanceChannel::HandOver(SocketPath(), "korvana://good(1)", &error)) << error;
  ASSERT_TRUE(WaitForUrls(1));
  // One more turn gives a wrongly accepted line the chance to show up before the exact count is
  // checked.
  platform::MainLoop::Main().RunOnce();
  ASSERT_EQ(received_.size(), 1u) << "only the well-formed line arrives";
  EXPECT_EQ(received_[0], "korvana://good(1)");
}

TEST(InstanceChannelPathTest, TheRuntimeFolderElseTheCachesFolder) {
  testing_support::TempHome home;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // setenv may invalidate the pointer from getenv, so the value is copied; afterwards saved only
  // tells whether the variable was set.
  std::string keep = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(InstanceChannel::DefaultPath(), "/run/user/4242/korvana.sock");
  setenv("XDG_RUNTIME_DIR", "relative/folder", 1);
  std::string fallback = InstanceChannel::DefaultPath();
  unsetenv("XDG_RUNTIME_DIR");
  // A relative folder is treated just like an unset variable.
  EXPECT_EQ(InstanceChannel::DefaultPath(), fallback);
  EXPECT_EQ(fallback.rfind("/korvana.sock"), fallback.size() - std::strlen("/korvana.sock"));
  EXPECT_EQ(fallback.find("relative"), std::string::npos);
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

}  // namespace
