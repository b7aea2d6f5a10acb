// The screen-share view with the engine's own viewer over loopback: the
// viewer logs in to the test screen-share server on our session layer and
// draws its seeded desktop into the view's screen widget, which shows it
// (compared with the server's desktop), also zoomed.
#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>
#include <string>

#include "bridge/screenshareviewadaptor.h"
#include "platform/mainloop.h"
#include "platform/ui/videowidget.h"
#include "screens/data/views/sharezoomview.h"
#include "screens/data/views/vncviewcontroller.h"
#include "servers/screenshare/screenshareserver.h"
#include "sessionmanager/wsessionmanager.h"
#include "sharesviewstest_support.h"
#include "testing/servicefactory.h"
#include "wvncmp/cvncviewmp.h"
#include "wvncmp/vncmodule.h"
#include "wvncmp/vncviewmp.h"

namespace {

using dataarea::ScreenShareViewer;
using dataarea::ShareViewLinks;
using dataarea::views::VncViewController;
using servers::screenshare::ScreenShareServer;

constexpr uint16_t kLoopAppId = 57;
constexpr uint32_t kLoopShareValue = 0x3130;

// The engine's viewer started on the test server, its notifications turned
// into the view's callbacks on the main loop as the bridge's adaptor turns
// them.
class LoopbackViewer : public ScreenShareViewer {
 public:
  LoopbackViewer(testing_support::ServiceFactory* factory, CWSessionManager* sm, std::string link)
      : factory_(factory), sm_(sm), link_(std::move(link)) {
    notify_.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify_, &LoopbackViewer::Notify);
    notify_.msgId = bridge::VncViewMPAdaptor::kVncNotifyMsgId;
    notify_.user = this;
  }
  ~LoopbackViewer() override {
    stopView();
    *alive_ = false;
  }
  void makeCurrent() override {}
  bool startView(uint64_t userId, const bridge::VNCViewConfigObj& config,
                 std::weak_ptr<bridge::VNCViewDelegate> receiver) override {
    stopView();
    receiver_ = std::move(receiver);
    vncview::VNCViewConfig record;
    if (!bridge::VncViewMPAdaptor::OCTOCPP(&config, &record)) return false;
    HRESULT hr = S_OK;
    auto* obj = vncview::CVncViewMP::CreateInstance(nullptr, factory_, &hr);
    if (obj == nullptr) return false;
    obj->NonDelegatingAddRef();
    viewer_ = dynamic_cast<vncview::CVncViewMP*>(obj);
    if (viewer_->Initialize(static_cast<ISessionManager*>(sm_), &notify_) != S_OK) return false;
    const GUID share = {0xA4A3A2A1, 0xA6A5, 0xA8A7, {0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0}};
    ++starts;
    return viewer_->StartView(share, 0x10, static_cast<uint32_t>(userId), kLoopShareValue, kLoopAppId, link_.c_str(),
                              &record) == S_OK;
  }
  int64_t stopView() override {
    if (viewer_ != nullptr) {
      viewer_->StopView();
      viewer_->NonDelegatingRelease();
      viewer_ = nullptr;
    }
    return 0;
  }
  bool getConfig(bridge::VNCViewConfigObj* config) override {
    if (viewer_ == nullptr) return false;
    vncview::VNCViewConfig record;
    viewer_->GetConfig(&record);
    return bridge::VncViewMPAdaptor::CPPTOOC(record, config);
  }
  int64_t setConfig(const bridge::VNCViewConfigObj& config) override {
    if (viewer_ == nullptr) return 0;
    vncview::VNCViewConfig record;
    if (!bridge::VncViewMPAdaptor::OCTOCPP(&config, &record)) return 0;
    return viewer_->SetConfig(&record);
  }
  int64_t setUserAudioState(int64_t, uint8_t) override { return 0; }
  int starts = 0;

