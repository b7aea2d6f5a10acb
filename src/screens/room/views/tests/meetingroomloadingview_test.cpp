// The enter-meeting loading view: shown over a host with its message, the
// message changed in place, Cancel sending once and hiding, Cancel turned
// off until shown afresh, calls from another thread in order, and the
// shell's enter-meeting calls reaching it.
#include "screens/room/views/meetingroomloadingview.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <thread>

#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/loadingviews.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"
#include "testing/qtwidgets.h"

namespace {

using room::views::MeetingRoomLoadingView;
using testing_support::ColorNear;
using testing_support::PixelAt;
using testing_support::PumpUntil;

// The host's colour is known so that the dimmed colour can be worked out: half of f0, f2 and f6 is
// 120, 121 and 123.
const QColor kLoadingHost("#f0f2f6");
const QColor kLoadingCard("#263042");
const QColor kLoadingCancel("#19c576");

// The fixture drives the loading view through its static calls and supplies what it depends on: a
// text lookup, a window provider and a host widget. Showing and stopping are posted to the event
// loop, so tests wait with PumpUntil or pump events before they look at the result. The view's
// state is shared by the whole process, which is why TearDown stops it and waits until it is down.
class RoomLoadingViewTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // The language is fixed because one test compares the button with the English word "Cancel".
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    // The provider reads host_ at each call, so it follows a test that replaces the host, and
    // gives null until the first host is made.
    shell::views::SetAppWindowProvider([this] { return host_.get(); });
    host_ = Host(375, 667);
    // The subscription belongs to the class and not to one view, so it can be made before any view
    // is shown.
    cancels_ = MeetingRoomLoadingView::onCancelSubject().Subscribe([this](const platform::reactive::Unit&) { ++cancelled_; });
  }
  void TearDown() override {
    MeetingRoomLoadingView::stopLoading();
    // The stop is only posted, so the wait lets it run before the host and the lookups are taken
    // away.
    PumpUntil([] { return !MeetingRoomLoadingView::isLoading(); }, 5000);
    testing_support::PumpEvents();
    cancels_.Dispose();
    // The provider captures this fixture and must not stay installed after it is gone.
    shell::views::SetAppWindowProvider(nullptr);
    shell::views::SetTextLookup(nullptr);
  }
  // A filled background in a known colour makes the pixel checks possible. The exposure check is
  // an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  static std::unique_ptr<QWidget> Host(int w, int h) {
    auto host = std::make_unique<QWidget>();
    QPalette pal = host->palette();
    pal.setColor(QPalette::Window, kLoadingHost);
    host->setPalette(pal);
    host->setAutoFillBackground(true);
    host->resize(w, h);
    host->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    return host;
  }
  // Each step number gives a different text, so a test can tell which of several calls was the
  // last to take effect.
  static QString Message(int step) { return QStringLiteral("Entering the meeting: step %1").arg(step); }
  // Waits until the posted show has run.
  static bool Shown() { return PumpUntil([] { return MeetingRoomLoadingView::isLoading(); }, 5000); }

  std::unique_ptr<QWidget> host_;
  platform::reactive::Disposable cancels_;
  int cancelled_ = 0;
};

