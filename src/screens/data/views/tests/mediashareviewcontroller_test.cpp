// The media-share view under Xvfb: the placeholder pictures, its own
// overlay until a second video stream's first picture, that picture drawn
// and zoomed by Ctrl+wheel up to 4, the pause tip, and the video lent to a
// tile and taken back.
#include "screens/data/views/mediashareviewcontroller.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <vector>

#include "platform/mainloop.h"
#include "platform/resources.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/videowidget.h"
#include "screens/data/views/sharezoomview.h"
#include "sharesviewstest_support.h"

namespace {

using dataarea::MediaShareReceiver;
using dataarea::ShareViewLinks;
using dataarea::views::MediaShareViewController;
using shares_views_test::Near;
using shares_views_test::Shot;

// A share's second video stream: a start renders a picture into the share's
// view, as the render of the sharer's stream does, and reports its first
// picture on the main loop.
class StreamReceiver : public MediaShareReceiver {
 public:
  int64_t OnMediaShareInfo(const bridge::MediaShareInfo& info, bool isStart) override {
    if (info.bMediaShareState == 0 && !isStart) {
      stopMediaShare();
      return -1;
    }
    info_ = info;
    audio_ = info.bAudioShareID != 0 ? 3 : 0;
    if (info.bVideoShareID != 0) startVideoShare();
    return 0;
  }
  int64_t startVideoShare() override {
    if (info_.bVideoShareID == 0 || info_.hWndParent == nullptr) return -1;
    render_ = 4;
    return 0;
  }
  void stopVideoShare() override {
    render_ = 0;
    got_ = false;
  }
  void stopMediaShare() override {
    stopVideoShare();
    audio_ = 0;
    info_ = {};
  }
  bool isGetMediaData() const override { return got_; }
  uint64_t int_AudioSourceID() const override { return audio_; }
  int64_t nVideoRenderID() const override { return render_; }
  void setGetDataBlock(std::function<void()> block) override { block_ = std::move(block); }
  // The stream's picture arrives.
  bool Deliver(int width, int height) {
    if (render_ == 0 || info_.hWndParent == nullptr) return false;
    shares_views_test::PresentQuadrants(info_.hWndParent, width, height);
    const bool first = !got_;
    got_ = true;
    if (first && block_) block_();
    return true;
  }

 private:
  bridge::MediaShareInfo info_;
  uint64_t audio_ = 0;
  int64_t render_ = 0;
  bool got_ = false;
  std::function<void()> block_;
};

ShareViewLinks MediaLinks(bool* active) {
  return shares_views_test::MainLoopLinks([active] { return *active; });
}

class MediaShareViewTest : public testing_support::QtWidgetsTest {
 protected:
  void Open(int w, int h) {
    shares_views_test::UseStringTables();
    auto receiver = std::make_unique<StreamReceiver>();
    stream_ = receiver.get();
    screen_ = std::make_shared<MediaShareViewController>(MediaLinks(&active_), std::move(receiver));
    ASSERT_TRUE(shares_views_test::ShowInWindow(screen_->view(), w, h, &window_));
  }
  void TearDown() override {
    screen_.reset();
    window_.reset();
    testing_support::PumpEvents();
  }
  QColor At(const QImage& img, QWidget* w, QPoint p) { return img.pixelColor(w->mapTo(window_.get(), p)); }

  bool active_ = true;
  StreamReceiver* stream_ = nullptr;
  std::shared_ptr<MediaShareViewController> screen_;
  std::unique_ptr<QWidget> window_;
};

TEST_F(MediaShareViewTest, ASecondVideoStreamShowsAfterItsOverlayAndZoomsToFour) {
  const QSize sizes[] = {{375, 667}, {667, 375}};
  for (const QSize& size : sizes) {
    Open(size.width(), size.height());
    const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
    screen_->OnUserMediaShareWithDwStateUserID(5, 1, 1, 2);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return screen_->hud() != nullptr; }));
    // The overlay is the view's own, over it, with its text.
    EXPECT_EQ(screen_->hud()->parentWidget(), screen_->view());
    EXPECT_EQ(screen_->hud()->labelText(), shares_views_test::En("mediasharing"));
    ASSERT_TRUE(screen_->noVideoView()->isVisible());
    EXPECT_FALSE(screen_->noVideoView()->pixmap().isNull());
    Shot(window_.get(), "mediashare_waiting_" + name);

    ASSERT_TRUE(stream_->Deliver(160, 90));
    ASSERT_TRUE(testing_support::PumpUntil([&] {
      return screen_->hud() == nullptr && screen_->mediaSharingView()->picturesTaken() > 0;
    }));
    EXPECT_FALSE(screen_->noVideoView()->isVisible());
    QImage img = Shot(window_.get(), "mediashare_video_" + name);
    // The picture fitted in the view: red top left, white bottom right.
    platform::ui::VideoWidget* v = screen_->mediaSharingView();
    const QRect r = v->rect();
    const QSize fit = QSize(160, 90).scaled(r.size(), Qt::KeepAspectRatio);
    const QPoint o((r.width() - fit.width()) / 2, (r.height() - fit.height()) / 2);
    EXPECT_TRUE(Near(At(img, v, o + QPoint(fit.width() / 4, fit.height() / 4)), QColor(220, 0, 0)));
    EXPECT_TRUE(Near(At(img, v, o + QPoint(fit.width() * 3 / 4, fit.height() * 3 / 4)), QColor(255, 255, 255)));

    // Ctrl+wheel at the centre: many notches stop at 4.
    QWidget* zoom = screen_->contentScrollview();
    const QPointF centre(zoom->width() / 2.0, zoom->height() / 2.0);
    for (int i = 0; i < 20; ++i) {
      QWheelEvent wheel(centre, zoom->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                        Qt::ControlModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(zoom, &wheel);
    }
    EXPECT_DOUBLE_EQ(screen_->model().zoom().scale(), 4.0);
    EXPECT_EQ(v->size(), zoom->size() * 4);
    ASSERT_TRUE(stream_->Deliver(160, 90));
    ASSERT_TRUE(testing_support::PumpUntil([&] { return v->lastPictureCount() >= 2 && shares_views_test::Overlays(screen_->view()).empty(); }));
    img = Shot(window_.get(), "mediashare_zoomed_" + name);
    // Zoomed about the centre: the middle of the view is where the four
    // quadrants meet; a little up and left of it is red.
    const QPoint mid(zoom->width() / 2, zoom->height() / 2);
    EXPECT_TRUE(Near(img.pixelColor(zoom->mapTo(window_.get(), mid - QPoint(20, 70))), QColor(220, 0, 0)));
    EXPECT_TRUE(Near(img.pixelColor(zoom->mapTo(window_.get(), mid + QPoint(20, 70))), QColor(255, 255, 255)));
    TearDown();
  }
}

