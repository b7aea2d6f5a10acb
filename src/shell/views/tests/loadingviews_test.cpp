/*
 * Tests the loading views in two layers: first the pure layout and bubble arithmetic, with no
 * window, then the shared on-screen views inside a 375 x 667 window. The views find that window
 * through the provider that the fixture installs. They outlive a single test, so teardown stops
 * them and takes them out of the window before it is destroyed, and setup restores the default
 * look. Showing and hiding are animated or queued, so the tests poll with a time limit before they
 * check geometry, pixels or whether taps get through.
 */
#include "shell/views/loadingviews.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <thread>

#include "shell/views/viewhelpers.h"
#include "viewstest_support.h"

namespace {

using namespace shell::views;
using shell_views_test::Near;
using shell_views_test::SaveScreen;

TEST(ViewsLoadingLayout, CompactAndFullScreenNumbers) {
  LoadingLayoutInput in;  // defaults: mode 0, bubbles 6, radius 12
  in.hasText = true;
  in.textHeight = 20;
  LoadingLayout l = ComputeLoadingLayout(in);
  // The compact box is 0.6 of the container's width, which is 375 by default, so 225.
  EXPECT_DOUBLE_EQ(l.frame.w, 375 * 0.6);
  EXPECT_DOUBLE_EQ(l.circleCenter.y, 32);               // 12 + 6 + 14
  EXPECT_DOUBLE_EQ(l.labelFrame.y, 62);                 // message 62 points from the top
  EXPECT_DOUBLE_EQ(l.frame.h, 62 + 20 + 18);
  // Without text the box no longer depends on the container: it is a fixed 100 x 100 with the
  // circle in its middle.
  in.hasText = false;
  l = ComputeLoadingLayout(in);
  EXPECT_EQ(l.frame, (LoadingRect{0, 0, 100, 100}));
  EXPECT_EQ(l.circleCenter, (LoadingPoint{50, 50}));
  EXPECT_FALSE(l.labelShown);

  LoadingLayoutInput full;  // the launch's look
  full.showMode = 1;
  full.bubbleWidth = 8;
  full.loadingRadius = 16;
  full.hasText = true;
  full.textHeight = 40;
  l = ComputeLoadingLayout(full);
  EXPECT_EQ(l.frame, (LoadingRect{0, 0, 375, 667}));
  // The circle sits above the middle by radius, bubble and 14: 333.5 - 38 = 295.5. The label
  // follows at 295.5 + 16 + 18 = 329.5.
  EXPECT_DOUBLE_EQ(l.circleCenter.y, 667 / 2.0 - 16 - 8 - 14);
  EXPECT_DOUBLE_EQ(l.labelFrame.y, l.circleCenter.y + 16 + 18);
  full.textHeight = 80;  // another message: the circle does not move
  // The text height plays no part in the circle's place, and that lets a full-screen message
  // change without restarting the animation.
  EXPECT_EQ(ComputeLoadingLayout(full).circleCenter, l.circleCenter);
  // The text may take 0.8 of the width in full-screen mode and 0.6 in compact mode.
  EXPECT_DOUBLE_EQ(LoadingTextWidth(1, 375), 300);
  EXPECT_DOUBLE_EQ(LoadingTextWidth(0, 375), 225);
}

TEST(ViewsLoadingLayout, BubbleRingTable) {
  // The rows follow i / 5: c1y is that plus 0.1, the starting scale is 1 minus it and the final
  // scale is it plus 0.2. For i = 3 this gives 0.7, 0.4 and 0.8.
  struct Row {
    unsigned i;
    double c1y, from, to;
  } rows[] = {{0, 0.1, 1.0, 0.2}, {1, 0.3, 0.8, 0.4}, {2, 0.5, 0.6, 0.6}, {3, 0.7, 0.4, 0.8}, {4, 0.9, 0.2, 1.0}};
  for (const Row& r : rows) {
    BubbleParams p = BubbleParamsAt(r.i, 5);
    EXPECT_NEAR(p.c1y, r.c1y, 1e-6) << r.i;
    EXPECT_NEAR(p.initialScale, r.from, 1e-6) << r.i;
    EXPECT_NEAR(p.finalScale, r.to, 1e-6) << r.i;
  }
  // A lap starts at the top of the circle and runs clockwise (right first).
  BubbleParams p = BubbleParamsAt(0, 5);
  // At time 0 of a 1.5 second lap the bubble is one radius above the centre, 50 - 12 = 38, as y
  // grows downwards.
  BubbleFrame start = BubbleAt(p, 0, 1.5, {50, 50}, 12);
  EXPECT_NEAR(start.x, 50, 1e-9);
  EXPECT_NEAR(start.y, 38, 1e-9);
  EXPECT_NEAR(start.scale, 1.0, 1e-9);
  BubbleFrame soon = BubbleAt(p, 0.2, 1.5, {50, 50}, 12);
  EXPECT_GT(soon.x, 50);
  EXPECT_LT(soon.scale, 1.0);
  // Read just short of the full lap, where the scale has nearly come down to its final 0.2.
  BubbleFrame almost = BubbleAt(p, 1.4999, 1.5, {50, 50}, 12);
  EXPECT_NEAR(almost.scale, 0.2, 1e-3);
  // With both control points on the diagonal the curve is a straight line, so progress equals
  // time.
  EXPECT_NEAR(CubicBezierTiming(0.5, 0.5, 0.5, 0.5, 0.3), 0.3, 1e-6);
  // The spring must meet both ends exactly, or a view would stop slightly off its final scale.
  EXPECT_DOUBLE_EQ(SpringProgress(1.0, 0.6), 1.0);
  EXPECT_DOUBLE_EQ(SpringProgress(0.0, 0.6), 0.0);
}

// Gives each test a fresh white window and returns the shared views to a detached, idle state
// afterwards.
class ViewsLoadingTest : public shell_views_test::ViewsWidgetTest {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    window_->setObjectName("window");
    QPalette pal = window_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    window_->setPalette(pal);
    window_->setAutoFillBackground(true);
    window_->resize(375, 667);
    // The provider captures this fixture, so it has to be removed before the fixture and its
    // window go away.
    SetAppWindowProvider([this] { return window_.get(); });
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // The look is shared by all tests in the program and one of them changes it, so each starts
    // again from the defaults.
    BubbleLoadingView::look() = BubbleLoadingView::Look();
  }
  void TearDown() override {
    BubbleLoadingView* v = BubbleLoadingView::shareLoadingview();
    v->stopLoading();
    // Stopping is animated; the view is detached only once it has hidden itself, or after five
    // seconds at most.
    QTest::qWaitFor([v] { return v->isHidden(); }, 5000);
    // A window deletes its children. The shared view and its cover must leave first, or later
    // tests would use deleted widgets.
    v->setParent(nullptr);
    if (v->coverView() != nullptr) v->coverView()->setParent(nullptr);
    BusyAnimation::stopActivityIndicatorViewAnimation();
    MessageStrip::sharedMessageView().hideMessageViewWing();
    IntroductionCoverView::instance()->setParent(nullptr);
    SetAppWindowProvider(nullptr);
    window_.reset();
  }
  std::unique_ptr<QWidget> window_;
};

