// The page canvas against links of the test's own: a whiteboard that
// records what is sent (and gives ids as the engine does), a rendering
// queue and a main thread the test drains itself.
#include "screens/data/wbpagecanvas.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "bridge/wbconvert.h"
#include "platform/value.h"
#include "services/peripheralservice.h"

namespace {

using dataarea::WBDrawPoint;
using dataarea::WBPageCanvas;

// Stands in for whatever the canvas reaches through its links. The links capture this object by
// pointer, so it must outlive the canvas and must not be moved. Work for the rendering queue and
// the main thread only piles up in the two deques, which lets a test stop a render at a chosen
// step.
struct FakeRoom {
  struct Sent {
    uint32_t wbId;
    int32_t page;
    std::vector<std::string> points;
    int64_t type;
    uint8_t width;
    bridge::Color color;
  };
  std::vector<Sent> added;
  std::vector<std::tuple<uint32_t, int32_t, int32_t>> deleted;
  std::vector<std::pair<uint32_t, uint32_t>> forgotten;
  // Ids given to sent strokes start at 100, away from the small ids the tests put on their pages.
  uint32_t nextId = 100;
  uint32_t markTool = 1;
  bridge::Color penColor{30.0 / 255, 30.0 / 255, 30.0 / 255, 1};
  bool inMarking = false;
  // By default nothing forbids marking, so a test only has to change the one condition it is
  // about.
  bool showsData = true, fullVideo = false, mayMark = true, canMark = true, firstCanNotMark = true;
  std::optional<uint64_t> activeId = 7;
  int canNotMarkSent = 0;
  int64_t localUser = 42;
  std::deque<std::function<void()>> queue, main;
  platform::Value::Dictionary index;
  std::string root;

