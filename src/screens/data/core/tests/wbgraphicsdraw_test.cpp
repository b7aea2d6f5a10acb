// Whiteboard objects made into drawing items: dash patterns, the straight
// and smoothed paths, bounding boxes, arrow heads, the pens and brushes of
// each type, fill modes, text sizes and weights, colours from engine bytes,
// and pictures (their limit, redraw size and confined file).
#include "screens/data/wbgraphicsdraw.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

#include "bridge/wbconvert.h"
#include "services/fileutil.h"
#include "testing/temphome.h"

namespace {

using namespace dataarea;

// Whiteboard objects hold their points as text, so the tests write them with the bridge's own
// formatter and the drawing code has to parse them back.
std::vector<std::string> Texts(std::initializer_list<WBDrawPoint> points) {
  std::vector<std::string> texts;
  for (const WBDrawPoint& p : points) texts.push_back(bridge::PointText({p.x, p.y}));
  return texts;
}

bridge::Color Rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }

// The type number is given apart from the class T, so a test can also build an object whose number
// and class disagree. The fixed id 7, the red pen and the default width 2 are what later checks
// expect.
template <class T>
std::shared_ptr<T> Obj(int64_t type, std::initializer_list<WBDrawPoint> points, uint8_t width = 2) {
  auto obj = std::make_shared<T>();
  obj->m_id = 7;
  obj->m_obj_type = type;
  obj->m_point = Texts(points);
  obj->m_point_width = width;
  obj->m_point_color = Rgb(1, 0, 0);
  return obj;
}

TEST(WBGraphicsDrawTest, DashPatternsByStyle) {
  struct Case {
    int64_t style;
    double width;
    std::optional<std::vector<double>> pattern;
  } cases[] = {
      {0, 2, std::nullopt},
      {1, 2, std::vector<double>{6, 2}},
      {2, 2, std::vector<double>{2, 2}},
      {3, 2, std::vector<double>{6, 2, 2, 2}},
      {4, 3, std::vector<double>{9, 3, 3, 3, 3, 3}},
      {5, 2, std::vector<double>{}},
      {7, 2, std::vector<double>{}},
      {-1, 2, std::vector<double>{}},
      // The width is taken in single precision; 3w before the conversion.
      {1, 0.1, std::vector<double>{static_cast<float>(3 * 0.1), static_cast<float>(0.1)}},
  };
  // The patterns are multiples of the pen width: style 3 at width 2 is 3w, w, w, w = 6, 2, 2, 2.
  // Style 0 has no pattern at all, while an unlisted style such as 5 or -1 has an empty one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(WBStrokeDashPattern(c.style, c.width), c.pattern);
  }
}

TEST(WBGraphicsDrawTest, StyleSevenAndZeroDrawSolid) {
  // Style 0 yields no pattern and style 7 an empty one; on the pen both have to end as an empty
  // dash list.
  for (int64_t style : {0, 7}) {
    auto line = Obj<bridge::WBBeeLineGraphics>(1, {{0, 0}, {10, 10}});
    line->m_line_style = style;
    auto layer = MakeWBDrawLayer(*line, {});
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->items.size(), 1u);
    EXPECT_TRUE(layer->items[0].pen.dashes.empty());
  }
}

