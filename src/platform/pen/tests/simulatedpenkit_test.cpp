/*
 * Checks a simulated pen kit and the JSON reader for its scripts. A kit test gives the kit a
 * script and a main loop, makes calls on it, then drains the loop so that queued steps reach a
 * Recorder, whose lists are compared with the expected ones. The test of scripted events also
 * hands the kit a fake clock for its delayed steps and compares a trace stamped with that clock's
 * time. The script tests need no loop: they look at the fields read, or for a telling word in the
 * error.
 */
#include "platform/pen/simulatedpenkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/mainloop.h"

namespace {

using platform::pen::OptimisedPoint;
using platform::pen::PenRecordPtr;
using platform::pen::PenScript;
using platform::pen::PowerState;
using platform::pen::SimulatedPen;
using platform::pen::SimulatedPenKit;

// Keeps what each callback was given, in order of arrival. The lists are separate, so the order
// between two kinds of callback is not recorded.
struct Recorder : platform::pen::PenKitDelegate {
  std::vector<int32_t> codes;
  std::vector<PenRecordPtr> found;
  std::vector<OptimisedPoint> points;
  std::vector<int32_t> batteries;
  std::vector<PowerState> power;
  void penDeviceState(int32_t code) override { codes.push_back(code); }
  void penFound(const PenRecordPtr& pen) override { found.push_back(pen); }
  void penPoint(const OptimisedPoint& p) override { points.push_back(p); }
  void penStorageAndBattery(int32_t, int32_t raw, int32_t) override { batteries.push_back(raw); }
  void powerStateChanged(PowerState s) override { power.push_back(s); }
};

// One pen for each answer to a connection: A connects, B fails, C stays silent. Scans, strokes and
// events keep their defaults; a test that needs them adds its own.
PenScript TwoPens() {
  PenScript s;
  s.pens = {{"A", "AA:00", "PenA", 5, SimulatedPen::Answer::kConnects},
            {"B", "BB:00", "PenB", 254, SimulatedPen::Answer::kFails},
            {"C", "CC:00", "PenC", 255, SimulatedPen::Answer::kSilent}};
  return s;
}

class SimulatedPenKitTest : public ::testing::Test {
 protected:
  // Repeats until a pass reports no work, because a step may post another one. Work that kept
  // posting itself would never let this return.
  void Drain() {
    while (loop.RunOnce() > 0) {
    }
  }
  // A kit holds this loop's address. Kits are locals of the test bodies, so they are gone before
  // the fixture destroys the loop.
  platform::MainLoop loop;
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
};

TEST(PenBatteryLevelTest, RawValuesGiveTheLevelCodes) {
  // The values sit at the edges: 2, 3 and 7 give one less than themselves, while 1 and 8 just
  // outside give 0. 253 and 256 enclose 254 and 255, which have codes of their own.
  const std::vector<std::pair<int32_t, int32_t>> cases = {{-1, 0}, {0, 0},   {1, 0},   {2, 1},   {3, 2},   {7, 6},
                                                          {8, 0},  {100, 0}, {253, 0}, {254, 7}, {255, 8}, {256, 0}};
  for (auto [raw, code] : cases) EXPECT_EQ(platform::pen::BatteryLevelCode(raw), code) << raw;
}

TEST_F(SimulatedPenKitTest, NewDelegateHearsThePowerStateOnTheLoop) {
  PenScript off;
  off.poweredOn = false;
  SimulatedPenKit kit(off, &loop);
  kit.setDelegate(rec);
  // Still empty before the drain: the state must come through the loop, not from inside
  // setDelegate.
  EXPECT_TRUE(rec->power.empty());
  Drain();
  EXPECT_EQ(rec->power, std::vector<PowerState>{PowerState::kPoweredOff});
  kit.scan(true);
  Drain();
  EXPECT_TRUE(rec->found.empty()) << "no scan while the adapter is off";
  kit.setPower(true);
  Drain();
  EXPECT_EQ(rec->power.back(), PowerState::kPoweredOn);
}

TEST_F(SimulatedPenKitTest, ScriptedScansReportThePensInOrderThenEveryPen) {
  auto script = TwoPens();
  // A single scripted scan that names B twice. The second scan below finds no script left and is
  // expected to report all three pens.
  script.scans = {{"B", "A", "B"}};
  SimulatedPenKit kit(script, &loop);
  kit.setDelegate(rec);
  kit.scan(true);
  Drain();
  ASSERT_EQ(rec->found.size(), 3u);
  EXPECT_EQ(rec->found[0]->identifier, "B");
  EXPECT_EQ(rec->found[1]->identifier, "A");
  // Compares the pointers, not the contents: both records describe pen B but must be different
  // objects.
  EXPECT_NE(rec->found[0], rec->found[2]) << "each report is a record of its own";
  EXPECT_EQ(rec->found[1]->macAddress, "AA:00");
  EXPECT_EQ(rec->found[1]->peripheralName, "PenA");
  // Emptied so that the second scan's reports start at index 0, which puts C, the last pen, at
  // index 2.
  rec->found.clear();
  kit.scan(true);
  Drain();
  ASSERT_EQ(rec->found.size(), 3u);
  EXPECT_EQ(rec->found[2]->identifier, "C");
  kit.stopScan();
  EXPECT_FALSE(kit.findPen("A"));
}

TEST_F(SimulatedPenKitTest, ConnectionsAnswerAsThePenIsScripted) {
  struct Case {
    const char* pen;
    std::vector<int32_t> codes;
    bool connected;
  };
  // Code 1 comes first for each pen; then A adds 2 and B adds 3, while silent C adds nothing and
  // stays unconnected.
  for (const Case& c : {Case{"A", {1, 2}, true}, Case{"B", {1, 3}, false}, Case{"C", {1}, false}}) {
    // A kit and a recorder for each case keep one pen's codes out of the next. The loop is shared,
    // so it is drained before the kit goes out of scope.
    SimulatedPenKit kit(TwoPens(), &loop);
    auto r = std::make_shared<Recorder>();
    kit.setDelegate(r);
    auto record = std::make_shared<platform::pen::PenRecord>();
    record->identifier = c.pen;
    kit.connect(record);
    Drain();
    EXPECT_EQ(r->codes, c.codes) << c.pen;
    EXPECT_EQ(kit.connectedPen() != nullptr, c.connected) << c.pen;
  }
}

TEST_F(SimulatedPenKitTest, ConnectedPenWritesRenamesReportsAndDrops) {
  auto script = TwoPens();
  // With strokes in the script, the check for no points after connecting has something to catch.
  script.strokes = {{1, 2, 1}, {3, 4, 3}};
  SimulatedPenKit kit(script, &loop);
  kit.setDelegate(rec);
  auto record = std::make_shared<platform::pen::PenRecord>();
  record->identifier = "A";
  EXPECT_FALSE(kit.sendPoint({0, 0, 2}));
  kit.connect(record);
  Drain();
  EXPECT_TRUE(rec->points.empty()) << "no points before optimised output is on";
  kit.setPointOutput(false, true, false);
  EXPECT_TRUE(kit.sendPoint({5, 6, 2}));
  // No drain from here to the battery check: the new name, the level and the delegate's callback
  // must all be there when the calls return. The delegate gets the raw 254, the record answers
  // level code 7.
  kit.rename("Renamed_1");
  EXPECT_EQ(kit.connectedPen()->peripheralName, "Renamed_1");
  EXPECT_TRUE(kit.reportBattery(254));
  EXPECT_EQ(kit.connectedPen()->batteryLevel(), 7);
  EXPECT_EQ(rec->batteries, std::vector<int32_t>{254});
  // Losing power must also end the link: code 4 arrives last, no pen is connected, and a battery
  // report is refused again.
  kit.setPower(false);
  Drain();
  EXPECT_EQ(kit.connectedPen(), nullptr);
  EXPECT_EQ(rec->codes.back(), 4);
  EXPECT_FALSE(kit.reportBattery(3));
}

TEST_F(SimulatedPenKitTest, StepsOfADroppedLinkNeverArrive) {
  SimulatedPenKit kit(TwoPens(), &loop);
  kit.setDelegate(rec);
  auto record = std::make_shared<platform::pen::PenRecord>();
  record->identifier = "A";
  // Both calls come before any drain, so the connection's steps are still waiting when the link is
  // dropped. Its codes 1 and 2 must not show up, only the 4.
  kit.connect(record);
  kit.disconnect();
  Drain();
  EXPECT_EQ(rec->codes, std::vector<int32_t>{4});
  EXPECT_EQ(kit.connectedPen(), nullptr);
  kit.disconnect();
  Drain();
  EXPECT_EQ(kit.disconnects(), 1) << "nothing to drop the second time";
}

TEST(PenScriptTest, ReadsAWholeScript) {
  PenScript s;
  std::string error;
  ASSERT_TRUE(platform::pen::PenScriptFromJson(
      R"({"power":"off","pens":[{"identifier":"P1","mac":"01:02","name":"Pen","battery":255,"connect":"silent"}],)"
      R"("scans":[["P1","P1"],[]],"strokes":[[1.5,2,1],[3,4,3]]})",
      s, &error))
      << error;
  EXPECT_FALSE(s.poweredOn);
  ASSERT_EQ(s.pens.size(), 1u);
  EXPECT_EQ(s.pens[0].macAddress, "01:02");
  EXPECT_EQ(s.pens[0].rawBattery, 255);
  EXPECT_EQ(s.pens[0].answer, SimulatedPen::Answer::kSilent);
  // The empty list counts as a scan too, hence two.
  EXPECT_EQ(s.scans.size(), 2u);
  ASSERT_EQ(s.strokes.size(), 2u);
  EXPECT_FLOAT_EQ(s.strokes[0].x, 1.5f);
  EXPECT_EQ(s.strokes[1].touchState, 3);
}

TEST(PenScriptTest, RefusesBadScriptsWithAReason) {
  // Each pair holds a script and a word its error must contain, so a script refused for the wrong
  // reason fails as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "JSON"},
      {"[1]", "JSON"},
      {R"({"power":"maybe"})", "power"},
      {R"({"pens":{}})", "pens"},
      {R"({"pens":[{"mac":"x"}]})", "identifier"},
      {R"({"pens":[{"identifier":""}]})", "empty"},
      {R"({"pens":[{"identifier":"a","battery":256}]})", "battery"},
      {R"({"pens":[{"identifier":"a","battery":"5"}]})", "battery"},
      {R"({"pens":[{"identifier":"a","connect":"yes"}]})", "connect"},
      {R"({"pens":[{"identifier":"a"},{"identifier":"a"}]})", "twice"},
      {R"({"scans":[["nobody"]]})", "unknown pen"},
      {R"({"scans":[[1]]})", "scan"},
      {R"({"strokes":[[1,2]]})", "stroke"},
      {R"({"strokes":[[1,2,1.5]]})", "stroke"},
      {R"({"strokes":[[1e300,2,1]]})", "stroke"},
      {R"({"colour":1})", "unknown member"},
      {R"({"events":{}})", "events"},
      {R"({"events":[{"after":"start"}]})", "neither"},
      {R"({"events":[{"after":"later","power":"off"}]})", "after"},
      {R"({"events":[{"afterMs":-1,"power":"off"}]})", "afterMs"},
      {R"({"events":[{"afterMs":3600001,"power":"off"}]})", "afterMs"},
      {R"({"events":[{"afterMs":1.5,"power":"off"}]})", "afterMs"},
      {R"({"events":[{"power":"dim"}]})", "power"},
      {R"({"events":[{"battery":300}]})", "battery"},
      {R"({"events":[{"power":"off","colour":1}]})", "unknown member"},
  };
  for (const auto& [text, why] : cases) {
    // Made anew for each case, so that an earlier message cannot satisfy a later check.
    PenScript s;
    std::string error;
    EXPECT_FALSE(platform::pen::PenScriptFromJson(text, s, &error)) << text;
    EXPECT_NE(error.find(why), std::string::npos) << text << ": " << error;
  }
}