TEST_F(ViewsLoadingTest, CompactBoxWithMessageBlocksInputAndDoesNotRestartOnSameMessage) {
  int taps = 0;
  // A button filling the window counts the taps that get through whatever lies above it.
  auto* button = new QPushButton("under", window_.get());
  button->setGeometry(0, 0, 375, 667);
  QObject::connect(button, &QPushButton::clicked, [&] { ++taps; });
  button->show();
  BubbleLoadingView* v = BubbleLoadingView::shareLoadingview();
  v->startLoadingWithMessage(QString("Loading the room"), window_.get());
  // Waits for the opening spring to settle, since the picture and its sampled colours need the box
  // at full size.
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->isLoading() && v->scale() > 0.99; }, 5000));
  EXPECT_EQ(v->width(), 225);
  // The box is 225 wide in 375, so it covers columns 75 to 299, whose integer centre is 187.
  EXPECT_EQ(v->geometry().center().x(), 187);
  EXPECT_EQ(v->textMessage()->y(), 62);
  EXPECT_EQ(v->bubbles().size(), 5u);
  EXPECT_EQ(v->loadingCenter(), (LoadingPoint{112.5, 32}));
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->bubbles()[0]->alpha >= 1.0; }, 5000));
  QImage img = SaveScreen(window_.get(), "loading_compact_message");
  // Box colour just inside its left edge, below the ring; the faint cover outside.
  QColor box = QColor::fromRgbF(22.0 / 225, 180.0 / 255, 250.0 / 255);
  EXPECT_TRUE(Near(img.pixelColor(v->x() + 4, v->y() + 50), box)) << img.pixelColor(v->x() + 4, v->y() + 50).name().toStdString();
  EXPECT_TRUE(Near(img.pixelColor(5, 5), shell_views_test::Over(Qt::black, 0.1, Qt::white)));
  // A tap on the cover does not reach the button beneath.
  shell_views_test::ClickAt(window_.get(), QPoint(10, 10));
  QApplication::processEvents();
  EXPECT_EQ(taps, 0);
  // The same message again: no new layout or restart.
  int starts = v->animationStarts();
  v->startLoadingWithMessage(QString("Loading the room"), window_.get());
  // Lets any queued work run first, so an unchanged counter means that no restart was waiting.
  QApplication::processEvents();
  EXPECT_EQ(v->animationStarts(), starts);
  EXPECT_TRUE(v->isLoading());
  v->stopLoading();
  // The cover stays until the closing animation ends, so the tap below must wait for the view to
  // be hidden.
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->isHidden(); }, 5000));
  EXPECT_TRUE(v->bubbles().empty());
  shell_views_test::ClickAt(window_.get(), QPoint(10, 10));  // the cover went with the view
  EXPECT_EQ(taps, 1);
}

