#include "screens/room/toolbargeometry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace room;

TEST(RoomToolBarGeometry, BarHeights) {
  struct Case {
    bool landscape, notched;
    double head, bottom;
  } cases[] = {{false, false, 64, 54}, {false, true, 88, 74}, {true, false, 40, 54}, {true, true, 40, 74}};
  for (const Case& c : cases) {
    EXPECT_EQ(ToolBarHeadHeight(c.landscape, c.notched), c.head);
    EXPECT_EQ(ToolBarBottomHeight(c.notched), c.bottom);
  }
}

TEST(RoomToolBarGeometry, AudioOnlyRoomsHaveFiveEqualButtons) {
  EXPECT_EQ(ToolBarButtons(2), (std::vector<ToolButton>{ToolButton::Audio, ToolButton::Share, ToolButton::Participant,
                                                         ToolButton::Chat, ToolButton::More}));
  for (int64_t type : {0, 1})
    EXPECT_EQ(ToolBarButtons(type), (std::vector<ToolButton>{ToolButton::Audio, ToolButton::Video, ToolButton::Share,
                                                              ToolButton::Participant, ToolButton::Chat,
                                                              ToolButton::More}));
  ToolBarLayout five = ToolBarFrames(375, 667, false, false, true, 5);
  ASSERT_EQ(five.buttons.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(five.buttons[i].width, 75);
    EXPECT_DOUBLE_EQ(five.buttons[i].x, 75.0 * i);
    EXPECT_DOUBLE_EQ(five.buttons[i].height, 54);
  }
  ToolBarLayout six = ToolBarFrames(375, 667, false, false, true, 6);
  ASSERT_EQ(six.buttons.size(), 6u);
  EXPECT_DOUBLE_EQ(six.buttons[0].width, 62.5);
  EXPECT_DOUBLE_EQ(six.buttons[5].x + six.buttons[5].width, 375);
}

TEST(RoomToolBarGeometry, ButtonContentCentred) {
  struct Case {
    double width;
    SheetRect image, title;
  } cases[] = {
      {55, {14, 8, 27, 27}, {0, 35, 55, 14}},  // the nominal 55-point button: frames as given
      {75, {24, 8, 27, 27}, {10, 35, 55, 14}},
      {62.5, {17.75, 8, 27, 27}, {3.75, 35, 55, 14}},
  };
  for (const Case& c : cases) {
    ToolButtonFrames f = ToolBarButtonContent(c.width);
    EXPECT_EQ(f.image, c.image) << c.width;
    EXPECT_EQ(f.title, c.title) << c.width;
  }
}

TEST(RoomToolBarGeometry, ShownAndHiddenFramesInEachOrientation) {
  struct Case {
    double w, h;
    bool landscape, notched, shown;
    SheetRect head, bottom, endShow;
    double silenceLeft;
  } cases[] = {
      {375, 667, false, false, true, {0, 0, 375, 64}, {0, 613, 375, 54}, {0, 64, 375, 549}, 15},
      {375, 667, false, false, false, {0, -64, 375, 64}, {0, 667, 375, 54}, {0, 0, 375, 667}, 15},
      {667, 375, true, false, true, {0, 0, 667, 40}, {0, 321, 667, 54}, {0, 40, 667, 281}, 15},
      // Rotated while hidden: the landscape title bar's own height above the top.
      {667, 375, true, false, false, {0, -40, 667, 40}, {0, 375, 667, 54}, {0, 0, 667, 375}, 15},
      {375, 812, false, true, true, {0, 0, 375, 88}, {0, 738, 375, 74}, {0, 88, 375, 650}, 15},
      {812, 375, true, true, true, {0, 0, 812, 40}, {0, 301, 812, 74}, {0, 40, 812, 261}, 50},
  };
  for (const Case& c : cases) {
    ToolBarLayout l = ToolBarFrames(c.w, c.h, c.landscape, c.notched, c.shown, 6);
    EXPECT_EQ(l.head, c.head) << c.w << "x" << c.h << " shown " << c.shown;
    EXPECT_EQ(l.bottom, c.bottom) << c.w << "x" << c.h << " shown " << c.shown;
    EXPECT_EQ(l.endShow, c.endShow) << c.w << "x" << c.h << " shown " << c.shown;
    EXPECT_EQ(l.silence.x, c.silenceLeft);
    EXPECT_EQ(l.silence.width, 40);
    EXPECT_EQ(l.silence.height, 40);
    // Silence and change-camera 5 above the room name's top, side by side.
    EXPECT_EQ(l.silence.y, l.roomName.y - 5);
    EXPECT_EQ(l.changeCamera.y, l.roomName.y - 5);
    EXPECT_EQ(l.changeCamera.x, l.silence.x + 40);
    EXPECT_EQ(l.changeCamera.width, 40);
    // Everything of the title bar lies inside it.
    EXPECT_GE(l.silence.y, 0);
    EXPECT_LE(l.silence.y + 40, c.head.height);
    EXPECT_LE(l.exit.x + 40, c.w);
  }
}

// The bars slide by the part of their height still to come; they count as
// in once that part is under half a pixel on both bars, as the view places
// them on whole pixels: a click on a bar the user sees at rest reaches its
// button.
TEST(RoomToolBarGeometry, TheBarsStandInPlaceOnceWhatIsLeftOfTheirSlideIsUnderAPixel) {
  struct Case {
    bool landscape, notched;
    double shown;
    double headY, bottomY;  // the slid bars' tops
    bool inPlace;
  };
  const Case cases[] = {
      {false, false, 1, 0, 613, true},
      {false, false, 0, -64, 667, false},           // out of sight
      {false, false, 0.5, -32, 640, false},         // halfway
      {false, false, 0.99, -0.64, 613.54, false},   // the title bar still 0.64 above its place
      {false, false, 0.995, -0.32, 613.27, true},   // both under half a pixel: what the user sees at rest
      {false, true, 0.995, -0.44, 593.37, true},    // a notched phone's 88 and 74 high bars
      {false, true, 0.994, -0.528, 593.444, false},
      {true, false, 0.99, -0.4, 321.54, false},      // landscape: the bottom bar 0.54 below its place
      {true, false, 0.992, -0.32, 321.432, true},
      {false, false, 1.5, 0, 613, true},             // out of range: held at the ends
      {false, false, -1, -64, 667, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shown) + (c.landscape ? " landscape" : "") + (c.notched ? " notched" : ""));
    const double w = c.landscape ? 667 : 375, h = c.landscape ? 375 : 667;
    const ToolBarLayout l = ToolBarFrames(w, h, c.landscape, c.notched, true, 6);
    const SlidToolBars slid = SlideToolBars(l, c.shown);
    EXPECT_NEAR(slid.head.y, c.headY, 1e-9);
    EXPECT_NEAR(slid.bottom.y, c.bottomY, 1e-9);
    EXPECT_EQ(slid.head.height, l.head.height);
    EXPECT_EQ(slid.bottom.height, l.bottom.height);
    EXPECT_EQ(ToolBarsInPlace(l, c.shown), c.inPlace);
  }
}

}  // namespace
