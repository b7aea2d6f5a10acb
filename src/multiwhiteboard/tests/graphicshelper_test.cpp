// The graphics helper component: creation, the whiteboard it is given,
// allocation and copies of every object type, the Modify operations' rules
// and the default attributes byte for byte.
#include "multiwhiteboard/multiwbgraphicshelper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace multiwhiteboard {
namespace {

// Lets CreateInstance pass its check for a missing factory while refusing every request made of
// it. The reference count is a constant 1 because each instance is a local variable or a fixture
// member and must not be deleted by a release.
class NullFactory : public IComponentFactory {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // Fails with a cleared result, so a caller that ignored the code would hold null and not a stray
  // pointer.
  HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void** out) override {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return S_OK; }
};

// Answers IID_IWMultiWhiteBoard when told to, counting its references.
class FakeWhiteBoard : public IUnknown {
 public:
  explicit FakeWhiteBoard(bool answers) : answers_(answers) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The result is cleared before this test, so both refusals, the configured one and the unknown
    // interface, leave null behind and the count untouched.
    if (!answers_ || iid != IID_IWMultiWhiteBoard) return E_NOINTERFACE;
    *out = static_cast<IUnknown*>(this);
    // The caller owns the pointer it receives, so the query takes a reference for it. The tests
    // read this through refs.
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  // Reaching 0 deletes nothing, because the tests keep these objects on the stack.
  uint32_t Release() override { return --refs; }
  // The 1 stands for the test's own hold. A count of 2 therefore means that the helper keeps one
  // reference, and 1 that it keeps none.
  int refs = 1;

 private:
  bool answers_;
};

// The helper as the framework hands it out, released at the end.
class GraphicsHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = E_FAIL;
    unknown_ = IMultiWBGraphicsHelperImp::CreateInstance(nullptr, &factory_, &hr);
    // A failed ASSERT in SetUp keeps the test body from running, so the tests use helper_ without
    // checking it.
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(unknown_, nullptr);
    void* out = nullptr;
    // A new object holds no reference: the query's is the test's.
    ASSERT_EQ(unknown_->NonDelegatingQueryInterface(IID_IMultiWBGraphicsHelper, &out), S_OK);
    helper_ = static_cast<IMultiWBGraphicsHelper*>(out);
  }
  void TearDown() override {
    // helper_ is null when SetUp stopped early or when a test released the helper itself.
    if (helper_) helper_->Release();
  }

  // Handed to the helper by address, so it has to live as long as the helper. As a fixture member
  // it outlasts TearDown, where the last reference goes.
  NullFactory factory_;
  FRAMEWORKSDK::INonDelegatingUnknown* unknown_ = nullptr;
  IMultiWBGraphicsHelper* helper_ = nullptr;
};

TEST(GraphicsHelperCreateTest, NeedsResultPointerAndFactory) {
  NullFactory factory;
  // Without a place for the result nothing is created, although the factory is valid.
  EXPECT_EQ(IMultiWBGraphicsHelperImp::CreateInstance(nullptr, &factory, nullptr), nullptr);
  // Starts as success so that the failure code seen below must have been written by the call.
  HRESULT hr = S_OK;
  EXPECT_EQ(IMultiWBGraphicsHelperImp::CreateInstance(nullptr, nullptr, &hr), nullptr);
  // The number is E_FAIL, written out to pin the exact value callers receive.
  EXPECT_EQ(hr, static_cast<HRESULT>(0x80004005));
}

TEST_F(GraphicsHelperTest, AnswersItsInterfaceAndIUnknownOnly) {
  void* out = nullptr;
  EXPECT_EQ(helper_->QueryInterface(IID_IUnknown, &out), S_OK);
  // The successful query added a reference. Without this release the helper would outlive
  // TearDown.
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(helper_->QueryInterface(IID_IWMultiWhiteBoard, &out), E_NOINTERFACE);
  // The interface is one the helper does support, so the error can come only from the null result
  // address.
  EXPECT_EQ(helper_->QueryInterface(IID_IMultiWBGraphicsHelper, nullptr), E_POINTER);
}