TEST(WBGraphicsDrawTest, SmoothedPathOfThreeIsStraightAndOfFourHasEightCurvePoints) {
  // A curve piece needs a neighbour on each side of its two ends, four points in all, so three
  // points fall back to the straight path.
  const std::vector<WBDrawPoint> three{{0, 0}, {10, 0}, {10, 10}};
  EXPECT_EQ(WBSmoothedPath(three), WBStraightPath(three));
  const WBPath straight = WBStraightPath(three);
  ASSERT_EQ(straight.size(), 3u);
  EXPECT_EQ(straight[0].op, WBPathOp::kMoveTo);
  EXPECT_EQ(straight[2].op, WBPathOp::kLineTo);
  EXPECT_EQ(straight[2].p, (WBDrawPoint{10, 10}));

  const std::vector<WBDrawPoint> four{{0, 0}, {10, 0}, {20, 10}, {30, 0}};
  const WBPath path = WBSmoothedPath(four);
  // Point 0, straight to point 1, 8 curve points, point 2, point 3.
  ASSERT_EQ(path.size(), 12u);
  EXPECT_EQ(path[0], (WBPathElement{WBPathOp::kMoveTo, {0, 0}, {}, {}}));
  EXPECT_EQ(path[1].p, (WBDrawPoint{10, 0}));
  EXPECT_EQ(path[10].p, (WBDrawPoint{20, 10}));
  EXPECT_EQ(path[11].p, (WBDrawPoint{30, 0}));
  for (const WBPathElement& e : path) {
    if (&e != &path[0]) {
      EXPECT_EQ(e.op, WBPathOp::kLineTo);
    }
  }
  // The first inserted point, worked by hand: t = 1/9 in single precision.
  const float t = static_cast<float>(0.1111111111111111);
  // The powers are rounded to single precision as well. EXPECT_DOUBLE_EQ allows only four units in
  // the last place, so powers computed in double would miss the expected y.
  const float tt = t * t, ttt = tt * t;
  // P0..P3 = (0, 0), (10, 0), (20, 10), (30, 0); the sums in double.
  const double x = 0.5 * (20.0 + 20.0 * t + 0.0 * tt + 0.0 * ttt);
  // These are Catmull-Rom coefficients: 2P1, P2 - P0, 2P0 - 5P1 + 4P2 - P3 and -P0 + 3P1 - 3P2 +
  // P3. For y they are 0, 10, 4 x 10 = 40 and -3 x 10 = -30; for x they are 20, 20, 0 and 0.
  const double y = 0.5 * (0.0 + 10.0 * t + 40.0 * tt + -30.0 * ttt);
  EXPECT_DOUBLE_EQ(path[2].p.x, x);
  EXPECT_DOUBLE_EQ(path[2].p.y, y);
  // The curve moves from point 1 toward point 2.
  EXPECT_GT(path[5].p.x, 10);
  EXPECT_LT(path[5].p.x, 20);

  // Five points: two runs of eight.
  EXPECT_EQ(WBSmoothedPath({{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}}).size(), 2u + 9u * 2u + 1u);
  EXPECT_TRUE(WBSmoothedPath({}).empty());
  EXPECT_EQ(WBSmoothedPath({{4, 5}}).size(), 1u);
}

TEST(WBGraphicsDrawTest, BoundingBoxes) {
  struct Case {
    std::vector<WBDrawPoint> points;
    WBDrawRect box;
  } cases[] = {
      {{{10, 20}, {30, 5}, {15, 40}}, {10, 5, 20, 35}},
      {{{3, 4}}, {3, 4, 0, 0}},
      // Maxima start at the lowest double: a box left of the origin ends at
      // its rightmost point, not at x = 0.
      {{{-30, 10}, {-10, 20}}, {-30, 10, 20, 10}},
      {{{-30, -40}, {-10, -20}}, {-30, -40, 20, 20}},
  };
  for (const Case& c : cases) EXPECT_EQ(WBPointsBoundingBox(c.points), c.box);
  // No points leave the box inverted, with its corner at DBL_MAX and a negative size, so callers
  // have to ask isDrawable before using it. The size is finite: plain subtraction of the starting
  // bounds would overflow to minus infinity.
  const WBDrawRect empty = WBPointsBoundingBox({});
  EXPECT_EQ(empty.x, DBL_MAX);
  EXPECT_EQ(empty.y, DBL_MAX);
  EXPECT_EQ(empty.width, -DBL_MAX);
  EXPECT_EQ(empty.height, -DBL_MAX);
  EXPECT_FALSE(empty.isDrawable());
}

