/*
 * Checks the XML form of whiteboard objects, pages and documents in both directions against
 * hand-written text. One table pairs a factory for each object type with its exact element; the
 * object tests write the made object and compare strings, then read the string and compare
 * objects, and the document round trip fills a page from the same table. The other tests feed
 * broken or odd input and check both the result and what is left in the object or document
 * afterwards. Reading goes through a parsed document that must outlive the use of its elements,
 * while the objects read from it live on without it.
 */
#include "multiwhiteboard/wbxmldoc.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace multiwhiteboard {
namespace {

// Its bytes count up from 1, so a swapped or reordered field would show in the text: the last
// eight bytes split into the groups 090a and 0b0c0d0e0f10.
const GUID kGuid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
const char kGuidText[] = "{01020304-0506-0708-090a-0b0c0d0e0f10}";

// Parses one element of hand-written XML; the document keeps it alive.
struct Parsed {
  explicit Parsed(const std::string& xml) {
    // The encoding is named outright, so TinyXML does not have to guess it from the text, which
    // carries no XML declaration.
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // Null when the text holds no element, which ReadObj checks before using it.
    root = doc.RootElement();
  }
  TiXmlDocument doc;
  TiXmlElement* root = nullptr;
};

std::string WriteObj(const WBGraphicsObj* obj) {
  TiXmlElement e("Obj");
  // No element prints as this text, so a refusal shows up as a plain string mismatch in the
  // comparisons.
  if (WriteObjectXml(obj, &e) == nullptr) return "(refused)";
  return PrintXml(e);
}

// Reads an "Obj" element into an object of the class its type needs.
std::unique_ptr<WBGraphicsObj> ReadObj(const std::string& xml, bool* valid) {
  // The parsed document goes away on return, so the caller's checks see only what the reader
  // stored in the object.
  Parsed p(xml);
  *valid = false;
  if (p.root == nullptr) return nullptr;
  // Stays 0 when the element has no Type attribute.
  int type = 0;
  p.root->Attribute("Type", &type);
  std::unique_ptr<WBGraphicsObj> obj(CreateGraphicsObj(static_cast<uint32_t>(type)));
  // The factory makes none of the abstract types; their classes read them.
  if (type == kWBTypePoint) obj = std::make_unique<WBPointGraphics>();
  if (type == kWBTypeLine) obj = std::make_unique<WBLineGraphics>();
  if (type == kWBTypePlane) obj = std::make_unique<WBPlaneGraphics>();
  // A null result means no class was found for the type; an element its class rejects still gives
  // an object, with valid false.
  if (obj == nullptr) return nullptr;
  *valid = ReadObjectXml(p.root, obj.get());
  return obj;
}

// Sets only the id and the points. The type code and the styles stay as the class's constructor
// left them, which is why LW 8 and LC 65280 recur in the expected XML.
template <typename T>
std::unique_ptr<T> Make(uint32_t id, std::vector<WBPoint> points) {
  auto obj = std::make_unique<T>();
  obj->id = id;
  obj->points = std::move(points);
  return obj;
}

// Turns a rectangle into the object's list of eight points. Only two corners are written: {10, 20,
// 110, 70} comes out as Pt 1 at 10,20 and Pt 2 at 110,70.
template <typename T>
std::unique_ptr<T> MakeRect(uint32_t id, WBRect rect) {
  auto obj = std::make_unique<T>();
  obj->id = id;
  SetRectPoints(obj.get(), rect);
  return obj;
}

struct ObjCase {
  const char* name;
  // A factory rather than an object, because each caller takes ownership and some need a fresh
  // copy.
  std::function<std::unique_ptr<WBGraphicsObj>()> make;
  const char* xml;
};

// Built once, on the first call. Other tests pick entries by position (0, 7 and 9) and count the
// entries whose type is at most 10, so inserting or reordering cases means changing those tests
// too.
const std::vector<ObjCase>& ObjCases() {
  static const std::vector<ObjCase> cases = {
      {"bee line, all bits set",
       [] {
         // Ids and colours are written as signed 32-bit numbers, so 0xFFFFFFFF becomes -1, while
         // the width stays unsigned and 255 is written as 255.
         auto o = Make<WBBeeLineGraphics>(0xFFFFFFFF, {{0, 0}, {10, -10}});
         o->pointColor = 0xFFFFFFFF;
         o->pointWidth = 255;
         return o;
       },
       R"(<Obj ID="-1" Type="1" LS="0" LW="255" LC="-1"><Pt Id="1" X="0" Y="0" /><Pt Id="2" X="10" Y="-10" /></Obj>)"},
      {"arrow",
       [] {
         auto o = Make<WBArrowGraphics>(8, {{0, 0}, {100, 50}});
         o->pointWidth = 3;
         o->pointColor = 255;
         return o;
       },
       R"(<Obj ID="8" Type="2" LS="0" LW="3" LC="255"><Pt Id="1" X="0" Y="0" /><Pt Id="2" X="100" Y="50" /></Obj>)"},
      {"pencil",
       [] {
         auto o = Make<WBPencilGraphics>(7, {{1, 2}, {3, 4}, {-5, 6}});
         o->lineStyle = 2;
         return o;
       },
       R"(<Obj ID="7" Type="3" LS="2" LW="8" LC="65280"><Pt Id="1" X="1" Y="2" /><Pt Id="2" X="3" Y="4" />)"
       R"(<Pt Id="3" X="-5" Y="6" /></Obj>)"},
      {"mask pencil", [] { return Make<WBMaskPencilGraphics>(2147483648u, {{1, 1}, {2, 2}}); },
       R"(<Obj ID="-2147483648" Type="4" LS="0" LW="8" LC="65280"><Pt Id="1" X="1" Y="1" /><Pt Id="2" X="2" Y="2" />)"
       R"(</Obj>)"},
      {"rectangle",
       [] {
         // Each style gets a value other than its default where the defaults would hide a mix-up;
         // the brush colour 0xFF0000 is 16711680 in decimal.
         auto o = MakeRect<WBRectGraphics>(9, {10, 20, 110, 70});
         o->lineStyle = 1;
         o->pointWidth = 2;
         o->pointColor = 0;
         o->brushColor = 0xFF0000;
         o->brushStyle = 3;
         o->fillMode = 1;
         return o;
       },
       R"(<Obj ID="9" Type="5" LS="1" LW="2" LC="0" BC="16711680" BS="3" FM="1"><Pt Id="1" X="10" Y="20" />)"
       R"(<Pt Id="2" X="110" Y="70" /></Obj>)"},
      {"round rectangle", [] { return MakeRect<WBRoundRectGraphics>(10, {0, 0, 4, 4}); },
       R"(<Obj ID="10" Type="6" LS="0" LW="8" LC="65280" BC="65280" BS="0" FM="0"><Pt Id="1" X="0" Y="0" />)"
       R"(<Pt Id="2" X="4" Y="4" /></Obj>)"},
      {"ellipse", [] { return MakeRect<WBEllipseGraphics>(11, {-3, -3, 3, 3}); },
       R"(<Obj ID="11" Type="7" LS="0" LW="8" LC="65280" BC="65280" BS="0" FM="0"><Pt Id="1" X="-3" Y="-3" />)"
       R"(<Pt Id="2" X="3" Y="3" /></Obj>)"},
      {"text",
       [] {
         // The three markup characters must come out escaped. The hex bytes are the UTF-8 form of
         // the two Chinese characters in the expected text, so this source has to be kept in UTF-8
         // for the strings to match.
         auto o = MakeRect<WBTextGraphics>(12, {0, 0, 40, 20});
         o->textColor = 255;
         o->text = "Hi <&> \xE4\xBD\xA0\xE5\xA5\xBD";
         return o;
       },
       R"(<Obj ID="12" Type="8" TC="255"><Font Name="宋体" Width="0" Height="-24" Weight="400" Underline="0" )"
       R"(StrikeOut="0" CharSet="0" /><Text>Hi &lt;&amp;&gt; 你好</Text><Pt Id="1" X="0" Y="0" />)"
       R"(<Pt Id="2" X="40" Y="20" /></Obj>)"},
      {"hand", [] { return Make<WBHandGraphics>(13, {{5, 6}, {7, 8}}); },
       R"(<Obj ID="13" Type="9" X="5" Y="6" />)"},
      {"picture",
       [] {
         // The stream's position and length differ, so exchanging the two would show.
         auto o = MakeRect<WBPictureGraphics>(14, {0, 0, 640, 480});
         o->fileGuid = kGuid;
         o->fileName = "photo.jpg";
         o->streamPos = 100;
         o->streamLen = 2000;
         return o;
       },
       R"(<Obj ID="14" Type="10"><Stream Guid="{01020304-0506-0708-090a-0b0c0d0e0f10}" Name="photo.jpg" )"
       R"(Pos="100" Len="2000" /><Pt Id="1" X="0" Y="0" /><Pt Id="2" X="640" Y="480" /></Obj>)"},
      {"point", [] { return Make<WBPointGraphics>(15, {{1, 1}}); },
       R"(<Obj ID="15" Type="11" LW="8" LC="65280"><Pt Id="1" X="1" Y="1" /></Obj>)"},
      {"line", [] { return Make<WBLineGraphics>(16, {{1, 1}, {2, 3}}); },
       R"(<Obj ID="16" Type="12" LS="0" LW="8" LC="65280"><Pt Id="1" X="1" Y="1" /><Pt Id="2" X="2" Y="3" /></Obj>)"},
      {"plane", [] { return MakeRect<WBPlaneGraphics>(17, {1, 2, 3, 4}); },
       R"(<Obj ID="17" Type="13" LS="0" LW="8" LC="65280" BC="65280" BS="0" FM="0"><Pt Id="1" X="1" Y="2" />)"
       R"(<Pt Id="2" X="3" Y="4" /></Obj>)"},
  };
  return cases;
}

TEST(WBObjectXmlTest, EachTypeIsWrittenAsItsElement) {
  for (const ObjCase& c : ObjCases()) {
    auto obj = c.make();
    // Whole strings are compared, so the order of attributes and child elements is part of what is
    // checked.
    EXPECT_EQ(WriteObj(obj.get()), c.xml) << c.name;
  }
}

TEST(WBObjectXmlTest, HandWrittenElementsReadBackToTheSameObject) {
  for (const ObjCase& c : ObjCases()) {
    bool valid = false;
    auto read = ReadObj(c.xml, &valid);
    ASSERT_NE(read, nullptr) << c.name;
    EXPECT_TRUE(valid) << c.name;
    // Writing the object again shows that each attribute in the text was taken in by the reader,
    // since a lost one would come back as a default.
    EXPECT_EQ(WriteObj(read.get()), c.xml) << c.name;
    auto made = c.make();
    EXPECT_EQ(read->id, made->id) << c.name;
    // The hand's written form keeps only its first point.
    if (made->type != kWBTypeHand) {
      // The text shows just two of a rectangle's eight points, so equal text would not prove that
      // the rest were rebuilt; the lists are compared as well.
      EXPECT_EQ(GraphicsCast<WBPointGraphics>(read.get())->points, GraphicsCast<WBPointGraphics>(made.get())->points)
          << c.name;
    }
  }
}

TEST(WBObjectXmlTest, ReadFieldsMatchTheWrittenObject) {
  bool valid = false;
  // Positions in the case table: 7 is the text, 9 the picture and 0 the bee line.
  auto text = ReadObj(ObjCases()[7].xml, &valid);
  auto* t = GraphicsCast<WBTextGraphics>(text.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, "Hi <&> \xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_EQ(t->textColor, 255u);
  auto picture = ReadObj(ObjCases()[9].xml, &valid);
  auto* p = GraphicsCast<WBPictureGraphics>(picture.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->fileGuid, kGuid);
  EXPECT_EQ(p->fileName, "photo.jpg");
  EXPECT_EQ(p->streamPos, 100u);
  EXPECT_EQ(p->streamLen, 2000u);
  auto line = ReadObj(ObjCases()[0].xml, &valid);
  auto* l = GraphicsCast<WBLineGraphics>(line.get());
  // The text holds -1 here; reading it into the unsigned field gives all 32 bits set again.
  EXPECT_EQ(l->id, 0xFFFFFFFFu);
  EXPECT_EQ(l->pointColor, 0xFFFFFFFFu);
}

// Each object breaks one condition: too few or too many points, a code outside the known types, or
// a code that does not match the object's class. Seven points and nine points are both refused for
// the rectangle kinds, whose full list has eight.
TEST(WBObjectXmlTest, WriterRefusesObjectsThatDoNotFitTheirType) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<WBGraphicsObj>()> make;
  };
  const Case cases[] = {
      {"line with one point", [] { return Make<WBPencilGraphics>(1, {{1, 1}}); }},
      {"rectangle with seven points", [] { return Make<WBRectGraphics>(1, std::vector<WBPoint>(7)); }},
      {"text with nine points", [] { return Make<WBTextGraphics>(1, std::vector<WBPoint>(9)); }},
      {"picture with two points", [] { return Make<WBPictureGraphics>(1, std::vector<WBPoint>(2)); }},
      {"hand without points", [] { return Make<WBHandGraphics>(1, {}); }},
      {"type 0", [] { return std::make_unique<WBGraphicsObj>(); }},
      {"type 14", [] {
         auto o = Make<WBPointGraphics>(1, {{1, 1}});
         // One past 13, the highest type in the case table. The single point is acceptable for a
         // point object, so the code alone causes the refusal.
         o->type = 14;
         return o;
       }},
      // A type code the class cannot back.
      {"pencil code on a point object", [] {
         // Two points are enough for a pencil, so the refusal comes from the class and not from
         // the point count.
         auto o = Make<WBPointGraphics>(1, {{1, 1}, {2, 2}});
         o->type = kWBTypePencil;
         return o;
       }},
      {"text code on a rectangle", [] {
         // The eight points from MakeRect would suit a text object; only the class behind the code
         // is wrong.
         auto o = MakeRect<WBRectGraphics>(1, {0, 0, 1, 1});
         o->type = kWBTypeText;
         return o;
       }},
  };
  for (const Case& c : cases) {
    auto obj = c.make();
    TiXmlElement e("Obj");
    EXPECT_EQ(WriteObjectXml(obj.get(), &e), nullptr) << c.name;
    // A refusal must leave the element untouched, so the writer has to check the object before it
    // sets the first attribute.
    EXPECT_EQ(e.FirstAttribute(), nullptr) << c.name;
    EXPECT_EQ(e.FirstChild(), nullptr) << c.name;
  }
  TiXmlElement e("Obj");
  EXPECT_EQ(WriteObjectXml(nullptr, &e), nullptr);
  // Default-built, so it has no points yet; it serves both for the null element and for the
  // accepted case below.
  WBPointGraphics point;
  EXPECT_EQ(WriteObjectXml(&point, nullptr), nullptr);
  // A point object may have no points at all.
  EXPECT_NE(WriteObjectXml(&point, &e), nullptr);
}