TEST_F(ViewsLoadingTest, StartAndStopFromAnotherThread) {
  BubbleLoadingView* v = BubbleLoadingView::shareLoadingview();
  QWidget* host = window_.get();
  // The main thread is blocked in join while the worker calls, so the call must hand its work over
  // without waiting for it; a blocking hand-over would deadlock here.
  std::thread([v, host] { v->startLoadingWithMessage(QString("From a worker"), host); }).join();
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->isLoading(); }, 5000));
  EXPECT_EQ(v->parentWidget(), host);
  EXPECT_EQ(v->textMessage()->text(), "From a worker");
  std::thread([v] { v->stopLoading(); }).join();
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->isHidden(); }, 5000));
  EXPECT_FALSE(v->isLoading());
}

TEST_F(ViewsLoadingTest, StartDuringStopSpringIsIgnored) {
  BubbleLoadingView* v = BubbleLoadingView::shareLoadingview();
  v->startLoadingWithMessage(QString("a"), window_.get());
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->isLoading(); }, 5000));
  v->stopLoading();
  // This start arrives while the closing spring still runs. It is dropped, not kept for later, so
  // the view ends hidden and idle.
  v->startLoadingWithMessage(QString("b"), window_.get());
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->isHidden(); }, 5000));
  QApplication::processEvents();
  EXPECT_FALSE(v->isLoading());
}