TEST(WBGraphicsDrawTest, ArrowHeadPointsAwayFromTheStart) {
  // Only the first and last points set the direction. Had the middle point (5, 5) counted, the
  // head would be tilted instead of pointing along x.
  const WBPath head = WBArrowHeadPath({{0, 0}, {5, 5}, {10, 0}});
  ASSERT_EQ(head.size(), 5u);
  // From B = (10, 0), u = (1, 0): B + (0, -1), tip B + (2, 0), B - (0, -1).
  EXPECT_EQ(head[0], (WBPathElement{WBPathOp::kMoveTo, {10, 0}, {}, {}}));
  EXPECT_EQ(head[1].p, (WBDrawPoint{10, -1}));
  EXPECT_EQ(head[2].p, (WBDrawPoint{12, 0}));
  EXPECT_EQ(head[3].p, (WBDrawPoint{10, 1}));
  EXPECT_EQ(head[4].op, WBPathOp::kClose);
  // Here u = (0, -1), so the tip is (0, -10) + 2u = (0, -12). The comparison has a tolerance
  // because the direction is a computed unit vector.
  const WBPath up = WBArrowHeadPath({{0, 0}, {0, -10}});
  ASSERT_EQ(up.size(), 5u);
  EXPECT_NEAR(up[2].p.y, -12, 1e-12);
  EXPECT_NEAR(up[2].p.x, 0, 1e-12);
  EXPECT_TRUE(WBArrowHeadPath({{3, 3}, {3, 3}}).empty());
  // Ends 1e-8 apart count as coinciding and give no head, while 1e-6 is enough for a direction.
  // Normalising a zero length would divide by zero.
  EXPECT_TRUE(WBArrowHeadPath({{3, 3}, {3 + 1e-8, 3}}).empty());
  EXPECT_FALSE(WBArrowHeadPath({{3, 3}, {3 + 1e-6, 3}}).empty());
  EXPECT_TRUE(WBArrowHeadPath({}).empty());
}

TEST(WBGraphicsDrawTest, ArrowLayerIsLineThenFilledHead) {
  // Width 4 with style 1 gives dashes of 12 and 4 on the line only. The head keeps the pen width
  // but is solid, and it is filled with the pen's red, since an arrow has no brush colour of its
  // own here.
  auto arrow = Obj<bridge::WBArrowGraphics>(2, {{0, 0}, {100, 0}}, 4);
  arrow->m_line_style = 1;
  auto layer = MakeWBDrawLayer(*arrow, {});
  ASSERT_TRUE(layer);
  ASSERT_EQ(layer->items.size(), 2u);
  const WBDrawItem& line = layer->items[0];
  const WBDrawItem& head = layer->items[1];
  EXPECT_EQ(line.path.size(), 2u);
  EXPECT_EQ(line.pen.join, WBLineJoin::kMiter);
  EXPECT_EQ(line.pen.dashes, (std::vector<double>{12, 4}));
  EXPECT_FALSE(line.brush.color);
  EXPECT_EQ(head.path.size(), 5u);
  EXPECT_TRUE(head.pen.dashes.empty());
  EXPECT_EQ(head.pen.width, 4);
  ASSERT_TRUE(head.brush.color);
  EXPECT_EQ(head.brush.color->red, 1);
  // Coinciding ends: a zero-length line and an empty head.
  auto dot = Obj<bridge::WBArrowGraphics>(2, {{5, 5}, {5, 5}});
  layer = MakeWBDrawLayer(*dot, {});
  ASSERT_TRUE(layer);
  ASSERT_EQ(layer->items.size(), 2u);
  EXPECT_EQ(layer->items[0].path.size(), 2u);
  EXPECT_TRUE(layer->items[1].path.empty());
}

TEST(WBGraphicsDrawTest, PensAndBrushesByType) {
  struct Case {
    int64_t type;
    std::shared_ptr<bridge::WBGraphicsObj> obj;
    WBLineJoin join;
    bool filled;
    size_t pathSize;
  };
  // Gives the closed shapes a blue brush and mode 1, which both strokes and fills. The stroke
  // types get no brush, so has_value on the brush tells the two groups apart.
  auto plane = [](auto obj) {
    obj->m_brush_color = Rgb(0, 0, 1);
    obj->m_fill_mode = 1;
    return obj;
  };
  // All three stroke types get the same three points: type 1 keeps two of them in its path, while
  // the pencils keep all three.
  Case cases[] = {
      {1, Obj<bridge::WBBeeLineGraphics>(1, {{0, 0}, {5, 5}, {10, 0}}), WBLineJoin::kRound, false, 2},
      {3, Obj<bridge::WBPencilGraphics>(3, {{0, 0}, {5, 5}, {10, 0}}), WBLineJoin::kRound, false, 3},
      {4, Obj<bridge::WBMaskPencilGraphics>(4, {{0, 0}, {5, 5}, {10, 0}}), WBLineJoin::kRound, false, 3},
      {5, plane(Obj<bridge::WBRectGraphics>(5, {{0, 0}, {50, 40}})), WBLineJoin::kMiter, true, 5},
      {6, plane(Obj<bridge::WBRoundRectGraphics>(6, {{0, 0}, {50, 40}})), WBLineJoin::kMiter, true, 10},
      {7, plane(Obj<bridge::WBEllipseGraphics>(7, {{0, 0}, {50, 40}})), WBLineJoin::kMiter, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto layer = MakeWBDrawLayer(*c.obj, {});
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->objectId, 7u);
    ASSERT_EQ(layer->items.size(), 1u);
    const WBDrawItem& item = layer->items[0];
    EXPECT_EQ(item.kind, WBDrawKind::kPath);
    EXPECT_EQ(item.pen.cap, WBLineCap::kButt);
    EXPECT_EQ(item.pen.join, c.join);
    EXPECT_EQ(item.pen.width, 2);
    EXPECT_EQ(item.brush.color.has_value(), c.filled);
    EXPECT_EQ(item.path.size(), c.pathSize);
    ASSERT_TRUE(item.pen.color);
    // The pen was made with alpha 1 for each object, so 0.5 on type 4 comes from the drawing code.
    EXPECT_EQ(item.pen.color->alpha, c.type == 4 ? 0.5 : 1);
    EXPECT_GT(layer->bounds.width, 0);
  }
}