// Each case states both the verdict and how far the reader got. An object can hold points and
// still be rejected, so callers must go by the result and not by the contents.
TEST(WBObjectXmlTest, ReaderDropsIncompleteElements) {
  struct Case {
    const char* name;
    const char* xml;
    bool valid;
    // Points held afterwards, valid or not: 1 for the one-point line, 0 when a missing attribute
    // stops the reader before the points, 8 for a rectangle rebuilt from two corners.
    size_t points;
  };
  const Case cases[] = {
      {"line with one point", R"(<Obj ID="1" Type="3" LS="0" LW="8" LC="0"><Pt Id="1" X="1" Y="1" /></Obj>)", false,
       1},
      {"line without LC", R"(<Obj ID="1" Type="3" LS="0" LW="8"><Pt Id="1" X="1" Y="1" /><Pt Id="2" X="2" Y="2" /></Obj>)",
       false, 0},
      {"incomplete point ends the list",
       R"(<Obj ID="1" Type="3" LS="0" LW="8" LC="0"><Pt Id="1" X="1" Y="1" /><Pt Id="2" X="2" />)"
       R"(<Pt Id="3" X="3" Y="3" /></Obj>)",
       false, 1},
      {"point ids are not examined",
       R"(<Obj ID="1" Type="3" LS="0" LW="8" LC="0"><Pt Id="9" X="1" Y="1" /><Pt Id="9" X="2" Y="2" /></Obj>)", true,
       2},
      {"rectangle with one point",
       R"(<Obj ID="1" Type="5" LS="0" LW="8" LC="0" BC="0" BS="0" FM="0"><Pt Id="1" X="1" Y="1" /></Obj>)", false, 0},
      {"rectangle takes its first two points",
       R"(<Obj ID="1" Type="5" LS="0" LW="8" LC="0" BC="0" BS="0" FM="0"><Pt Id="2" X="9" Y="9" />)"
       R"(<Pt Id="1" X="1" Y="1" /><Pt Id="3" X="50" Y="50" /></Obj>)",
       true, 8},
      {"rectangle without FM",
       R"(<Obj ID="1" Type="5" LS="0" LW="8" LC="0" BC="0" BS="0"><Pt Id="1" X="1" Y="1" /><Pt Id="2" X="2" Y="2" /></Obj>)",
       false, 0},
      {"text with an empty Text",
       R"(<Obj ID="1" Type="8" TC="0"><Text /><Pt Id="1" X="0" Y="0" /><Pt Id="2" X="4" Y="4" /></Obj>)", false, 0},
      {"text without Text", R"(<Obj ID="1" Type="8" TC="0"><Pt Id="1" X="0" Y="0" /><Pt Id="2" X="4" Y="4" /></Obj>)",
       false, 0},
      {"text without Font",
       R"(<Obj ID="1" Type="8" TC="0"><Text>a</Text><Pt Id="1" X="0" Y="0" /><Pt Id="2" X="4" Y="4" /></Obj>)", true,
       8},
      {"hand in its read form", R"(<Obj ID="1" Type="9" LW="4" LC="255"><Pt Id="1" X="9" Y="8" /></Obj>)", true, 1},
      {"hand in its written form", R"(<Obj ID="1" Type="9" X="9" Y="8" />)", true, 1},
      {"hand with neither form", R"(<Obj ID="1" Type="9" X="9" />)", false, 0},
      {"hand without ID", R"(<Obj Type="9" X="9" Y="8" />)", false, 0},
      {"picture without Stream", R"(<Obj ID="1" Type="10"><Pt Id="1" X="0" Y="0" /><Pt Id="2" X="4" Y="4" /></Obj>)",
       false, 0},
      {"picture without Len",
       R"(<Obj ID="1" Type="10"><Stream Guid="{01020304-0506-0708-090a-0b0c0d0e0f10}" Name="a" Pos="0" />)"
       R"(<Pt Id="1" X="0" Y="0" /><Pt Id="2" X="4" Y="4" /></Obj>)",
       false, 0},
  };
  for (const Case& c : cases) {
    bool valid = true;
    auto obj = ReadObj(c.xml, &valid);
    // Even a rejected element yields an object here, which lets the points left in it be counted.
    ASSERT_NE(obj, nullptr) << c.name;
    EXPECT_EQ(valid, c.valid) << c.name;
    EXPECT_EQ(GraphicsCast<WBPointGraphics>(obj.get())->points.size(), c.points) << c.name;
  }
  // The temporary pencil lives until the end of the full expression, so its pointer stays valid
  // during the call.
  EXPECT_FALSE(ReadObjectXml(nullptr, std::make_unique<WBPencilGraphics>().get()));
  Parsed p(R"(<Obj ID="1" Type="0" />)");
  WBGraphicsObj base;
  EXPECT_FALSE(ReadObjectXml(p.root, &base));
  EXPECT_FALSE(ReadObjectXml(p.root, nullptr));
}