TEST_F(MediaShareViewTest, AnAudioOnlyShareShowsItsPictureAndThePauseTip) {
  Open(375, 667);
  screen_->OnUserMediaShareWithDwStateUserID(5, 1, 0, 2);
  testing_support::PumpEvents();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return screen_->model().placeholderPicture() == "mediaPureAudio"; }));
  testing_support::PumpEvents();
  EXPECT_TRUE(screen_->noVideoView()->isVisible());
  EXPECT_EQ(screen_->hud(), nullptr);
  const QImage shown = screen_->noVideoView()->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage file = QImage(QString::fromStdString(platform::ResourcesFolder() + "images/mediaPureAudio.png"));
  ASSERT_FALSE(file.isNull());
  EXPECT_EQ(shown.size(), file.size());
  // The loudspeaker's body (left) is drawn, the middle of its cone too.
  EXPECT_GT(qAlpha(shown.pixel(20, 36)), 200);
  EXPECT_GT(qAlpha(shown.pixel(44, 36)), 200);
  EXPECT_EQ(qAlpha(shown.pixel(5, 5)), 0);
  Shot(window_.get(), "mediashare_audio_375x667");
  screen_->OnUserMediaShareWithDwStateUserID(5, 1, 0, 1);
  // The tip: a text overlay over the view with the key's words.
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    for (auto* o : shares_views_test::Overlays(screen_->view()))
      if (o->isShowing() && o->labelText() == shares_views_test::En("pauseScreenShare")) return true;
    return false;
  }));
}

// Left open by the view's description; here the overlay goes with a share
// that ends before its first picture.
TEST_F(MediaShareViewTest, AShareEndingBeforeItsFirstPictureTakesTheOverlay) {
  Open(375, 667);
  screen_->OnUserMediaShareWithDwStateUserID(5, 1, 1, 2);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return screen_->hud() != nullptr; }));
  screen_->OnUserMediaShareWithDwStateUserID(5, 0, 0, 0);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return shares_views_test::Overlays(screen_->view()).empty(); }));
  EXPECT_TRUE(screen_->noVideoView()->isVisible());
}

TEST_F(MediaShareViewTest, ATwoFingerPinchZoomsAndTheVideoIsLentToATileUnzoomed) {
  Open(375, 667);
  screen_->OnUserMediaShareWithDwStateUserID(5, 0, 1, 2);
  ASSERT_TRUE(stream_->Deliver(160, 90));
  testing_support::PumpEvents();
  // Once the overlay (which takes the touches) has gone, two fingers
  // moving apart from 100 to 200 points double the scale.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return shares_views_test::Overlays(screen_->view()).empty(); }));
  static QPointingDevice* touch = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
  QWidget* zoom = screen_->contentScrollview();
  const QPoint c(zoom->width() / 2, zoom->height() / 2);
  QTest::touchEvent(zoom, touch).press(0, c - QPoint(50, 0)).press(1, c + QPoint(50, 0));
  testing_support::PumpEvents();
  for (int d = 55; d <= 100; d += 5) {
    QTest::touchEvent(zoom, touch).move(0, c - QPoint(d, 0)).move(1, c + QPoint(d, 0));
    testing_support::PumpEvents();
  }
  QTest::touchEvent(zoom, touch).release(0, c - QPoint(100, 0)).release(1, c + QPoint(100, 0));
  testing_support::PumpEvents();
  EXPECT_NEAR(screen_->model().zoom().scale(), 2.0, 0.01);
  EXPECT_EQ(screen_->mediaSharingView()->width(), zoom->width() * 2);
  QWidget tile;
  tile.resize(321, 329);
  platform::ui::VideoWidget* lent = screen_->lendShareView();
  ASSERT_NE(lent, nullptr);
  EXPECT_EQ(screen_->lendShareView(), nullptr);  // once
  lent->setParent(&tile);
  lent->setGeometry(tile.rect());
  EXPECT_DOUBLE_EQ(screen_->model().zoom().scale(), 1.0);
  screen_->returnShareView();
  EXPECT_EQ(lent->parentWidget(), screen_->contentScrollview());
  EXPECT_EQ(lent->size(), screen_->contentScrollview()->size());
}

}  // namespace
