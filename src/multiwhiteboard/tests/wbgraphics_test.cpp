/*
 * Pins down the whiteboard's graphics objects: how ids are formed, which type code and defaults
 * each class starts with, which types the factory makes, and what copying, rectangle points and
 * picture names produce. Most tests build objects directly or through CreateGraphicsObj, then use
 * GraphicsCast to reach the fields of a more derived class. Ids come from a counter shared by the
 * whole process, so the id test has to run before any other object is made; the remaining tests do
 * not depend on order.
 */
#include "multiwhiteboard/wbgraphics.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/guidutil.h"
#include "framework/wtime.h"

namespace multiwhiteboard {
namespace {

// Kept first: no object may be made in this process before it. Run again in
// the same process (--gtest_repeat) the counter has moved on: then the two
// objects take any counter and the next one.
TEST(WBGraphicsIdTest, FirstObjectTakesCounter2048AndTheNextOneMore) {
  // Static, so it outlives one run of the test body and tells a repeat in the same process from
  // the first run.
  static uint32_t runs = 0;
  const bool firstRun = runs++ == 0;
  // The two readings bracket both constructors, so whatever tick an id was built from lies between
  // them, ends included.
  uint32_t before = WBASELIB::GetWallTickMs();
  WBGraphicsObj first;
  WBGraphicsObj second;
  uint32_t after = WBASELIB::GetWallTickMs();
  // Unsigned arithmetic wraps, and the shift keeps only the low 16 bits of the clock. Clock 1 with
  // counter 2048 gives 655360000 + 65536 + 2048 = 655427584.
  auto idAt = [](uint32_t clock, uint32_t counter) { return 655360000u + (clock << 16) + counter; };
  bool firstMatched = false;
  bool secondMatched = false;
  // Stops by inequality rather than by less-than, so the range is still walked correctly when the
  // tick wraps to 0 between the readings.
  for (uint32_t clock = before; clock != after + 1; ++clock) {
    // On a repeat the counter is unknown, so it is worked out from the id for this candidate
    // clock; a result above 16 bits rules the clock out.
    const uint32_t counter = firstRun ? 2048u : first.id - idAt(clock, 0);
    if (!firstRun && (counter >> 16) != 0) continue;  // not this clock's id
    if (first.id != idAt(clock, counter)) continue;
    firstMatched = true;
    // The second object is made later, so its search starts at the clock that matched the first,
    // and its counter must be exactly one higher.
    for (uint32_t c2 = clock; c2 != after + 1; ++c2) secondMatched = secondMatched || second.id == idAt(c2, counter + 1);
  }
  EXPECT_TRUE(firstMatched) << first.id;
  EXPECT_TRUE(secondMatched) << second.id;
  // Within a single tick the clock parts are equal, so only the counter step remains.
  if (before == after) {
    EXPECT_EQ(second.id, first.id + 1);
  }
}

TEST(WBGraphicsTest, ConstructorsSetTypeCodesAndDefaults) {
  struct Case {
    std::unique_ptr<WBGraphicsObj> obj;
    uint32_t type;
  };
  // Filled by push_back because an initializer list would have to copy its elements, and a
  // unique_ptr cannot be copied.
  std::vector<Case> cases;
  cases.push_back({std::make_unique<WBGraphicsObj>(), 0});
  cases.push_back({std::make_unique<WBBeeLineGraphics>(), 1});
  cases.push_back({std::make_unique<WBArrowGraphics>(), 2});
  cases.push_back({std::make_unique<WBPencilGraphics>(), 3});
  cases.push_back({std::make_unique<WBMaskPencilGraphics>(), 4});
  cases.push_back({std::make_unique<WBRectGraphics>(), 5});
  cases.push_back({std::make_unique<WBRoundRectGraphics>(), 6});
  cases.push_back({std::make_unique<WBEllipseGraphics>(), 7});
  cases.push_back({std::make_unique<WBTextGraphics>(), 8});
  cases.push_back({std::make_unique<WBHandGraphics>(), 9});
  cases.push_back({std::make_unique<WBPictureGraphics>(), 10});
  cases.push_back({std::make_unique<WBPointGraphics>(), 11});
  cases.push_back({std::make_unique<WBLineGraphics>(), 12});
  cases.push_back({std::make_unique<WBPlaneGraphics>(), 13});
  for (const Case& c : cases) {
    EXPECT_EQ(c.obj->type, c.type);
    // A null cast means the object lacks these fields, so the defaults are checked only on classes
    // that carry them.
    if (const auto* p = GraphicsCast<WBPointGraphics>(c.obj.get())) {
      EXPECT_TRUE(p->points.empty());
      EXPECT_EQ(p->pointWidth, 8) << c.type;
      EXPECT_EQ(p->pointColor, 0x00FF00u) << c.type;
    }
    if (const auto* p = GraphicsCast<WBPlaneGraphics>(c.obj.get())) {
      EXPECT_EQ(p->brushColor, 0x00FF00u) << c.type;
      EXPECT_EQ(p->fillMode, 0u);
      EXPECT_EQ(p->brushStyle, 0u);
    }
  }
  WBTextGraphics text;
  EXPECT_EQ(text.font.height, -24);
  EXPECT_EQ(text.font.weight, 400);
  EXPECT_EQ(text.font.pitchAndFamily, 0x30);
  // The bytes not listed are zero, and the comparison spans all 32, so the padding after the name
  // must be zero too.
  const unsigned char face[32] = {0xE5, 0xAE, 0x8B, 0xE4, 0xBD, 0x93};
  EXPECT_EQ(std::memcmp(text.font.faceName, face, sizeof(face)), 0);
  EXPECT_EQ(text.textColor, 0u);
  WBPictureGraphics picture;
  // A picture constructed directly has a zero GUID; one from CreateGraphicsObj gets a fresh one.
  EXPECT_EQ(picture.fileGuid, GUID{});
  EXPECT_EQ(picture.streamLen, 0u);
}

// Types 0 and 11 to 13 have classes of their own, yet the factory returns null for them just as it
// does for unknown codes.
TEST(WBGraphicsTest, CreateGraphicsObjMakesTypesOneToTenOnly) {
  for (uint32_t type : {0u, 11u, 12u, 13u, 14u, 0xFFFFFFFFu}) {
    EXPECT_EQ(CreateGraphicsObj(type), nullptr) << type;
  }
  for (uint32_t type = 1; type <= 10; ++type) {
    std::unique_ptr<WBGraphicsObj> obj(CreateGraphicsObj(type));
    ASSERT_NE(obj, nullptr) << type;
    EXPECT_EQ(obj->type, type);
  }
  std::unique_ptr<WBGraphicsObj> a(CreateGraphicsObj(kWBTypePicture));
  std::unique_ptr<WBGraphicsObj> b(CreateGraphicsObj(kWBTypePicture));
  const auto* pa = GraphicsCast<WBPictureGraphics>(a.get());
  const auto* pb = GraphicsCast<WBPictureGraphics>(b.get());
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pb, nullptr);
  EXPECT_NE(pa->fileGuid, GUID{});
  EXPECT_NE(pa->fileGuid, pb->fileGuid);
  // The temporary owner lives until the end of the full expression, so the cast pointer is still
  // valid when compared.
  EXPECT_NE(GraphicsCast<WBTextGraphics>(std::unique_ptr<WBGraphicsObj>(CreateGraphicsObj(8)).get()), nullptr);
  EXPECT_NE(GraphicsCast<WBHandGraphics>(std::unique_ptr<WBGraphicsObj>(CreateGraphicsObj(9)).get()), nullptr);
}

// Copying is all or nothing: when the class test fails, not even the id is taken over.
TEST(WBGraphicsTest, CopyTakesOnlyWhatBothClassesCarry) {
  struct Case {
    uint32_t destType;
    uint32_t srcType;
    bool copied;
  };
  const Case cases[] = {
      {5, 8, false},  // text into rectangle: the class test fails
      {8, 8, true},  {5, 5, true},  {3, 3, true},   {3, 1, false}, {10, 10, true},
      {9, 9, true},  {9, 3, false}, {1, 1, true},   {7, 5, false}, {10, 5, false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<WBGraphicsObj> dest(CreateGraphicsObj(c.destType));
    std::unique_ptr<WBGraphicsObj> src(CreateGraphicsObj(c.srcType));
    src->id = 42;
    auto* sp = GraphicsCast<WBPointGraphics>(src.get());
    // Used without a null check, here and for the destination below, so any type added to the
    // table must be a point class.
    sp->points = {{1, 2}, {3, 4}};
    sp->pointWidth = 3;
    CopyGraphicsObj(dest.get(), src.get());
    auto* dp = GraphicsCast<WBPointGraphics>(dest.get());
    EXPECT_EQ(dest->id == 42, c.copied) << c.destType << " from " << c.srcType;
    EXPECT_EQ(dp->points.size() == 2, c.copied) << c.destType << " from " << c.srcType;
    EXPECT_EQ(dest->type, c.destType);
  }

  WBTextGraphics text;
  text.id = 9;
  text.text = "hello";
  text.textColor = 0x123456;
  text.font.weight = 700;
  text.brushStyle = 4;
  WBTextGraphics textCopy;
  CopyGraphicsObj(&textCopy, &text);
  EXPECT_EQ(textCopy.text, "hello");
  EXPECT_EQ(textCopy.textColor, 0x123456u);
  EXPECT_EQ(textCopy.font.weight, 700);
  EXPECT_EQ(textCopy.brushStyle, 4u);

  // A base destination accepts any source but takes only the base fields. The type code is one of
  // them, so this object ends up with the text type.
  WBGraphicsObj base;
  CopyGraphicsObj(&base, &text);
  EXPECT_EQ(base.id, 9u);
  EXPECT_EQ(base.type, kWBTypeText);

  WBPictureGraphics picture;
  picture.fileGuid.Data1 = 77;
  picture.fileName = "a.png";
  picture.streamPos = 5;
  picture.streamLen = 6;
  picture.points = {{0, 0}};
  picture.fillMode = 2;
  WBPictureGraphics pictureCopy;
  CopyGraphicsObj(&pictureCopy, &picture);
  EXPECT_EQ(pictureCopy.fileGuid.Data1, 77u);
  EXPECT_EQ(pictureCopy.fileName, "a.png");
  EXPECT_EQ(pictureCopy.streamPos, 5u);
  EXPECT_EQ(pictureCopy.streamLen, 6u);
  EXPECT_EQ(pictureCopy.fillMode, 2u);
  EXPECT_EQ(pictureCopy.points.size(), 1u);

  // Self-copy keeps the points; null sides change nothing.
  CopyGraphicsObj(&picture, &picture);
  EXPECT_EQ(picture.points.size(), 1u);
  // The destination is what comes back in either case: unchanged for a null source, null for a
  // null destination.
  EXPECT_EQ(CopyGraphicsObj(&picture, nullptr), &picture);
  EXPECT_EQ(CopyGraphicsObj(nullptr, &picture), nullptr);
}

// Points run clockwise from the top left, corners at even indexes and middles at odd ones. For
// {10, 20, 110, 70} the middles are x = (10 + 110) / 2 = 60 and y = (20 + 70) / 2 = 45. Halves
// round down, below zero as well: INT_MIN and INT_MAX sum to -1 and give -1, not 0.
TEST(WBGraphicsTest, SetRectPointsGivesCornersAndMiddlesClockwise) {
  struct Case {
    WBRect rect;
    std::vector<WBPoint> points;
  };
  const Case cases[] = {
      {{10, 20, 110, 70}, {{10, 20}, {60, 20}, {110, 20}, {110, 45}, {110, 70}, {60, 70}, {10, 70}, {10, 45}}},
      // Swapped sides give the same points.
      {{110, 70, 10, 20}, {{10, 20}, {60, 20}, {110, 20}, {110, 45}, {110, 70}, {60, 70}, {10, 70}, {10, 45}}},
      // Width 1: the middle x is the left side; odd height rounds down.
      {{5, 0, 6, 3}, {{5, 0}, {5, 0}, {6, 0}, {6, 1}, {6, 3}, {5, 3}, {5, 3}, {5, 1}}},
      {{-4, -4, 4, 4}, {{-4, -4}, {0, -4}, {4, -4}, {4, 0}, {4, 4}, {0, 4}, {-4, 4}, {-4, 0}}},
      // Extreme corners do not overflow.
      {{INT_MIN, 0, INT_MAX, 0}, {{INT_MIN, 0}, {-1, 0}, {INT_MAX, 0}, {INT_MAX, 0}, {INT_MAX, 0}, {-1, 0},
                                  {INT_MIN, 0}, {INT_MIN, 0}}},
  };
  for (const Case& c : cases) {
    WBRectGraphics rect;
    // A leftover point shows that the list is replaced, not extended.
    rect.points = {{1, 1}};
    EXPECT_TRUE(SetRectPoints(&rect, c.rect));
    EXPECT_EQ(rect.points, c.points) << c.rect.left << "," << c.rect.top;
  }
  EXPECT_FALSE(SetRectPoints(nullptr, WBRect{0, 0, 1, 1}));
}

// Names up to 255 characters are stored as given; 252 letters plus ".png" make 256 and are
// replaced. The replacement keeps only what follows the last dot, so "x.tar...gz" ends in ".gz",
// and a long name without a dot becomes the GUID text alone.
TEST(WBGraphicsTest, LongPictureNamesBecomeTheGuidTextAndExtension) {
  WBPictureGraphics picture;
  picture.fileGuid = GUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  const std::string guidText = "{01020304-0506-0708-090a-0b0c0d0e0f10}";
  struct Case {
    std::string name;
    std::string stored;
  };
  const Case cases[] = {
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(252, 'a') + ".png", guidText + ".png"},
      {"x.tar" + std::string(300, 'b') + ".gz", guidText + ".gz"},
      {std::string(400, 'c'), guidText},
      {"photo.jpg", "photo.jpg"},
      {"", ""},
  };
  // One picture serves all cases, so the final empty name also has to clear the "photo.jpg" stored
  // just before.
  for (const Case& c : cases) {
    SetPictureFileName(c.name.c_str(), &picture);
    EXPECT_EQ(picture.fileName, c.stored) << c.name.size();
  }
}

}  // namespace
}  // namespace multiwhiteboard