 private:
  static bool Notify(uint32_t msgId, uint32_t, uint64_t, uint64_t event, void* user) {
    auto* self = static_cast<LoopbackViewer*>(user);
    std::weak_ptr<bool> alive = self->alive_;
    std::weak_ptr<bridge::VNCViewDelegate> receiver = self->receiver_;
    const bool drew = event == kVncEventViewSize;
    platform::MainLoop::Main().Post([alive, receiver, drew] {
      if (!alive.lock()) return;
      if (auto r = receiver.lock()) r->onVNCCallBack({}, {}, drew);
    });
    return true;
  }
  testing_support::ServiceFactory* factory_;
  CWSessionManager* sm_;
  std::string link_;
  WBASE_NOTIFY notify_{};
  vncview::CVncViewMP* viewer_ = nullptr;
  std::weak_ptr<bridge::VNCViewDelegate> receiver_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// How closely the window shows the desktop inside the screen widget (the
// desktop fitted into it, aspect kept, centred): the peak signal-to-noise
// ratio (dB) over the widget's part that the zoom view shows, within the
// desktop's right half (its gradient and colour blocks: the left half's
// noise and text change with any sub-pixel shift of the scaling).
double ShownPsnr(const QImage& shot, QWidget* window, QWidget* screen, QWidget* zoom,
                 const servers::screenshare::Desktop& d) {
  const double minX = d.Width() / 2.0 + 2;
  const QSize fit = QSize(d.Width(), d.Height()).scaled(screen->size(), Qt::KeepAspectRatio);
  const QPointF origin((screen->width() - fit.width()) / 2.0, (screen->height() - fit.height()) / 2.0);
  double sum = 0;
  size_t n = 0;
  for (int y = 2; y < zoom->height() - 2; y += 3) {
    for (int x = 2; x < zoom->width() - 2; x += 3) {
      const QPoint inScreen = screen->mapFrom(zoom, QPoint(x, y));
      const double dx = (inScreen.x() + 0.5 - origin.x()) * d.Width() / fit.width();
      const double dy = (inScreen.y() + 0.5 - origin.y()) * d.Height() / fit.height();
      // Away from the desktop's edges, where the scaled picture blends.
      if (dx < minX || dy < 1 || dx >= d.Width() - 1 || dy >= d.Height() - 1) continue;
      const QColor v = shot.pixelColor(zoom->mapTo(window, QPoint(x, y)));
      const uint8_t* s = d.At(static_cast<int>(dx), static_cast<int>(dy));
      const int c[3] = {v.red(), v.green(), v.blue()};
      for (int i = 0; i < 3; ++i) {
        const double e = static_cast<double>(c[i]) - s[i];
        sum += e * e;
        ++n;
      }
    }
  }
  if (n == 0) return 0;
  const double mse = sum / static_cast<double>(n);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Decoded pixels through RGB 5-6-5 and scaling stay well above this;
// another desktop stays well below.
constexpr double kSameDesktopPsnr = 22.0;

class VncViewLoopbackTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    vncview::ModuleFirstCreate(&factory_);
    ASSERT_TRUE(server_.Start(kLoopAppId));
    sm_ = new CWSessionManager(nullptr, nullptr);
    sm_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, static_cast<ISessionManager2*>(sm_)->Start(&factory_, 0));
  }
  void TearDown() override {
    screen_.reset();
    window_.reset();
    testing_support::PumpEvents();
    if (sm_ != nullptr) {
      static_cast<ISessionManager2*>(sm_)->Stop();
      sm_->NonDelegatingRelease();
    }
    server_.Stop();
    vncview::ModuleFrameworkReleased(&factory_);
  }
  void Open(int w, int h) {
    shares_views_test::UseStringTables();
    auto viewer = std::make_unique<LoopbackViewer>(&factory_, sm_, server_.TcpLink());
    viewer_ = viewer.get();
    screen_ = std::make_shared<VncViewController>(shares_views_test::MainLoopLinks([] { return true; }),
                                                  std::move(viewer));
    ASSERT_TRUE(shares_views_test::ShowInWindow(screen_->view(), w, h, &window_));
  }

  testing_support::ServiceFactory factory_;
  ScreenShareServer server_{&factory_};
  CWSessionManager* sm_ = nullptr;
  LoopbackViewer* viewer_ = nullptr;
  std::shared_ptr<VncViewController> screen_;
  std::unique_ptr<QWidget> window_;
};

TEST_F(VncViewLoopbackTest, TheSharedDesktopPassesItsPixelCheckAlsoZoomed) {
  ScreenShareServer::Script script;
  script.width = 320;
  script.height = 240;
  script.seed = 7;
  server_.SetScript(script);
  Open(375, 667);
  screen_->setDwVncHostUserId(0x20);
  screen_->startVncView();
  ASSERT_TRUE(server_.WaitForLogins(1));
  platform::ui::VideoWidget* shown = screen_->vncView();
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return screen_->screenSharing() && screen_->hud() == nullptr && shown->picturesTaken() > 0; }, 30000))
      << "drawn " << shown->picturesTaken() << " sharing " << screen_->screenSharing();
  const servers::screenshare::Desktop desktop = server_.CurrentDesktop();
  QWidget* zoom = screen_->contentView();
  QImage img;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    img = shares_views_test::Shot(window_.get(), "vncview_loopback_375x667");
    return ShownPsnr(img, window_.get(), shown, zoom, desktop) > kSameDesktopPsnr;
  }, 30000)) << ShownPsnr(img, window_.get(), shown, zoom, desktop) << " dB picture " << shown->picture().width() << "x" << shown->picture().height() << " widget " << shown->width() << "x" << shown->height();
  // Another seed's desktop does not pass: the check looks at the pixels.
  EXPECT_LT(ShownPsnr(img, window_.get(), shown, zoom, servers::screenshare::Desktop(320, 240, 99)), kSameDesktopPsnr);

  // Zoomed by Ctrl+wheel about the centre.
  const QPointF centre(zoom->width() / 2.0, zoom->height() / 2.0);
  for (int i = 0; i < 8; ++i) {
    QWheelEvent wheel(centre, zoom->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(zoom, &wheel);
  }
  ASSERT_GT(screen_->model().zoom().scale(), 2.0);
  // A change on the desktop makes the viewer draw at the new size.
  ASSERT_TRUE(server_.Change(0, 0, 320, 240, 8));
  const servers::screenshare::Desktop changed = server_.CurrentDesktop();
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    img = shares_views_test::Shot(window_.get(), "vncview_loopback_zoomed_375x667");
    return ShownPsnr(img, window_.get(), shown, zoom, changed) > kSameDesktopPsnr;
  }, 30000)) << ShownPsnr(img, window_.get(), shown, zoom, changed) << " dB";
  screen_->stopVncView();
  EXPECT_TRUE(testing_support::PumpUntil([&] { return server_.OpenSessions() == 0; }, 30000));
}

}  // namespace