TEST_F(RoomLoadingViewTest, ShowsADimmedOverlayWithTheCardAtBothShapes) {
  for (QSize shape : {QSize(375, 667), QSize(667, 375)}) {
    const std::string tag = std::to_string(shape.width()) + "x" + std::to_string(shape.height());
    SCOPED_TRACE(tag);
    // The new host is made before the old one is destroyed. By the second round the view has been
    // taken out of its parent, so the old host does not delete it.
    host_ = Host(shape.width(), shape.height());
    MeetingRoomLoadingView::startLoadingwithContent(Message(1), host_.get());
    EXPECT_FALSE(MeetingRoomLoadingView::isLoading()) << "posted, not done at once";
    ASSERT_TRUE(Shown());
    MeetingRoomLoadingView* v = MeetingRoomLoadingView::instance();
    EXPECT_EQ(v->parentWidget(), host_.get());
    EXPECT_EQ(v->geometry(), QRect(QPoint(0, 0), shape)) << "covers the screen";
    EXPECT_TRUE(v->isVisible());
    EXPECT_TRUE(v->cancelBtn()->isEnabled());
    EXPECT_EQ(v->cancelBtn()->text(), "Cancel") << "the string table's text";
    EXPECT_EQ(v->contentMessage()->text(), Message(1));
    EXPECT_TRUE(v->activity()->isAnimating());
    const QRect card(v->alertView()->mapTo(host_.get(), QPoint(0, 0)), v->alertView()->size());
    EXPECT_EQ(card.size(), QSize(270, 150));
    // The division drops halves: the card starts at 52,258 upright and at 198,112 on the side.
    EXPECT_EQ(card.topLeft(), QPoint((shape.width() - 270) / 2, (shape.height() - 150) / 2)) << "centred";

    const QImage img = testing_support::GrabImage(host_.get());
    img.save(QString::fromStdString(testing_support::ScreensDir() + "/enter_loading_" + tag + ".png"));
    // Black at 50 % over the screen; the card from its picture.
    const QColor dimmed(kLoadingHost.red() / 2, kLoadingHost.green() / 2, kLoadingHost.blue() / 2);
    // The corner points lie well outside the card, so they show the overlay over the host. A
    // tolerance of 3 allows for rounding in the blend.
    EXPECT_TRUE(ColorNear(PixelAt(img, 5, 5), dimmed, 3)) << testing_support::ColorText(PixelAt(img, 5, 5));
    EXPECT_TRUE(ColorNear(PixelAt(img, shape.width() - 5, shape.height() - 5), dimmed, 3));
    EXPECT_TRUE(ColorNear(PixelAt(img, card.left() + 20, card.top() + 10), kLoadingCard));
    EXPECT_TRUE(ColorNear(PixelAt(img, card.right() - 20, card.top() + 60), kLoadingCard));
    // The message in white and Cancel in green on the card.
    const QRect message(v->contentMessage()->mapTo(host_.get(), QPoint(0, 0)), v->contentMessage()->size());
    const QRect cancel(v->cancelBtn()->mapTo(host_.get(), QPoint(0, 0)), v->cancelBtn()->size());
    // Smoothed text has few pixels of the pure colour, so near matches are counted over each
    // widget's area and only a minimum is asked for.
    int white = 0, green = 0;
    for (int y = message.top(); y <= message.bottom(); ++y)
      for (int x = message.left(); x <= message.right(); ++x) white += ColorNear(img.pixelColor(x, y), Qt::white, 20);
    for (int y = cancel.top(); y <= cancel.bottom(); ++y)
      for (int x = cancel.left(); x <= cancel.right(); ++x) green += ColorNear(img.pixelColor(x, y), kLoadingCancel, 20);
    EXPECT_GT(white, 30);
    EXPECT_GT(green, 15);

    MeetingRoomLoadingView::stopLoading();
    ASSERT_TRUE(PumpUntil([] { return !MeetingRoomLoadingView::isLoading(); }, 5000));
    // v is still read after the stop: stopping detaches and hides the view but does not delete it.
    EXPECT_EQ(v->parentWidget(), nullptr) << "out of the host";
    EXPECT_FALSE(v->isVisible());
  }
}

TEST_F(RoomLoadingViewTest, ShowingAgainChangesOnlyTheMessageAndKeepsTheFirstHost) {
  MeetingRoomLoadingView::startLoadingwithContent(Message(1), host_.get());
  ASSERT_TRUE(Shown());
  MeetingRoomLoadingView* v = MeetingRoomLoadingView::instance();
  auto other = Host(375, 667);
  MeetingRoomLoadingView::startLoadingwithContent(Message(3), other.get());
  // isLoading is already true from the first show, so only the changed message tells that the
  // second call has run.
  ASSERT_TRUE(PumpUntil([&] { return v->contentMessage()->text() == Message(3); }, 5000));
  EXPECT_EQ(v->parentWidget(), host_.get());
  EXPECT_EQ(MeetingRoomLoadingView::instance(), v) << "one view";
}

TEST_F(RoomLoadingViewTest, CancelSendsOnceAndHides) {
  MeetingRoomLoadingView::startLoadingwithContent(Message(2), host_.get());
  ASSERT_TRUE(Shown());
  QTest::mouseClick(MeetingRoomLoadingView::instance()->cancelBtn(), Qt::LeftButton);
  // The count is read straight after the click with no pump between, so Cancel must send at once,
  // while the hiding is waited for.
  EXPECT_EQ(cancelled_, 1);
  ASSERT_TRUE(PumpUntil([] { return !MeetingRoomLoadingView::isLoading(); }, 5000));
  EXPECT_EQ(MeetingRoomLoadingView::instance()->parentWidget(), nullptr);
  // Another pump gives a second, late signal the chance to arrive before the count is checked
  // again.
  testing_support::PumpEvents();
  EXPECT_EQ(cancelled_, 1);
}