  // The getters read the fields at the time of the call, so a test may change the room after the
  // canvas has been created.
  dataarea::WBPageCanvasLinks Links() {
    dataarea::WBPageCanvasLinks l;
    // Writes the id into the caller's own object, which is how the canvas learns the id its stroke
    // is known by. The id is set before recording, but the record keeps copies of the points, so
    // later changes to the object do not alter it.
    l.addObject = [this](uint32_t wb, int32_t page, bridge::WBGraphicsObj* obj) {
      auto* line = dynamic_cast<bridge::WBLineGraphics*>(obj);
      // A failed assertion returns from the lambda, so an object that is no line gets neither an
      // id nor a record.
      ASSERT_NE(line, nullptr);
      obj->m_id = nextId++;
      added.push_back({wb, page, line->m_point, obj->m_obj_type, line->m_point_width,
                       line->m_point_color.value_or(bridge::Color{})});
    };
    l.delObject = [this](uint32_t wb, int32_t page, int32_t id) { deleted.emplace_back(wb, page, id); };
    l.markTool = [this] { return markTool; };
    l.currentPenColor = [this] { return penColor; };
    l.isInMaringVc = [this] { return inMarking; };
    l.layoutShowsData = [this] { return showsData; };
    l.videoFullScreen = [this] { return fullVideo; };
    l.localMayMark = [this] { return mayMark; };
    l.isCanMark = [this] { return canMark; };
    l.activeDataBlockId = [this] { return activeId; };
    // Answers true once and false from then on, which limits the notice about marking not being
    // possible to a single sending.
    l.takeFirstCanNotMark = [this] {
      const bool was = firstCanNotMark;
      firstCanNotMark = false;
      return was;
    };
    l.sendCanNotMark = [this] { ++canNotMarkSent; };
    l.removePictureCache = [this](uint32_t wb, uint32_t id) { forgotten.emplace_back(wb, id); };
    l.pictureIndex = [this] { return index; };
    l.rootFolder = [this] { return root; };
    // Nothing runs here. The operation waits until a test pops it or calls Drain().
    l.renderOnQueue = [this](std::function<void()> op) { queue.push_back(std::move(op)); };
    l.postToMain = [this](std::function<void()> fn) { main.push_back(std::move(fn)); };
    l.makeLayer = [](const bridge::WBGraphicsObj& o) {
      return dataarea::MakeWBDrawLayer(o, dataarea::WBDrawContext{});
    };
    l.localUserId = [this] { return std::optional<int64_t>(localUser); };
    return l;
  }
  // Runs the queue and then the main thread until both are empty.
  void Drain() {
    // The outer loop is needed because the two sides feed each other: a rendering operation posts
    // its layer to the main thread, and a main thread function may queue more rendering.
    while (!queue.empty() || !main.empty()) {
      while (!queue.empty()) {
        // The operation is moved out and popped before it runs, so that it may push onto the same
        // deque without disturbing the one being executed.
        auto op = std::move(queue.front());
        queue.pop_front();
        op();
      }
      while (!main.empty()) {
        auto fn = std::move(main.front());
        main.pop_front();
        fn();
      }
    }
  }
};

// Makes a red line object of width 3 with the given id. Type 1 becomes a straight line and any
// other type a pencil stroke. The points are stored as text, as the engine delivers them, so {10,
// 10} becomes "{10, 10}".
std::shared_ptr<bridge::WBGraphicsObj> Line(uint32_t id, int64_t type, std::vector<WBDrawPoint> points) {
  std::shared_ptr<bridge::WBLineGraphics> obj;
  if (type == 1) {
    obj = std::make_shared<bridge::WBBeeLineGraphics>();
  } else {
    obj = std::make_shared<bridge::WBPencilGraphics>();
  }
  obj->m_id = id;
  obj->m_obj_type = type;
  obj->m_point_width = 3;
  obj->m_point_color = bridge::Color{1, 0, 0, 1};
  for (const auto& p : points) obj->m_point.push_back(bridge::PointText({p.x, p.y}));
  return obj;
}

// Makes an object spanned by two corner points. Type 10 gives a picture with the same geometry,
// and any other type a rectangle. No picture file is set.
std::shared_ptr<bridge::WBGraphicsObj> Rect(uint32_t id, WBDrawPoint a, WBDrawPoint b, int64_t type = 5) {
  std::shared_ptr<bridge::WBPlaneGraphics> obj;
  if (type == 10) {
    obj = std::make_shared<bridge::WBPictureGraphics>();
  } else {
    obj = std::make_shared<bridge::WBRectGraphics>();
  }
  obj->m_id = id;
  obj->m_obj_type = type;
  obj->m_point_width = 2;
  obj->m_point_color = bridge::Color{0, 0, 1, 1};
  obj->m_point = {bridge::PointText({a.x, a.y}), bridge::PointText({b.x, b.y})};
  return obj;
}

// Gives each test a canvas on whiteboard 7 and a page of 800 by 600 that is not handed over until
// Show() or the test does so. Tests that only draw never call it, and the canvas then has to make
// its own page data. The room is declared before the canvas and so is destroyed after it.
class WBPageCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas = WBPageCanvas::create(room.Links());
    canvas->setWbid(7);
    // The canvas counts pages from 0 and the engine from 1: index 1 is page 2 in the events and in
    // what is sent.
    canvas->setPageIndex(1);
    page = std::make_shared<bridge::WBPageData>();
    page->m_page_size = {800, 600};
  }
  // Draining at the end means the render has finished when this returns. The canvas shares the
  // page object, so its changes to the list can be read from page afterwards.
  void Show(std::vector<std::shared_ptr<bridge::WBGraphicsObj>> objects) {
    page->m_graphicsobj_list = std::move(objects);
    canvas->setWbPageData(page);
    room.Drain();
  }
  // Lists the ids in stacking order, the lowest layer first.
  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (const auto& layer : canvas->sublayers()) ids.push_back(layer->objectId);
    return ids;
  }
  FakeRoom room;
  std::shared_ptr<WBPageCanvas> canvas;
  std::shared_ptr<bridge::WBPageData> page;
};

TEST_F(WBPageCanvasTest, FullRenderStacksOneLayerPerDrawnObjectInListOrder) {
  // A hand object is not drawn: it stays in the list but gets no layer and no registration, so two
  // of the three objects show.
  auto hand = std::make_shared<bridge::WBHandGraphics>();
  hand->m_id = 9;
  hand->m_obj_type = 9;
  Show({Line(1, 3, {{0, 0}, {10, 10}}), hand, Rect(2, {5, 5}, {50, 50})});
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(canvas->layerDict().size(), 2u);
  EXPECT_EQ(canvas->drawState(), 1);
}

