// The page view over loopback, with the product's links: the data-area
// service's whiteboard joins a room of the whiteboard test server as one
// participant, a bare whiteboard component as the other. A mouse drag on
// the page with the pen makes a pencil object with those points reach the
// other side; the eraser dragged across it deletes it there; the other
// side's stroke shows on the page.
#include <gtest/gtest.h>

#include <QTest>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/multiwboperateadaptor.h"
#include "filetransfer/cfilemanager.h"
#include "filetransfer/filemanager.h"
#include "multiwhiteboard/multiwbcontainer.h"
#include "multiwhiteboard/multiwhiteboardimp.h"
#include "multiwhiteboard/wbgraphics.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "screens/data/views/wbpageinneruiview.h"
#include "screens/data/views/wbpageuiview.h"
#include "servers/files/fileserver.h"
#include "servers/sessionhost/serverhost.h"
#include "servers/whiteboard/wbserver.h"
#include "services/dataareaservice.h"
#include "sessionmanager/wsession.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/filelistsupport.h"
#include "testing/qtwidgets.h"
#include "testing/temphome.h"
#include "testing/wbmember.h"
#include "testing/wblinenotify.h"

namespace {

namespace mw = multiwhiteboard;
namespace fs = std::filesystem;
using dataarea::views::WBPageUIView;
using services::DataAreaService;

const servers::whiteboard::WBServer::RoomId kWBPageRoom = {0x71, 0x43, 0x65, 0x87, 0xa9, 0xcb, 0xed, 0x0f,
                                                          0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf4};
constexpr uint16_t kWBPageAppId = 0x2B01;

bool WBPagePump(const std::function<bool()>& done) { return testing_support::PumpUntil(done, 30000); }

// One whiteboard component with its own session manager and a file list
// logged in to the file server; both waits run Qt's events.
class WBPageMember : public testing_support::WBMember {
 public:
  WBPageMember(testing_support::ServiceFactory* factory, const std::string& folder)
      : WBMember(factory, folder, WBPagePump, WBPagePump) {}
  bool Create(const std::string& link, uint32_t user, servers::files::FileServer* fileServer,
              mw::IMultiWhiteBoardNotify* notify) {
    return LoginFiles(fileServer, 77, "user-" + std::to_string(user), L"Member") &&
           WBMember::Create(kWBPageRoom, kWBPageAppId, link, user, notify);
  }
};

// The other side's notify, keeping the points of each object it is told of.
class PointsNotify : public testing_support::WBLineNotify {
 public:
  void OnAddWBObject(uint32_t id, int32_t page, const mw::WBGraphicsObj* obj) override {
    if (const auto* p = dynamic_cast<const mw::WBPointGraphics*>(obj)) {
      std::lock_guard<std::mutex> g(mu_);
      std::string text;
      for (const auto& pt : p->points) text += "(" + std::to_string(pt.x) + "," + std::to_string(pt.y) + ")";
      added_.push_back({obj->id, obj->type, p->pointWidth, p->pointColor, text});
    }
    WBLineNotify::OnAddWBObject(id, page, obj);
  }
  struct Added {
    uint32_t id;
    uint32_t type;
    uint8_t width;
    uint32_t color;
    std::string points;
  };
  std::vector<Added> Objects() const {
    std::lock_guard<std::mutex> g(mu_);
    return added_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Added> added_;
};

class WBPageLoopbackTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    SessionTimes t = GetSessionTimes();
    t.checkPeriod = 100;
    t.ackInterval = 100;
    SetSessionTimes(t);
    ASSERT_TRUE(factory_.ok());
    servers::whiteboard::WBServer::Options options;
    options.appId = kWBPageAppId;
    options.chunkSize = 4096;
    ASSERT_TRUE(server_.Start(options));
    servers::files::FileServer::Options fileOptions;
    fileOptions.storeFolder = home_.path() + "store";
    ASSERT_TRUE(files_.Start(fileOptions));
    bridge::MultiWBOperateAdaptor::setWhiteBoardFactory([this](mw::IMultiWhiteBoardNotify* notify) {
      app_ = std::make_unique<WBPageMember>(&factory_, home_.path() + "app/");
      return app_->Create(server_.AddrLink(), 1, &files_, notify) ? app_->wb : nullptr;
    });
    saved_ = services::DataAreaServiceLinks();
    services::DataAreaServiceLinks().defaults = &defaults_;
    service_ = DataAreaService::instance();
    subs_.push_back(service_->signalGetDocRep.Subscribe([this](const auto&) { gotDoc_ = true; }));
    subs_.push_back(service_->signalWBReady.Subscribe([this](uint32_t id) { ready_ = id; }));
  }
  void TearDown() override {
    subs_.clear();
    if (service_ != nullptr) service_->destroy();
    service_.reset();
    bridge::MultiWBOperateAdaptor::setWhiteBoardFactory(nullptr);
    app_.reset();
    other_.reset();
    server_.Stop();
    files_.Stop();
    testing_support::PumpEvents();
    services::DataAreaServiceLinks() = saved_;
    SetSessionTimes(SessionTimes{});
  }

