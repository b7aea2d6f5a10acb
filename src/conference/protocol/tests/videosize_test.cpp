// The video-size table and the snapping and orientation helpers.
#include <gtest/gtest.h>

#include "conference/confconfig.h"
#include "conference/videosize.h"

namespace {

TEST(VideoSize, TableRowsAscending) {
  ASSERT_EQ(4, GetVideoSizeCount());
  const VideoSizeEntry want[] = {{352, 288}, {640, 480}, {1280, 720}, {1920, 1080}};
  for (int i = 0; i < 4; ++i) {
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(GetVideoSize(i, &w, &h));
    EXPECT_EQ(want[i].width, w);
    EXPECT_EQ(want[i].height, h);
  }
  // Odd starting values show that a refused index, below 0 or above 3, leaves both outputs alone.
  uint32_t w = 1, h = 2;
  EXPECT_FALSE(GetVideoSize(4, &w, &h));
  EXPECT_FALSE(GetVideoSize(-1, &w, &h));
  EXPECT_EQ(1u, w);
  EXPECT_EQ(2u, h);
}

// The width alone picks the row: the widest one that is not wider than the input, or the smallest
// row if there is none. So 100 x 900 gives 352 x 288 and 640 x 1 gives 640 x 480.
TEST(VideoSize, SnapTable) {
  struct Case {
    uint32_t width, height, wantW, wantH;
  };
  const Case cases[] = {
      {0, 0, 352, 288},        {100, 900, 352, 288},     {352, 288, 352, 288},   {353, 10, 352, 288},
      {639, 480, 352, 288},    {640, 1, 640, 480},       {1279, 720, 640, 480},  {1280, 720, 1280, 720},
      {1919, 1080, 1280, 720}, {1920, 1080, 1920, 1080}, {4000, 3000, 1920, 1080},
  };
  for (const Case& k : cases) {
    uint32_t w = k.width, h = k.height;
    SnapVideoSize(w, h);
    EXPECT_EQ(k.wantW, w) << k.width;
    EXPECT_EQ(k.wantH, h) << k.width;
  }
}

// The sides are swapped only when they disagree with the wanted orientation, so repeating the call
// changes nothing. A square fits both.
TEST(VideoSize, OrientationTable) {
  struct Case {
    uint32_t w, h;
    bool portrait;
    uint32_t wantW, wantH;
  };
  const Case cases[] = {
      {640, 480, true, 480, 640},  {480, 640, true, 480, 640},  {640, 480, false, 640, 480},
      {480, 640, false, 640, 480}, {500, 500, true, 500, 500},  {500, 500, false, 500, 500},
  };
  for (const Case& k : cases) {
    uint32_t w = k.w, h = k.h;
    SetSizeOrientation(w, h, k.portrait);
    EXPECT_EQ(k.wantW, w);
    EXPECT_EQ(k.wantH, h);
  }
}

// The record forms: the configuration's and the command's field names.
struct CommandForm {
  int32_t Width = 0;
  // The helpers reach the field by this spelling, so it has to stay.
  int32_t Heigth = 0;
  int32_t FrameRate = 7;
};

TEST(VideoSize, RecordFormsSnapAndTurn) {
  VideoParam v;
  v.VideoWidth = 1919;
  v.VideoHeight = 5;
  v.FrameRate = 13;
  // 1919 is just short of 1920, which gives 1280 x 720; the height of 5 is simply overwritten.
  SnapVideoSize(v);
  EXPECT_EQ(1280u, v.VideoWidth);
  EXPECT_EQ(720u, v.VideoHeight);
  EXPECT_EQ(13u, v.FrameRate);
  SetSizeOrientation(v, true);
  EXPECT_EQ(720u, v.VideoWidth);
  EXPECT_EQ(1280u, v.VideoHeight);

  CommandForm c;
  c.Width = -5;  // a negative width from the wire counts as the smallest size
  // Read as unsigned, -5 would be a huge width and give 1920 x 1080 instead.
  SnapVideoSize(c);
  EXPECT_EQ(352, c.Width);
  EXPECT_EQ(288, c.Heigth);
  c.Width = 4000;
  SnapVideoSize(c);
  EXPECT_EQ(1920, c.Width);
  EXPECT_EQ(1080, c.Heigth);
  SetSizeOrientation(c, true);
  EXPECT_EQ(1080, c.Width);
  EXPECT_EQ(1920, c.Heigth);
  EXPECT_EQ(7, c.FrameRate);
}

}  // namespace