// A clock of the test's own: delayed steps run when it is moved past them.
struct PenFakeClock {
  struct Due {
    uint64_t at;
    // Breaks ties: steps due at the same time run in the order they were posted.
    uint64_t order;
    std::function<void()> fn;
  };
  uint64_t now = 0;
  uint64_t posted = 0;
  std::vector<Due> due;
  SimulatedPenKit::Delay delay() {
    // The returned function keeps a pointer to this clock, so the clock must outlive the kit using
    // it. A step's time counts from now: 100 ms asked for at 3000 is due at 3100.
    return [this](uint32_t ms, std::function<void()> fn) { due.push_back({now + ms, posted++, std::move(fn)}); };
  }
  // Moves to `to`, running what falls due on the way, earliest first.
  void advanceTo(uint64_t to) {
    for (;;) {
      auto next = due.end();
      for (auto it = due.begin(); it != due.end(); ++it)
        if (it->at <= to && (next == due.end() || std::pair(it->at, it->order) < std::pair(next->at, next->order)))
          next = it;
      if (next == due.end()) break;
      // Set before the step runs, so that a delay it asks for counts from its own due time. Moving
      // to 2000 runs a step due at 500; the 1000 ms it then asks for ends at 1500, within the same
      // move.
      now = next->at;
      // Taken out before the call: the step may post another, and growing the vector would
      // invalidate the iterator.
      auto fn = std::move(next->fn);
      due.erase(next);
      fn();
    }
    // Nothing stops the clock from going back, so callers pass times that do not decrease.
    now = to;
  }
};

