// The app log's line, against lines written by hand: the tag of each flag,
// the local time with milliseconds after a colon, and the source, function,
// line and thread before the message on its own line.
#include "diaglog/logformatter.h"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "diaglog/logmanager.h"
#include "logtimezone.h"

namespace {

// 2024-05-01 05:45:10.042 UTC.
std::chrono::system_clock::time_point FormatterMoment(int extraMillis = 0) {
  // The count is in milliseconds since the Unix epoch; extraMillis may be negative to move the
  // moment back.
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1714542310042LL + extraMillis));
}

TEST(AppLogLineFormat, EveryFlagGetsItsTagAndTheWholeLine) {
  // A POSIX zone string gives the offset west of Greenwich, so the minus sign means ahead of UTC:
  // 05:45 UTC reads 13:45.
  diaglog_test::LogTimeZone tz("CST-8");  // UTC+8
  // A value that is not exactly one of the five flags, such as 0, 3 or 64, takes the verbose tag.
  // The shorter [WARN] and [INFO] are padded with a space so that the ">" lines up.
  const struct {
    uint32_t flag;
    const char* line;
  } cases[] = {
      {diaglog::kLogFlagError, "2024-05-01 13:45:10:042 [ERROR] > [room.cpp Join][line 12][thread:77]:\nno room"},
      {diaglog::kLogFlagWarning, "2024-05-01 13:45:10:042 [WARN]  > [room.cpp Join][line 12][thread:77]:\nno room"},
      {diaglog::kLogFlagInfo, "2024-05-01 13:45:10:042 [INFO]  > [room.cpp Join][line 12][thread:77]:\nno room"},
      {diaglog::kLogFlagDebug, "2024-05-01 13:45:10:042 [DEBUG] > [room.cpp Join][line 12][thread:77]:\nno room"},
      {diaglog::kLogFlagVerbose, "2024-05-01 13:45:10:042 [VBOSE] > [room.cpp Join][line 12][thread:77]:\nno room"},
      {0, "2024-05-01 13:45:10:042 [VBOSE] > [room.cpp Join][line 12][thread:77]:\nno room"},
      {3, "2024-05-01 13:45:10:042 [VBOSE] > [room.cpp Join][line 12][thread:77]:\nno room"},
      {64, "2024-05-01 13:45:10:042 [VBOSE] > [room.cpp Join][line 12][thread:77]:\nno room"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.line, diaglog::FormatLogLine(c.flag, FormatterMoment(), "room.cpp", "Join", 12, "77", "no room"))
        << "flag " << c.flag;
}

TEST(AppLogLineFormat, TimeIsLocalWithMillisecondsAfterAColon) {
  {
    // This object lives until the end of its block, so it is gone before the next block sets
    // another zone.
    diaglog_test::LogTimeZone tz("UTC");
    // 23:59:59.999 local time.
    const auto lastMoment = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714607999999LL));
    EXPECT_EQ("2024-05-01 23:59:59:999", diaglog::LogTime(lastMoment));
    EXPECT_EQ("2024-05-01 05:45:10:042", diaglog::LogTime(FormatterMoment()));
  }
  {
    // West of GMT the offset is taken off: the day before.
    diaglog_test::LogTimeZone tz("EST5");
    EXPECT_EQ("2024-05-01 00:45:10:042", diaglog::LogTime(FormatterMoment()));
    // The shift is 45 min 10.043 s back: 05:45:10.042 becomes 04:59:59.999 UTC, and five hours
    // less is the last millisecond of 30 April.
    EXPECT_EQ("2024-04-30 23:59:59:999", diaglog::LogTime(FormatterMoment(-(45 * 60 + 10) * 1000 - 43)));
  }
}

TEST(AppLogLineFormat, FormatterTakesTheLastPathComponentAndLeavesTheMessageAlone) {
  diaglog_test::LogTimeZone tz("UTC");
  const std::string text = "100% of {} and %s";
  // log_msg keeps a view of the message, not a copy, so text has to outlive msg.
  spdlog::details::log_msg msg(FormatterMoment(), spdlog::source_loc{"/src/app/login/signin.cpp", 431, "SignIn"},
                               "file", spdlog::level::warn, spdlog::string_view_t(text.data(), text.size()));
  // spdlog fills in the id of the calling thread; a fixed one makes the expected line predictable.
  msg.thread_id = 4242;
  diaglog::LogFormatter formatter;
  spdlog::memory_buf_t out;
  formatter.format(msg, out);
  // Unlike FormatLogLine, the formatter ends the line with a newline. "{}" and "%s" must come
  // through as plain text, not be formatted a second time.
  EXPECT_EQ(
      "2024-05-01 05:45:10:042 [WARN]  > [signin.cpp SignIn][line 431][thread:4242]:\n100% of {} and %s\n",
      std::string(out.data(), out.size()));
  // A clone formats the same way.
  spdlog::memory_buf_t again;
  formatter.clone()->format(msg, again);
  EXPECT_EQ(std::string(out.data(), out.size()), std::string(again.data(), again.size()));
}

TEST(AppLogLineFormat, FlagsTravelAsLevelsAndComeBack) {
  for (uint32_t flag : {diaglog::kLogFlagError, diaglog::kLogFlagWarning, diaglog::kLogFlagInfo,
                        diaglog::kLogFlagDebug, diaglog::kLogFlagVerbose})
    EXPECT_EQ(flag, diaglog::FlagOfLevel(diaglog::LevelOfFlag(flag))) << flag;
  // 32 is none of the five flags, so the round trip does not return it but falls back to verbose.
  EXPECT_EQ(diaglog::kLogFlagVerbose, diaglog::FlagOfLevel(diaglog::LevelOfFlag(32)));
}

TEST(AppDebugPrint, FixedBlockNamesFileLineAndMethod) {
  // DebugPrintText takes finished text and leaves its "%" alone, whereas the macro below formats
  // first, turning "%d%%" into "50%".
  EXPECT_EQ("\n\n\n<signin.cpp | line:88 | method:Submit> Print: 50% sent\n\n\n",
            diaglog::DebugPrintText("/src/app/signin.cpp", 88, "Submit", "50% sent"));
  ::testing::internal::CaptureStderr();
  KV_DEBUG_PRINT("%d%% of %s", 50, "upload");
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, printed.find("<logformatter_test.cpp | line:"));
  EXPECT_NE(std::string::npos, printed.find("> Print: 50% of upload\n\n\n"));
}

}  // namespace
