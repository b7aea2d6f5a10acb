// The whiteboard converters against engine records and objects written by
// hand: point texts both ways, colours, code ranges, each object level, the
// object and page lists and a whole whiteboard record.
#include <gtest/gtest.h>

#include <optional>
#include <typeinfo>
#include <memory>
#include <string>
#include <vector>

#include "bridge/wbconvert.h"

namespace {

namespace mw = multiwhiteboard;
using bridge::Color;

// The GUID 01020304-0506-0708-090a-0b0c0d0e0f10 and its comma text.
GUID ConvertTestGuid() {
  return GUID{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}};
}
// The first three fields keep their full width of 8, 4 and 4 hex digits, zeros included, and each
// of the eight Data4 bytes is a field of its own, which makes eleven fields.
constexpr const char* kConvertTestGuidText = "01020304,0506,0708,09,0a,0b,0c,0d,0e,0f,10";

// The check for a value comes first because reading an empty optional is undefined. A failed
// ASSERT leaves only this helper, not the calling test. Alpha is expected to be 1 for every engine
// colour, since the engine value supplies none.
void ExpectConvertedColor(const std::optional<Color>& c, double r, double g, double b) {
  ASSERT_TRUE(c.has_value());
  EXPECT_DOUBLE_EQ(c->red, r);
  EXPECT_DOUBLE_EQ(c->green, g);
  EXPECT_DOUBLE_EQ(c->blue, b);
  EXPECT_DOUBLE_EQ(c->alpha, 1.0);
}

TEST(WBPointTextTest, EnginePointsBecomeTextsThatReadBackAsTheSamePoints) {
  struct Case {
    mw::WBPoint point;
    const char* text;
  };
  // The smallest int32 is written as -2147483647 - 1 because 2147483648 does not fit an int, so
  // negating that literal would give a wider type and narrow inside the braces.
  const Case cases[] = {{{0, 0}, "{0, 0}"},
                        {{-5, 12}, "{-5, 12}"},
                        {{2147483647, -2147483647 - 1}, "{2147483647, -2147483648}"}};
  for (const Case& c : cases) {
    // Starts with other text, so the converter has to replace the content and not append to it.
    std::string text = "old";
    ASSERT_TRUE(bridge::ToAppPointText(c.point, &text));
    EXPECT_EQ(text, c.text);
    const bridge::WBPointValue back = bridge::PointFromText(text);
    // A double holds every int32 exactly, so the comparison may be exact even at both limits.
    EXPECT_EQ(back, (bridge::WBPointValue{double(c.point.x), double(c.point.y)})) << c.text;
  }
  EXPECT_FALSE(bridge::ToAppPointText({1, 2}, nullptr));
}

TEST(WBPointTextTest, AppTextsReachTheEngineTruncatedTowardZero) {
  struct Case {
    const char* text;
    mw::WBPoint expected;
  };
  // Values beyond int32 are held at its limits, so 1e20 gives 2147483647, and a coordinate that is
  // not a number becomes 0 while the other one is kept. Spaces around the braces and numbers are
  // allowed. In malformed text one bad part discards the whole point: "{x, 2}" gives (0, 0), not
  // (0, 2).
  const Case cases[] = {
      {"{-3.7, 10.2}", {-3, 10}},
      {"{1024.9,768.2}", {1024, 768}},
      {" { 7 , -0.5 } ", {7, 0}},
      {"{1e20, -1e20}", {2147483647, -2147483647 - 1}},
      {"{nan, 3}", {0, 3}},
      // Text that is not a point reads as the origin.
      {"", {0, 0}},
      {"{1, 2", {0, 0}},
      {"1, 2}", {0, 0}},
      {"{x, 2}", {0, 0}},
      {"{1 2}", {0, 0}},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that the origin is really written for malformed text and not merely
    // left over.
    mw::WBPoint point{99, 99};
    // Malformed text still counts as converted: the answer is true and the point is the origin.
    ASSERT_TRUE(bridge::ToEnginePoint(c.text, &point));
    EXPECT_EQ(point, c.expected) << c.text;
  }
  const std::vector<std::string> texts = {"{1, 2}", "{3.9, -4.9}", "{5, 6}"};
  // The earlier point (8, 8) must disappear, because the list is replaced and not extended.
  std::vector<mw::WBPoint> points = {{8, 8}};
  ASSERT_TRUE(bridge::ToEnginePointList(&texts, &points));
  EXPECT_EQ(points, (std::vector<mw::WBPoint>{{1, 2}, {3, -4}, {5, 6}}));
  EXPECT_FALSE(bridge::ToEnginePointList(nullptr, &points));
}