TEST_F(SimulatedPenKitTest, ScriptedEventsRunInOrderEachAfterItsCallAndDelay) {
  struct Step {
    uint64_t atMs;       // the fake clock moves here, then
    const char* call;    // the test makes this kit call ("" none)
  };
  struct Case {
    std::string events;
    std::vector<Step> steps;
    // What the kit traced, each line prefixed by the clock's time.
    std::vector<std::string> trace;
  };
  const std::vector<Case> cases = {
      // From the start: power off at 500 ms, on again 1 s later.
      {R"([{"afterMs":500,"power":"off"},{"afterMs":1000,"power":"on"}])",
       {{499, ""}, {2000, ""}},
       {"500 power off", "1500 power on"}},
      // Each waits for its call: the battery 100 ms after the connection,
      // the power off 250 ms after the disconnect at 3 s.
      {R"([{"after":"connected","afterMs":100,"battery":254},{"after":"disconnect","afterMs":250,"power":"off"}])",
       {{0, "connect"}, {1000, ""}, {3000, "disconnect"}, {4000, ""}},
       {"0 connecting A", "0 connected A", "100 battery 254", "3000 disconnected A", "3250 power off"}},
      // A rename before the event's clock is armed is not its call; the
      // next one is.
      {R"([{"afterMs":10,"battery":3},{"after":"rename","power":"off"}])",
       {{0, "connect"}, {5, "rename"}, {20, "rename"}, {30, ""}},
       {"0 connecting A", "0 connected A", "5 renamed A to Pen_2", "10 battery 3", "20 renamed A to Pen_2",
        "20 disconnected A", "20 power off"}},
      // A scan arms it; a battery event without a connected pen reports nothing.
      {R"([{"after":"scan","afterMs":0,"battery":200},{"afterMs":5,"power":"off"}])",
       {{0, ""}, {100, "scan"}, {200, ""}},
       {"100 scan", "105 power off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    PenScript script = TwoPens();
    std::string error;
    PenScript parsed;
    // Only the events are parsed from the case; they are then put into the script that has the
    // pens.
    ASSERT_TRUE(platform::pen::PenScriptFromJson(R"({"events":)" + c.events + "}", parsed, &error)) << error;
    script.events = parsed.events;
    PenFakeClock clock;
    std::vector<std::string> trace;
    SimulatedPenKit kit(script, &loop, clock.delay());
    // The callback refers to the clock and the trace, both declared before the kit and so
    // destroyed after it.
    kit.setTrace([&](const std::string& line) { trace.push_back(std::to_string(clock.now) + " " + line); });
    auto r = std::make_shared<Recorder>();
    kit.setDelegate(r);
    for (const Step& step : c.steps) {
      // What falls due up to this time runs before the step's call: in the rename case the battery
      // event at 10 goes ahead of the rename at 20. The drain after the call lets its queued steps
      // finish at the same clock time.
      clock.advanceTo(step.atMs);
      const std::string call = step.call;
      if (call == "connect") {
        auto record = std::make_shared<platform::pen::PenRecord>();
        record->identifier = "A";
        kit.connect(record);
      } else if (call == "disconnect") {
        kit.disconnect();
      } else if (call == "rename") {
        kit.rename("Pen_2");
      } else if (call == "scan") {
        kit.scan(true);
        kit.stopScan();
      }
      Drain();
    }
    EXPECT_EQ(trace, c.trace);
  }
}

TEST(PenScriptTest, AFileThatCannotBeReadIsAnError) {
  PenScript s;
  std::string error;
  EXPECT_FALSE(platform::pen::LoadPenScript("/nonexistent/pen.json", s, &error));
  EXPECT_NE(error.find("/nonexistent/pen.json"), std::string::npos);
  std::string path = ::testing::TempDir() + "/pen_script_test.json";
  // The temporary stream closes at the end of this statement, so the text is in the file before it
  // is loaded.
  std::ofstream(path) << R"({"pens":[{"identifier":"x"}]})";
  EXPECT_TRUE(platform::pen::LoadPenScript(path, s, &error)) << error;
  EXPECT_EQ(s.pens.size(), 1u);
  std::remove(path.c_str());
}

}  // namespace
