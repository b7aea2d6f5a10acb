/*
 * Checks the stage name lookups and the record that the static JoinStageTimer writes its marks
 * into. A mark goes from Begin or End through the installed recorder to a JoinStages object, and
 * the tests read it back with Find or Stages. The recorder is shared by the whole process, so the
 * fixture installs its own record before each test and takes it away after. Times are compared in
 * microseconds, against a clock reading taken by the test or against another mark.
 */
#include "conference/joinstages.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstring>
#include <cwchar>

namespace {

int64_t NowUs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}
// Puts both fields on the scale of NowUs, so 2 s and 5 us become 2000005.
int64_t Us(const JoinStageTime& t) { return t.sec * 1000000 + t.usec; }

// Installs the record as the process's recorder for one test.
class JoinStagesTest : public ::testing::Test {
 protected:
  void SetUp() override { JoinStageTimer::SetRecorder(&stages); }
  // The record is a member of the fixture and dies with it, so the timer must not keep pointing at
  // it.
  void TearDown() override { JoinStageTimer::SetRecorder(nullptr); }
  JoinStages stages;
};

// Ids run from 0 to 16 without a gap, and the texts are compared letter by letter, including the
// spelling of id 14.
TEST(JoinStageNames, EveryIdHasItsNarrowAndWideName) {
  const struct {
    int id;
    const char* name;
    const wchar_t* wide;
  } cases[] = {{0, "meetingFront", L"meetingFront"},     {1, "auth", L"auth"},
               {2, "meetingInside", L"meetingInside"},   {3, "front", L"front"},
               {4, "front_connect", L"front_connect"},   {5, "front_user", L"front_user"},
               {6, "front_room", L"front_room"},         {7, "front_room_list", L"front_room_list"},
               {8, "meeting", L"meeting"},               {9, "meeting_connect", L"meeting_connect"},
               {10, "meeting_login", L"meeting_login"},  {11, "meeting_complete", L"meeting_complete"},
               {12, "media", L"media"},                  {13, "file_mgr", L"file_mgr"},
               {14, "whieteboard", L"whieteboard"},      {15, "local_audio", L"local_audio"},
               {16, "local_video", L"local_video"}};
  for (const auto& c : cases) {
    ASSERT_NE(joinstage::StageName(c.id), nullptr) << c.id;
    EXPECT_STREQ(joinstage::StageName(c.id), c.name);
    EXPECT_EQ(std::wcscmp(joinstage::StageNameW(c.id), c.wide), 0) << c.id;
  }
  // The first two values lie just outside the range on either side; both lookups answer null
  // there.
  for (int bad : {-1, 17, 1000}) {
    EXPECT_EQ(joinstage::StageName(bad), nullptr);
    EXPECT_EQ(joinstage::StageNameW(bad), nullptr);
  }
}

TEST_F(JoinStagesTest, TimerMarksLandInTheInstalledRecord) {
  const int64_t before = NowUs();
  JoinStageTimer::Begin(joinstage::kMeetingConnect);
  JoinStageEntry e;
  ASSERT_TRUE(stages.Find(joinstage::kMeetingConnect, &e));
  EXPECT_EQ(e.result, 0);
  EXPECT_TRUE(e.end.IsZero());
  EXPECT_GE(Us(e.start), before);

  // The readings must nest: before <= start <= end <= after.
  JoinStageTimer::End(joinstage::kMeetingConnect, -1);
  const int64_t after = NowUs();
  ASSERT_TRUE(stages.Find(joinstage::kMeetingConnect, &e));
  EXPECT_EQ(e.result, -1);
  EXPECT_GE(Us(e.end), Us(e.start));
  EXPECT_LE(Us(e.end), after);
  EXPECT_EQ(stages.Stages().size(), 1u);
}