TEST_F(ViewsLoadingTest, CompactSwitchToNoMessageRestartsAndBlankShowsSmallBox) {
  BubbleLoadingView* v = BubbleLoadingView::shareLoadingview();
  v->startLoadingWithMessage(QString("with text"), window_.get());
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->isLoading(); }, 5000));
  int starts = v->animationStarts();
  // Text made up only of spaces and line breaks counts as no message, so the box shrinks to 100 x
  // 100 and the label is hidden.
  v->startLoadingWithMessage(QString("   \n "), window_.get());
  // The circle moves from (box centre x, 32) to (50, 50): a resume.
  ASSERT_TRUE(QTest::qWaitFor([&] { return v->animationStarts() > starts && v->isLoading(); }, 5000));
  EXPECT_EQ(v->size(), QSize(100, 100));
  EXPECT_TRUE(v->textMessage()->isHidden());
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->scale() > 0.99; }, 5000));
  SaveScreen(window_.get(), "loading_compact_blank");
}

TEST_F(ViewsLoadingTest, FullScreenNewMessageOnlyRelaysTheLabel) {
  // This is a reference to the shared look, so the assignments below reach the view directly; they
  // are made before the start that should use them.
  BubbleLoadingView::Look& l = BubbleLoadingView::look();
  l.showMode = 1;
  l.loadingBkColor = QColor::fromRgbF(15.0 / 255, 126.0 / 255, 211.0 / 255);
  l.bubbleSize = QSizeF(8, 8);
  l.animationDuration = 2.5;
  l.loadingRadius = 16;
  l.numberOfBubbles = 0;
  BubbleLoadingView* v = BubbleLoadingView::shareLoadingview();
  v->startLoadingWithMessage(QString("Entering"), window_.get());
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->isLoading() && v->scale() > 0.99; }, 5000));
  EXPECT_EQ(v->geometry(), QRect(0, 0, 375, 667));
  EXPECT_TRUE(v->bubbles().empty());  // no bubbles: the view alone
  int starts = v->animationStarts();
  v->startLoadingWithMessage(QString("Entering the meeting room now"), window_.get());
  // Polls the label's text, because the loading state is true before and after the change and
  // would not show that the new message has arrived.
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->textMessage()->text() == "Entering the meeting room now"; }, 5000));
  EXPECT_EQ(v->animationStarts(), starts);
  // 333.5 - 38 + 16 + 18 = 329.5, which rounds to 330 as widget positions are whole pixels.
  EXPECT_EQ(v->textMessage()->y(), std::lround(667 / 2.0 - 38 + 16 + 18));
  QImage img = SaveScreen(window_.get(), "loading_fullscreen");
  EXPECT_TRUE(Near(img.pixelColor(5, 5), QColor(15, 126, 211)));
  v->stopLoading();
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->isHidden(); }, 5000));
  // The size and bubble count change only after the view has hidden, so the next start lays
  // everything out afresh for the wide window.
  window_->resize(667, 375);
  l.numberOfBubbles = 5;
  v->startLoadingWithMessage(QString("Entering"), window_.get());
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->isLoading() && v->scale() > 0.99; }, 5000));
  EXPECT_EQ(v->geometry(), QRect(0, 0, 667, 375));
  // The same formula in landscape: half of 667 across, and 187.5 - 38 = 149.5 down.
  EXPECT_EQ(v->loadingCenter(), (LoadingPoint{333.5, 375 / 2.0 - 38}));
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->bubbles()[0]->alpha >= 1.0; }, 5000));
  img = SaveScreen(window_.get(), "loading_fullscreen_667x375");
  EXPECT_TRUE(Near(img.pixelColor(5, 5), QColor(15, 126, 211)));
}