TEST(WBObjectXmlTest, ValuesReadWithTheirWidths) {
  bool valid = false;
  // LW is held in 8 bits; numbers wider than 32 bits keep their low bits; text reads 0.
  auto obj = ReadObj(R"(<Obj ID="4294967297" Type="3" LS="x" LW="300" LC="-1"><Pt Id="1" X="1" Y="1" />)"
                     R"(<Pt Id="2" X="2" Y="2" /></Obj>)",
                     &valid);
  auto* l = GraphicsCast<WBLineGraphics>(obj.get());
  ASSERT_TRUE(valid);
  // 300 is 256 + 44, and the 8-bit field keeps the 44.
  EXPECT_EQ(l->pointWidth, 44);
  // 4294967297 is 2 to the power 32 plus 1, so the low 32 bits leave 1.
  EXPECT_EQ(l->id, 1u);
  EXPECT_EQ(l->lineStyle, 0u);
  EXPECT_EQ(l->pointColor, 0xFFFFFFFFu);
}

// The two directions differ on purpose of the format: the writer emits an empty Text element, but
// the reader wants text in it, so such an object is lost on a round trip.
TEST(WBObjectXmlTest, EmptyTextIsWrittenButNotReadBack) {
  auto text = MakeRect<WBTextGraphics>(3, {0, 0, 2, 2});
  std::string xml = WriteObj(text.get());
  EXPECT_NE(xml.find("<Text />"), std::string::npos) << xml;
  bool valid = true;
  ReadObj(xml, &valid);
  EXPECT_FALSE(valid);
}

