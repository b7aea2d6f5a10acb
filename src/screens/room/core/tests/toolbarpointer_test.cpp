// The bars' answers to a desktop's pointer and keys, step by step, and the
// places the bars take.
#include "screens/room/toolbarpointer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using room::BarsRequest;
using room::ToolBarPointer;

struct PointerStep {
  std::string what;  // "move", "leave", "key"
  double x = 0, y = 0;
  bool shown = false, overBar = false;
  BarsRequest answer = BarsRequest::kNothing;
  bool holding = false;
};

void RunPointerSteps(const std::vector<PointerStep>& steps) {
  ToolBarPointer p;
  int i = 0;
  for (const PointerStep& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++) + " " + s.what);
    BarsRequest got = BarsRequest::kNothing;
    if (s.what == "move") got = p.moved(s.x, s.y, s.shown, s.overBar);
    if (s.what == "leave") got = p.left(s.shown);
    if (s.what == "key") got = p.keyPressed(s.shown);
    EXPECT_EQ(got, s.answer);
    EXPECT_EQ(p.holding(), s.holding);
  }
}

TEST(ToolBarPointerTest, MovementShowsTheBarsAndEveryMoveCountsAnew) {
  RunPointerSteps({
      {"move", 100, 300, false, false, BarsRequest::kShowAndCount, false},  // hidden: shown as by a tap
      {"move", 100, 300, true, false, BarsRequest::kNothing, false},        // the same place: no movement
      {"move", 101, 300, true, false, BarsRequest::kShowAndCount, false},   // shown: the countdown anew
      {"key", 0, 0, true, false, BarsRequest::kShowAndCount, false},        // a key counts as a movement
      {"key", 0, 0, false, false, BarsRequest::kNothing, false},            // hidden bars stay hidden
  });
}

TEST(ToolBarPointerTest, APointerOnABarHoldsThemUntilItMovesOffOrLeaves) {
  RunPointerSteps({
      {"move", 30, 640, true, true, BarsRequest::kHold, true},              // onto the tool bar
      {"move", 60, 640, true, true, BarsRequest::kNothing, true},           // along it: still held
      {"key", 0, 0, true, false, BarsRequest::kNothing, true},              // keys keep the hold
      {"move", 60, 300, true, false, BarsRequest::kShowAndCount, false},    // off it: counting again
      {"move", 60, 20, true, true, BarsRequest::kHold, true},               // onto the title bar
      {"leave", 0, 0, true, false, BarsRequest::kShowAndCount, false},      // out of the room: counting
      {"leave", 0, 0, true, false, BarsRequest::kNothing, false},
      {"move", 60, 20, true, true, BarsRequest::kHold, true},               // back at the same place
      {"leave", 0, 0, false, false, BarsRequest::kNothing, false},          // hidden meanwhile
      {"move", 60, 20, false, true, BarsRequest::kShowAndCount, false},     // over a hidden bar's place
  });
}

TEST(ToolBarPointerTest, OnlyAPressWhereAHiddenBarStandsIsTheBars) {
  ToolBarPointer p;
  EXPECT_TRUE(p.takesPress(false, true));
  EXPECT_FALSE(p.takesPress(false, false));
  EXPECT_FALSE(p.takesPress(true, true));
  EXPECT_FALSE(p.takesPress(true, false));
}

TEST(ToolBarPointerTest, TheBarsPlacesInEachOrientation) {
  struct Case {
    double x, y, width, height;
    bool landscape, notched;
    bool in;
  };
  const Case cases[] = {
      {10, 5, 375, 667, false, false, true},     // the title bar, 64 high
      {10, 63, 375, 667, false, false, true},
      {10, 64, 375, 667, false, false, false},   // just under it
      {10, 300, 375, 667, false, false, false},  // the open area
      {10, 612, 375, 667, false, false, false},  // just above the tool bar, 54 high
      {10, 613, 375, 667, false, false, true},
      {374, 666, 375, 667, false, false, true},
      {10, 39, 667, 375, true, false, true},     // landscape: a 40 high title bar
      {10, 41, 667, 375, true, false, false},
      {10, 330, 667, 375, true, false, true},
      {10, 300, 375, 667, false, true, false},
      {10, 600, 375, 667, false, true, true},    // notched: a 74 high tool bar
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " in " << c.width << "x" << c.height);
    EXPECT_EQ(room::InBarPlace(c.x, c.y, c.width, c.height, c.landscape, c.notched, 6), c.in);
  }
}

}  // namespace