TEST_F(ViewsLoadingTest, BusyBoxCentreSpinnerAndAutoHide) {
  BusyAnimation::createBusyViews();
  BusyAnimation::startBusyAnimation();
  QWidget* box = BusyAnimation::box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->parentWidget(), window_.get());
  // The box has a fixed place and size that do not depend on the window's width; the same pixel is
  // checked again in landscape further down.
  EXPECT_EQ(box->geometry(), QRect(80, 258, 160, 70));
  EXPECT_EQ(BusyAnimation::promptLabel()->text(), QString::fromUtf8("正在请求数据"));
  EXPECT_EQ(BusyAnimation::boxSpinner()->geometry(), QRect(67, 5, 25, 25));
  EXPECT_TRUE(BusyAnimation::boxSpinner()->isAnimating());
  EXPECT_TRUE(BusyAnimation::networkActivityIndicatorVisible());
  QImage img = SaveScreen(window_.get(), "busy_box");
  // Grey 85 at 0.8 over white gives 85 * 0.8 + 255 * 0.2 = 119 in each channel.
  EXPECT_TRUE(Near(img.pixelColor(90, 300), shell_views_test::Over(QColor(85, 85, 85), 0.8, Qt::white)));
  BusyAnimation::stopActivityIndicatorViewAnimation();
  // Stopping only detaches the box. It is kept for the next start, so this pointer stays valid
  // throughout the test.
  EXPECT_EQ(box->parentWidget(), nullptr);
  EXPECT_FALSE(BusyAnimation::networkActivityIndicatorVisible());

  // With no text given, a default prompt is used that ends in three dots, unlike the plain start
  // above; the second argument sets the top of the box.
  BusyAnimation::startBusyAnimationWithString(std::nullopt, 100);
  EXPECT_EQ(box->geometry(), QRect(80, 100, 160, 70));
  EXPECT_EQ(BusyAnimation::promptLabel()->text(), QString::fromUtf8("正在请求数据..."));
  BusyAnimation::stopActivityIndicatorViewAnimation();

  // A zero point selects the default place with a 40-point spinner; another point becomes the
  // top-left corner of a 50-point one.
  BusyAnimation::startBusyAnimationByCenter(QPoint(0, 0));
  EXPECT_EQ(BusyAnimation::centreSpinner()->geometry(), QRect(140, 245, 40, 40));
  BusyAnimation::startBusyAnimationByCenter(QPoint(30, 40));
  EXPECT_EQ(BusyAnimation::centreSpinner()->geometry(), QRect(30, 40, 50, 50));
  BusyAnimation::stopActivityIndicatorViewAnimation();

  // The centre spinner over its container blocks taps on the screen.
  int taps = 0;
  auto* button = new QPushButton("under", window_.get());
  button->setGeometry(0, 0, 375, 667);
  QObject::connect(button, &QPushButton::clicked, [&] { ++taps; });
  button->show();
  BusyAnimation::startBusyAnimationCenter();
  SaveScreen(window_.get(), "busy_centre_spinner");
  // The tap lands far from the small spinner, so it is the container around it that has to stop
  // the tap.
  shell_views_test::ClickAt(window_.get(), QPoint(10, 10));
  EXPECT_EQ(taps, 0);
  BusyAnimation::stopActivityIndicatorViewAnimation();
  shell_views_test::ClickAt(window_.get(), QPoint(10, 10));
  EXPECT_EQ(taps, 1);

  BusyAnimation::create_UIActivityIndView(QPoint(0, 0));
  EXPECT_EQ(BusyAnimation::largeSpinner()->geometry(), QRect(15, 980, 20, 20));

  window_->resize(667, 375);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->width() == 667; }, 5000));
  BusyAnimation::startBusyAnimationWithString("Uploading the log");
  img = SaveScreen(window_.get(), "busy_box_667x375");
  EXPECT_TRUE(Near(img.pixelColor(90, 300), shell_views_test::Over(QColor(85, 85, 85), 0.8, Qt::white)));
  EXPECT_TRUE(Near(img.pixelColor(500, 300), Qt::white));  // right of the full-height button
  BusyAnimation::stopActivityIndicatorViewAnimation();

  BusyAnimation::startAutoAnimationWithString("One moment");
  EXPECT_EQ(box->parentWidget(), window_.get());
  // No stop is called here: the box has to leave the window by itself within the wait.
  ASSERT_TRUE(QTest::qWaitFor([box] { return box->parentWidget() == nullptr; }, 5000));
}