TEST(WBPointTextTest, SizeTextReadsBackAsTheSize) {
  std::string text;
  // The width comes first, and a negative height passes through unchanged.
  ASSERT_TRUE(bridge::ToAppSizeText(800, -1024, &text));
  EXPECT_EQ(text, "{800, -1024}");
  EXPECT_EQ(bridge::SizeFromText(text), (bridge::WBSizeValue{800, -1024}));
  // Text without braces reads as the zero size, the same rule that points follow.
  EXPECT_EQ(bridge::SizeFromText("size"), (bridge::WBSizeValue{0, 0}));
}

TEST(WBColorTest, ValueChannelsAreRedGreenBlueFromTheLowByte) {
  struct Case {
    uint32_t value;
    double r, g, b;
  };
  // In 0x00336699 the low byte 0x99 is red, 153 / 255 = 0.6, then 0x66 is green with 0.4 and 0x33
  // is blue with 0.2.
  const Case cases[] = {{0x000000FF, 1, 0, 0},
                        {0x00FF0000, 0, 0, 1},
                        {0x0000FF00, 0, 1, 0},
                        {0xFF000000, 0, 0, 0},  // the top byte is ignored
                        {0x00336699, 0x99 / 255.0, 0x66 / 255.0, 0x33 / 255.0}};
  for (const Case& c : cases) ExpectConvertedColor(bridge::ToAppColor(c.value), c.r, c.g, c.b);
  // Back towards the engine the value is the same.
  for (uint32_t value : {0x000000FFu, 0x00FF0000u, 0x00336699u, 0x00FFFFFFu}) {
    // The values used here have a zero top byte, because that byte is dropped on the way to the
    // app and could not come back. Each channel must return to the same whole number: 0x99 goes
    // out as 0.6 and comes back as 153, not 152.
    const Color color = bridge::ToAppColor(value);
    uint32_t back = 0;
    ASSERT_TRUE(bridge::ToEngineColor(&color, &back));
    EXPECT_EQ(back, value);
  }
}

TEST(WBCodeRangeTest, CodesOutsideTheirRangeBecomeZero) {
  struct Case {
    uint32_t code;
    int64_t type, line, fill, brush;
  };
  // The rows step over each upper limit: fill modes end at 2, line styles at 4, brush styles at 6
  // and object types at 13. Code 5, for example, is kept as a type and a brush style but becomes 0
  // as a line style and a fill mode.
  const Case cases[] = {
      {0, 0, 0, 0, 0},   {1, 1, 1, 1, 1},   {2, 2, 2, 2, 2},    {3, 3, 3, 0, 3},  {4, 4, 4, 0, 4},
      {5, 5, 0, 0, 5},   {6, 6, 0, 0, 6},   {7, 7, 0, 0, 0},    {13, 13, 0, 0, 0}, {14, 0, 0, 0, 0},
      {0xFFFFFFFF, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bridge::ToAppWBObjectType(c.code), c.type) << c.code;
    EXPECT_EQ(bridge::ToAppLineStyle(c.code), c.line) << c.code;
    EXPECT_EQ(bridge::ToAppFillMode(c.code), c.fill) << c.code;
    EXPECT_EQ(bridge::ToAppBrushStyle(c.code), c.brush) << c.code;
  }
  // The app side holds types as int64_t, so towards the engine negative values and values wider
  // than 32 bits have to become 0 as well.
  struct Back {
    int64_t type;
    uint32_t engine;
  };
  for (const Back& b : {Back{0, 0}, Back{3, 3}, Back{13, 13}, Back{14, 0}, Back{-1, 0}, Back{1LL << 40, 0}})
    EXPECT_EQ(bridge::ToEngineWBObjectType(b.type), b.engine) << b.type;
}

