// Parameters, log channels and the "WVNCLOG" logger into the module log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rdr/exception.h"
#include "rfb/configuration.h"
#include "rfb/desktoplimits.h"
#include "rfb/logchannel.h"
#include "rfb/util.h"
#include "testing/capturinglog.h"
#include "vnclog/wvnclog.h"

namespace {

// A logger that keeps what its channels pass on.
class KeepingLogger : public rfb::Logger {
 public:
  explicit KeepingLogger(const char* name) : rfb::Logger(name) {}
  void write(int level, const char* logname, const char* text) override {
    // Lines read level|channel|text, and a null channel name becomes an empty middle part.
    lines.push_back(std::to_string(level) + "|" + (logname ? logname : "") + "|" + text);
  }
  std::vector<std::string> lines;
};

// Points the process-wide module log at a capturing one for the length of a scope. The destructor
// body restores the old handle before the log member is destroyed, so the global never refers to a
// dead log.
class LogCapture {
 public:
  LogCapture() : saved_(g_vncmpLog) { g_vncmpLog = ModuleLogHandle(&log, 1); }
  ~LogCapture() { g_vncmpLog = saved_; }
  testing_support::CapturingLog log;

 private:
  ModuleLogHandle saved_;
};

// Takes over a text allocated with new[] and frees it, so it must not be given a borrowed pointer.
// A null becomes "<null>" to keep the comparison printable.
std::string Owned(char* text) {
  std::string s = text ? text : "<null>";
  delete[] text;
  return s;
}

// Compares addresses and never reads through p, so it can be asked about a parameter that has
// already been destroyed.
bool InGlobalList(const rfb::VoidParameter* p) {
  for (rfb::VoidParameter* q = rfb::Configuration::global()->head(); q; q = q->next()) {
    if (q == p) return true;
  }
  return false;
}

TEST(RfbParameters, BoolTexts) {
  LogCapture capture;
  vnclog::WVncLog::instance().registerLogger();
  // Connects the Config channel to the captured module log; without this the message about the
  // invalid value would have nowhere to go.
  rfb::LogChannel::applyLogSpec("Config:WVNCLOG:100");
  rfb::BoolParameter p("testBool", "a switch", false);
  struct Case {
    const char* text;
    bool ok;
    bool value;
  };
  // One parameter runs through all the cases, so order matters: empty text switches it on, "no"
  // switches it off again, and the refused "maybe" must leave that false in place.
  const Case cases[] = {{"1", true, true},   {"0", true, false},   {"on", true, true},    {"OFF", true, false},
                        {"True", true, true}, {"false", true, false}, {"Yes", true, true},  {"no", true, false},
                        {"", true, true},    {"no", true, false},  {"maybe", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(p.setParam(c.text), c.ok);
    EXPECT_EQ(p.getValue(), c.value);
  }
  EXPECT_TRUE(capture.log.Contains("Config:Bool parameter testBool: invalid value 'maybe'.\r\n"));
  EXPECT_TRUE(p.setParam());
  EXPECT_TRUE(p);
  EXPECT_EQ(Owned(p.valueText()), "1");
  EXPECT_EQ(Owned(p.defaultText()), "0");
  EXPECT_TRUE(p.isBoolean());
  // An empty logger part disconnects the channel again, so later tests do not log through it.
  rfb::LogChannel::applyLogSpec("Config::0");
}

TEST(RfbParameters, IntRangeAndText) {
  rfb::IntParameter p("testInt", "a number", 5, -10, 10);
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  // The value carries over from row to row: after "-10" each refused text has to leave -10
  // standing. Trailing characters, empty text and numbers too large for an int are refused like
  // values outside the range.
  const Case cases[] = {{"7", true, 7},   {"-10", true, -10}, {"11", false, -10}, {"-11", false, -10},
                        {"x", false, -10}, {"3x", false, -10}, {"", false, -10},   {"99999999999", false, -10},
                        {"10", true, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(p.setParam(c.text), c.ok);
    EXPECT_EQ(p.getValue(), c.value);
  }
  EXPECT_FALSE(p.setParam(11));
  EXPECT_EQ(Owned(p.valueText()), "10");
  EXPECT_EQ(Owned(p.defaultText()), "5");
  EXPECT_FALSE(p.isBoolean());

  // Without explicit bounds the whole int range is accepted, and one past the maximum is refused
  // instead of wrapping round.
  rfb::IntParameter full("testFullInt", "full range", 0);
  EXPECT_TRUE(full.setParam("-2147483648"));
  EXPECT_EQ(full.getValue(), INT32_MIN);
  EXPECT_TRUE(full.setParam("2147483647"));
  EXPECT_FALSE(full.setParam("2147483648"));
}

TEST(RfbParameters, StringCopiesAndRefusesNull) {
  rfb::StringParameter p("testString", "a text", "abc");
  EXPECT_EQ(Owned(p.valueText()), "abc");
  std::string changing = "first";
  EXPECT_TRUE(p.setParam(changing.c_str()));
  // Changes the caller's buffer after the call; the parameter must still hold "first", which shows
  // that it keeps its own copy.
  changing = "changed";
  EXPECT_EQ(Owned(p.getData()), "first");
  EXPECT_EQ(Owned(p.defaultText()), "abc");
  // The exception is caught by hand because its text is checked too, and ADD_FAILURE covers the
  // case where nothing is thrown.
  try {
    p.setParam(nullptr);
    ADD_FAILURE();
  } catch (const rdr::Exception& e) {
    EXPECT_STREQ(e.str(), "setParam(<null>) not allowed");
  }
  // A null default is reported twice, by a line on stderr that names the parameter and by the
  // exception.
  testing::internal::CaptureStderr();
  try {
    rfb::StringParameter bad("testNullDefault", "no default", nullptr);
    ADD_FAILURE();
  } catch (const rdr::Exception& e) {
    EXPECT_STREQ(e.str(), "Default value <null> not allowed");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Default value <null> for testNullDefault not allowed\n");
}

TEST(RfbParameters, ImmutableAcceptsEverySetAndKeepsItsValue) {
  rfb::BoolParameter b("testImmBool", "", true);
  rfb::IntParameter i("testImmInt", "", 3, 0, 5);
  rfb::StringParameter s("testImmString", "", "keep");
  b.makeImmutable();
  i.makeImmutable();
  s.makeImmutable();
  EXPECT_TRUE(b.setParam("0"));
  b.setParam(false);
  // "maybe" here and 99 below would be refused by a changeable parameter. An immutable one returns
  // true without judging the value, so true does not mean that the value was taken.
  EXPECT_TRUE(b.setParam("maybe"));
  EXPECT_TRUE(b.getValue());
  EXPECT_TRUE(i.setParam("4"));
  EXPECT_TRUE(i.setParam(99));
  EXPECT_EQ(i.getValue(), 3);
  EXPECT_TRUE(s.setParam("other"));
  EXPECT_EQ(Owned(s.valueText()), "keep");
}

TEST(RfbParameters, ParametersJoinTheGlobalListAtTheFrontAndLeaveIt) {
  EXPECT_STREQ(rfb::Configuration::global()->getName(), "Global");
  EXPECT_TRUE(InGlobalList(&rfb::logParams));
  EXPECT_TRUE(InGlobalList(&rfb::maxDesktopWidth));
  const rfb::VoidParameter* p = nullptr;
  {
    rfb::BoolParameter first("testFirst", "", false);
    rfb::BoolParameter second("testSecond", "", false);
    // The newest parameter is the head and links to the one made before it.
    EXPECT_EQ(rfb::Configuration::global()->head(), &second);
    EXPECT_EQ(second.next(), &first);
    p = &first;
    EXPECT_TRUE(InGlobalList(p));
  }
  // Both parameters have gone out of scope, so their destructors must have unlinked them, or the
  // list would hold dangling pointers.
  EXPECT_FALSE(InGlobalList(p));
  EXPECT_STREQ(rfb::logParams.getName(), "Log");
  EXPECT_EQ(Owned(rfb::logParams.defaultText()), "");
}

TEST(RfbDesktopLimits, SizesBeyondTheSettingAreRefused) {
  EXPECT_EQ(rfb::maxDesktopWidth.getValue(), 8192);
  EXPECT_EQ(rfb::maxDesktopHeight.getValue(), 8192);
  // The limit itself is allowed, and so is an empty desktop; 8193 and negative sizes are not.
  EXPECT_TRUE(rfb::desktopSizeAllowed(8192, 8192));
  EXPECT_TRUE(rfb::desktopSizeAllowed(0, 0));
  EXPECT_FALSE(rfb::desktopSizeAllowed(8193, 10));
  EXPECT_FALSE(rfb::desktopSizeAllowed(10, 65535));
  EXPECT_FALSE(rfb::desktopSizeAllowed(-1, 10));
  try {
    rfb::checkDesktopSize(65535, 65535);
    ADD_FAILURE();
  } catch (const rdr::BadDataException& e) {
    EXPECT_STREQ(e.str(), "Desktop size 65535x65535 exceeds the limit of 8192x8192");
  }
  // The limit is read at each check, so a changed setting takes effect at once. The parameter is
  // global, hence the return to 8192 at the end for the tests that follow.
  ASSERT_TRUE(rfb::maxDesktopWidth.setParam("100"));
  EXPECT_FALSE(rfb::desktopSizeAllowed(101, 10));
  EXPECT_TRUE(rfb::maxDesktopWidth.setParam(8192));
}

TEST(RfbText, SplitAndCopy) {
  // Both pointers hold allocated texts on entry and each call replaces them. At the end only
  // before is left to free, as after is null.
  char* before = rfb::copyText("old");
  char* after = rfb::copyText("old");
  EXPECT_TRUE(rfb::splitText("a:b:c", ':', &before, &after));
  EXPECT_STREQ(before, "a");
  EXPECT_STREQ(after, "b:c");
  // The last argument makes the split happen at the last separator instead of the first.
  EXPECT_TRUE(rfb::splitText("a:b:c", ':', &before, &after, true));
  EXPECT_STREQ(before, "a:b");
  EXPECT_STREQ(after, "c");
  EXPECT_TRUE(rfb::splitText("ab:", ':', &before, &after));
  EXPECT_STREQ(before, "ab");
  EXPECT_STREQ(after, "");
  // Without a separator the whole text goes to before and after becomes null, unlike "ab:" above,
  // where after is an empty text.
  EXPECT_FALSE(rfb::splitText("abc", ':', &before, &after));
  EXPECT_STREQ(before, "abc");
  EXPECT_EQ(after, nullptr);
  delete[] before;
  EXPECT_EQ(rfb::copyText(nullptr), nullptr);
}

TEST(RfbLogChannel, MessagesPassOnlyAtOrBelowTheChannelLevel) {
  KeepingLogger logger("testKeeping");
  logger.registerLogger();
  logger.registerLogger();  // a second registration does nothing
  // Logger names are found regardless of case, and the specification below does the same for the
  // channel name.
  EXPECT_EQ(rfb::Logger::findLogger("TESTKEEPING"), &logger);
  rfb::LogChannel ch("TestLevels");
  EXPECT_EQ(ch.getLevel(), 0);
  EXPECT_EQ(ch.getLog(), nullptr);
  ch.error("dropped without a logger");
  ASSERT_TRUE(rfb::LogChannel::applyLogSpec("testlevels:testKeeping:30"));
  ch.error("e%d", 1);
  ch.status("s%d", 2);
  ch.info("i%d", 3);
  ch.debug("d%d", 4);
  // Errors have level 0, status 10 and info 30, so info just passes at a channel level of 30 while
  // debug lies above it and is dropped.
  EXPECT_EQ(logger.lines, (std::vector<std::string>{"0|TestLevels|e1", "10|TestLevels|s2", "30|TestLevels|i3"}));
}

TEST(RfbLogChannel, SpecificationEdgeCases) {
  KeepingLogger logger("testSpec");
  logger.registerLogger();
  rfb::LogChannel ch("TestSpecChannel");
  ASSERT_TRUE(rfb::LogChannel::applyLogSpec("TestSpecChannel:testSpec:100"));
  EXPECT_EQ(ch.getLog(), &logger);

  // An empty logger part: the channel stops logging.
  EXPECT_TRUE(rfb::LogChannel::applyLogSpec("TestSpecChannel::30"));
  EXPECT_EQ(ch.getLog(), nullptr);
  EXPECT_EQ(ch.getLevel(), 30);

  testing::internal::CaptureStderr();
  // A specification needs three parts, channel, logger and level; this one lacks the level.
  EXPECT_FALSE(rfb::LogChannel::applyLogSpec("*:WVNCLOG"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to parse log params:*:WVNCLOG\n");

  testing::internal::CaptureStderr();
  EXPECT_FALSE(rfb::LogChannel::applyLogSpec("NoSuchChannel:testSpec:10"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "no logwriter found! NoSuchChannel\n");

  testing::internal::CaptureStderr();
  // An unknown logger is reported but still counts as success, and the channel loses the logger it
  // had. An unknown channel, as above, returns false.
  EXPECT_TRUE(rfb::LogChannel::applyLogSpec("TestSpecChannel:NoSuchLogger:10"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "no logger found! NoSuchLogger\n");
  EXPECT_EQ(ch.getLog(), nullptr);
}

TEST(RfbLogChannel, LoggerThatGoesAwayLeavesNoChannelPointingAtIt) {
  rfb::LogChannel ch("TestGoneLogger");
  {
    KeepingLogger logger("testGone");
    logger.registerLogger();
    ASSERT_TRUE(rfb::LogChannel::applyLogSpec("TestGoneLogger:testGone:100"));
  }
  // The logger's destructor has to clear the channels that use it, otherwise the error call below
  // would go through a dead object.
  EXPECT_EQ(ch.getLog(), nullptr);
  EXPECT_EQ(rfb::Logger::findLogger("testGone"), nullptr);
  ch.error("no one to write this");
}

TEST(RfbLogChannel, LogParameterResetsThenAppliesEachPart) {
  KeepingLogger logger("testParam");
  logger.registerLogger();
  rfb::LogChannel a("TestParamA");
  rfb::LogChannel b("TestParamB");
  // Gives b a logger and a level beforehand, so that the reset done by the parameter can be seen.
  ASSERT_TRUE(rfb::LogChannel::applyLogSpec("TestParamB:testParam:100"));
  // The empty parts after the commas are skipped without an error, and the value text keeps them
  // as given.
  EXPECT_TRUE(rfb::logParams.setParam("TestParamA:testParam:10,,"));
  EXPECT_EQ(a.getLog(), &logger);
  EXPECT_EQ(a.getLevel(), 10);
  EXPECT_EQ(b.getLog(), nullptr) << "every channel is reset first";
  EXPECT_EQ(b.getLevel(), 0);
  EXPECT_EQ(Owned(rfb::logParams.valueText()), "TestParamA:testParam:10,,");

  testing::internal::CaptureStderr();
  EXPECT_FALSE(rfb::logParams.setParam("TestParamB:testParam:5,broken,TestParamA:testParam:99"));
  testing::internal::GetCapturedStderr();
  // Parts are applied from left to right: b got its 5 before "broken" failed, and a stays at the 0
  // left by the reset.
  EXPECT_EQ(b.getLevel(), 5);
  EXPECT_EQ(a.getLevel(), 0) << "parts after the failing one are not applied";
  // An empty value resets the channels and applies nothing, so none is left with a logger from
  // this test.
  EXPECT_TRUE(rfb::logParams.setParam(""));
}

TEST(RfbWVncLog, EveryChannelReachesTheModuleLogAtLevelTwo) {
  LogCapture capture;
  rfb::LogChannel ch("TestModule");
  vnclog::InitRfbLogging();
  EXPECT_EQ(rfb::Logger::findLogger("wvnclog"), &vnclog::WVncLog::instance());
  EXPECT_EQ(ch.getLog(), &vnclog::WVncLog::instance());
  EXPECT_EQ(ch.getLevel(), 100);
  ch.debug("value %d", 42);
  // The module logger puts the channel name in front and adds a full stop and a line end; a null
  // name is written as "noname".
  EXPECT_EQ(capture.log.Take(), std::vector<std::string>{"TestModule:value 42.\r\n"});

  vnclog::WVncLog::instance().write(0, nullptr, "bare");
  EXPECT_EQ(capture.log.Take(), std::vector<std::string>{"noname:bare.\r\n"});

  // The module's level decides: above 2, nothing is written.
  capture.log.level = 3;
  ch.error("hidden");
  EXPECT_TRUE(capture.log.Take().empty());
  // The star addresses all channels. They are disconnected here so that later tests do not write
  // to the module log.
  rfb::LogChannel::applyLogSpec("*::0");
}

TEST(RfbWVncLog, LongMessagesAreCutTo4095Characters) {
  KeepingLogger logger("testLong");
  logger.registerLogger();
  rfb::LogChannel ch("TestLong");
  ASSERT_TRUE(rfb::LogChannel::applyLogSpec("TestLong:testLong:0"));
  const std::string big(5000, 'q');
  ch.error("%s", big.c_str());
  // A long message stays one line: of the 5000 characters the last 905 are dropped, not carried
  // over into a second write.
  ASSERT_EQ(logger.lines.size(), 1u);
  EXPECT_EQ(logger.lines[0], "0|TestLong|" + std::string(4095, 'q'));
}

}  // namespace