TEST(WBObjectXmlTest, FontNamesStayUtf8BothWays) {
  // 微软雅黑 in UTF-8.
  const std::string yahei = "\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91";
  // The raw strings are split around the name: the quote before the closing parenthesis belongs to
  // the attribute, and the next piece begins with its closing quote.
  std::string xml = R"(<Obj ID="1" Type="8" TC="0"><Font Name=")" + yahei +
                    R"(" Width="1" Height="-12" Weight="700" Underline="1" StrikeOut="1" CharSet="134" />)"
                    R"(<Text>a</Text><Pt Id="1" X="0" Y="0" /><Pt Id="2" X="4" Y="4" /></Obj>)";
  Parsed p(xml);
  WBTextGraphics text;
  // These four fields have no attribute in the Font element. They start at other values so that
  // the checks below show the reader resetting them instead of leaving old contents.
  text.font.italic = 1;
  text.font.quality = 5;
  text.font.escapement = 90;
  text.font.pitchAndFamily = 2;
  // Calls the reader directly because ReadObj would make a fresh object and lose the values set
  // above.
  ASSERT_TRUE(ReadObjectXml(p.root, &text));
  EXPECT_EQ(std::string(text.font.faceName), yahei);
  EXPECT_EQ(text.font.width, 1);
  EXPECT_EQ(text.font.height, -12);
  EXPECT_EQ(text.font.weight, 700);
  EXPECT_EQ(text.font.underline, 1);
  EXPECT_EQ(text.font.strikeOut, 1);
  EXPECT_EQ(text.font.charSet, 134);
  EXPECT_EQ(text.font.italic, 0);
  EXPECT_EQ(text.font.quality, 0);
  EXPECT_EQ(text.font.escapement, 0);
  // Set by the reader itself: the field held 2 before and the element says nothing about it.
  EXPECT_EQ(text.font.pitchAndFamily, 0x30);
  EXPECT_EQ(WriteObj(&text), xml);

  // A name longer than the face field is cut before a whole character.
  std::string longName;
  // Each character takes three bytes, so the name is 36 bytes long.
  for (int i = 0; i < 12; ++i) longName += "\xE5\xAE\x8B";
  Parsed q(R"(<Obj ID="1" Type="8" TC="0"><Font Name=")" + longName +
           R"(" /><Text>a</Text><Pt Id="1" X="0" Y="0" /><Pt Id="2" X="4" Y="4" /></Obj>)");
  WBTextGraphics cut;
  ASSERT_TRUE(ReadObjectXml(q.root, &cut));
  // 30 bytes are ten whole characters; an eleventh would bring the name to 33. The Font element
  // here has only a Name, and that does not make the text invalid.
  EXPECT_EQ(std::string(cut.font.faceName), longName.substr(0, 30));
}

