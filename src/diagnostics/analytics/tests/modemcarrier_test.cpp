/*
 * Asks for the SIM's carrier codes over a private D-Bus that stands in for the system bus, with a
 * fake ModemManager run on it where a test wants one. The questions about time-outs go through a
 * helper that runs them on a second thread, so a call that hangs is reported as a failed check.
 * The last test needs no bus: it splits operator identifiers as plain text.
 */
#include "analytics/modemcarrier.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "analytics/deviceinfo.h"
#include "testing/privatebus.h"
#include "testing/temphome.h"

namespace analytics {
namespace {

using testing_support::PrivateBus;

constexpr char kModemManagerName[] = "org.freedesktop.ModemManager1";
// Far below the 25 seconds a D-Bus call waits by default, far above the
// time-out the tests set: a call that ignored its time-out misses it.
constexpr auto kHangBound = std::chrono::seconds(12);
constexpr auto kShortTimeout = std::chrono::milliseconds(400);

// Runs a question on another thread; *answered tells whether it ended
// within kHangBound.
template <typename Question>
auto AskModemBounded(Question question, bool* answered) {
  // A future from std::async joins its thread when destroyed, so an overrunning question still
  // delays the return until it ends. By then *answered is already false.
  auto answer = std::async(std::launch::async, question);
  *answered = answer.wait_for(kHangBound) == std::future_status::ready;
  // After an overrun the caller gets a value-initialized result, an empty optional or empty text.
  // That looks just like "no carrier", so callers have to check *answered as well.
  return *answered ? answer.get() : decltype(answer.get())();
}

std::optional<CarrierCodes> AskCarrierBounded(std::chrono::milliseconds timeout, bool* answered) {
  return AskModemBounded([timeout] { return ModemCarrier(timeout); }, answered);
}

class ModemBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.Start()) << bus_.error();
    bus_.ExportAsSystemBus();
  }
  // An ASSERT that fails in here leaves only this helper; the calling test carries on with the
  // failure recorded.
  void RunFakeModemManager(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", testing_support::DBusFakeProgram("fake_modemmanager.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(bus_.RunService(argv, kModemManagerName)) << bus_.error();
  }
  PrivateBus bus_;
};

TEST_F(ModemBus, AnswersTheSimsHomeNetworkOrNothing) {
  struct Case {
    std::vector<std::string> fake;
    std::optional<CarrierCodes> want;
  } cases[] = {
      {{"--sim", "26201"}, CarrierCodes{"262", "01"}},
      {{"--sim", "310410"}, CarrierCodes{"310", "410"}},
      {{"--sim", ""}, std::nullopt},  // a SIM that has not told its network
      {{"--no-sim"}, std::nullopt},
      {{"--no-modem"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fake.back());
    // Each case gets a new bus, so the previous case's fake cannot answer for this one, and the
    // new bus has to be exported again.
    bus_.Stop();
    ASSERT_TRUE(bus_.Start()) << bus_.error();
    bus_.ExportAsSystemBus();
    RunFakeModemManager(c.fake);
    bool answered = false;
    std::optional<CarrierCodes> got = AskCarrierBounded(std::chrono::seconds(5), &answered);
    // Checked before the value: an overrun also yields nothing and would pass for the cases that
    // want nothing.
    ASSERT_TRUE(answered);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->mcc, c.want->mcc);
      EXPECT_EQ(got->mnc, c.want->mnc);
    }
  }
}

// Two ways to have no answer: first a running bus on which nobody owns the ModemManager name, then
// a bus address whose socket does not exist.
TEST_F(ModemBus, NothingWithoutModemManagerOrWithoutBus) {
  bool answered = false;
  EXPECT_FALSE(AskCarrierBounded(kShortTimeout, &answered));
  EXPECT_TRUE(answered);

  bus_.ExportAsSystemBus("unix:path=" + bus_.folder() + "/nothing-listens-here");
  answered = false;
  EXPECT_FALSE(AskCarrierBounded(kShortTimeout, &answered));
  EXPECT_TRUE(answered);
}

TEST_F(ModemBus, AServiceThatNeverAnswersGivesNothingAfterTheTimeOut) {
  RunFakeModemManager({"--sim", "26201"});
  // The signal below goes to services()[0], so the fake must be the one service running.
  ASSERT_EQ(bus_.services().size(), 1u);
  bool answered = false;
  // The fake answers while it runs...
  ASSERT_TRUE(AskCarrierBounded(std::chrono::seconds(5), &answered));
  // ...and, stopped, owns the name but answers nothing: the question ends
  // at its own time-out, not at the bus's.
  ASSERT_EQ(::kill(bus_.services()[0], SIGSTOP), 0);
  answered = false;
  EXPECT_FALSE(AskCarrierBounded(kShortTimeout, &answered));
  EXPECT_TRUE(answered);
  // The running system's facts end at their time-out too.
  answered = false;
  // DeviceFacts reports a missing carrier as empty text, where ModemCarrier gives an empty
  // optional.
  EXPECT_EQ(AskModemBounded([] { return DeviceFacts(DeviceEnvironment::System(kShortTimeout)).MccMnc(); },
                            &answered),
            "");
  EXPECT_TRUE(answered);
}

// The facts are built afresh for each call, so the second one sees the modem that appeared in
// between. The two codes are joined without a separator: "262" and "01" become "26201".
TEST_F(ModemBus, ClientDataCarriesTheSimsCodes) {
  testing_support::TempHome home;
  platform::UserDefaults ud(home.path() + "ud.json");
  EXPECT_EQ(GetClientData(DeviceFacts(DeviceEnvironment::System()), ud, "DEV", "1.0").mccmnc, "");
  RunFakeModemManager({"--sim", "26201"});
  EXPECT_EQ(GetClientData(DeviceFacts(DeviceEnvironment::System()), ud, "DEV", "1.0").mccmnc, "26201");
}

// The first three digits are the mcc and the other two or three the mnc, kept as text so that "01"
// does not lose its zero. Length alone is not enough: "262O1" has five characters and "262 01" and
// "-26201" have six, yet each is refused for a character that is no digit.
TEST(AnalyticsOperatorIdentifier, SplitsFiveOrSixDigits) {
  struct Case {
    const char* id;
    const char* mcc;  // nullptr: nothing
    const char* mnc;
  } cases[] = {
      {"26201", "262", "01"}, {"310410", "310", "410"}, {"00101", "001", "01"}, {"", nullptr, nullptr},
      {"2620", nullptr, nullptr}, {"2620123", nullptr, nullptr}, {"262O1", nullptr, nullptr},
      {"262 01", nullptr, nullptr}, {"-26201", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto got = SplitOperatorIdentifier(c.id);
    ASSERT_EQ(got.has_value(), c.mcc != nullptr);
    if (got) {
      EXPECT_EQ(got->mcc, c.mcc);
      EXPECT_EQ(got->mnc, c.mnc);
    }
  }
}

}  // namespace
}  // namespace analytics
