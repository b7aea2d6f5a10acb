// The new-version guide's rules: which pages are built, where the page
// control, picture, title, detail and button sit on a phone and a tablet in
// both window shapes, the page the control marks while scrolling, and where
// a drag comes to rest.
#include "screens/settings/guidemodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using settings::GuideRect;
using settings::GuideScreen;
using settings::NewFeaturesModel;

// EXPECT_DOUBLE_EQ allows a few units in the last place, so wanted values may be written as sums
// such as 667 * 0.12 + 45. The checks are non-fatal: one failure still reports the other sides,
// each tagged with the case's name.
void ExpectRect(const GuideRect& got, const GuideRect& want, const std::string& what) {
  EXPECT_DOUBLE_EQ(got.x, want.x) << what;
  EXPECT_DOUBLE_EQ(got.y, want.y) << what;
  EXPECT_DOUBLE_EQ(got.width, want.width) << what;
  EXPECT_DOUBLE_EQ(got.height, want.height) << what;
}

// The count must be above zero and there must be at least that many dictionaries. A surplus is
// fine (2 pages, 3 dictionaries). The -1 case shows that comparing the two numbers is not enough:
// 0 dictionaries are more than -1 pages, yet nothing is built.
TEST(GuideModelTest, PagesAreBuiltOnlyForAPositiveCountWithEnoughDictionaries) {
  struct Case {
    int count;
    size_t dictionaries;
    bool built;
  };
  const std::vector<Case> cases = {
      {2, 2, true}, {2, 3, true}, {1, 1, true}, {0, 0, false}, {0, 2, false}, {2, 1, false}, {-1, 0, false},
  };
  for (const Case& c : cases) {
    NewFeaturesModel m;
    m.nFeaturesModelCount = c.count;
    // The same dictionary is repeated, so the cases differ in number and not in content.
    m.arr_newFeatureDics.assign(c.dictionaries, {{"image", "LauncherGuide0"}, {"title", "t"}});
    EXPECT_EQ(settings::GuideBuildsPages(m), c.built) << c.count << " pages, " << c.dictionaries << " dictionaries";
  }
}

// A missing key and an empty string count the same. The last case has neither image nor title, so
// the answer rests on the detail alone.
TEST(GuideModelTest, ADetailLineOnlyForAPresentNonEmptyDetail) {
  EXPECT_FALSE(settings::GuidePageHasDetail({{"image", "a"}, {"title", "b"}}));
  EXPECT_FALSE(settings::GuidePageHasDetail({{"image", "a"}, {"title", "b"}, {"detail", ""}}));
  EXPECT_TRUE(settings::GuidePageHasDetail({{"detail", "more"}}));
}

// The 30 is measured to the control's centre: with a height of 667 its top is 622 and its centre
// 637, which leaves 15 free below its lower edge at 652. Across, (375 - 100) / 2 = 137.5.
TEST(GuideModelTest, PageControlSitsCentred30AboveTheBottom) {
  ExpectRect(settings::GuidePageControlFrame(375, 667), {137.5, 622, 100, 30}, "portrait");
  ExpectRect(settings::GuidePageControlFrame(667, 375), {283.5, 330, 100, 30}, "landscape");
}

// The title's top is at 12 % of the height and the detail's 45 below it. The button takes the
// higher of 83 % and the place 8 above the page control. For a phone's 40 high button that place
// is height - 45 - 8 - 40: at 560 it is 467, so 83 % (464.8) stands; at 400 it is 307, above 332,
// and wins.
TEST(GuideModelTest, TitleDetailAndButtonFollowTheWindowShapeAndDevice) {
  struct Case {
    const char* name;
    GuideScreen screen;
    int page;
    GuideRect title, detail, button;
  };
  // A phone's button keeps the ratio 186 to 230 of the window's width, about 303.3 here. A tablet
  // divides by 375 instead: 768 / 375 * 186 is about 380.9, and its button is 45 high.
  const double phonePortraitButton = 375.0 / 230 * 186;
  // The width of the turned window counts, not its shorter side, which gives about 539.4.
  const double phoneLandscapeButton = 667.0 / 230 * 186;
  const std::vector<Case> cases = {
      {"phone portrait, page 0",
       {375, 667, false, 2},
       0,
       {0, 667 * 0.12, 375, 30},
       {0, 667 * 0.12 + 45, 375, 15},
       {(375 - phonePortraitButton) / 2, 667 * 0.83, phonePortraitButton, 40}},
      {"phone portrait, page 1",
       {375, 667, false, 2},
       1,
       {375, 667 * 0.12, 375, 30},
       {375, 667 * 0.12 + 45, 375, 15},
       {375 + (375 - phonePortraitButton) / 2, 667 * 0.83, phonePortraitButton, 40}},
      {"phone landscape, page 1",
       {667, 375, false, 2},
       1,
       {667, 375 * 0.12, 667, 30},
       {667, 375 * 0.12 + 45, 667, 15},
       // 83 % of 375 would cover the page control (330 to 360): 8 above it.
       {667 + (667 - phoneLandscapeButton) / 2, 282, phoneLandscapeButton, 40}},
      {"a window tall enough keeps 83 %",
       {375, 560, false, 2},
       1,
       {375, 560 * 0.12, 375, 30},
       {375, 560 * 0.12 + 45, 375, 15},
       {375 + (375 - phonePortraitButton) / 2, 560 * 0.83, phonePortraitButton, 40}},
      {"a lower one: 8 above the page control (355)",
       {375, 400, false, 2},
       1,
       {375, 400 * 0.12, 375, 30},
       {375, 400 * 0.12 + 45, 375, 15},
       {375 + (375 - phonePortraitButton) / 2, 307, phonePortraitButton, 40}},
      {"tablet portrait, page 1",
       {768, 1024, true, 2},
       1,
       {768, 1024 * 0.12, 768, 30},
       {768, 1024 * 0.12 + 45, 768, 15},
       {768 + (768 - 768.0 / 375 * 186) / 2, 1024 * 0.83, 768.0 / 375 * 186, 45}},
  };
  for (const Case& c : cases) {
    // The page width is an argument of its own. Here it equals the window's width, so page 1
    // starts at x = width and each frame is in the coordinates of the whole scrolled content.
    const double pageWidth = c.screen.width;
    ExpectRect(settings::GuideTitleFrame(c.screen, c.page, pageWidth), c.title, std::string(c.name) + " title");
    ExpectRect(settings::GuideDetailFrame(c.screen, c.page, pageWidth), c.detail, std::string(c.name) + " detail");
    ExpectRect(settings::GuideButtonFrame(c.screen, c.page, pageWidth), c.button, std::string(c.name) + " button");
  }
}