TEST(WBObjectXmlTest, PictureStreamNamesAndGuids) {
  bool valid = false;
  // 304 characters in all, too long to be kept as a stream name.
  std::string longName = std::string(300, 'n') + ".png";
  auto obj = ReadObj(std::string(R"(<Obj ID="1" Type="10"><Stream Guid=")") + kGuidText + R"(" Name=")" + longName +
                         R"(" Pos="0" Len="0" /><Pt Id="1" X="0" Y="0" /><Pt Id="2" X="4" Y="4" /></Obj>)",
                     &valid);
  ASSERT_TRUE(valid);
  // The long name is replaced by the GUID's text with the original extension, 38 + 4 = 42
  // characters.
  EXPECT_EQ(GraphicsCast<WBPictureGraphics>(obj.get())->fileName, std::string(kGuidText) + ".png");

  // A GUID text of another length leaves the picture's own GUID.
  std::unique_ptr<WBGraphicsObj> fresh(CreateGraphicsObj(kWBTypePicture));
  auto* picture = GraphicsCast<WBPictureGraphics>(fresh.get());
  // Noted before the read, because the check is that this value survives, whatever it is.
  GUID own = picture->fileGuid;
  Parsed p(R"(<Obj ID="1" Type="10"><Stream Guid="{0102}" Name="a.png" Pos="0" Len="0" />)"
           R"(<Pt Id="1" X="0" Y="0" /><Pt Id="2" X="4" Y="4" /></Obj>)");
  // The malformed GUID does not reject the picture; the read still succeeds with the other stream
  // values.
  EXPECT_TRUE(ReadObjectXml(p.root, picture));
  EXPECT_EQ(picture->fileGuid, own);
}

TEST(WBObjectXmlTest, FiveThousandPointStrokeKeepsEveryPoint) {
  WBPencilGraphics stroke;
  stroke.id = 77;
  // Y falls three times as fast as X rises, so exchanged coordinates or a lost sign would show.
  for (int i = 0; i < 5000; ++i) stroke.points.push_back({i, -i * 3});
  std::string xml = WriteObj(&stroke);
  // Over the node message limit: the message layer must report it, not drop it silently.
  EXPECT_GT(xml.size(), 65000u);
  // Ids count from 1 while i counts from 0: the last point has i = 4999, giving Id 5000 and Y
  // -14997. The closing tag right after it shows that nothing follows.
  EXPECT_NE(xml.find(R"(<Pt Id="5000" X="4999" Y="-14997" /></Obj>)"), std::string::npos);
  bool valid = false;
  auto read = ReadObj(xml, &valid);
  ASSERT_TRUE(valid);
  EXPECT_EQ(GraphicsCast<WBPointGraphics>(read.get())->points, stroke.points);
}