TEST_F(WBPageCanvasTest, ALaterRenderCancelsTheEarlierOneAndShowsEachObjectOnce) {
  page->m_graphicsobj_list = {Line(1, 3, {{0, 0}, {10, 10}}), Rect(2, {5, 5}, {50, 50})};
  canvas->setWbPageData(page);
  // Half the first render has run and handed its layer over.
  room.queue.front()();
  room.queue.pop_front();
  room.queue.front()();
  room.queue.pop_front();
  ASSERT_EQ(room.main.size(), 1u);
  // Both renders are now pending together. If the first were not cancelled, its waiting layer
  // would appear beside the one the second render makes for the same object.
  canvas->drawStrokesArrToCanvas();
  room.Drain();
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(WBPageCanvasTest, AnObjectRemovedWhileTheRenderRunsIsNotShown) {
  page->m_graphicsobj_list = {Line(1, 3, {{0, 0}, {10, 10}}), Rect(2, {5, 5}, {50, 50}), Rect(3, {5, 5}, {9, 9})};
  canvas->setWbPageData(page);
  // Both events arrive before any queued step has run, so the render still holds the old versions
  // of objects 2 and 3.
  canvas->OnRemoveWBObject(7, 2, 2);
  canvas->OnModifyWBObject(7, 2, Rect(3, {1, 1}, {2, 2}));
  room.Drain();
  // The change puts object 3 on the canvas at once, and the render adds object 1 after it, hence 3
  // before 1. The render must neither bring object 2 back nor add its old version of object 3.
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(canvas->layerDict().size(), 2u);
}

TEST_F(WBPageCanvasTest, EmptyPageDataClearsLayersAndRegistrations) {
  Show({Line(1, 3, {{0, 0}, {10, 10}})});
  // Null page data is valid input and empties the canvas, including the registry, so that no id
  // points to a layer that is gone.
  canvas->setWbPageData(nullptr);
  room.Drain();
  EXPECT_TRUE(canvas->sublayers().empty());
  EXPECT_TRUE(canvas->layerDict().empty());
}

TEST_F(WBPageCanvasTest, ObjectEventsApplyOnlyToThisPageAndKnownIds) {
  Show({Line(1, 3, {{0, 0}, {10, 10}})});
  canvas->OnAddWBObject(7, 1, Rect(2, {0, 0}, {5, 5}));  // another page
  canvas->OnAddWBObject(8, 2, Rect(3, {0, 0}, {5, 5}));  // another whiteboard
  canvas->OnAddWBObject(7, 2, Line(1, 3, {{1, 1}, {2, 2}}));  // id already shown
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{1}));
  // Id 5 is not on the page. Changing an unknown object must not add it, and removing it must
  // leave the list alone.
  canvas->OnModifyWBObject(7, 2, Line(5, 3, {{1, 1}, {2, 2}}));
  canvas->OnRemoveWBObject(7, 2, 5);
  EXPECT_EQ(page->m_graphicsobj_list.size(), 1u);

  canvas->OnAddWBObject(7, 2, Rect(2, {0, 0}, {5, 5}));
  canvas->OnAddWBObject(7, 2, Rect(3, {0, 0}, {5, 5}));
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{1, 2, 3}));
  // A change keeps the object's place in the stack and the list.
  auto changed = Rect(1, {20, 20}, {30, 30});
  canvas->OnModifyWBObject(7, 2, changed);
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{1, 2, 3}));
  // Compares pointers: the list now holds the event's own object in the old one's place, not a
  // copy of its values.
  EXPECT_EQ(page->m_graphicsobj_list[0], changed);
  // The line with id 1 has become a rectangle, so the layer was replaced as well, still at the
  // bottom of the stack.
  EXPECT_EQ(canvas->sublayers()[0]->objectType, 5);
  canvas->OnRemoveWBObject(7, 2, 2);
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(canvas->layerDict().count(2), 0u);
}