TEST(WBGraphicsDrawTest, RoundRectCornersAndEllipseStayInTheBox) {
  const WBDrawRect box{10, 20, 100, 60};
  // The three outlines have to fill the box exactly: a corner or curve that bulged past an edge,
  // or fell short of it, would change the bounds.
  for (const WBPath& path : {WBRoundRectPath(box, 10), WBEllipsePath(box), WBRectPath(box)}) {
    EXPECT_EQ(WBPathBounds(path), box);
  }
  const WBPath round = WBRoundRectPath(box, 10);
  // With radius 10 the outline starts on the top edge at x = 10 + 10 = 20, and its first corner
  // ends on the right edge at y = 20 + 10 = 30.
  EXPECT_EQ(round[0].p, (WBDrawPoint{20, 20}));
  EXPECT_EQ(round[2].p, (WBDrawPoint{110, 30}));
  // A box smaller than two radii takes the largest radius that fits.
  const WBPath small = WBRoundRectPath({0, 0, 8, 30}, 10);
  // The shorter side is 8, so the radius drops from 10 to 4 and the outline starts at x = 4, the
  // middle of the top edge.
  EXPECT_EQ(small[0].p, (WBDrawPoint{4, 0}));
  EXPECT_EQ(WBPathBounds(small), (WBDrawRect{0, 0, 8, 30}));
}

TEST(WBGraphicsDrawTest, FillModes) {
  struct Case {
    int64_t mode;
    bool stroke;
    bool fill;
  } cases[] = {{0, true, false}, {1, true, true}, {2, false, true}, {3, true, true}, {-5, true, true}};
  // Mode 0 only strokes and mode 2 only fills; the other values tried, the negative one included,
  // do both. A part that is not drawn has no colour at all, so a painter can test for the colour
  // alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto rect = Obj<bridge::WBRectGraphics>(5, {{0, 0}, {10, 10}});
    rect->m_brush_color = Rgb(0, 1, 0);
    rect->m_fill_mode = c.mode;
    auto layer = MakeWBDrawLayer(*rect, {});
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->items[0].pen.color.has_value(), c.stroke);
    EXPECT_EQ(layer->items[0].brush.color.has_value(), c.fill);
  }
}

TEST(WBGraphicsDrawTest, MaskPencilIsHalfOpaqueWhateverItsAlpha) {
  // The alpha is replaced, not multiplied: 0.2 becomes 0.5 rather than 0.1, and the colour itself
  // is kept.
  for (double alpha : {1.0, 0.2}) {
    auto mask = Obj<bridge::WBMaskPencilGraphics>(4, {{0, 0}, {10, 0}});
    mask->m_point_color = Rgb(0, 1, 0, alpha);
    auto layer = MakeWBDrawLayer(*mask, {});
    ASSERT_TRUE(layer);
    ASSERT_TRUE(layer->items[0].pen.color);
    EXPECT_EQ(layer->items[0].pen.color->alpha, 0.5);
    EXPECT_EQ(layer->items[0].pen.color->green, 1);
  }
}