// A whiteboard with one page holding a hand object, all else at defaults.
WBItemData SmallBoard() {
  WBItemData data;
  // The name is required; WriteWBItemXml refuses a board whose name is empty.
  data.status.name = "Board";
  auto page = std::make_unique<WBPageInfo>();
  page->id = 1;
  page->objects.push_back(Make<WBHandGraphics>(5, {{1, 2}}));
  data.doc.pages.push_back(std::move(page));
  return data;
}

TEST(WBDocXmlTest, WhiteboardIsWrittenAsOneWBItem) {
  WBItemData data = SmallBoard();
  TiXmlElement e("WBItem");
  // The board's id is passed separately and becomes the ID attribute.
  ASSERT_TRUE(WriteWBItemXml(7, data, &e));
  // Pins the order of the sections and the defaults written for them; an empty file list still
  // gets its element.
  EXPECT_EQ(PrintXml(e),
            R"(<WBItem ID="7" Name="Board"><FileList /><Tool Sel="1" Zoom="-1" /><Rotate Angle="0" />)"
            R"(<BkColor color="0" /><Indicator X="0" Y="0" /><Doc Count="1" Width="800" Height="1024" Type="1">)"
            R"(<BG Guid="{00000000-0000-0000-0000-000000000000}" Name="" ExName="" /><Page Id="1">)"
            R"(<Obj ID="5" Type="9" X="1" Y="2" /></Page></Doc><Scroll ptX="0" ptY="0" /><Action Name="" />)"
            R"(</WBItem>)");

  // The same data was accepted a moment ago, so the empty name alone causes the refusal.
  data.status.name.clear();
  TiXmlElement empty("WBItem");
  EXPECT_FALSE(WriteWBItemXml(7, data, &empty));
}

TEST(WBDocXmlTest, DocumentWriterCases) {
  struct Case {
    const char* name;
    // Changes a default-built document in place, so each case lists only what differs from the
    // defaults.
    std::function<void(WBDocInfo&)> setup;
    const char* xml;
  };
  const Case cases[] = {
      {"page count 0 is written as 1",
       [](WBDocInfo& d) {
         d.pageCount = 0;
         // Leaves out the document's BG element; with no pages either, Doc has no children and
         // closes itself.
         d.noBackground = 1;
       },
       R"(<Doc Count="1" Width="800" Height="1024" Type="1" />)"},
      {"background and pages with a refused object left out",
       [](WBDocInfo& d) {
         d.pageCount = 2;
         d.pageWidth = 640;
         d.pageHeight = 480;
         d.docType = 3;
         d.docGuid = kGuid;
         d.fileName = "slides";
         d.fileExt = "ppt";
         auto first = std::make_unique<WBPageInfo>();
         first->id = 1;
         first->objects.push_back(Make<WBPencilGraphics>(3, {{1, 1}}));  // one point: refused
         first->objects.push_back(Make<WBHandGraphics>(4, {{2, 2}}));
         // Set after the objects were added, yet written before them: the order within Page is
         // fixed by the writer. Flag 1 is what lets the background be written.
         SetPageBackground(*first, kGuid, "p1.png", 10, 20, 1, 640, 480);
         d.pages.push_back(std::move(first));
         // An empty slot is skipped without a Page element, and the page after it is still
         // written.
         d.pages.push_back(nullptr);
         auto second = std::make_unique<WBPageInfo>();
         second->id = 2;
         SetPageBackground(*second, kGuid, "p2.png", 0, 0, 0, 640, 480);  // flag 0: not written
         d.pages.push_back(std::move(second));
       },
       R"(<Doc Count="2" Width="640" Height="480" Type="3"><BG Guid="{01020304-0506-0708-090a-0b0c0d0e0f10}" )"
       R"(Name="slides" ExName="ppt" /><Page Id="1"><BG Guid="{01020304-0506-0708-090a-0b0c0d0e0f10}" )"
       R"(Name="p1.png" Pos="10" Len="20" /><Obj ID="4" Type="9" X="2" Y="2" /></Page><Page Id="2" /></Doc>)"},
  };
  for (const Case& c : cases) {
    WBDocInfo doc;
    c.setup(doc);
    TiXmlElement e("Doc");
    // A refused object or an empty page slot is left out without failing the document.
    ASSERT_TRUE(WriteDocXml(doc, &e));
    EXPECT_EQ(PrintXml(e), c.xml) << c.name;
  }
}