// Each engine type becomes an object of its own class, filled by the
// converter of its level.
TEST(WBObjectConvertTest, EachTypeBecomesItsClass) {
  struct Case {
    uint32_t type;
    bool (*isClass)(const bridge::WBGraphicsObj*);
  };
// Compares the exact class. A dynamic_cast would also accept derived classes, and all thirteen
// classes here pass as WBPointGraphics further down. The lambda captures nothing, so it converts
// to the plain function pointer in Case.
#define WB_IS(T) [](const bridge::WBGraphicsObj* o) { return typeid(*o) == typeid(bridge::T); }
  const Case cases[] = {
      {1, WB_IS(WBBeeLineGraphics)},  {2, WB_IS(WBArrowGraphics)},     {3, WB_IS(WBPencilGraphics)},
      {4, WB_IS(WBMaskPencilGraphics)}, {5, WB_IS(WBRectGraphics)},    {6, WB_IS(WBRoundRectGraphics)},
      {7, WB_IS(WBEllipseGraphics)},  {8, WB_IS(WBTextGraphics)},       {9, WB_IS(WBHandGraphics)},
      {10, WB_IS(WBPictureGraphics)}, {11, WB_IS(WBPointGraphics)},     {12, WB_IS(WBLineGraphics)},
      {13, WB_IS(WBPlaneGraphics)},
  };
#undef WB_IS
  for (const Case& c : cases) {
    std::unique_ptr<mw::WBGraphicsObj> engine;
    // The three general levels, types 11 to 13, are constructed directly; the other types come
    // from CreateGraphicsObj. The assertions below make sure that both ways give an object whose
    // type matches the row.
    if (c.type == 11) engine = std::make_unique<mw::WBPointGraphics>();
    else if (c.type == 12) engine = std::make_unique<mw::WBLineGraphics>();
    else if (c.type == 13) engine = std::make_unique<mw::WBPlaneGraphics>();
    else engine.reset(mw::CreateGraphicsObj(c.type));
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->type, c.type);
    // Each row gets an id of its own, 4003 for type 3, so the id seen in the app object must come
    // from this engine object.
    engine->id = 4000 + c.type;
    // Every type has the point level, so points, width and colour can be set and checked in the
    // same way for all rows.
    auto* points = mw::GraphicsCast<mw::WBPointGraphics>(engine.get());
    ASSERT_NE(points, nullptr);
    points->points = {{1, 2}, {-3, 4}};
    points->pointWidth = 6;
    points->pointColor = 0x0000FF;
    const auto app = bridge::NewAppWBObject(engine.get());
    ASSERT_NE(app, nullptr) << c.type;
    EXPECT_TRUE(c.isClass(app.get())) << c.type;
    EXPECT_EQ(app->m_id, 4000 + c.type);
    EXPECT_EQ(app->m_obj_type, c.type);
    const auto* appPoints = dynamic_cast<const bridge::WBPointGraphics*>(app.get());
    ASSERT_NE(appPoints, nullptr);
    EXPECT_EQ(appPoints->m_point, (std::vector<std::string>{"{1, 2}", "{-3, 4}"}));
    EXPECT_EQ(appPoints->m_point_width, 6);
    ExpectConvertedColor(appPoints->m_point_color, 1, 0, 0);
  }
}

TEST(WBObjectConvertTest, TypesOutsideTheFamilyOrOfTheWrongClassMakeNothing) {
  mw::WBLineGraphics outside;
  // 14 is just above the family and 0 is the value for no type. The object itself is a valid line
  // object in both cases, so the type number alone decides.
  outside.type = 14;
  EXPECT_EQ(bridge::NewAppWBObject(&outside), nullptr);
  outside.type = 0;
  EXPECT_EQ(bridge::NewAppWBObject(&outside), nullptr);
  EXPECT_EQ(bridge::NewAppWBObject(nullptr), nullptr);
  // A type whose class the engine object is not: its fields are not there.
  mw::WBLineGraphics notText;
  // Type 8 asks for a text object while this is a line object. Going by the number alone would
  // read text fields that the object does not have.
  notText.type = 8;
  EXPECT_EQ(bridge::NewAppWBObject(&notText), nullptr);
}