TEST_F(ViewsLoadingTest, MessageStripStaysFiveSecondsFromFirstShow) {
  MessageStrip& strip = MessageStrip::sharedMessageView();
  EXPECT_EQ(&strip, &MessageStrip::sharedMessageView());
  strip.showWithMessage("Saved");
  ASSERT_NE(strip.timer(), nullptr);
  EXPECT_EQ(strip.timer()->interval(), 5000);
  // Keeps the timer's address so that the second show can be checked for using the same timer
  // instead of a new one.
  QTimer* first = strip.timer();
  EXPECT_EQ(strip.backgroundView()->geometry(), QRect(0, 44, 320, 30));
  EXPECT_EQ(strip.backgroundView()->parentWidget(), window_.get());
  QImage img = SaveScreen(window_.get(), "message_strip");
  EXPECT_TRUE(Near(img.pixelColor(5, 58), shell_views_test::Over(QColor(85, 85, 85), 0.8, Qt::white)));
  // A second show while the strip is visible replaces the text and the frame but does not extend
  // the time on screen.
  strip.showWithMessage("Saved again", QRect(10, 100, 200, 40));
  EXPECT_EQ(strip.timer(), first);  // not restarted
  EXPECT_EQ(strip.label()->text(), "Saved again");
  EXPECT_EQ(strip.backgroundView()->geometry(), QRect(10, 100, 200, 40));
  // Fires the signal by hand to avoid waiting five seconds. Connected slots run before the call
  // returns, so the result can be checked at once.
  emit first->timeout({});  // the timer falls due
  EXPECT_FALSE(strip.isShow());
  EXPECT_EQ(strip.backgroundView()->parentWidget(), nullptr);
  strip.hideMessageViewWing();  // hidden already: nothing
  EXPECT_FALSE(strip.isShow());
}

TEST_F(ViewsLoadingTest, IntroductionCoverGoesOnTapWithItsGuide) {
  IntroductionCoverView* cover = IntroductionCoverView::instance();
  // The guarded pointer turns null when the label is deleted, which is how the test later sees
  // that the old guide is gone.
  QPointer<QLabel> tip;
  // The callback builds the guide as a child of the cover, so the cover owns it and can remove it.
  cover->showWithUI([&](IntroductionCoverView* c) {
    tip = new QLabel("Join a meeting here", c);
    tip->setStyleSheet("color: white");
    tip->setGeometry(40, 500, 200, 30);
  });
  ASSERT_TRUE(QTest::qWaitFor([cover, this] { return cover->parentWidget() == window_.get(); }, 5000));
  EXPECT_EQ(cover->geometry(), QRect(0, 0, 375, 667));
  // The cover follows the window when it is resized while shown.
  window_->resize(667, 375);
  ASSERT_TRUE(QTest::qWaitFor([cover] { return cover->geometry() == QRect(0, 0, 667, 375); }, 5000))
      << cover->geometry().width() << "x" << cover->geometry().height();
  window_->resize(375, 667);
  ASSERT_TRUE(QTest::qWaitFor([cover] { return cover->geometry() == QRect(0, 0, 375, 667); }, 5000));
  QImage img = SaveScreen(window_.get(), "introduction_cover");
  EXPECT_TRUE(Near(img.pixelColor(5, 5), shell_views_test::Over(Qt::black, 0.6, Qt::white)));
  // A plain label does not handle the click, so it passes up to the cover, and a tap on the guide
  // closes it like a tap elsewhere.
  QTest::mouseClick(tip, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([cover] { return cover->parentWidget() == nullptr; }, 5000));
  // A null callback is accepted and gives a cover with no guide on it.
  cover->showWithUI(nullptr);  // shown again: rebuilt, the old guide gone
  ASSERT_TRUE(QTest::qWaitFor([cover, this] { return cover->parentWidget() == window_.get(); }, 5000));
  EXPECT_TRUE(tip.isNull());
  // The Escape key dismisses the cover in the same way as a tap.
  QTest::keyClick(cover, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([cover] { return cover->parentWidget() == nullptr; }, 5000));
}

}  // namespace