TEST(WBGraphicsDrawTest, ColoursFromEngineBytes) {
  struct Case {
    uint32_t value;
    double r, g, b;
  } cases[] = {
      {0x000000FF, 1, 0, 0},
      {0x00FF0000, 0, 0, 1},
      {0x0000FF00, 0, 1, 0},
      {0xAB0000FF, 1, 0, 0},  // the top byte changes nothing
      {0x00336699, 0x99 / 255.0, 0x66 / 255.0, 0x33 / 255.0},
  };
  // Red sits in the lowest byte and blue in the third, so 0x00336699 has red 0x99, green 0x66 and
  // blue 0x33. Reading it the other way round would swap red and blue.
  for (const Case& c : cases) {
    auto line = Obj<bridge::WBBeeLineGraphics>(1, {{0, 0}, {1, 1}});
    line->m_point_color = bridge::ToAppColor(c.value);
    auto layer = MakeWBDrawLayer(*line, {});
    ASSERT_TRUE(layer);
    const WBDrawColor& colour = *layer->items[0].pen.color;
    EXPECT_DOUBLE_EQ(colour.red, c.r);
    EXPECT_DOUBLE_EQ(colour.green, c.g);
    EXPECT_DOUBLE_EQ(colour.blue, c.b);
    EXPECT_EQ(colour.alpha, 1);
  }
}

TEST(WBGraphicsDrawTest, TextSizesAndWeights) {
  struct Case {
    int64_t height;
    int64_t weight;
    bool italic;
    double size;
    bool bold;
  } cases[] = {
      {-16, 400, false, 12, false},
      {16, 401, false, 12, true},
      {32, 700, true, 24, false},  // italic wins over bold
      {0, 0, false, 0, false},
      {96000, 400, false, kWBMaxFontSize, false},  // held to the bound
      {std::numeric_limits<int64_t>::min(), 400, false, kWBMaxFontSize, false},
  };
  // The size is three quarters of the height's magnitude: -16 and 16 both give 12, and 32 gives
  // 24. The lowest int64 has no positive counterpart in int64, so its magnitude cannot be taken by
  // negating it there. Bold begins above weight 400: 400 is plain and 401 is bold.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    auto text = Obj<bridge::WBTextGraphics>(8, {{10, 20}, {110, 70}});
    text->m_text = "<b>Hello</b>";
    text->m_text_color = Rgb(0, 0, 0);
    text->fontHeight = c.height;
    text->fontWeight = c.weight;
    text->fontItalic = c.italic;
    text->fontUnderLine = true;
    auto layer = MakeWBDrawLayer(*text, {});
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->items.size(), 1u);
    const WBDrawItem& item = layer->items[0];
    EXPECT_EQ(item.kind, WBDrawKind::kText);
    EXPECT_DOUBLE_EQ(item.fontSize, c.size);
    EXPECT_EQ(item.bold, c.bold);
    EXPECT_EQ(item.italic, c.italic);
    EXPECT_TRUE(item.underline);
    // The tags come through as ordinary characters; the text is not read as markup.
    EXPECT_EQ(item.text, "<b>Hello</b>");
    EXPECT_EQ(item.box, (WBDrawRect{10, 20, 100, 50}));
  }
}

TEST(WBGraphicsDrawTest, PictureLimitAndRedrawSize) {
  WBDrawContext context;
  context.screenScale = 2;
  context.screenWidth = 375;
  context.screenHeight = 812;
  // L = min(2 * 1000 * 2, 812 * 2, 3000) = 1624.
  EXPECT_EQ(WBPictureLimit({0, 0, 1000, 1000}, context), 1624);
  // The longer side is brought to the limit and the other follows in proportion: 3000 x 1624 /
  // 4000 = 1218. The next line is the same picture turned upright.
  EXPECT_EQ(WBPictureDrawSize(4000, 3000, 1624), (WBPixelSize{1624, 1218}));
  EXPECT_EQ(WBPictureDrawSize(3000, 4000, 1624), (WBPixelSize{1218, 1624}));
  // A square picture past the limit is used as loaded, and so is a small one.
  EXPECT_EQ(WBPictureDrawSize(5000, 5000, 1624), std::nullopt);
  EXPECT_EQ(WBPictureDrawSize(800, 600, 1624), std::nullopt);
  // The box and 3000 bound it too.
  EXPECT_EQ(WBPictureLimit({0, 0, 100, 300}, context), 400);
  // The longer side of the screen counts: 4000 x 2 = 8000 and the box's 2 x 5000 x 2 = 20000 both
  // exceed 3000, which therefore decides. The height of 812 alone would have kept the limit at
  // 1624.
  context.screenWidth = 4000;
  EXPECT_EQ(WBPictureLimit({0, 0, 5000, 5000}, context), 3000);
  // Fractions are dropped, not rounded: 333.7 becomes 333, and 100 x 333.7 / 1001, about 33.3,
  // becomes 33.
  EXPECT_EQ(WBPictureDrawSize(1001, 100, 333.7), (WBPixelSize{333, 33}));
}