TEST_F(GraphicsHelperTest, InitializeKeepsTheWhiteBoardUntilReleased) {
  // The value 1 is S_FALSE, a success code other than S_OK: a null whiteboard is no error but sets
  // nothing either.
  EXPECT_EQ(helper_->Initialize(nullptr), 1);
  FakeWhiteBoard other(false);
  // This whiteboard refuses the interface query, so its code is passed on and no reference is
  // taken.
  EXPECT_EQ(helper_->Initialize(&other), E_NOINTERFACE);
  EXPECT_EQ(other.refs, 1);

  FakeWhiteBoard first(true);
  FakeWhiteBoard second(true);
  EXPECT_EQ(helper_->Initialize(&first), S_OK);
  EXPECT_EQ(first.refs, 2);
  // A second whiteboard replaces the first, whose reference is returned.
  EXPECT_EQ(helper_->Initialize(&second), S_OK);
  EXPECT_EQ(first.refs, 1);
  EXPECT_EQ(second.refs, 2);
  EXPECT_EQ(helper_->Destroy(), S_OK);
  // Destroy leaves the whiteboard held. The reference is given back when the helper itself goes,
  // as the end of the test shows.
  EXPECT_EQ(second.refs, 2);
  helper_->Release();
  // Stops TearDown from releasing the same reference a second time.
  helper_ = nullptr;
  // Releasing the helper does not keep the whiteboard alive.
  EXPECT_EQ(second.refs, 1);
}

TEST_F(GraphicsHelperTest, AllocEmptyMakesTypesOneToTenOnly) {
  // The range runs past both ends of the valid types, with 0 below and 11 to 14 above.
  for (uint32_t type = 0; type <= 14; ++type) {
    WBGraphicsObj* obj = helper_->AllocEmptyWBGraphicsObj(type);
    if (type >= 1 && type <= 10) {
      ASSERT_NE(obj, nullptr) << type;
      EXPECT_EQ(obj->type, type);
    } else {
      EXPECT_EQ(obj, nullptr) << type;
    }
    // For the refused types obj is null here, so the loop also covers freeing a null object.
    helper_->FreeWBGraphincsObj(&obj);
  }
  EXPECT_EQ(helper_->AllocEmptyWBGraphicsObj(11), nullptr);
}