// Follows one stroke from touch to registration: touches collect points in a temporary layer, the
// end sends the object, and the id it receives becomes the key of the layer that is already on
// screen. The second argument of the touch calls is false for a finger and true for the pen.
TEST_F(WBPageCanvasTest, AFingerStrokeIsSentAsAPencilObjectWithItsPoints) {
  room.penColor = {1, 0, 0, 1};
  canvas->touchesBegan({10, 20}, false);
  canvas->touchesBegan({99, 99}, false);  // a second touch starts nothing
  canvas->touchesMoved({30.5, 40}, false);
  canvas->touchesMoved({50, 60}, false);
  ASSERT_TRUE(canvas->pencilLayer());
  EXPECT_EQ(canvas->sublayers().size(), 1u);
  // Nothing is sent while the finger moves; the object goes out whole when the touch ends.
  EXPECT_TRUE(room.added.empty());
  canvas->touchesEnded(false);
  ASSERT_EQ(room.added.size(), 1u);
  const auto& sent = room.added[0];
  EXPECT_EQ(sent.wbId, 7u);
  EXPECT_EQ(sent.page, 2);
  EXPECT_EQ(sent.type, 3);
  // A finger draws with width 6, twice that of the pen.
  EXPECT_EQ(sent.width, 6);
  // The ignored second touch at {99, 99} leaves no point, and fractions survive the conversion to
  // text.
  EXPECT_EQ(sent.points, (std::vector<std::string>{"{10, 20}", "{30.5, 40}", "{50, 60}"}));
  EXPECT_EQ(sent.color.red, 1);
  // The stroke stays drawn and is known under the engine's id, so the
  // engine's own report of it adds nothing.
  ASSERT_EQ(canvas->sublayers().size(), 1u);
  ASSERT_EQ(canvas->layerDict().count(100), 1u);
  EXPECT_EQ(canvas->layerDict().at(100), canvas->sublayers()[0]);
  EXPECT_FALSE(canvas->pencilGraphics());
  // The engine's report carries the id 100 that was just assigned, so it counts as a duplicate.
  // Without the registration under that id the stroke would be drawn twice.
  canvas->OnAddWBObject(7, 2, Line(100, 3, {{10, 20}, {50, 60}}));
  EXPECT_EQ(canvas->sublayers().size(), 1u);
  // No page data was ever set in this test; the canvas created it to hold the stroke.
  ASSERT_TRUE(canvas->wbPageData());
  EXPECT_EQ(canvas->wbPageData()->m_graphicsobj_list.size(), 1u);
}

// A touch without movement still counts: the starting point alone makes a complete object.
TEST_F(WBPageCanvasTest, ATapIsSentAsAOnePointStroke) {
  canvas->touchesBegan({3, 4}, false);
  canvas->touchesEnded(false);
  ASSERT_EQ(room.added.size(), 1u);
  EXPECT_EQ(room.added[0].points, (std::vector<std::string>{"{3, 4}"}));
}

TEST_F(WBPageCanvasTest, FingerStrokesFollowThePenColourAndPenStrokesAreThin) {
  // With true the answer is no even though the pen tool is selected. With false it depends on the
  // tool, and tool 0 refuses.
  EXPECT_FALSE(canvas->fingerTouchesMark(true));
  EXPECT_TRUE(canvas->fingerTouchesMark(false));
  room.markTool = 0;
  EXPECT_FALSE(canvas->fingerTouchesMark(false));
  room.markTool = 1;
  room.penColor = {0, 1, 0, 1};
  EXPECT_EQ(canvas->currentColor().green, 1);
  // Setting a stroke colour changes what currentColor() returns to blue, yet the stroke sent below
  // still carries the green of the service's pen.
  canvas->setStrokeColor({0, 0, 1, 1});
  EXPECT_EQ(canvas->currentColor().blue, 1);
  canvas->touchesBegan({1, 1}, true);
  canvas->touchesEnded(true);
  ASSERT_EQ(room.added.size(), 1u);
  EXPECT_EQ(room.added[0].width, 3);
  EXPECT_EQ(room.added[0].color.green, 1);
}

