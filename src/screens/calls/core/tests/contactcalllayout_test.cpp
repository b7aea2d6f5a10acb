#include "screens/calls/contactcalllayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using calls::CallRect;

TEST(ContactCallLayout, PartsAndPlacesByDirectionAndSize) {
  struct Row {
    const char* name;
    calls::ContactCallLayoutInput in;
    const char* picture;
    CallRect nameRect;
    bool many;
    CallRect manyRect;
    CallRect tip;
    bool cancel;
  };
  const std::vector<Row> rows = {
      {"outgoing, one", {375, 667, 0, 0, false, 24, 0, 20}, "call_user", {60, 238, 255, 24}, false, {}, {60, 272, 255, 20}, true},
      {"outgoing, group", {375, 667, 0, 1, false, 24, 41, 20}, "call_group_user", {60, 238, 255, 24}, true,
       {60, 272, 255, 41}, {60, 323, 255, 20}, true},
      // Not chosen as a group: an empty name line of no height, the names
      // 20 below the picture.
      {"outgoing, list", {375, 667, 0, 1, true, 24, 41, 20}, "call_group_user", {60, 218, 255, 0}, true,
       {60, 238, 255, 41}, {60, 289, 255, 20}, true},
      {"incoming", {375, 667, 1, 0, false, 24, 0, 40}, "call_user", {60, 238, 255, 24}, false, {}, {60, 272, 255, 40}, false},
      // Too short for 150 from the top: the parts end 20 above the buttons.
      {"incoming, landscape", {667, 375, 1, 0, false, 24, 0, 20}, "call_user", {60, 151, 547, 24}, false, {}, {60, 185, 547, 20}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const calls::ContactCallLayout l = calls::LayOutContactCall(row.in);
    EXPECT_EQ(l.picture, row.picture);
    EXPECT_EQ(l.pictureRect, (CallRect{(row.in.width - 68) / 2, row.nameRect.y - 20 - 68 + (row.in.groupNameEmpty && row.many ? 20 : 0), 68, 68}));
    EXPECT_EQ(l.name, row.nameRect);
    EXPECT_EQ(l.hasMany, row.many);
    if (row.many) EXPECT_EQ(l.many, row.manyRect);
    EXPECT_EQ(l.tip, row.tip);
    EXPECT_EQ(l.hasCancel, row.cancel);
    EXPECT_EQ(l.hasAnswer, !row.cancel);
    const int top = row.in.height - 40 - 110;
    if (row.cancel) {
      EXPECT_EQ(l.cancel, (CallRect{row.in.width / 2 - 40, top, 80, 110}));
    } else {
      // Centres a quarter of the width left and right of the middle.
      EXPECT_EQ(l.refuse.x + 40, row.in.width / 2 - row.in.width / 4);
      EXPECT_EQ(l.answer.x + 40, row.in.width / 2 + row.in.width / 4);
      EXPECT_EQ(l.refuse.y, top);
      EXPECT_EQ(l.answer.bottom(), row.in.height - 40);
    }
  }
}

TEST(ContactCallLayout, AShortWindowMovesThePartsUpButNotOffTheTop) {
  calls::ContactCallLayoutInput in{667, 300, 0, 1, false, 24, 41, 60};
  const calls::ContactCallLayout l = calls::LayOutContactCall(in);
  EXPECT_EQ(l.pictureRect.y, 20);
  in.height = 900;
  EXPECT_EQ(calls::LayOutContactCall(in).pictureRect.y, 150);
}

TEST(ContactCallLayout, ButtonTitleSitsUnderTheSquareImage) {
  for (int space : {0, 6, -9}) {
    CallRect image, title;
    calls::LayOutCallButton(80, 110, space, &image, &title);
    EXPECT_EQ(image, (CallRect{0, 0, 80, 80}));
    EXPECT_EQ(title, (CallRect{0, 80 + (space < 0 ? 0 : space), 80, 30})) << space;
  }
}

}  // namespace