// Gives every field of the object's class a value other than its default.
void FillAll(WBGraphicsObj* obj, uint32_t seed) {
  // The seed is the type number in the copy test, so objects of different types differ in id,
  // points and text as well.
  obj->id = 1000 + seed;
  // The casts follow the class hierarchy and are not exclusive. A text object passes the point,
  // line, plane and text branches and gets the fields of all four, while a class outside a branch
  // yields null and skips it.
  if (auto* p = GraphicsCast<WBPointGraphics>(obj)) {
    p->points = {{int32_t(seed), -1}, {7, int32_t(seed) * 3}, {-5, 9}};
    p->pointWidth = 3;
    p->pointColor = 0x123456 + seed;
  }
  if (auto* l = GraphicsCast<WBLineGraphics>(obj)) l->lineStyle = 4;
  if (auto* p = GraphicsCast<WBPlaneGraphics>(obj)) {
    p->fillMode = 2;
    p->brushColor = 0xABCDEF;
    p->brushStyle = 6;
  }
  if (auto* t = GraphicsCast<WBTextGraphics>(obj)) {
    t->text = "héllo " + std::to_string(seed);
    t->textColor = 0x0000FF;
    t->font.height = -31;
    t->font.weight = 700;
    t->font.italic = 1;
    // The name is copied without its terminator, so the zeros written here end it. They also give
    // every byte of the array a known value, which matters because the fonts are compared with
    // memcmp.
    std::memset(t->font.faceName, 0, sizeof(t->font.faceName));
    std::memcpy(t->font.faceName, "Arial", 5);
  }
  if (auto* p = GraphicsCast<WBPictureGraphics>(obj)) {
    p->fileGuid = GUID{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    p->fileName = "page" + std::to_string(seed) + ".png";
    p->streamPos = 4096;
    p->streamLen = 777;
  }
}

// Checks the fields of every class that the first object belongs to. Beyond the point class the
// casts of the second object are used without a null check, so both must be of the same class, as
// a copy and its source are.
void ExpectSameValues(const WBGraphicsObj* a, const WBGraphicsObj* b) {
  EXPECT_EQ(a->id, b->id);
  EXPECT_EQ(a->type, b->type);
  const auto* pa = GraphicsCast<WBPointGraphics>(a);
  const auto* pb = GraphicsCast<WBPointGraphics>(b);
  // Either both are point objects or neither is. A failed ASSERT here leaves only this function,
  // and the calling test goes on.
  ASSERT_EQ(pa == nullptr, pb == nullptr);
  if (pa) {
    EXPECT_EQ(pa->points, pb->points);
    EXPECT_EQ(pa->pointWidth, pb->pointWidth);
    EXPECT_EQ(pa->pointColor, pb->pointColor);
  }
  if (const auto* la = GraphicsCast<WBLineGraphics>(a)) {
    EXPECT_EQ(la->lineStyle, GraphicsCast<WBLineGraphics>(b)->lineStyle);
  }
  if (const auto* qa = GraphicsCast<WBPlaneGraphics>(a)) {
    const auto* qb = GraphicsCast<WBPlaneGraphics>(b);
    EXPECT_EQ(qa->fillMode, qb->fillMode);
    EXPECT_EQ(qa->brushColor, qb->brushColor);
    EXPECT_EQ(qa->brushStyle, qb->brushStyle);
  }
  if (const auto* ta = GraphicsCast<WBTextGraphics>(a)) {
    const auto* tb = GraphicsCast<WBTextGraphics>(b);
    EXPECT_EQ(ta->text, tb->text);
    EXPECT_EQ(ta->textColor, tb->textColor);
    // Compares the raw bytes, so the part of the face name after its end counts too.
    EXPECT_EQ(std::memcmp(&ta->font, &tb->font, sizeof(WBLogFont)), 0);
  }
  if (const auto* ia = GraphicsCast<WBPictureGraphics>(a)) {
    const auto* ib = GraphicsCast<WBPictureGraphics>(b);
    EXPECT_EQ(ia->fileGuid, ib->fileGuid);
    EXPECT_EQ(ia->fileName, ib->fileName);
    EXPECT_EQ(ia->streamPos, ib->streamPos);
    EXPECT_EQ(ia->streamLen, ib->streamLen);
  }
}

TEST_F(GraphicsHelperTest, AllocCopiesEveryValueOfEachType) {
  for (uint32_t type = 1; type <= 10; ++type) {
    SCOPED_TRACE(type);
    // Objects from this free function go back through DeleteGraphicsObj, while those the helper
    // allocated go back through the helper. The end of the loop keeps the two apart.
    WBGraphicsObj* source = CreateGraphicsObj(type);
    ASSERT_NE(source, nullptr);
    FillAll(source, type);
    WBGraphicsObj* copy = helper_->AllocWBGraphicsObj(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    ExpectSameValues(copy, source);
    // The copy is a new object of the source's class, not a view of it.
    EXPECT_EQ(typeid(*copy), typeid(*source));
    // Emptying the copy's points and still finding the source's shows that the list was duplicated
    // and not shared.
    if (auto* p = GraphicsCast<WBPointGraphics>(copy)) p->points.clear();
    EXPECT_FALSE(GraphicsCast<WBPointGraphics>(source)->points.empty());
    helper_->FreeWBGraphincsObj(&copy);
    DeleteGraphicsObj(source);
  }
}

TEST_F(GraphicsHelperTest, AllocOfNullOrUnmadeTypeGivesNull) {
  EXPECT_EQ(helper_->AllocWBGraphicsObj(nullptr), nullptr);
  // These four classes are bases of the drawable ones and are not created under a type number of
  // their own, so there is nothing to copy them into.
  WBPointGraphics point;
  WBLineGraphics line;
  WBPlaneGraphics plane;
  WBGraphicsObj base;
  EXPECT_EQ(helper_->AllocWBGraphicsObj(&point), nullptr);
  EXPECT_EQ(helper_->AllocWBGraphicsObj(&line), nullptr);
  EXPECT_EQ(helper_->AllocWBGraphicsObj(&plane), nullptr);
  EXPECT_EQ(helper_->AllocWBGraphicsObj(&base), nullptr);
}

TEST_F(GraphicsHelperTest, FreeLeavesTheCallersPointerAndToleratesNull) {
  EXPECT_EQ(helper_->FreeWBGraphincsObj(nullptr), S_OK);
  WBGraphicsObj* none = nullptr;
  EXPECT_EQ(helper_->FreeWBGraphincsObj(&none), S_OK);
  WBGraphicsObj* obj = helper_->AllocEmptyWBGraphicsObj(kWBTypePencil);
  WBGraphicsObj* const before = obj;
  EXPECT_EQ(helper_->FreeWBGraphincsObj(&obj), S_OK);
  // Compares addresses only, as the object is already gone. The caller's pointer keeps the old
  // address and must not be used for the object again.
  EXPECT_EQ(obj, before);
}

// A width outside 2 to 8 leaves the current one, which each case starts at 8. The case 258 is
// 0x102, whose low byte is 2: a check made after narrowing to the 8-bit field would accept it and
// store 2, so the range has to be tested on the full 32 bits.
TEST_F(GraphicsHelperTest, LineWidthAppliesOnlyFromTwoToEight) {
  const struct {
    uint32_t width;
    uint8_t expected;
  } cases[] = {{0, 8}, {1, 8}, {2, 2}, {5, 5}, {8, 8}, {9, 8}, {258, 8}, {0xFFFFFFFF, 8}};
  for (const auto& c : cases) {
    WBPencilGraphics pencil;
    pencil.pointWidth = 8;
    WBGraphicsObj* obj = &pencil;
    // The object is passed by the address of its pointer, and the same object comes back, so calls
    // can be chained.
    EXPECT_EQ(helper_->ModifyPointAttributes(&obj, nullptr, &c.width, nullptr), &pencil);
    EXPECT_EQ(pencil.pointWidth, c.expected) << c.width;
  }
}

TEST_F(GraphicsHelperTest, PointAttributesReachEveryPointClass) {
  const std::vector<WBPoint> points = {{1, 2}, {3, 4}};
  const uint32_t color = 0x0000FF;
  WBTextGraphics text;  // a plane, so a line, so a point object
  WBHandGraphics hand;
  for (WBGraphicsObj* target : std::vector<WBGraphicsObj*>{&text, &hand}) {
    WBGraphicsObj* obj = target;
    EXPECT_EQ(helper_->ModifyPointAttributes(&obj, &points, nullptr, &color), target);
    auto* p = GraphicsCast<WBPointGraphics>(target);
    EXPECT_EQ(p->points, points);
    EXPECT_EQ(p->pointColor, color);
    // Its own list given back keeps it.
    EXPECT_EQ(helper_->ModifyPointAttributes(&obj, &p->points, nullptr, nullptr), target);
    EXPECT_EQ(p->points, points);
  }
}

TEST_F(GraphicsHelperTest, ModifyRefusalsAndClassMismatch) {
  const uint32_t value = 3;
  const WBLogFont font{};
  // A null address gives null.
  EXPECT_EQ(helper_->ModifyPointAttributes(nullptr, nullptr, &value, nullptr), nullptr);
  EXPECT_EQ(helper_->ModifyLineAttributes(nullptr, &value), nullptr);
  EXPECT_EQ(helper_->ModifyPlaneAttributes(nullptr, &value, nullptr, nullptr), nullptr);
  EXPECT_EQ(helper_->ModifyTextAttributes(nullptr, "x", nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(helper_->ModifyPictureAttributes(nullptr, "x", nullptr, nullptr), nullptr);

  // No attribute, or an object of another class: the object comes back as it was.
  WBBeeLineGraphics line;
  WBGraphicsObj* lineObj = &line;
  const uint32_t id = line.id;
  EXPECT_EQ(helper_->ModifyPointAttributes(&lineObj, nullptr, nullptr, nullptr), &line);
  EXPECT_EQ(helper_->ModifyLineAttributes(&lineObj, nullptr), &line);
  EXPECT_EQ(helper_->ModifyPlaneAttributes(&lineObj, &value, &value, &value), &line);
  EXPECT_EQ(helper_->ModifyTextAttributes(&lineObj, "text", &value, &font, nullptr), &line);
  EXPECT_EQ(helper_->ModifyPictureAttributes(&lineObj, "a.png", &value, &value), &line);
  EXPECT_EQ(line.id, id);
  // 8 and 0 are the values a new line starts with. They show that the calls for other classes did
  // not touch even the fields this object shares with them.
  EXPECT_EQ(line.pointWidth, 8);
  EXPECT_EQ(line.lineStyle, 0u);

  WBHandGraphics hand;  // a point object, not a line
  WBGraphicsObj* handObj = &hand;
  EXPECT_EQ(helper_->ModifyLineAttributes(&handObj, &value), &hand);
  WBGraphicsObj base;
  WBGraphicsObj* baseObj = &base;
  // The plain base has no point fields, so both values are ignored and the object is returned
  // unchanged.
  EXPECT_EQ(helper_->ModifyPointAttributes(&baseObj, nullptr, &value, &value), &base);
  // A null object behind the address comes back null.
  WBGraphicsObj* none = nullptr;
  EXPECT_EQ(helper_->ModifyTextAttributes(&none, "x", nullptr, nullptr, nullptr), nullptr);
}

TEST_F(GraphicsHelperTest, LineStyleZeroIsIgnored) {
  WBArrowGraphics arrow;
  WBGraphicsObj* obj = &arrow;
  const uint32_t three = 3;
  const uint32_t zero = 0;
  helper_->ModifyLineAttributes(&obj, &three);
  EXPECT_EQ(arrow.lineStyle, 3u);
  helper_->ModifyLineAttributes(&obj, &zero);
  // A style of 0 is not stored, so once a style is set this call cannot bring back the default of
  // 0.
  EXPECT_EQ(arrow.lineStyle, 3u);
}

TEST_F(GraphicsHelperTest, PlaneTextAndPictureAttributes) {
  WBEllipseGraphics ellipse;
  WBGraphicsObj* obj = &ellipse;
  const uint32_t mode = 1;
  const uint32_t color = 0x102030;
  const uint32_t style = 5;
  // Each null argument leaves its field alone: the brush colour keeps its default 0x00FF00 while
  // mode and style change.
  helper_->ModifyPlaneAttributes(&obj, &mode, nullptr, &style);
  EXPECT_EQ(ellipse.fillMode, 1u);
  EXPECT_EQ(ellipse.brushColor, 0x00FF00u);
  EXPECT_EQ(ellipse.brushStyle, 5u);
  helper_->ModifyPlaneAttributes(&obj, nullptr, &color, nullptr);
  EXPECT_EQ(ellipse.brushColor, color);

  WBTextGraphics text;
  obj = &text;
  WBLogFont font{};
  font.height = -12;
  font.strikeOut = 1;
  std::memset(font.faceName, 'z', sizeof(font.faceName));  // a full 32 bytes, no NUL
  helper_->ModifyTextAttributes(&obj, "第一行", &color, &font, nullptr);
  EXPECT_EQ(text.text, "第一行");
  EXPECT_EQ(text.textColor, color);
  // All 32 name bytes must arrive although no NUL ends them, so the font has to be copied as a
  // block and not as a string.
  EXPECT_EQ(std::memcmp(&text.font, &font, sizeof(font)), 0);

  WBPictureGraphics picture;
  obj = &picture;
  // Taken as given: no length rule replaces a long name here.
  const std::string longName(300, 'p');
  const uint32_t pos = 12;
  const uint32_t len = 34;
  helper_->ModifyPictureAttributes(&obj, longName.c_str(), &pos, &len);
  EXPECT_EQ(picture.fileName, longName);
  EXPECT_EQ(picture.streamPos, pos);
  EXPECT_EQ(picture.streamLen, len);
}

TEST_F(GraphicsHelperTest, DefaultsByteForByte) {
  EXPECT_EQ(helper_->GetDefaultLineStyle(), 0u);
  EXPECT_EQ(helper_->GetDefaultLineWidth(), 8u);
  EXPECT_EQ(helper_->GetDefaultFillMode(), 0u);
  EXPECT_EQ(helper_->GetDefaultFillStyle(), 0u);
  // Pointers to member functions let one loop run the same three checks on each colour getter.
  const struct {
    HRESULT (IMultiWBGraphicsHelper::*get)(uint32_t*);
    uint32_t expected;
  } colors[] = {{&IMultiWBGraphicsHelper::GetDefaultLineColor, 0x00FF00},
                {&IMultiWBGraphicsHelper::GetDefaultFillColor, 0x00FF00},
                {&IMultiWBGraphicsHelper::GetDefaultTextColor, 0x000000}};
  for (const auto& c : colors) {
    // Preset to a value no getter returns, so a getter that wrote nothing would be noticed.
    uint32_t color = 0xDEADBEEF;
    EXPECT_EQ((helper_->*c.get)(&color), S_OK);
    EXPECT_EQ(color, c.expected);
    // A null address is tolerated and still reported as success.
    EXPECT_EQ((helper_->*c.get)(nullptr), S_OK);
  }

  // The 60-byte logical font as it lies in memory (little-endian i32s).
  const unsigned char expected[60] = {
      0xE8, 0xFF, 0xFF, 0xFF,  // height -24
      0x00, 0x00, 0x00, 0x00,  // width
      0x00, 0x00, 0x00, 0x00,  // escapement
      0x00, 0x00, 0x00, 0x00,  // orientation
      0x90, 0x01, 0x00, 0x00,  // weight 400
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // italic .. quality
      0x30,                                      // pitch and family
      0xE5, 0xAE, 0x8B, 0xE4, 0xBD, 0x93,        // 宋体 in UTF-8, then zeros
  };
  // The expected bytes add up as five 4-byte integers (20), seven single bytes and the pitch byte
  // (28), then a 32-byte name, giving 60. The initializer lists only the name's first six bytes,
  // and the language zeroes the rest.
  WBLogFont font;
  // Filled with a nonzero pattern so that any byte GetDefaultFont leaves unwritten, even one
  // expected to be zero, makes the comparison fail.
  std::memset(static_cast<void*>(&font), 0x5A, sizeof(font));
  EXPECT_EQ(helper_->GetDefaultFont(&font), S_OK);
  EXPECT_EQ(std::memcmp(&font, expected, sizeof(expected)), 0);
  EXPECT_EQ(helper_->GetDefaultFont(nullptr), S_OK);
}

}  // namespace
}  // namespace multiwhiteboard