// Erasing takes effect at the end of the touch: the points are only collected while it moves, then
// matched against the objects. A hit object is deleted at the engine, removed from the list and
// taken off the canvas.
TEST_F(WBPageCanvasTest, TheEraserDeletesEachObjectItTouchesOnce) {
  auto picture = Rect(3, {200, 200}, {300, 300}, 10);
  Show({Line(1, 3, {{0, 0}, {100, 0}}), Rect(2, {0, 100}, {100, 200}), picture, Line(4, 1, {{400, 400}, {500, 500}})});
  room.markTool = 2;
  // This point is 10 away from the line along y = 0, and the next two are closer still. The line
  // must be deleted once, not once for each point.
  canvas->touchesBegan({50, 10}, false);
  canvas->touchesMoved({50, 5}, false);
  canvas->touchesMoved({50, 0}, false);      // three points over the stroke
  canvas->touchesMoved({250, 250}, false);   // inside the picture
  canvas->touchesMoved({100, 150}, false);   // the rectangle's right edge
  // A picture whose file is missing still has its (empty) layer.
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{1, 2, 3, 4}));
  canvas->touchesEnded(false);
  room.Drain();
  using Del = std::tuple<uint32_t, int32_t, int32_t>;
  // Objects 1 and 3 go, in list order and with the engine's page number 2. The rectangle stays
  // although a point lay on its edge, and so does the line from {400, 400}, which was never
  // reached.
  EXPECT_EQ(room.deleted, (std::vector<Del>{{7, 2, 1}, {7, 2, 3}}));
  // Only the picture has cached image data to forget; the erased line causes no such call.
  EXPECT_EQ(room.forgotten, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 3}}));
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{2, 4}));
  ASSERT_EQ(page->m_graphicsobj_list.size(), 2u);
  EXPECT_TRUE(room.added.empty());
  EXPECT_TRUE(canvas->eraserPoints().empty());
}

TEST_F(WBPageCanvasTest, TheEraserRemovesAOnePointStrokeWithinFifteen) {
  Show({Line(1, 3, {{40, 40}})});
  room.markTool = 2;
  // The distance from {50, 50} to {40, 40} is about 14.1, just inside the limit of 15. A single
  // point has no segment to measure against, so this case needs its own check.
  canvas->touchesBegan({50, 50}, false);
  canvas->touchesEnded(false);
  EXPECT_EQ(room.deleted.size(), 1u);
  EXPECT_TRUE(canvas->sublayers().empty());
}