TEST(WBDocXmlTest, DocumentReaderFillsNumberedPages) {
  Parsed p(R"(<Doc Count="3" Width="640" Height="480"><BG Guid="{01020304-0506-0708-090a-0b0c0d0e0f10}" )"
           R"(Name="slides" ExName="pdf" /><Page Id="1"><Obj ID="5" Type="9" X="1" Y="2" /></Page>)"
           R"(<Page Id="4"><Obj ID="6" Type="9" X="1" Y="2" /></Page><Page Id="2"><Obj ID="7" Type="9" X="1" Y="2" />)"
           R"(</Page></Doc>)");
  WBDocInfo doc;
  // Starts at 1 so that the check for 0 at the end shows the read changed it.
  doc.noBackground = 1;
  doc.pages.push_back(std::make_unique<WBPageInfo>());  // replaced
  ASSERT_TRUE(ReadDocXml(doc, p.root));
  EXPECT_EQ(doc.pageCount, 3u);
  // The Doc element has no Type, so this is the reader's default.
  EXPECT_EQ(doc.docType, 1u);
  // The list is sized by Count and not by the Page elements present, whose ids here are 1, 4 and
  // 2.
  ASSERT_EQ(doc.pages.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(doc.pages[i]->id, i + 1);
    // Page elements carry no size; each page takes the document's, including those without an
    // element of their own.
    EXPECT_EQ(doc.pages[i]->pageWidth, 640u);
    EXPECT_EQ(doc.pages[i]->pageHeight, 480u);
  }
  // Page 4 is outside the count and ends the loop: page 2 stays empty.
  ASSERT_EQ(doc.pages[0]->objects.size(), 1u);
  EXPECT_EQ(doc.pages[0]->objects[0]->id, 5u);
  EXPECT_TRUE(doc.pages[1]->objects.empty());
  EXPECT_EQ(doc.docGuid, kGuid);
  EXPECT_EQ(doc.fileName, "slides");
  EXPECT_EQ(doc.fileExt, "pdf");
  EXPECT_EQ(doc.noBackground, 0u);
}

TEST(WBDocXmlTest, DocumentReaderRefusals) {
  struct Case {
    const char* name;
    const char* xml;
    bool ok;
    // The count left behind after a refusal. It is not cleared: -3 stays as 0xFFFFFFFD, and a
    // missing width leaves the 2 already read, so only the result tells whether the document is
    // usable.
    uint32_t count;
    size_t pages;
  };
  const Case cases[] = {
      {"count 0", R"(<Doc Count="0" Width="1" Height="1" />)", false, 0, 0},
      {"count missing", R"(<Doc Width="1" Height="1" />)", false, 0, 0},
      {"negative count", R"(<Doc Count="-3" Width="1" Height="1" />)", false, 0xFFFFFFFD, 0},
      {"width missing", R"(<Doc Count="2" Height="1" />)", false, 2, 0},
      // A hostile count does not allocate two billion pages.
      {"huge count", R"(<Doc Count="2000000000" Width="1" Height="1" />)", false, 1, 0},
      {"type defaults to 1", R"(<Doc Count="2" Width="1" Height="1" />)", true, 2, 2},
  };
  for (const Case& c : cases) {
    Parsed p(c.xml);
    WBDocInfo doc;
    EXPECT_EQ(ReadDocXml(doc, p.root), c.ok) << c.name;
    EXPECT_EQ(doc.pageCount, c.count) << c.name;
    // A refused document has no pages, whatever its count says.
    EXPECT_EQ(doc.pages.size(), c.pages) << c.name;
    EXPECT_EQ(doc.docType, 1u) << c.name;
  }
}

TEST(WBDocXmlTest, PageReaderTakesBackgroundAndValidObjects) {
  // 文档 in UTF-8: background names are kept as written.
  const std::string name = "\xE6\x96\x87\xE6\xA1\xA3.png";
  Parsed p(R"(<Doc Count="2" Width="100" Height="100"><Page Id="2"><BG Guid="{01020304-0506-0708-090a-0b0c0d0e0f10}" )"
           R"(Name=")" + name + R"(" Pos="3" Len="4" /><Obj ID="1" Type="12" LS="0" LW="8" LC="0">)"
           R"(<Pt Id="1" X="1" Y="1" /><Pt Id="2" X="2" Y="2" /></Obj><Obj ID="2" Type="9" X="1" Y="1" />)"
           R"(<Obj ID="3" Type="3" LS="0" LW="8" LC="0"><Pt Id="1" X="1" Y="1" /></Obj>)"
           R"(<Obj ID="4" Type="9" X="2" Y="2" /><Obj ID="5" X="3" Y="3" /><Obj ID="6" Type="9" X="4" Y="4" />)"
           R"(</Page></Doc>)");
  WBDocInfo doc;
  // Succeeds although page 2 fails partway through: a bad page costs its remaining objects but not
  // the document.
  ASSERT_TRUE(ReadDocXml(doc, p.root));
  // Pages are numbered from 1, so the page with Id 2 is at index 1.
  const WBPageInfo& page = *doc.pages[1];
  ASSERT_NE(page.background, nullptr);
  EXPECT_EQ(page.background->fileGuid, kGuid);
  EXPECT_EQ(page.background->fileName, name);
  EXPECT_EQ(page.background->streamPos, 3u);
  EXPECT_EQ(page.background->streamLen, 4u);
  // The reader stores the background but leaves the flag at 0, and with flag 0 a writer would not
  // write it out again.
  EXPECT_EQ(page.bgFlag, 0u);
  // The page ended in failure, so its background does not name the document.
  EXPECT_EQ(doc.docGuid, GUID{});
  // Type 12 is not made, the one-point line is dropped, an Obj without Type ends the page.
  ASSERT_EQ(page.objects.size(), 2u);
  EXPECT_EQ(page.objects[0]->id, 2u);
  // Object 6 is well formed, but it comes after the element that ended the page, so it is never
  // read.
  EXPECT_EQ(page.objects[1]->id, 4u);

  WBPageInfo direct;
  Parsed q(R"(<Page Id="1"><Obj ID="5" X="3" Y="3" /></Page>)");
  // Called directly, the page reader does report the missing Type that ReadDocXml passes over.
  EXPECT_FALSE(ReadPageXml(direct, q.root));
  // The object is valid here; the page is refused because it has no Id.
  Parsed r(R"(<Page><Obj ID="5" Type="9" X="3" Y="3" /></Page>)");
  EXPECT_FALSE(ReadPageXml(direct, r.root));
}

