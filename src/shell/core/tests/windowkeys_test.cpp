// Esc's step for each scene of the window, and Tab's walk in the screen's
// order.
#include "shell/windowkeys.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using shell::EscapeScene;
using shell::EscapeStep;
using shell::FocusFrame;

TEST(WindowKeysTest, EscClosesTheTopmostLayerFirstThenGoesBack) {
  struct Case {
    EscapeScene scene;
    EscapeStep step;
  };
  const Case cases[] = {
      {{true, true, true, 3}, EscapeStep::kCancelWait},        // a wait over a full-screen video
      {{true, false, false, 1}, EscapeStep::kCancelWait},      // signing in on the first screen
      {{false, true, true, 2}, EscapeStep::kLeaveFullScreen},  // a video fills the room
      {{false, true, false, 2}, EscapeStep::kAskToLeaveRoom},  // the room itself
      {{false, true, false, 1}, EscapeStep::kAskToLeaveRoom},  // a room alone on its stack
      {{false, false, false, 2}, EscapeStep::kGoBack},         // "Join a meeting" over the first screen
      {{false, false, true, 3}, EscapeStep::kGoBack},          // a screen pushed over a full-screen room
      {{false, false, false, 1}, EscapeStep::kNothing},        // the first screen
      {{false, false, false, 0}, EscapeStep::kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scene.cancellableWait << c.scene.roomOnTop << c.scene.roomFullScreen
                                    << c.scene.stackDepth);
    EXPECT_EQ(shell::EscapeStepFor(c.scene), c.step);
  }
}

TEST(WindowKeysTest, TabWalksRowsFromTheTopEachFromTheLeft) {
  // The room at 375x667: the title bar's silence, camera and exit buttons,
  // the strip's two buttons standing above it, the six bottom buttons;
  // given in no particular order.
  const std::vector<FocusFrame> room = {
      {62, 613, 62, 54},   // 0 video
      {320, 12, 40, 40},   // 1 exit
      {0, 613, 62, 54},    // 2 audio
      {15, 12, 40, 40},    // 3 silence
      {55, 12, 40, 40},    // 4 change camera
      {335, 540, 40, 40},  // 5 expand
      {0, 540, 40, 40},    // 6 hide
      {310, 613, 65, 54},  // 7 more
      {124, 613, 62, 54},  // 8 share
      {248, 613, 62, 54},  // 9 chat
      {186, 613, 62, 54},  // 10 participants
  };
  EXPECT_EQ(shell::ScreenTabOrder(room), (std::vector<size_t>{3, 4, 1, 6, 5, 2, 0, 8, 10, 9, 7}));
  // Slightly uneven tops stay one row; a control lower than the row's first
  // one's height starts the next row.
  const std::vector<FocusFrame> uneven = {{100, 10, 40, 40}, {0, 14, 40, 30}, {50, 49, 40, 40}, {0, 95, 40, 40}};
  EXPECT_EQ(shell::ScreenTabOrder(uneven), (std::vector<size_t>{1, 0, 2, 3}));
  // Equal places keep the given order.
  const std::vector<FocusFrame> same = {{0, 0, 10, 10}, {0, 0, 10, 10}};
  EXPECT_EQ(shell::ScreenTabOrder(same), (std::vector<size_t>{0, 1}));
  EXPECT_TRUE(shell::ScreenTabOrder({}).empty());
}

TEST(WindowKeysTest, TabAndShiftTabGoAroundTheOrder) {
  const std::vector<FocusFrame> frames = {{0, 100, 10, 10}, {0, 0, 10, 10}, {50, 0, 10, 10}};
  struct Case {
    std::optional<size_t> current;
    bool next;
    std::optional<size_t> to;
  };
  const Case cases[] = {
      {std::nullopt, true, 1}, {std::nullopt, false, 0}, {1, true, 2}, {2, true, 0},
      {0, true, 1},            {1, false, 0},            {0, false, 2}, {7, true, 1},  // an index not among them
  };
  for (const Case& c : cases) EXPECT_EQ(shell::NextInTabOrder(frames, c.current, c.next), c.to);
  EXPECT_EQ(shell::NextInTabOrder({}, std::nullopt, true), std::nullopt);
}

}  // namespace