TEST_F(WBPageCanvasTest, DroppedStrokesSendNothing) {
  canvas->touchesBegan({1, 1}, false);
  canvas->touchesMoved({2, 2}, false);
  canvas->abandonGraphics();
  EXPECT_TRUE(canvas->sublayers().empty());
  // Moves and the end of the touch still arrive after the stroke was dropped. Without a stroke in
  // progress they must neither draw nor send.
  canvas->touchesMoved({3, 3}, false);
  canvas->touchesEnded(false);
  EXPECT_TRUE(room.added.empty());
  EXPECT_TRUE(canvas->sublayers().empty());

  // Another user starting to present, the local user losing the marking
  // right, and a page turn of this whiteboard drop the stroke; the local
  // user's own presenting and other boards' turns do not.
  const struct {
    std::function<void()> event;
    bool dropped;
  } cases[] = {
      {[&] { canvas->onUserDataState(43, 2); }, true},
      {[&] { canvas->onUserDataState(42, 0); }, true},
      {[&] { canvas->onUserDataState(42, 2); }, false},
      {[&] { canvas->onUserDataState(43, 1); }, false},
      {[&] { canvas->onUserMarkState(42, 0); }, true},
      {[&] { canvas->onUserMarkState(43, 0); }, false},
      {[&] { canvas->onSetCurPage(7); }, true},
      {[&] { canvas->onSetCurPage(8); }, false},
      {[&] { canvas->removeCurrentDraw(); }, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    canvas->touchesBegan({1, 1}, false);
    c.event();
    // The stroke's object and its layer have to go together, or stay together.
    EXPECT_EQ(canvas->pencilGraphics() == nullptr, c.dropped) << n;
    EXPECT_EQ(canvas->sublayers().empty(), c.dropped) << n;
    // Clears the stroke in the rows that kept it. Otherwise the next row's touchesBegan() would be
    // ignored as a second touch.
    canvas->removeCurrentDraw();
    ++n;
  }
  EXPECT_TRUE(room.added.empty());
}

// The third value of a pen point is its phase: 1 starts a stroke, 2 continues it and 3 ends it.
TEST_F(WBPageCanvasTest, PenPointsDrawOnlyWhenEveryCheckPasses) {
  room.markTool = 0;  // the pen draws without a tool
  canvas->onPenPoint({10, 10, 1});
  canvas->onPenPoint({20, 20, 2});
  // The ending point only closes the stroke. Its position {0, 0} is not added, so two points are
  // sent.
  canvas->onPenPoint({0, 0, 3});
  ASSERT_EQ(room.added.size(), 1u);
  EXPECT_EQ(room.added[0].points, (std::vector<std::string>{"{10, 10}", "{20, 20}"}));
  EXPECT_EQ(room.added[0].width, 3);

  const struct {
    std::function<void()> set;
    const char* what;
  } refusals[] = {
      {[&] { room.showsData = false; }, "videos only"},
      {[&] { room.fullVideo = true; }, "a video full screen"},
      {[&] { room.mayMark = false; }, "no marking right"},
      {[&] { room.canMark = false; }, "marking not allowed"},
      {[&] { room.activeId = 8; }, "another block active"},
      {[&] { room.activeId.reset(); }, "no block active"},
  };
  for (const auto& r : refusals) {
    FakeRoom fresh;
    // Restores every condition before one is broken, so that each row shows its own check refusing
    // alone.
    room.showsData = true, room.fullVideo = false, room.mayMark = true, room.canMark = true, room.activeId = 7;
    r.set();
    canvas->onPenPoint({10, 10, 1});
    canvas->onPenPoint({0, 0, 3});
    // The count stays at the one stroke sent before the loop, so a refused start also makes the
    // later end harmless.
    EXPECT_EQ(room.added.size(), 1u) << r.what;
  }
  room.showsData = true, room.fullVideo = false, room.mayMark = true, room.canMark = true, room.activeId = 7;
  // On a canvas turned by 90 degrees the pen may not draw, even with the other checks passing. The
  // user is told instead.
  canvas->setAngle(90);
  canvas->onPenPoint({10, 10, 1});
  canvas->onPenPoint({0, 0, 3});
  canvas->onPenPoint({10, 10, 1});
  // Two strokes are attempted, but takeFirstCanNotMark answers true only once, so a single notice
  // is sent.
  EXPECT_EQ(room.canNotMarkSent, 1);
  EXPECT_EQ(room.added.size(), 1u);
}

TEST_F(WBPageCanvasTest, StrokesWithoutAWhiteboardStayUnderIdZero) {
  auto links = room.Links();
  // An empty function stands for having no whiteboard to send to. Nobody assigns an id then, so
  // the finished stroke keeps 0 and is stored and registered under it.
  links.addObject = nullptr;
  auto bare = WBPageCanvas::create(links);
  bare->setWbid(7);
  bare->touchesBegan({1, 1}, false);
  bare->touchesEnded(false);
  EXPECT_EQ(bare->sublayers().size(), 1u);
  EXPECT_EQ(bare->layerDict().count(0), 1u);
  ASSERT_TRUE(bare->wbPageData());
  EXPECT_EQ(bare->wbPageData()->m_graphicsobj_list.size(), 1u);
}

TEST(WBPageBackgroundTest, PageEntriesNamePathsInsideTheWhiteboardFolder) {
  using platform::Value;
  // Builds one index entry for whiteboard 7. Without a guid the key is left out altogether, and
  // with point set the entry describes a picture placed on the page instead of a background.
  auto entry = [](int64_t page, std::optional<std::string> guid, std::string name, bool point = false) {
    Value::Dictionary e;
    e["dwWBID"] = Value(int64_t{7});
    e["fileIndex"] = Value(page);
    if (guid) e["fileGuid"] = Value(*guid);
    e["fileName"] = Value(name);
    if (point) e["point"] = Value::Strings({"{0, 0}"});
    return Value(e);
  };
  Value::Dictionary index;
  // The index is keyed by the whiteboard's id as text. Of the entries for page 1, two are usable:
  // one in its guid's folder and one without a guid, directly below the root. The placed picture,
  // the guids ".." and "/abs" and the name that climbs out of the folder must give no path.
  index["7"] = Value(Value::List{
      entry(1, "{A-B}", "p1.jpg"), entry(0, std::nullopt, "doc.jpg"), entry(1, "{A-B}", "pic.jpg", true),
      entry(1, "..", "x.jpg"), entry(1, "{A-B}", "../../etc/passwd"), entry(1, "/abs", "y.jpg"),
      entry(1, std::nullopt, "direct.png"), entry(2, "{A-B}", "p2.jpg")});
  index["8"] = Value(Value::List{entry(1, "{C}", "other.jpg")});
  // The paths keep the order of the entries, and whiteboard 8's file does not appear although its
  // page number matches too.
  EXPECT_EQ(dataarea::WBPageBackgroundPaths(index, "/root/wb", 7, 1),
            (std::vector<std::string>{"/root/wb/{A-B}/p1.jpg", "/root/wb/direct.png"}));
  EXPECT_EQ(dataarea::WBPageBackgroundPaths(index, "/root/wb", 7, 0), (std::vector<std::string>{"/root/wb/doc.jpg"}));
  EXPECT_TRUE(dataarea::WBPageBackgroundPaths(index, "", 7, 1).empty());
  // A whiteboard without an entry in the index gives an empty list, not an error.
  EXPECT_TRUE(dataarea::WBPageBackgroundPaths(index, "/root/wb", 9, 1).empty());
}

}  // namespace