TEST_F(RoomLoadingViewTest, CancelStaysOffUntilStoppedOrShownAfresh) {
  MeetingRoomLoadingView::startLoadingwithContent(Message(4), host_.get());
  ASSERT_TRUE(Shown());
  MeetingRoomLoadingView* v = MeetingRoomLoadingView::instance();
  // Unlike showing and stopping, this call acts directly, so the button is checked without
  // waiting.
  MeetingRoomLoadingView::disableCancelBtn();
  EXPECT_FALSE(v->cancelBtn()->isEnabled()) << "at once";
  MeetingRoomLoadingView::startLoadingwithContent(Message(5), host_.get());
  ASSERT_TRUE(PumpUntil([&] { return v->contentMessage()->text() == Message(5); }, 5000));
  EXPECT_FALSE(v->cancelBtn()->isEnabled()) << "a further message does not turn it on";
  QTest::mouseClick(v->cancelBtn(), Qt::LeftButton);
  EXPECT_EQ(cancelled_, 0) << "a Cancel that is off sends nothing";
  const QImage off = testing_support::GrabImage(host_.get());
  off.save(QString::fromStdString(testing_support::ScreensDir() + "/enter_loading_cancel_off_375x667.png"));
  MeetingRoomLoadingView::stopLoading();
  ASSERT_TRUE(PumpUntil([] { return !MeetingRoomLoadingView::isLoading(); }, 5000));
  // Stopping turns the button on again, even though the view is now out of its host.
  EXPECT_TRUE(v->cancelBtn()->isEnabled()) << "on again once stopped";
  MeetingRoomLoadingView::startLoadingwithContent(Message(1), host_.get());
  ASSERT_TRUE(Shown());
  MeetingRoomLoadingView::disableCancelBtn();
  // Stop and show are queued back to back while the view is still up. Shown() would be true before
  // either had run, so the events are pumped instead.
  MeetingRoomLoadingView::stopLoading();
  MeetingRoomLoadingView::startLoadingwithContent(Message(1), host_.get());
  testing_support::PumpEvents();  // the stop, then the new show
  ASSERT_TRUE(MeetingRoomLoadingView::isLoading());
  EXPECT_TRUE(v->cancelBtn()->isEnabled()) << "shown afresh";
}

TEST_F(RoomLoadingViewTest, CallsFromAnotherThreadRunInOrder) {
  // The thread is joined before any event is pumped, so all four calls are waiting in the queue
  // when the first one runs.
  std::thread([this] {
    MeetingRoomLoadingView::startLoadingwithContent(Message(1), host_.get());
    MeetingRoomLoadingView::startLoadingwithContent(Message(2), host_.get());
    MeetingRoomLoadingView::stopLoading();
    MeetingRoomLoadingView::startLoadingwithContent(Message(3), host_.get());
  }).join();
  // The queue is drained before the check, because a poll on isLoading alone could be satisfied by
  // the first show.
  testing_support::PumpEvents();
  ASSERT_TRUE(PumpUntil([] { return MeetingRoomLoadingView::isLoading(); }, 5000));
  // Only the right order ends with message 3 on view; a stop that ran last would leave nothing
  // shown.
  EXPECT_EQ(MeetingRoomLoadingView::instance()->contentMessage()->text(), Message(3));
  std::thread([] { MeetingRoomLoadingView::stopLoading(); }).join();
  ASSERT_TRUE(PumpUntil([] { return !MeetingRoomLoadingView::isLoading(); }, 5000));
}

TEST_F(RoomLoadingViewTest, AHostThatGoesTakesTheViewAndTheNextShowMakesItAgain) {
  auto doomed = Host(375, 667);
  MeetingRoomLoadingView::startLoadingwithContent(Message(1), doomed.get());
  ASSERT_TRUE(Shown());
  // The view is a child of its host, so Qt deletes it with the host. isLoading must turn false
  // without a pump, and pointers from instance() taken earlier are no longer valid.
  doomed.reset();
  EXPECT_FALSE(MeetingRoomLoadingView::isLoading());
  // A show asked for a host that is gone before it runs shows nothing.
  auto gone = Host(375, 667);
  MeetingRoomLoadingView::startLoadingwithContent(Message(1), gone.get());
  gone.reset();
  testing_support::PumpEvents();
  EXPECT_FALSE(MeetingRoomLoadingView::isLoading());
  // A show after that has to build a new view, since the earlier one was deleted along with its
  // host.
  MeetingRoomLoadingView::startLoadingwithContent(Message(2), host_.get());
  ASSERT_TRUE(Shown());
  EXPECT_EQ(MeetingRoomLoadingView::instance()->parentWidget(), host_.get());
  QTest::mouseClick(MeetingRoomLoadingView::instance()->cancelBtn(), Qt::LeftButton);
  EXPECT_EQ(cancelled_, 1) << "subscribers keep listening across views";
}

TEST_F(RoomLoadingViewTest, TheShellsEnterMeetingCallsReachIt) {
  // The shell knows only the adapter set here, which passes its calls on to the loading view. They
  // are waited for in the same way as direct calls.
  shell::views::AppAdditions::SetEnterLoadingView(std::make_shared<room::views::MeetingRoomEnterLoadingView>());
  shell::views::AppAdditions::showEnterInfomation(host_.get(), "Joining room 8012");
  ASSERT_TRUE(Shown());
  EXPECT_EQ(MeetingRoomLoadingView::instance()->parentWidget(), host_.get());
  EXPECT_EQ(MeetingRoomLoadingView::instance()->contentMessage()->text(), "Joining room 8012");
  shell::views::AppAdditions::stopEnterInfo();
  ASSERT_TRUE(PumpUntil([] { return !MeetingRoomLoadingView::isLoading(); }, 5000));
  // The adapter is held by the shell's static state, so it is taken out again for the tests that
  // follow.
  shell::views::AppAdditions::SetEnterLoadingView(nullptr);
}

}  // namespace
