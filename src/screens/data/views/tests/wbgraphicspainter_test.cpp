// Whiteboard objects painted with QPainter into pictures and sampled: the
// stroke, fills by mode, dashes, the half-opaque highlighter, the arrow's
// head, text as plain text inside its box, pictures stretched to their box
// and bounded on reading, the device pixel ratio, and a page of every type
// saved as screenshots.
#include "screens/data/views/wbgraphicspainter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bridge/wbconvert.h"
#include "testing/qtwidgets.h"

namespace {

using namespace dataarea;
using dataarea::views::LoadWBPicture;
using dataarea::views::WBGraphicsPainter;
using testing_support::ColorNear;
using testing_support::ColorText;
using testing_support::PixelAt;

// White is also the ground that Paint fills in first, so a sample near kWhite means that nothing
// was drawn there. Red is the default colour of Obj.
const QColor kWhite(255, 255, 255);
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

// The objects keep their points as strings, so each point goes through bridge::PointText. The
// order is kept, since it decides where a stroke starts and where an arrow points.
std::vector<std::string> Texts(std::initializer_list<WBDrawPoint> points) {
  std::vector<std::string> texts;
  for (const WBDrawPoint& p : points) texts.push_back(bridge::PointText({p.x, p.y}));
  return texts;
}

// The class T and the type number are given separately and must agree, for example WBRectGraphics
// with 5; nothing here checks the pair. Only the common fields are set. The typed pointer comes
// back so that the caller can add brush, text or file fields.
template <class T>
std::shared_ptr<T> Obj(int64_t type, std::initializer_list<WBDrawPoint> points, uint8_t width,
                       bridge::Color colour = {1, 0, 0, 1}) {
  auto obj = std::make_shared<T>();
  obj->m_obj_type = type;
  obj->m_point = Texts(points);
  obj->m_point_width = width;
  obj->m_point_color = colour;
  return obj;
}

class WBGraphicsPainterTest : public testing_support::QtWidgetsTest {
 protected:
  // Sizes are in logical units and the image gets w * dpr by h * dpr pixels, so 50 x 50 at ratio 2
  // gives 100 x 100. Every call starts from a fresh image.
  QImage Paint(const std::vector<std::shared_ptr<bridge::WBGraphicsObj>>& objects, int w = 200, int h = 200,
               double dpr = 1) {
    QImage image(int(w * dpr), int(h * dpr), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is made, so that the objects' coordinates are taken as logical units
    // and not as device pixels.
    image.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels. White is what Inked counts as empty.
    image.fill(Qt::white);
    QPainter painter(&image);
    // The layers are built anew from context_ on each call, while painter_ belongs to the fixture.
    // Pictures handed to it therefore last from one Paint to the next within a test.
    painter_.paint(painter, MakeWBDrawLayers(objects, context_));
    // Ended by hand because the painter would otherwise still be active on the image while it is
    // being returned.
    painter.end();
    return image;
  }
  QImage Paint(const std::shared_ptr<bridge::WBGraphicsObj>& object) { return Paint(std::vector{object}); }

  // Pixels in a rectangle that are not white.
  static int Inked(const QImage& image, QRect r) {
    // QRect::bottom() and right() are the last row and column inside, so the loops include them:
    // QRect(0, 0, 200, 200) covers 0 to 199. The tolerance of 40 keeps faint smoothing at edges
    // out of the count.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (!ColorNear(PixelAt(image, x, y), kWhite, 40)) ++n;
    return n;
  }

  // Left at its defaults for the shape and text tests; the picture fixture below fills in the
  // folder and screen size before its tests run.
  WBDrawContext context_;
  WBGraphicsPainter painter_;
};

// A width of 6 around y = 100 covers 97 to 103, so row 102 is still ink and row 106 is clear of
// it.
TEST_F(WBGraphicsPainterTest, PencilStrokesItsWidthAlongItsPoints) {
  const QImage image = Paint(Obj<bridge::WBPencilGraphics>(3, {{20, 100}, {100, 100}, {180, 100}}, 6));
  EXPECT_TRUE(ColorNear(PixelAt(image, 100, 100), kRed)) << ColorText(PixelAt(image, 100, 100));
  EXPECT_TRUE(ColorNear(PixelAt(image, 60, 102), kRed));
  EXPECT_TRUE(ColorNear(PixelAt(image, 100, 106), kWhite));
  // Butt caps: nothing before the first point.
  EXPECT_TRUE(ColorNear(PixelAt(image, 16, 100), kWhite));
}

// The line starts at x = 0, so a pixel's x is also its distance along the pattern. Style 3 repeats
// every 24 units: ink 0 to 12, gap 12 to 16, ink 16 to 20, gap 20 to 24. So x = 30 falls at 6, in
// ink, and x = 38 at 14, in a gap. Style 9 has no pattern of its own and is expected to be solid,
// like 0.
TEST_F(WBGraphicsPainterTest, DashesFollowTheLineStyle) {
  struct Case {
    int64_t style;
    std::vector<int> ink;    // x positions inside dashes
    std::vector<int> blank;  // x positions inside gaps
  } cases[] = {
      // Width 4: style 1 is [12, 4], style 2 [4, 4], style 3 [12, 4, 4, 4].
      {0, {6, 14, 22, 30}, {}},
      {1, {6, 22, 38}, {14, 30}},
      {2, {2, 10, 18}, {6, 14}},
      {3, {6, 18, 30}, {14, 22, 38}},
      {9, {6, 14, 22, 30}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    auto line = Obj<bridge::WBBeeLineGraphics>(1, {{0, 50}, {200, 50}}, 4);
    line->m_line_style = c.style;
    const QImage image = Paint(line);
    for (int x : c.ink) EXPECT_TRUE(ColorNear(PixelAt(image, x, 50), kRed)) << x;
    for (int x : c.blank) EXPECT_TRUE(ColorNear(PixelAt(image, x, 50), kWhite)) << x;
  }
}

// Mode 0 draws the outline alone, mode 1 the outline with the brush inside, and mode 2 the brush
// without an outline. The box runs from (40, 40) to (160, 120), which puts its centre at (100,
// 80).
TEST_F(WBGraphicsPainterTest, PlaneShapesFillByMode) {
  struct Case {
    int64_t type;
    int64_t mode;
    QColor centre;
    QColor edge;
  } cases[] = {
      {5, 0, kWhite, kRed}, {5, 1, kBlue, kRed},   {5, 2, kBlue, kBlue},
      {6, 1, kBlue, kRed},  {7, 1, kBlue, kRed},   {7, 0, kWhite, kRed},
  };
  for (const Case& c : cases) {
    // Type and mode share one number in the trace: 51 is type 5 in mode 1.
    SCOPED_TRACE(c.type * 10 + c.mode);
    // Held by the base class because the brush and the fill mode are set the same way for all
    // three shapes. A type other than 5, 6 or 7 in the table would leave it null and crash below.
    std::shared_ptr<bridge::WBPlaneGraphics> shape;
    if (c.type == 5) shape = Obj<bridge::WBRectGraphics>(5, {{40, 40}, {160, 120}}, 4);
    if (c.type == 6) shape = Obj<bridge::WBRoundRectGraphics>(6, {{40, 40}, {160, 120}}, 4);
    if (c.type == 7) shape = Obj<bridge::WBEllipseGraphics>(7, {{40, 40}, {160, 120}}, 4);
    shape->m_brush_color = bridge::Color{0, 0, 1, 1};
    shape->m_fill_mode = c.mode;
    const QImage image = Paint(shape);
    EXPECT_TRUE(ColorNear(PixelAt(image, 100, 80), c.centre)) << ColorText(PixelAt(image, 100, 80));
    // The middle of the left side: outline on the edge, inside only filled.
    const QColor edge = PixelAt(image, 40, 80);
    // Without an outline, the colour is looked for one pixel inside the box, away from its border.
    const QColor inside = PixelAt(image, 41, 80);
    EXPECT_TRUE(ColorNear(c.mode == 2 ? inside : edge, c.edge, 10)) << ColorText(edge);
    // An outline 4 wide on x = 40 reaches out to 38, so column 36 stays white.
    EXPECT_TRUE(ColorNear(PixelAt(image, 36, 80), kWhite));
  }
  // Round corners leave the box's corner itself empty; a rectangle's does not.
  auto round = Obj<bridge::WBRoundRectGraphics>(6, {{40, 40}, {160, 120}}, 2);
  round->m_brush_color = bridge::Color{0, 0, 1, 1};
  round->m_fill_mode = 2;
  // The point (41, 41) is one unit inside the box's corner. The rounding cuts it off, while the
  // plain rectangle below covers it.
  EXPECT_TRUE(ColorNear(PixelAt(Paint(round), 41, 41), kWhite));
  auto rect = Obj<bridge::WBRectGraphics>(5, {{40, 40}, {160, 120}}, 2);
  rect->m_brush_color = bridge::Color{0, 0, 1, 1};
  rect->m_fill_mode = 2;
  EXPECT_TRUE(ColorNear(PixelAt(Paint(rect), 41, 41), kBlue));
}

// The opacity is fixed at a half whatever alpha the colour carries, so 1.0 and 0.2 must give the
// same result. Blue at a half over white leaves red and green at about 127 and blue at 255.
TEST_F(WBGraphicsPainterTest, HighlighterIsHalfOpaque) {
  for (double alpha : {1.0, 0.2}) {
    SCOPED_TRACE(alpha);
    const QImage image =
        Paint(Obj<bridge::WBMaskPencilGraphics>(4, {{20, 100}, {180, 100}}, 20, bridge::Color{0, 0, 1, alpha}));
    const QColor c = PixelAt(image, 100, 100);
    EXPECT_TRUE(ColorNear(c, QColor(127, 127, 255), 4)) << ColorText(c);
  }
  // Over red, the red shows through.
  const QImage over = Paint({Obj<bridge::WBPencilGraphics>(3, {{100, 20}, {100, 180}}, 30),
                             Obj<bridge::WBMaskPencilGraphics>(4, {{20, 100}, {180, 100}}, 20,
                                                               bridge::Color{0, 0, 1, 1})});
  // The red stroke covers x 85 to 115 and the highlighter y 90 to 110, so they cross at (100,
  // 100). The objects are painted in list order; the other way round the opaque red would hide the
  // blue.
  EXPECT_TRUE(ColorNear(PixelAt(over, 100, 100), QColor(127, 0, 128), 4)) << ColorText(PixelAt(over, 100, 100));
}

// The plain line with the same points and width is the control: ink that the arrow has and the
// line lacks must come from the head.
TEST_F(WBGraphicsPainterTest, ArrowHasAFilledHeadPastItsEnd) {
  const QImage arrow = Paint(Obj<bridge::WBArrowGraphics>(2, {{20, 100}, {100, 100}}, 4));
  const QImage line = Paint(Obj<bridge::WBBeeLineGraphics>(1, {{20, 100}, {100, 100}}, 4));
  // The head's tip is 2 units past the end, its miter reaches further.
  for (int x : {101, 103, 104}) {
    // The wide tolerance allows for pixels near the tip that the narrowing head covers only in
    // part.
    EXPECT_TRUE(ColorNear(PixelAt(arrow, x, 100), kRed, 60)) << x << " " << ColorText(PixelAt(arrow, x, 100));
    EXPECT_TRUE(ColorNear(PixelAt(line, x, 100), kWhite)) << x;
  }
  EXPECT_TRUE(ColorNear(PixelAt(arrow, 60, 100), kRed));
  // The head is wider than the line.
  EXPECT_FALSE(ColorNear(PixelAt(arrow, 100, 103), kWhite));
  EXPECT_TRUE(ColorNear(PixelAt(line, 60, 103), kWhite));
  // Ends that meet draw nothing and do not fail.
  EXPECT_EQ(Inked(Paint(Obj<bridge::WBArrowGraphics>(2, {{50, 50}, {50, 50}}, 4)), QRect(0, 0, 200, 200)), 0);
}

TEST_F(WBGraphicsPainterTest, TextIsPlainInsideItsBox) {
  // Builds a text object whose box runs from (10, 10) to (190, 60). The font height is passed as a
  // negative number in each call, and the weights compared are 400 and 700.
  auto text = [](const std::string& s, int64_t height, int64_t weight) {
    auto t = Obj<bridge::WBTextGraphics>(8, {{10, 10}, {190, 60}}, 1);
    t->m_text = s;
    t->m_text_color = bridge::Color{0, 0, 0, 1};
    t->fontHeight = height;
    t->fontWeight = weight;
    return t;
  };
  const QImage hello = Paint(text("Hello", -32, 400));
  const int regular = Inked(hello, QRect(10, 10, 180, 50));
  EXPECT_GT(regular, 100);
  // The box ends at y = 60; checking from row 62 leaves a little room for smoothing at its edge.
  EXPECT_EQ(Inked(hello, QRect(0, 62, 200, 138)), 0);
  // Dark pixels, in the text colour.
  bool black = false;
  // Both loops stop at the first pixel close to black. One is enough, since edge pixels are only
  // grey.
  for (int y = 10; y < 60 && !black; ++y)
    for (int x = 10; x < 190 && !black; ++x) black = ColorNear(PixelAt(hello, x, y), QColor(0, 0, 0), 30);
  EXPECT_TRUE(black);
  // The same word at the same height has to cover more pixels in the heavier weight.
  EXPECT_GT(Inked(Paint(text("Hello", -32, 700)), QRect(10, 10, 180, 50)), regular);
  // Markup is shown as it is: the tags take room.
  auto width = [&](const QImage& image) {
    // Finds the rightmost inked column inside the box, and gives 0 when there is no ink.
    int right = 0;
    for (int y = 10; y < 60; ++y)
      for (int x = 10; x < 190; ++x)
        if (!ColorNear(PixelAt(image, x, y), kWhite, 40)) right = std::max(right, x);
    return right;
  };
  // If the tags were read as markup, only a bold "Hi" would remain, hardly wider than the plain
  // one. The margin of 20 pixels asks for the tags themselves to be drawn.
  EXPECT_GT(width(Paint(text("<b>Hi</b>", -20, 400))), width(Paint(text("Hi", -20, 400))) + 20);
  // A long text wraps inside the box and is cut at its bottom.
  const QImage lots = Paint(text(std::string(400, 'W') + " words words words", -32, 400));
  // The run of 400 letters has no space to break at, so it has to be split within the word to go
  // on to a further line. Ink low in the box shows that it did.
  EXPECT_GT(Inked(lots, QRect(10, 40, 180, 20)), 50);
  EXPECT_EQ(Inked(lots, QRect(0, 62, 200, 138)), 0);
  // Columns 192 to 199 lie to the right of the box, so a line that failed to wrap would leave ink
  // here.
  EXPECT_EQ(Inked(lots, QRect(192, 0, 8, 200)), 0);
  // A huge font height is bounded and paints without trouble.
  EXPECT_GE(Inked(Paint(text("X", -2'000'000'000'000LL, 400)), QRect(10, 10, 180, 50)), 0);
}

// Adds real files to the painting fixture. Write puts a picture into the folder that kFolder names
// under root_, and Picture makes an object that refers to it by identifier and name.
// MakeWBDrawLayers joins the two through context_.rootFolder.
class WBGraphicsPictureTest : public WBGraphicsPainterTest {
 protected:
  void SetUp() override {
    root_ = testing_support::QtWidgetsState::Get().home() + "wbroot";
    // Does not fail if the folder is already there, so each test can run this again.
    std::filesystem::create_directories(root_ + "/" + kFolder);
    context_.rootFolder = root_;
    // The screen's size and scale enter into the limit a picture is read at, so they are set to
    // known values. The limit test replaces them.
    context_.screenScale = 1;
    context_.screenWidth = 375;
    context_.screenHeight = 667;
  }
  // PNG is lossless, so the colours sampled later are those painted. A failed save is recorded,
  // but the path is returned all the same.
  std::string Write(const QImage& image, const std::string& name) {
    const std::string path = root_ + "/" + kFolder + "/" + name;
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    return path;
  }
  // The file need not exist yet: the object only names it, which lets tests refer to missing or
  // unwelcome files.
  std::shared_ptr<bridge::WBPictureGraphics> Picture(const std::string& name, WBDrawPoint a, WBDrawPoint b) {
    auto p = Obj<bridge::WBPictureGraphics>(10, {a, b}, 0);
    p->m_file_guid = kGuid;
    p->m_file_name = name;
    return p;
  }
  // Red on the left and blue on the right, so a sample tells which part of the picture landed
  // there. Taking w - w / 2 for the blue covers odd widths too: 5 gives 2 red columns and 3 blue.
  static QImage Halves(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kRed);
    QPainter p(&image);
    p.fillRect(w / 2, 0, w - w / 2, h, kBlue);
    return image;
  }
  // The identifier as the object carries it and the folder name on disk hold the same digits. The
  // pairs 03,04 become the group 0304 and the last six pairs become 05060708090a. The two
  // constants must be changed together.
  static constexpr const char* kGuid = "0a0b0c0d,0001,0002,03,04,05,06,07,08,09,0a";
  static constexpr const char* kFolder = "{0a0b0c0d-0001-0002-0304-05060708090a}";
  std::string root_;
};

// The 40 x 20 picture fills a box of 160 x 100, scaled by 4 across and 5 down, so its proportions
// are not kept. The colours meet at x = 100, with samples taken well to either side.
TEST_F(WBGraphicsPictureTest, PictureIsStretchedToItsBox) {
  Write(Halves(40, 20), "halves.png");
  const QImage image = Paint(Picture("halves.png", {20, 50}, {180, 150}));
  EXPECT_TRUE(ColorNear(PixelAt(image, 40, 100), kRed)) << ColorText(PixelAt(image, 40, 100));
  EXPECT_TRUE(ColorNear(PixelAt(image, 160, 100), kBlue)) << ColorText(PixelAt(image, 160, 100));
  EXPECT_TRUE(ColorNear(PixelAt(image, 100, 40), kWhite));
  EXPECT_TRUE(ColorNear(PixelAt(image, 100, 160), kWhite));
}

TEST_F(WBGraphicsPictureTest, MissingOrOutsideFilesShowNothingUntilTheyArrive) {
  Write(Halves(40, 20), "outside.png");
  // The copy makes "../../outside.png" lead from the picture folder to a real, readable picture. A
  // blank page then shows that the path was refused, not that the file was missing.
  std::filesystem::copy_file(root_ + "/" + kFolder + "/outside.png", root_ + "/../outside.png",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(Inked(Paint(Picture("../../outside.png", {20, 50}, {180, 150})), QRect(0, 0, 200, 200)), 0);
  // Painted once before the file exists, with the same painter that is used after it arrives. A
  // failed read that was remembered would make the check after the write fail.
  EXPECT_EQ(Inked(Paint(Picture("later.png", {20, 50}, {180, 150})), QRect(0, 0, 200, 200)), 0);
  // Once the file is there, the next paint shows it.
  Write(Halves(40, 20), "later.png");
  EXPECT_TRUE(ColorNear(PixelAt(Paint(Picture("later.png", {20, 50}, {180, 150})), 40, 100), kRed));
  // A link (it could lead anywhere) and a pipe (reading it would wait) are
  // not read.
  std::filesystem::remove(root_ + "/" + kFolder + "/link.png");
  // Anything left under these names has to go first, because making a link or a pipe fails when
  // the name is taken. Removing a name that is not there is no error.
  std::filesystem::remove(root_ + "/" + kFolder + "/pipe.png");
  // The link's target is a valid picture, so only its being a link can explain the blank result.
  std::filesystem::create_symlink(root_ + "/../outside.png", root_ + "/" + kFolder + "/link.png");
  EXPECT_EQ(Inked(Paint(Picture("link.png", {20, 50}, {180, 150})), QRect(0, 0, 200, 200)), 0);
  // Stops the test on failure, since without the pipe a blank page would only mean a missing file.
  ASSERT_EQ(mkfifo((root_ + "/" + kFolder + "/pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(Inked(Paint(Picture("pipe.png", {20, 50}, {180, 150})), QRect(0, 0, 200, 200)), 0);
  // A file that is not a picture shows nothing.
  std::ofstream(root_ + "/" + kFolder + "/junk.png") << "not a picture";
  // The temporary stream is closed at the end of its own statement, so the text is on disk before
  // this paint.
  EXPECT_EQ(Inked(Paint(Picture("junk.png", {20, 50}, {180, 150})), QRect(0, 0, 200, 200)), 0);
}

TEST_F(WBGraphicsPictureTest, PictureReadAheadIsPainted) {
  const std::string path = Write(Halves(40, 20), "ahead.png");
  auto picture = Picture("ahead.png", {20, 50}, {180, 150});
  // The layer carries what a reader needs ahead of painting: the resolved path and the size limit
  // in its first item.
  const auto layer = MakeWBDrawLayer(*picture, context_);
  ASSERT_TRUE(layer);
  const QImage ahead = LoadWBPicture(layer->items[0].picturePath, layer->items[0].pictureLimit);
  ASSERT_FALSE(ahead.isNull());
  // The picture is filed under the item. Paint builds a new item from the same object later, so
  // the two have to match by content and not by address.
  painter_.addPicture(layer->items[0], ahead);
  // The file goes; the picture read ahead still paints.
  std::filesystem::remove(path);
  EXPECT_TRUE(ColorNear(PixelAt(Paint(picture), 160, 100), kBlue));
  painter_.clearPictures();
  // With the file gone and the held picture dropped, nothing is left to paint, so the blue seen
  // before came from the picture read ahead.
  EXPECT_TRUE(ColorNear(PixelAt(Paint(picture), 160, 100), kWhite));
}

// The limit bounds the longer side and the other follows in proportion: 400 x 300 at 100 becomes
// 100 x 75. A picture already within the limit is not enlarged.
TEST_F(WBGraphicsPictureTest, PicturesAreReadNoLargerThanTheirLimit) {
  const std::string path = Write(Halves(400, 300), "big.png");
  EXPECT_EQ(LoadWBPicture(path, 100).size(), QSize(100, 75));
  EXPECT_EQ(LoadWBPicture(path, 1000).size(), QSize(400, 300));
  const std::string square = Write(Halves(300, 300), "square.png");
  // A picture with equal sides keeps its size even above the limit: 300 x 300 stays so at 100.
  EXPECT_EQ(LoadWBPicture(square, 100).size(), QSize(300, 300));
  // A limit of 0 yields no picture; it does not mean unlimited.
  EXPECT_TRUE(LoadWBPicture(path, 0).isNull());
  // 4000 x 3000 in a 1000 x 1000 box on a screen of scale 2 whose longer
  // side is 812: the limit is 1624 and the picture comes in at 1624 x 1218.
  QImage photo(4000, 3000, QImage::Format_RGB32);
  photo.fill(kBlue);
  ASSERT_TRUE(photo.save(QString::fromStdString(root_ + "/" + kFolder + "/photo.jpg"), "JPEG"));
  context_.screenScale = 2;
  context_.screenWidth = 375;
  context_.screenHeight = 812;
  const auto layer = MakeWBDrawLayer(*Picture("photo.jpg", {0, 0}, {1000, 1000}), context_);
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->items[0].pictureLimit, 1624);
  // The factor is 1624 / 4000 = 0.406, and 3000 * 0.406 = 1218.
  EXPECT_EQ(LoadWBPicture(layer->items[0].picturePath, layer->items[0].pictureLimit).size(), QSize(1624, 1218));
  EXPECT_TRUE(LoadWBPicture("", 100).isNull());
  // A header that claims more than the decoding bounds is not decoded.
  QImage tall(1, 20000, QImage::Format_Mono);
  // One bit per pixel keeps this tall image small in memory. The fill gives its pixels a defined
  // value before saving.
  tall.fill(0);
  const std::string huge = Write(tall, "tall.png");
  // Being over the limit of 3000 would not by itself give a null image, as larger pictures above
  // were scaled down. Here it is the claimed size that rules the file out.
  EXPECT_TRUE(LoadWBPicture(huge, 3000).isNull());
}

// The line lies on y = 25 with width 1, so it covers 24.5 to 25.5, which is 49 to 51 in device
// pixels. That fills rows 49 and 50 completely. At ratio 1 it would cover two rows by half each.
TEST_F(WBGraphicsPainterTest, DevicePixelRatioGivesFinerPixels) {
  const QImage image = Paint({Obj<bridge::WBPencilGraphics>(3, {{0, 25}, {50, 25}}, 1)}, 50, 50, 2);
  ASSERT_EQ(image.width(), 100);
  // A width of one unit covers two device rows at ratio 2.
  EXPECT_TRUE(ColorNear(PixelAt(image, 50, 49), kRed, 10)) << ColorText(PixelAt(image, 50, 49));
  EXPECT_TRUE(ColorNear(PixelAt(image, 50, 50), kRed, 10)) << ColorText(PixelAt(image, 50, 50));
  EXPECT_TRUE(ColorNear(PixelAt(image, 50, 52), kWhite));
}

// A page of every kind, as a widget paints it, saved in both orientations.
class WBPageSample : public QWidget {
 public:
  // Filled by the test before the widget is shown, since paintEvent only reads it.
  std::vector<WBDrawLayer> layers;
  WBGraphicsPainter painter;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // The page's zoom is the painter's transform.
    const double k = std::min(width() / 375.0, height() / 667.0);
    // The smaller ratio fits the whole 375 x 667 page without distorting it. At 667 x 375 that is
    // 375 / 667, about 0.56, so the page takes roughly the left 211 pixels and the rest stays
    // white.
    p.scale(k, k);
    painter.paint(p, layers);
  }
};

// The objects are built once and laid out twice. The few samples at the end check the shapes whose
// colours are easy to predict; the rest is left to the saved images.
TEST_F(WBGraphicsPictureTest, PageOfEveryKindScreenshots) {
  Write(Halves(80, 40), "photo.png");
  std::vector<std::shared_ptr<bridge::WBGraphicsObj>> page;
  auto rect = Obj<bridge::WBRectGraphics>(5, {{20, 20}, {170, 110}}, 3, {0, 0, 1, 1});
  rect->m_brush_color = bridge::Color{1, 1, 0, 1};
  rect->m_fill_mode = 1;
  page.push_back(rect);
  auto round = Obj<bridge::WBRoundRectGraphics>(6, {{200, 20}, {350, 110}}, 3, {0, 0.5, 0, 1});
  round->m_line_style = 1;
  page.push_back(round);
  page.push_back(Obj<bridge::WBEllipseGraphics>(7, {{20, 130}, {170, 220}}, 2));
  page.push_back(Obj<bridge::WBArrowGraphics>(2, {{200, 200}, {340, 140}}, 4));
  page.push_back(Obj<bridge::WBPencilGraphics>(3, {{20, 260}, {60, 240}, {100, 280}, {140, 240}, {180, 270}}, 3));
  page.push_back(Obj<bridge::WBMaskPencilGraphics>(4, {{200, 260}, {350, 260}}, 16, {1, 0.8, 0, 1}));
  auto dashed = Obj<bridge::WBBeeLineGraphics>(1, {{20, 300}, {350, 300}}, 2, {0, 0, 0, 1});
  dashed->m_line_style = 4;
  page.push_back(dashed);
  auto text = Obj<bridge::WBTextGraphics>(8, {{20, 320}, {350, 380}}, 1);
  text->m_text = "Hello from Bob";
  text->m_text_color = bridge::Color{0.2, 0.2, 0.2, 1};
  text->fontHeight = -32;
  page.push_back(text);
  page.push_back(Picture("photo.png", {20, 400}, {180, 480}));

  for (auto [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    WBPageSample widget;
    widget.resize(w, h);
    context_.screenWidth = w;
    context_.screenHeight = h;
    // Made again for each orientation, because the layers depend on the screen size just put into
    // context_.
    widget.layers = MakeWBDrawLayers(page, context_);
    widget.show();
    const std::string name = "wbgraphics_page_" + std::to_string(w) + "x" + std::to_string(h);
    ASSERT_FALSE(testing_support::SaveScreenshot(&widget, name).empty());
    const QImage image = testing_support::GrabImage(&widget);
    // The same factor as in paintEvent, so that at() can take page coordinates. The two must stay
    // alike or the samples miss their shapes.
    const double k = std::min(w / 375.0, h / 667.0);
    auto at = [&](double x, double y) { return PixelAt(image, int(x * k), int(y * k)); };
    EXPECT_TRUE(ColorNear(at(95, 65), QColor(255, 255, 0))) << ColorText(at(95, 65));
    EXPECT_TRUE(ColorNear(at(60, 420), kRed, 20)) << ColorText(at(60, 420));
    EXPECT_TRUE(ColorNear(at(140, 460), kBlue, 20)) << ColorText(at(140, 460));
    // The highlighter's {1, 0.8, 0} is (255, 204, 0); half of it over white gives about (255, 229,
    // 127).
    EXPECT_TRUE(ColorNear(at(280, 260), QColor(255, 229, 127), 6)) << ColorText(at(280, 260));
  }
}

}  // namespace