TEST(WBGraphicsDrawTest, PictureFileStaysInsideTheWhiteboardFolder) {
  // Eleven fields make the folder name: the first three are set off by dashes, the next two are
  // joined as aabb, and the last six are joined as ccddeeff0011, all within braces.
  const std::string guid = "1a2b3c4d,0001,0002,aa,bb,cc,dd,ee,ff,00,11";
  struct Case {
    std::string root;
    std::string guid;
    std::string name;
    std::string path;
  } cases[] = {
      {"/wb", guid, "p.png", "/wb/{1a2b3c4d-0001-0002-aabb-ccddeeff0011}/p.png"},
      {"/wb", "1,2,3", "p.png", "/wb/p.png"},  // too few fields: no folder of its own
      {"", guid, "p.png", ""},
      {"/wb", guid, "../../etc/passwd", ""},
      {"/wb", guid, "..", ""},
      {"/wb", guid, "", ""},
      {"/wb", "..,/x,3,4,5,6,7,8,9,10,11", "p.png", ""},
      {"/wb", "1,2,3", "../p.png", ""},
  };
  // An empty result means there is no file to load. It comes from a missing root, from a name that
  // is empty or would leave the folder, and from guid fields that would do so, since these become
  // part of the path too. Too few fields only drop the subfolder; the name is still checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WBPictureFilePath(c.root, c.guid, c.name), c.path);
  }

  auto picture = Obj<bridge::WBPictureGraphics>(10, {{0, 0}, {200, 100}});
  picture->m_file_guid = guid;
  picture->m_file_name = "../p.png";
  WBDrawContext context;
  context.rootFolder = "/wb";
  context.screenWidth = 375;
  context.screenHeight = 667;
  // A refused name does not remove the object: the layer still has its picture item and box, only
  // with an empty path. The limit of 200 is twice the box's shorter side of 100, with the scale
  // left at its default.
  auto layer = MakeWBDrawLayer(*picture, context);
  ASSERT_TRUE(layer);
  ASSERT_EQ(layer->items.size(), 1u);
  EXPECT_EQ(layer->items[0].kind, WBDrawKind::kPicture);
  EXPECT_EQ(layer->items[0].picturePath, "");
  EXPECT_EQ(layer->items[0].box, (WBDrawRect{0, 0, 200, 100}));
  EXPECT_EQ(layer->items[0].pictureLimit, 200);
}

TEST(WBGraphicsDrawTest, ContextFindsTheWhiteboardFolder) {
  testing_support::TempHome home;
  // The folder does not exist yet, so the root is empty, and an empty root in turn gives each
  // picture an empty path. The context made after mkdir finds the folder, so the lookup is done
  // anew for each context.
  EXPECT_EQ(MakeWBDrawContext(2, 375, 667).rootFolder, "");
  ASSERT_EQ(std::system(("mkdir -p '" + services::FileUtil::wbFolderPath() + "'").c_str()), 0);
  const WBDrawContext context = MakeWBDrawContext(2, 375, 667);
  EXPECT_EQ(context.rootFolder, services::FileUtil::wbFolderPath());
  EXPECT_EQ(context.screenScale, 2);
}