TEST_F(JoinStagesTest, EndingAStageNeverStartedLeavesNoEntry) {
  JoinStageTimer::End(joinstage::kFrontUser, 8457);
  // Find takes a null entry pointer when only the presence of a stage matters.
  EXPECT_FALSE(stages.Find(joinstage::kFrontUser, nullptr));
  EXPECT_TRUE(stages.Stages().empty());
}

TEST_F(JoinStagesTest, RestartClearsTheEndAndKeepsTheOldResultUntilTheNextEnd) {
  JoinStageTimer::Begin(joinstage::kMedia);
  JoinStageTimer::End(joinstage::kMedia, 4097);
  JoinStageEntry first;
  ASSERT_TRUE(stages.Find(joinstage::kMedia, &first));

  JoinStageTimer::Begin(joinstage::kMedia);
  JoinStageEntry e;
  ASSERT_TRUE(stages.Find(joinstage::kMedia, &e));
  EXPECT_TRUE(e.end.IsZero());
  // A result belongs to the current run only once the end is set; until then it is the one of the
  // previous run, here 4097.
  EXPECT_EQ(e.result, 4097);
  // Equality is allowed because both starts can fall in the same microsecond.
  EXPECT_GE(Us(e.start), Us(first.start));

  JoinStageTimer::End(joinstage::kMedia, 0);
  ASSERT_TRUE(stages.Find(joinstage::kMedia, &e));
  EXPECT_EQ(e.result, 0);
  EXPECT_FALSE(e.end.IsZero());
}

TEST_F(JoinStagesTest, StartedStageWithoutEndKeepsEndZero) {
  JoinStageTimer::Begin(joinstage::kMeetingComplete);
  JoinStageTimer::Begin(joinstage::kLocalAudio);
  JoinStageTimer::End(joinstage::kLocalAudio, 0);
  JoinStageEntry e;
  ASSERT_TRUE(stages.Find(joinstage::kMeetingComplete, &e));
  EXPECT_TRUE(e.end.IsZero());
  EXPECT_FALSE(e.start.IsZero());
  // The stages are kept in id order.
  ASSERT_EQ(stages.Stages().size(), 2u);
  EXPECT_EQ(stages.Stages().begin()->first, joinstage::kMeetingComplete);
}

// Disabling keeps what is already recorded: the begun stage can still be found, with zero end and
// result 0, while the later End and Begin change nothing.
TEST_F(JoinStagesTest, DisabledRecordIgnoresMarks) {
  JoinStageTimer::Begin(joinstage::kFrontRoom);
  stages.SetEnabled(false);
  JoinStageTimer::End(joinstage::kFrontRoom, 5);
  JoinStageTimer::Begin(joinstage::kFrontConnect);
  JoinStageEntry e;
  ASSERT_TRUE(stages.Find(joinstage::kFrontRoom, &e));
  EXPECT_TRUE(e.end.IsZero());
  EXPECT_EQ(e.result, 0);
  EXPECT_FALSE(stages.Find(joinstage::kFrontConnect, nullptr));
}

// Taking the recorder away stops the marks at once: a record that was
// installed earlier gets none of them, and gets marks again once reinstalled.
TEST(JoinStageTimerHooks, WithoutRecorderMarksGoNowhere) {
  JoinStages stages;
  JoinStageTimer::SetRecorder(&stages);
  JoinStageTimer::SetRecorder(nullptr);
  JoinStageTimer::Begin(joinstage::kFrontUser);
  JoinStageTimer::End(joinstage::kFrontUser, 0);
  EXPECT_FALSE(stages.Find(joinstage::kFrontUser, nullptr));
  EXPECT_TRUE(stages.Stages().empty());

  JoinStageTimer::SetRecorder(&stages);
  JoinStageTimer::Begin(joinstage::kFrontUser);
  // The record is a local of this test, so it is taken out before it goes out of scope.
  JoinStageTimer::SetRecorder(nullptr);
  EXPECT_TRUE(stages.Find(joinstage::kFrontUser, nullptr));
}

}  // namespace