namespace {

// Random objects of every engine type, random strokes and erasures, events
// of this and other pages and renders cut short, from a fixed seed: after
// each step the canvas shows each drawn object of its list once, its
// registry names only shown layers, and what the eraser deleted left the
// list.
std::shared_ptr<bridge::WBGraphicsObj> RandomObject(std::mt19937& rng, uint32_t id) {
  // Types 0 and 11 to 14 have no case of their own and become plain lines. Objects may have no
  // points at all, and the coordinates reach below zero and up to 900.
  std::uniform_int_distribution<int> type(0, 14), count(0, 6), coord(-50, 900);
  std::shared_ptr<bridge::WBPointGraphics> obj;
  const int t = type(rng);
  switch (t) {
    case 1: obj = std::make_shared<bridge::WBBeeLineGraphics>(); break;
    case 2: obj = std::make_shared<bridge::WBArrowGraphics>(); break;
    case 3: obj = std::make_shared<bridge::WBPencilGraphics>(); break;
    case 4: obj = std::make_shared<bridge::WBMaskPencilGraphics>(); break;
    case 5: obj = std::make_shared<bridge::WBRectGraphics>(); break;
    case 6: obj = std::make_shared<bridge::WBRoundRectGraphics>(); break;
    case 7: obj = std::make_shared<bridge::WBEllipseGraphics>(); break;
    case 8: obj = std::make_shared<bridge::WBTextGraphics>(); break;
    case 9: obj = std::make_shared<bridge::WBHandGraphics>(); break;
    case 10: obj = std::make_shared<bridge::WBPictureGraphics>(); break;
    default: obj = std::make_shared<bridge::WBLineGraphics>(); break;
  }
  obj->m_id = id;
  // The type number is kept as drawn, even where the default case chose the class, so the canvas
  // also meets numbers that no class stands for.
  obj->m_obj_type = t;
  // Gives widths from 0 to 18 in steps of 3, zero included.
  obj->m_point_width = static_cast<uint8_t>(count(rng) * 3);
  obj->m_point_color = bridge::Color{1, 0, 0, 1};
  const int n = count(rng);
  for (int i = 0; i < n; ++i) obj->m_point.push_back(bridge::PointText({double(coord(rng)), double(coord(rng))}));
  return obj;
}

TEST(WBPageCanvasRandomTest, LayersStayInStepWithTheList) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    // One generator drives the whole run, so with the same standard library a seed and step from a
    // failure message lead back to the same sequence. Adding or reordering a draw changes
    // everything after it.
    std::mt19937 rng(seed);
    FakeRoom room;
    auto canvas = WBPageCanvas::create(room.Links());
    canvas->setWbid(7);
    canvas->setPageIndex(0);
    auto page = std::make_shared<bridge::WBPageData>();
    for (uint32_t i = 1; i <= 10; ++i) page->m_graphicsobj_list.push_back(RandomObject(rng, i));
    canvas->setWbPageData(page);
    // Keeps the three sources of ids apart: 1 to 10 for the first page, from 100 for sent strokes,
    // and from 1000 for remote objects. At most one stroke is sent in a step, so 300 steps reach
    // 399 at the highest.
    uint32_t nextRemote = 1000;
    // The canvas has page index 0, which is page 1 for the engine. Events for pages 0 and 2 must
    // therefore be ignored.
    std::uniform_int_distribution<int> op(0, 9), coord(-50, 900), pageNo(0, 2);
    for (int step = 0; step < 300; ++step) {
      const auto& list = canvas->wbPageData()->m_graphicsobj_list;
      // With an empty list, id 1 stands in for an object that is not there, since a distribution
      // up to size() - 1 would wrap around.
      const uint32_t someId = list.empty() ? 1 : list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(rng)]->m_id;
      const int which = op(rng);
      SCOPED_TRACE("op " + std::to_string(which));
      switch (which) {
        case 0: canvas->OnAddWBObject(7, pageNo(rng), RandomObject(rng, nextRemote++)); break;
        case 1: canvas->OnModifyWBObject(7, pageNo(rng), RandomObject(rng, someId)); break;
        case 2: canvas->OnRemoveWBObject(7, pageNo(rng), someId); break;
        case 3: {
          // The same gesture draws with tool 1, erases with tool 2 and does nothing with tool 0.
          room.markTool = std::uniform_int_distribution<uint32_t>(0, 2)(rng);
          canvas->touchesBegan({double(coord(rng)), double(coord(rng))}, false);
          for (int i = 0; i < 4; ++i) canvas->touchesMoved({double(coord(rng)), double(coord(rng))}, false);
          // In one gesture out of ten the stroke is dropped before the touch ends, so the end
          // arrives with nothing in progress.
          if (op(rng) == 0) canvas->abandonGraphics();
          canvas->touchesEnded(false);
          break;
        }
        case 4: canvas->drawStrokesArrToCanvas(); break;
        case 5:
          // Half a render's work done, then another render.
          if (!room.queue.empty()) {
            room.queue.front()();
            room.queue.pop_front();
          }
          break;
        case 6: canvas->onSetCurPage(7); break;
        default: room.Drain(); break;
      }
      // The checks below hold only when no work is pending, because layers of a running render are
      // not on the canvas yet.
      room.Drain();
      const auto& now = canvas->wbPageData()->m_graphicsobj_list;
      std::set<const dataarea::WBDrawLayer*> shown;
      for (const auto& layer : canvas->sublayers()) {
        ASSERT_TRUE(layer) << seed << ":" << step;
        // Inserting a pointer that is already in the set reports false, which reveals a layer
        // present twice in the stack.
        ASSERT_TRUE(shown.insert(layer.get()).second) << "a layer shown twice, seed " << seed << " step " << step;
      }
      // Checks one direction only: a registered layer must be shown.
      for (const auto& [id, layer] : canvas->layerDict())
        ASSERT_EQ(shown.count(layer.get()), 1u) << "registered but not shown, seed " << seed << " step " << step;
      size_t drawn = 0;
      // Asks the canvas itself which objects get a layer, so hand objects are counted the way it
      // treats them.
      for (const auto& obj : now) drawn += canvas->layerWithdrawGraphic(*obj) ? 1 : 0;
      // An upper bound, with one more layer allowed for a stroke in progress. Ten drawable objects
      // and no stroke permit ten layers at most.
      ASSERT_LE(canvas->sublayers().size(), drawn + (canvas->pencilLayer() ? 1 : 0)) << seed << ":" << step;
      for (const auto& [wb, pageNumber, id] : room.deleted) {
        ASSERT_EQ(pageNumber, 1);
        // Recorded deletions carry signed ids while objects hold unsigned ones, hence the cast
        // before comparing.
        for (const auto& obj : now) ASSERT_NE(static_cast<int32_t>(obj->m_id), id) << seed << ":" << step;
      }
      // Emptied after each step, so that the next check concerns only what that step deletes.
      room.deleted.clear();
    }
  }
}

}  // namespace