TEST(WBGraphicsDrawTest, TypesWithoutDrawingAndMismatchedClassesGiveNoLayer) {
  struct Case {
    int64_t type;
    std::shared_ptr<bridge::WBGraphicsObj> obj;
    bool layer;
  } cases[] = {
      {9, Obj<bridge::WBHandGraphics>(9, {{0, 0}, {1, 1}}), false},
      {11, Obj<bridge::WBPointGraphics>(11, {{0, 0}}), false},
      {12, Obj<bridge::WBLineGraphics>(12, {{0, 0}, {1, 1}}), false},
      {13, Obj<bridge::WBPlaneGraphics>(13, {{0, 0}, {1, 1}}), false},
      {0, Obj<bridge::WBPencilGraphics>(0, {{0, 0}, {1, 1}}), false},
      {14, Obj<bridge::WBPencilGraphics>(14, {{0, 0}, {1, 1}}), false},
      {3, Obj<bridge::WBRectGraphics>(3, {{0, 0}, {1, 1}}), false},   // a rectangle told to be a pencil
      {5, Obj<bridge::WBRoundRectGraphics>(5, {{0, 0}, {1, 1}}), false},
      {3, Obj<bridge::WBPencilGraphics>(3, {{0, 0}, {1, 1}}), true},
  };
  // The number and the class must agree before anything is drawn. Trusting the number alone would
  // treat a rectangle as a pencil, so a mismatch gives no layer instead of a bad cast.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(MakeWBDrawLayer(*c.obj, {}).has_value(), c.layer);
  }
  auto base = std::make_shared<bridge::WBGraphicsObj>();
  base->m_obj_type = 1;
  EXPECT_FALSE(MakeWBDrawLayer(*base, {}));

  // The page holds all the cases, a null entry and one more line. Null and undrawable entries are
  // skipped without ending the walk, and the two layers left keep the page's order.
  std::vector<std::shared_ptr<bridge::WBGraphicsObj>> page;
  for (const Case& c : cases) page.push_back(c.obj);
  page.push_back(nullptr);
  page.push_back(Obj<bridge::WBBeeLineGraphics>(1, {{0, 0}, {1, 1}}));
  const auto layers = MakeWBDrawLayers(page, {});
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].objectType, 3);
  EXPECT_EQ(layers[1].objectType, 1);
}

TEST(WBGraphicsDrawTest, StrokesWithoutPointsOrWithBadPointsDrawNothing) {
  // One unreadable point empties the whole stroke, even though "{1, 2}" beside it is good. The
  // layer and its item still exist, with an empty path and zero bounds, so callers cannot take a
  // layer as proof that something is visible.
  for (auto texts : {std::vector<std::string>{}, std::vector<std::string>{"{nan, 4}", "{1, 2}"}}) {
    auto pencil = Obj<bridge::WBPencilGraphics>(3, {});
    pencil->m_point = texts;
    auto layer = MakeWBDrawLayer(*pencil, {});
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->items.size(), 1u);
    EXPECT_TRUE(layer->items[0].path.empty());
    EXPECT_EQ(layer->bounds, WBDrawRect{});
    auto rect = Obj<bridge::WBRectGraphics>(5, {});
    rect->m_point = texts;
    layer = MakeWBDrawLayer(*rect, {});
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->items[0].path.empty());
    auto text = Obj<bridge::WBTextGraphics>(8, {});
    text->m_point = texts;
    // The text, size and colour are all set, so the empty bounds can come only from the missing
    // box.
    text->m_text = "x";
    text->fontHeight = 16;
    text->m_text_color = Rgb(0, 0, 0);
    layer = MakeWBDrawLayer(*text, {});
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->items[0].bounds, WBDrawRect{});
  }
  // Huge coordinates are held to a bound a painter can place.
  const auto points = WBPointsFromTexts({"{1e300, -1e300}"});
  ASSERT_EQ(points.size(), 1u);
  EXPECT_LE(points[0].x, 1e9);
  EXPECT_GE(points[0].y, -1e9);
}

TEST(WBGraphicsDrawTest, BoundsCoverThePen) {
  // Half the width of 6 is 3 on each side: x runs from 10 - 3 = 7 to 30 + 3 = 33, which is 26
  // wide, and the flat line becomes 6 high.
  auto pencil = Obj<bridge::WBPencilGraphics>(3, {{10, 10}, {30, 10}}, 6);
  auto layer = MakeWBDrawLayer(*pencil, {});
  ASSERT_TRUE(layer);
  // Round joins reach half the width past the points.
  EXPECT_EQ(layer->bounds, (WBDrawRect{7, 7, 26, 6}));
  // Without a pen colour the stroke paints nothing, so its bounds are empty although the points
  // are unchanged.
  pencil->m_point_color.reset();
  layer = MakeWBDrawLayer(*pencil, {});
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->bounds, WBDrawRect{});
}

}  // namespace
