#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "demo/demomeeting.h"
#include "demo/demoplatformuser.h"
#include "demo/demoweb.h"
#include "servers/screenshare/screenshareserver.h"
#include "testing/temphome.h"

namespace {

// The platform's group id of a meeting must match the text the room names
// the meeting by, or the participant joins another group than the client.
TEST(DemoPlatformUserGroupId, IsTheGuidInLowerCaseHexWithoutBraces) {
  struct Case {
    GUID guid;
    const char* text;
  };
  const Case cases[] = {
      {{0x4b6f7276, 0x616e, 0x6144, {0x65, 0x6d, 0x6f, 0x4d, 0x65, 0x65, 0x74, 0x01}},
       "4b6f7276-616e-6144-656d-6f4d65657401"},
      {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, "00000000-0000-0000-0000-000000000000"},
      {{0xFFFFFFFF, 0xABCD, 0x00EF, {0xFF, 0x0A, 0xB0, 0x01, 0x02, 0x03, 0x04, 0xFE}},
       "ffffffff-abcd-00ef-ff0a-b001020304fe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(demo::DemoPlatformUser::GroupIdOf(c.guid), c.text);
  }
  // The meeting the demo room names.
  std::string named = demo::DemoMeeting::kMeetingGuid;
  named = named.substr(1, named.size() - 2);
  EXPECT_EQ(demo::DemoPlatformUser::GroupIdOf(cases[0].guid), named);
}

mode_t DemoFileMode(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(DemoPrivateFile, IsWrittenAndReplacedAsTheOwnersOnly) {
  testing_support::TempHome home;
  const std::string path = home.path() + "secret.xml";
  ASSERT_TRUE(demo::WritePrivateFile(path, "first"));
  EXPECT_EQ(testing_support::ReadFile(path), "first");
  EXPECT_EQ(DemoFileMode(path), 0600u);
  // A file someone else left readable is replaced whole and made private.
  ASSERT_TRUE(testing_support::WriteFile(path, "a much longer old text"));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(demo::WritePrivateFile(path, "second"));
  EXPECT_EQ(testing_support::ReadFile(path), "second");
  EXPECT_EQ(DemoFileMode(path), 0600u);
}

TEST(DemoPrivateFile, RefusesALinkAndLeavesItsTargetAlone) {
  testing_support::TempHome home;
  const std::string target = home.path() + "target.txt";
  const std::string link = home.path() + "link.xml";
  ASSERT_TRUE(testing_support::WriteFile(target, "untouched"));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(demo::WritePrivateFile(link, "secret"));
  EXPECT_EQ(testing_support::ReadFile(target), "untouched");
}

// Without the process's engine started there is nothing to run the servers
// on: the meeting says so, and nothing is left behind.
TEST(DemoMeetingWithoutEngine, DoesNotStartAndLeavesNothing) {
  testing_support::TempHome home;
  demo::DemoMeeting meeting;
  demo::DemoMeeting::Options options;
  options.roomId = 1000;
  options.roomName = "Demo room";
  int errors = 0;
  options.error = [&errors](const std::string&) { ++errors; };
  std::string link = "unchanged";
  EXPECT_FALSE(meeting.Start(options, &link));
  EXPECT_EQ(link, "unchanged");
  EXPECT_EQ(meeting.Server(), nullptr);
  EXPECT_EQ(meeting.Platform(), nullptr);
  EXPECT_FALSE(testing_support::PathExists(home.path() + demo::DemoMeeting::kFileStoreName));
  EXPECT_FALSE(meeting.StartMedia({9001, 5, 1}));
  demo::DemoMeeting::PeerMedia media;
  EXPECT_FALSE(meeting.TakePeerMedia(&media));
  EXPECT_EQ(demo::DemoMeeting::PeerAudioFrames(9001), 0u);
  demo::DemoMeeting::ClientAudio audio;
  EXPECT_FALSE(demo::DemoMeeting::TakeClientAudio(&audio));
  EXPECT_EQ(demo::DemoMeeting::StartDesktop({13, 800, 600, 7, "desktop"}), nullptr);
  meeting.Stop();
  meeting.Stop();
  EXPECT_EQ(errors, 0);
}

}  // namespace