TEST(WBObjectConvertTest, LineAndPlaneLevelsKeepOnlyCodesInRange) {
  mw::WBPencilGraphics pencil;
  // 5 is the first value past the line styles and becomes 0; 4, the last valid one, is kept below.
  pencil.lineStyle = 5;
  auto app = std::dynamic_pointer_cast<bridge::WBPencilGraphics>(bridge::NewAppWBObject(&pencil));
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->m_line_style, 0);
  pencil.lineStyle = 4;
  app = std::dynamic_pointer_cast<bridge::WBPencilGraphics>(bridge::NewAppWBObject(&pencil));
  EXPECT_EQ(app->m_line_style, 4);

  mw::WBRectGraphics rect;
  rect.lineStyle = 2;
  rect.fillMode = 2;
  rect.brushColor = 0x00FF0000;
  // 7 is the first value past the brush styles and becomes 0, while line style 2 and fill mode 2
  // are in range and stay. A bad code affects only its own field.
  rect.brushStyle = 7;
  auto plane = std::dynamic_pointer_cast<bridge::WBRectGraphics>(bridge::NewAppWBObject(&rect));
  ASSERT_NE(plane, nullptr);
  EXPECT_EQ(plane->m_line_style, 2);
  EXPECT_EQ(plane->m_fill_mode, 2);
  ExpectConvertedColor(plane->m_brush_color, 0, 0, 1);
  EXPECT_EQ(plane->m_brush_style, 0);
}

TEST(WBObjectConvertTest, TextAndPictureCarryTheirOwnFields) {
  mw::WBTextGraphics text;
  text.text = "Grüße";
  text.textColor = 0x0000FF00;
  // Font heights may be negative, so the sign has to survive the conversion.
  text.font.height = -32;
  text.font.weight = 700;
  text.font.italic = 1;
  text.font.underline = 0;
  // The engine flags are numbers and any nonzero value means true, so 9 is used here instead of 1.
  text.font.strikeOut = 9;
  auto t = std::dynamic_pointer_cast<bridge::WBTextGraphics>(bridge::NewAppWBObject(&text));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->m_text, "Grüße");
  ExpectConvertedColor(t->m_text_color, 0, 1, 0);
  EXPECT_EQ(t->fontHeight, -32);
  EXPECT_EQ(t->fontWeight, 700);
  EXPECT_TRUE(t->fontItalic);
  EXPECT_FALSE(t->fontUnderLine);
  EXPECT_TRUE(t->fontStrikeOut);

  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. The invalid text becomes
  // empty as a whole, without keeping the readable parts, and the object is still made.
  text.text = "bad \xC3\x28 text";
  t = std::dynamic_pointer_cast<bridge::WBTextGraphics>(bridge::NewAppWBObject(&text));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->m_text, "");

  mw::WBPictureGraphics picture;
  picture.fileGuid = ConvertTestGuid();
  picture.fileName = "scan.png";
  picture.streamPos = 512;
  picture.streamLen = 2048;
  auto p = std::dynamic_pointer_cast<bridge::WBPictureGraphics>(bridge::NewAppWBObject(&picture));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->m_file_guid, kConvertTestGuidText);
  EXPECT_EQ(p->m_file_name, "scan.png");
  EXPECT_EQ(p->m_file_stream_pos, 512u);
  EXPECT_EQ(p->m_file_stream_length, 2048u);
  EXPECT_EQ(p->m_page_index, 0);
}

TEST(WBObjectConvertTest, ReceivedPictureTakesTheGivenFileGuidAndNoIdOrType) {
  mw::WBPictureGraphics picture;
  picture.id = 77;
  // The record's own GUID is zero, so the expected text can only come from the GUID passed as the
  // first argument.
  picture.fileGuid = GUID{};
  picture.fileName = "page2.jpg";
  picture.streamPos = 10;
  picture.streamLen = 20;
  picture.points = {{0, 0}, {5, 5}};
  picture.pointWidth = 3;
  picture.lineStyle = 3;
  picture.fillMode = 1;
  picture.brushStyle = 2;
  bridge::WBPictureGraphics out;
  ASSERT_TRUE(bridge::ToAppWBReceivedPicture(ConvertTestGuid(), picture, &out));
  EXPECT_EQ(out.m_file_guid, kConvertTestGuidText);
  EXPECT_EQ(out.m_file_name, "page2.jpg");
  EXPECT_EQ(out.m_file_stream_pos, 10u);
  EXPECT_EQ(out.m_file_stream_length, 20u);
  EXPECT_EQ(out.m_point, (std::vector<std::string>{"{0, 0}", "{5, 5}"}));
  EXPECT_EQ(out.m_point_width, 3);
  EXPECT_EQ(out.m_line_style, 3);
  EXPECT_EQ(out.m_fill_mode, 1);
  EXPECT_EQ(out.m_brush_style, 2);
  // The source has id 77, yet the output keeps its initial 0 for both id and type: this converter
  // fills the picture, plane, line and point fields only.
  EXPECT_EQ(out.m_id, 0u);
  EXPECT_EQ(out.m_obj_type, 0);
}