TEST(WBDocXmlTest, WrittenDocumentReadsBackUnchanged) {
  WBItemData data = SmallBoard();
  WBDocInfo& doc = data.doc;
  doc.pageCount = 2;
  doc.docGuid = kGuid;
  doc.fileName = "\xE6\x96\x87";
  doc.fileExt = "pdf";
  auto page = std::make_unique<WBPageInfo>();
  page->id = 2;
  SetPageBackground(*page, kGuid, "\xE6\x96\x87-2.png", 0, 99, 1, 800, 1024);
  for (const ObjCase& c : ObjCases()) {
    // The types above 10 are point, line and plane, which the factory does not make, so a page
    // holding them could not be read back whole.
    if (c.make()->type <= 10) page->objects.push_back(c.make());
  }
  doc.pages.push_back(std::move(page));
  TiXmlElement e("Doc");
  ASSERT_TRUE(WriteDocXml(doc, &e));
  std::string xml = PrintXml(e);

  Parsed p(xml);
  WBDocInfo read;
  ASSERT_TRUE(ReadDocXml(read, p.root));
  // The page background flag is not part of the document: the owner sets it.
  read.pages[1]->bgFlag = 1;
  TiXmlElement again("Doc");
  // With the flag still at 0 this would leave out the page's background and the two texts would
  // differ.
  ASSERT_TRUE(WriteDocXml(read, &again));
  // Comparing the second text with the first covers each value that reaches the XML without
  // listing the fields.
  EXPECT_EQ(PrintXml(again), xml);
  EXPECT_EQ(read.pages[1]->objects.size(), 10u);
}

TEST(WBDocXmlTest, ColourTable) {
  const uint32_t table[] = {0xFFFFFF, 0xEBFAE6, 0xEBFAFA, 0xFAF3E1, 0xFAEBFA, 0x000000};
  for (int32_t i = 0; i < 6; ++i) {
    // Neither this 1 nor the 9 below is a possible answer, so an output that was never set would
    // fail the comparison.
    uint32_t colour = 1;
    ASSERT_TRUE(GetColorByIndex(i, &colour));
    EXPECT_EQ(colour, table[i]);
    uint32_t index = 9;
    ASSERT_TRUE(GetColorIndex(table[i], &index));
    EXPECT_EQ(index, static_cast<uint32_t>(i));
  }
  uint32_t out = 0;
  // The table has indexes 0 to 5, so 6 and -1 lie just outside its two ends.
  EXPECT_FALSE(GetColorByIndex(6, &out));
  EXPECT_FALSE(GetColorByIndex(-1, &out));
  EXPECT_FALSE(GetColorIndex(0x123456, &out));
  EXPECT_EQ(GetRotateStep(), 90);
}

TEST(WBDocXmlTest, PageBackgroundCoversThePage) {
  WBPageInfo page;
  SetPageBackground(page, kGuid, "bg.jpg", 1, 2, 1, 640, 480);
  ASSERT_NE(page.background, nullptr);
  WBPictureGraphics* first = page.background.get();
  EXPECT_EQ(page.bgFlag, 1u);
  EXPECT_EQ(first->points.size(), 8u);
  EXPECT_EQ(first->points[0], (WBPoint{0, 0}));
  // Points 0 and 4 of the eight are opposite corners, which shows that the picture spans the full
  // page from the origin.
  EXPECT_EQ(first->points[4], (WBPoint{640, 480}));
  SetPageBackground(page, kGuid, "bg2.jpg", 0, 0, 0, 10, 10);
  // A second call refills the same picture object, so a pointer to the background taken earlier
  // remains valid.
  EXPECT_EQ(page.background.get(), first);
  EXPECT_EQ(first->fileName, "bg2.jpg");
  EXPECT_EQ(page.bgFlag, 0u);
}

TEST(WBDocXmlTest, NewObjectNeverRepeatsAnIdOnItsPage) {
  WBPageInfo page;
  auto onPage = std::make_unique<WBPencilGraphics>();
  // Read before the move below, which leaves onPage null.
  uint32_t taken = onPage->id;
  page.objects.push_back(std::move(onPage));
  // Takes the next number as well, so simply adding one to the clashing id would clash again.
  page.objects.push_back(Make<WBHandGraphics>(taken + 1, {{1, 1}}));

  WBPencilGraphics incoming;
  incoming.id = taken;
  uint32_t id = MakeObjectIdUnique(page, &incoming);
  // The new id is stored in the object as well as returned.
  EXPECT_EQ(id, incoming.id);
  EXPECT_NE(id, taken);
  // The call only chooses an id; it does not add the object to the page.
  EXPECT_FALSE(page.HasObjectId(id));

  WBPencilGraphics unique;
  unique.id = 12345;
  // An id that no object on the page uses is kept.
  EXPECT_EQ(MakeObjectIdUnique(page, &unique), 12345u);
  // An object already stored keeps its own id.
  EXPECT_EQ(MakeObjectIdUnique(page, page.objects[0].get()), taken);
}

}  // namespace
}  // namespace multiwhiteboard