  void JoinBoth() {
    auto* adaptor = service_->wbOperater();
    ASSERT_NE(bridge::MultiWBOperateAdaptor::whiteBoard(), nullptr);
    ASSERT_TRUE(WBPagePump([&] { return gotDoc_.load(); }));
    EXPECT_EQ(adaptor->setAccessMode(mw::WB_ACCESS_ALL), 0);
    ASSERT_TRUE(app_->RightsApplied(mw::WB_ACCESS_ALL));
    other_ = std::make_unique<WBPageMember>(&factory_, home_.path() + "other/");
    ASSERT_TRUE(other_->Create(server_.AddrLink(), 2, &files_, &otherNotify_));
    ASSERT_TRUE(WBPagePump([&] { return otherNotify_.Has("doc"); }));
    other_->wb->SetAccessMode(mw::WB_ACCESS_ALL);
    ASSERT_TRUE(other_->RightsApplied(mw::WB_ACCESS_ALL));
  }

  testing_support::TempHome home_;
  platform::UserDefaults defaults_{home_.path() + "defaults.json"};
  services::DataAreaLinks saved_;
  testing_support::TransferFactory factory_;
  servers::whiteboard::WBServer server_{&factory_};
  servers::files::FileServer files_{&factory_};
  std::unique_ptr<WBPageMember> app_;
  std::unique_ptr<WBPageMember> other_;
  PointsNotify otherNotify_;
  std::shared_ptr<DataAreaService> service_;
  std::atomic<bool> gotDoc_{false};
  std::atomic<uint32_t> ready_{0};
  std::vector<platform::reactive::Disposable> subs_;
};

TEST_F(WBPageLoopbackTest, AMouseStrokeReachesTheOtherSideAndTheEraserDeletesItThere) {
  ASSERT_NO_FATAL_FAILURE(JoinBoth());
  const uint32_t id = other_->wb->Open("Plan", nullptr, 0);
  ASSERT_GT(id, 1u);
  ASSERT_TRUE(WBPagePump([&] { return ready_ == id; }));

  // A page of 800 x 600 in a view of 400 x 300: zoom 0.5, so the mouse's
  // (50, 60) is the page's (100, 120).
  WBPageUIView view(dataarea::WBPageCanvasServiceLinks(), nullptr);
  view.resize(400, 300);
  view.setWbid(id);
  view.setPageIndex(0);
  view.setPageSize({800, 600});
  view.setWbPageData(std::make_shared<bridge::WBPageData>());
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_DOUBLE_EQ(view.zoomScale(), 0.5);
  auto* canvas = view.innerView();

  // Without a marking tool the mouse draws nothing.
  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(canvas->canvas().sublayers().empty());

  service_->markTool = 1;
  service_->currentPenColor = {1, 0, 0, 1};
  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(50, 60));
  QTest::mouseMove(canvas, QPoint(100, 60));
  QTest::mouseMove(canvas, QPoint(150, 110));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(150, 110));
  ASSERT_TRUE(WBPagePump([&] { return !otherNotify_.Objects().empty(); }))
      << testing::PrintToString(otherNotify_.Lines());
  const auto sent = otherNotify_.Objects().front();
  EXPECT_EQ(sent.type, 3u);
  EXPECT_EQ(sent.width, 6);
  EXPECT_EQ(sent.color, 0x0000FFu);  // red in the lowest byte
  EXPECT_EQ(sent.points, "(100,120)(200,120)(300,220)");
  EXPECT_TRUE(otherNotify_.Has("obj+ " + std::to_string(id) + " 1 " + std::to_string(sent.id)));
  // The stroke stays on the page under the engine's id.
  EXPECT_EQ(canvas->canvas().layerDict().count(sent.id), 1u);
  const QImage drawn = testing_support::GrabImage(&view);
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(drawn, 75, 60), QColor(255, 0, 0), 40))
      << testing_support::ColorText(testing_support::PixelAt(drawn, 75, 60));

  // The eraser across the stroke's middle deletes it on the other side.
  service_->markTool = 2;
  // Page points (150, 80), (150, 122), (150, 160): only the middle one
  // passes within 15 of the stroke.
  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(75, 40));
  QTest::mouseMove(canvas, QPoint(75, 61));
  QTest::mouseMove(canvas, QPoint(75, 80));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(75, 80));
  const std::string removed = "obj- " + std::to_string(id) + " 1 " + std::to_string(sent.id);
  ASSERT_TRUE(WBPagePump([&] { return otherNotify_.Has(removed); })) << testing::PrintToString(otherNotify_.Lines());
  EXPECT_TRUE(canvas->canvas().sublayers().empty());
  EXPECT_TRUE(canvas->wbPageData()->m_graphicsobj_list.empty());

  // The other side's stroke shows on the page.
  auto* pencil = static_cast<mw::WBPointGraphics*>(mw::CreateGraphicsObj(mw::kWBTypePencil));
  pencil->points = {{100, 400}, {700, 400}};
  pencil->pointWidth = 10;
  pencil->pointColor = 0xFF0000;  // blue
  const uint32_t theirs = pencil->id;
  ASSERT_EQ(other_->wb->AddObject(id, 1, pencil), S_OK);
  ASSERT_TRUE(WBPagePump([&] { return canvas->canvas().layerDict().count(theirs) == 1; }));
  testing_support::PumpEvents();
  const QImage shown = testing_support::GrabImage(&view);
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(shown, 200, 200), QColor(0, 0, 255), 40))
      << testing_support::ColorText(testing_support::PixelAt(shown, 200, 200));
}

}  // namespace