// Halving needs both a tablet and a width of 768 real pixels, that is width times scale. It comes
// before the width check: 1000 x 600 becomes 500 x 300 and is centred at (134, 362), while 2000 x
// 400 becomes 1000 x 200, is still wider than 768, and shrinks to 768 x 153.6 at 50 from the top.
// A picture exactly as wide as the screen still counts as fitting.
TEST(GuideModelTest, PicturesAreCentredHalvedOnA768TabletAndScaledWhenTooWide) {
  struct Case {
    const char* name;
    GuideScreen screen;
    int page;
    double imageWidth, imageHeight;
    GuideRect frame;
  };
  const std::vector<Case> cases = {
      {"phone, fits: centred", {375, 667, false, 2}, 0, 280, 220, {47.5, 223.5, 280, 220}},
      {"phone, second page: centred on it", {375, 667, false, 2}, 1, 280, 220, {375 + 47.5, 223.5, 280, 220}},
      {"landscape, fits", {667, 375, false, 2}, 0, 280, 220, {193.5, 77.5, 280, 220}},
      {"as wide as the screen: centred", {375, 667, false, 2}, 0, 375, 100, {0, 283.5, 375, 100}},
      {"wider: 50 from the top at screen width", {375, 667, false, 2}, 1, 750, 300, {375, 50, 375, 150}},
      {"tablet 768 px: halved", {768, 1024, true, 1}, 0, 1000, 600, {134, 362, 500, 300}},
      {"tablet at scale 2 (1536 px): not halved", {768, 1024, true, 2}, 0, 700, 600, {34, 212, 700, 600}},
      {"phone 384 at scale 2 is no tablet: not halved", {384, 640, false, 2}, 0, 300, 200, {42, 220, 300, 200}},
      {"tablet halved, still too wide", {768, 1024, true, 1}, 0, 2000, 400, {0, 50, 768, 153.6}},
  };
  for (const Case& c : cases) {
    ExpectRect(settings::GuidePictureFrame(c.screen, c.page, c.screen.width, c.imageWidth, c.imageHeight), c.frame,
               c.name);
  }
}

// The last page is count - 1, so with no pages page 0 has no button. The content width is the page
// width times the count, and 0 for no pages leaves nothing to scroll.
TEST(GuideModelTest, TheButtonIsOnTheLastPageOnly) {
  EXPECT_FALSE(settings::GuidePageHasButton(0, 2));
  EXPECT_TRUE(settings::GuidePageHasButton(1, 2));
  EXPECT_TRUE(settings::GuidePageHasButton(0, 1));
  EXPECT_FALSE(settings::GuidePageHasButton(0, 0));
  EXPECT_DOUBLE_EQ(settings::GuideContentWidth(375, 2), 750);
  EXPECT_DOUBLE_EQ(settings::GuideContentWidth(375, 0), 0);
}

// Exactly half a page already counts as the next one: 187.5 of 375 gives page 1, and 562 stays on
// page 1 because the next midpoint is 562.5. A width of 0 must give page 0 and not a division by
// zero, and a pull before the start stays on page 0.
TEST(GuideModelTest, ThePageControlSwitchesAtTheMidpoint) {
  struct Case {
    double offset;
    double width;
    int page;
  };
  const std::vector<Case> cases = {
      {0, 375, 0},     {187, 375, 0},   {187.5, 375, 1}, {188, 375, 1}, {375, 375, 1},
      {562, 375, 1},   {563, 375, 2},   {333, 667, 0},   {334, 667, 1}, {100, 0, 0},
      {-100, 375, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settings::GuideCurrentPage(c.offset, c.width), c.page) << c.offset << " of " << c.width;
  }
}

// The resting offset is start * 375 + drag, rounded to the nearest page, then held to one page
// from the start and inside the count. From page 0 a drag of 1000 would be nearest to page 3 but
// rests on 1; from page 1 a drag of -200 ends at 175, below 187.5, and so on page 0. With no pages
// the answer is 0.
TEST(GuideModelTest, ADragRestsOnTheNearestPageOneAtMost) {
  struct Case {
    int start;
    double drag;
    int count;
    int page;
  };
  const std::vector<Case> cases = {
      {0, 100, 2, 0},  {0, 200, 2, 1},   {0, 1000, 3, 1}, {1, -200, 2, 0}, {1, -100, 2, 1},
      {1, 300, 2, 1},  {0, -300, 2, 0},  {2, -900, 3, 1}, {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settings::GuideRestingPage(c.start, c.drag, 375, c.count), c.page)
        << "from " << c.start << " by " << c.drag << " of " << c.count;
  }
}

}  // namespace