TEST(WBPageConvertTest, PageListKeepsTheFamilyInOrderAndSkipsOthers) {
  mw::WBPageInfo page;
  page.id = 3;
  page.pageWidth = 640;
  page.pageHeight = 480;
  page.bgFlag = 1;
  // The page has a background object, but the page conversion leaves m_bg null, as checked below;
  // only bgFlag is carried over, as m_is_save_bgstream.
  page.background = std::make_unique<mw::WBPictureGraphics>();
  page.objects.emplace_back(new mw::WBPencilGraphics());
  auto other = std::make_unique<mw::WBLineGraphics>();
  // Type 0 is outside the family, and a null entry follows at the end of the list. Both are
  // skipped without leaving a gap, so four entries become two with the pencil still before the
  // text.
  other->type = 0;
  page.objects.push_back(std::move(other));
  page.objects.emplace_back(new mw::WBTextGraphics());
  page.objects.push_back(nullptr);

  bridge::WBPageData out;
  // An object from earlier use, which must be gone after the conversion.
  out.m_graphicsobj_list.push_back(std::make_shared<bridge::WBHandGraphics>());
  ASSERT_TRUE(bridge::ToAppWBPage(page, &out));
  EXPECT_EQ(out.m_page_index, 3);
  EXPECT_EQ(out.m_page_size, (bridge::WBSizeValue{640, 480}));
  EXPECT_TRUE(out.m_is_save_bgstream);
  EXPECT_EQ(out.m_bg, nullptr);
  ASSERT_EQ(out.m_graphicsobj_list.size(), 2u);
  EXPECT_NE(dynamic_cast<bridge::WBPencilGraphics*>(out.m_graphicsobj_list[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<bridge::WBTextGraphics*>(out.m_graphicsobj_list[1].get()), nullptr);

  mw::WBPageInfo empty;
  // The output still holds two objects from the page before, so an empty result shows that the
  // list is cleared even when there is nothing to add.
  ASSERT_TRUE(bridge::ToAppWBPage(empty, &out));
  EXPECT_TRUE(out.m_graphicsobj_list.empty());
  EXPECT_FALSE(bridge::ToAppWBPage(empty, nullptr));
}

TEST(WBDataConvertTest, WholeRecordFillsStatusDocumentAndPages) {
  mw::WBItemData record;
  record.status.curPage = 2;
  record.status.zoom = 150;
  record.status.rotateAngle = 90;
  record.status.bkColorIndex = 3;
  record.status.bkColor = 0x80E1F3FA;  // top bit set: stays positive
  record.status.indicator = {-4, 9};
  record.status.scroll = {12, -30};
  record.status.name = "Plan";
  record.doc.pageCount = 2;
  record.doc.pageWidth = 1024;
  record.doc.pageHeight = 768;
  record.doc.docType = 4;
  record.doc.noBackground = 1;
  record.doc.docGuid = ConvertTestGuid();
  record.doc.filePath = "/docs/plan.pdf";
  record.doc.fileName = "plan.pdf";
  record.doc.fileExt = ".pdf";
  // The first page stays empty and the second gets one ellipse, so pages that were swapped or
  // merged would be noticed.
  for (uint32_t i = 1; i <= 2; ++i) {
    auto page = std::make_unique<mw::WBPageInfo>();
    page->id = i;
    if (i == 2) page->objects.emplace_back(new mw::WBEllipseGraphics());
    record.doc.pages.push_back(std::move(page));
  }

  bridge::WBData data;
  ASSERT_TRUE(bridge::ToAppWBData(record, &data));
  const bridge::WBStatusData& s = data.m_status;
  EXPECT_EQ(s.m_page, 2);
  EXPECT_EQ(s.m_zoom, 150);
  EXPECT_EQ(s.m_roatationangle, 90);
  EXPECT_EQ(s.m_bkcolor_index, 3);
  // The app field is a wider signed number, so the value has to be 2162291706; passing through a
  // signed 32-bit value would make it negative.
  EXPECT_EQ(s.m_bkcolor, 0x80E1F3FALL);
  // Only the numeric colour is filled in; the colour object stays unset.
  EXPECT_FALSE(s.m_bkcolor_obj.has_value());
  EXPECT_EQ(s.m_indicator_point, (bridge::WBPointValue{-4, 9}));
  EXPECT_EQ(s.m_lefttop_position, (bridge::WBPointValue{12, -30}));
  EXPECT_EQ(s.m_name, "Plan");
  const bridge::WBDocData& d = data.m_document;
  EXPECT_EQ(d.m_page_count, 2);
  EXPECT_EQ(d.m_page_size, (bridge::WBSizeValue{1024, 768}));
  EXPECT_EQ(d.m_doc_type, 4);
  // Taken from noBackground, which is 1 in the record.
  EXPECT_TRUE(d.m_is_save_stream_in_page);
  EXPECT_EQ(d.m_file_guid, kConvertTestGuidText);
  EXPECT_EQ(d.m_file_path, "/docs/plan.pdf");
  EXPECT_EQ(d.m_file_name, "plan.pdf");
  EXPECT_EQ(d.m_filext_name, ".pdf");
  ASSERT_EQ(d.m_page_vector.size(), 2u);
  EXPECT_EQ(d.m_page_vector[0]->m_page_index, 1);
  EXPECT_TRUE(d.m_page_vector[0]->m_graphicsobj_list.empty());
  ASSERT_EQ(d.m_page_vector[1]->m_graphicsobj_list.size(), 1u);
  // 7 is the ellipse type, set by the engine object's own constructor.
  EXPECT_EQ(d.m_page_vector[1]->m_graphicsobj_list[0]->m_obj_type, 7);

  // An empty page list gives an empty vector, not the earlier one.
  record.doc.pages.clear();
  // The same output is used again and still holds two pages from the first conversion.
  ASSERT_TRUE(bridge::ToAppWBData(record, &data));
  EXPECT_TRUE(data.m_document.m_page_vector.empty());
}

TEST(WBObjectToEngineTest, LineObjectTakesTypePointsWidthColourAndStyleInRange) {
  bridge::WBPencilGraphics pencil;
  pencil.m_obj_type = 3;
  pencil.m_point = {"{1.9, 2.1}", "{-3.5, 4}", "{10, 20}"};
  pencil.m_point_width = 5;
  pencil.m_point_color = Color{0, 0, 1, 1};
  pencil.m_line_style = 2;
  mw::WBLineGraphics engine;
  // The engine object brings its own id and the converter must not touch it; setting an id is left
  // to the caller.
  const uint32_t id = engine.id;
  ASSERT_TRUE(bridge::ToEngineWBLineObject(&pencil, &engine));
  EXPECT_EQ(engine.id, id);
  EXPECT_EQ(engine.type, 3u);
  EXPECT_EQ(engine.points, (std::vector<mw::WBPoint>{{1, 2}, {-3, 4}, {10, 20}}));
  EXPECT_EQ(engine.pointWidth, 5);
  // Blue 1.0 lands in the third byte, giving 0x00FF0000.
  EXPECT_EQ(engine.pointColor, 0x00FF0000u);
  EXPECT_EQ(engine.lineStyle, 2u);

  struct Case {
    int64_t type, style;
    uint32_t engineType, engineStyle;
  };
  // The engine object's own style (3 here) stays for a style out of range.
  const mw::WBLineGraphics fresh;
  // Type and style are judged separately and fall back differently: type 14 or -2 becomes 0, while
  // style 7 or -1 leaves the 3 that was there. Style 0 is in range, so the last row does overwrite
  // the 3.
  for (const Case& c : {Case{14, 7, 0, 3}, Case{-2, -1, 0, 3}, Case{12, 4, 12, 4}, Case{0, 0, 0, 0}}) {
    bridge::WBLineGraphics line;
    line.m_obj_type = c.type;
    line.m_line_style = c.style;
    mw::WBLineGraphics out;
    // Set to a known value beforehand, so a style that was left alone can be told from one that
    // was written as 0.
    out.lineStyle = 3;
    ASSERT_TRUE(bridge::ToEngineWBLineObject(&line, &out));
    EXPECT_EQ(out.type, c.engineType) << c.type;
    EXPECT_EQ(out.lineStyle, c.engineStyle) << c.style;
    // A colour that was never set leaves the engine's default.
    EXPECT_EQ(out.pointColor, fresh.pointColor);
  }
  EXPECT_FALSE(bridge::ToEngineWBLineObject(nullptr, &engine));
}

}  // namespace
