// The pump: Qt's event loop runs our main loop's closures, posted from any
// thread or delayed, without starving Qt's own events.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/mainloop.h"
#include "testing/qtwidgets.h"

namespace {

class UiPumpTest : public testing_support::QtWidgetsTest {};

// Runs a Qt event loop (not our loop's Run) until done() holds or 10 s pass.
bool UiPumpRunQtUntil(const std::function<bool()>& done) {
  // The condition is polled every millisecond from inside exec(), so a posted closure can only run
  // here if the pump carries it into Qt's loop.
  QEventLoop loop;
  QTimer check;
  check.setInterval(1);
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, [&] { loop.quit(); });
  check.start();
  bound.start(10000);
  loop.exec();
  // Asking once more tells the two ways out of the loop apart: after a timeout this is normally
  // false.
  return done();
}

TEST_F(UiPumpTest, PostFromAnotherThreadRunsInsideQtsLoop) {
  std::atomic<bool> ran{false};
  // A plain variable is enough: it is written before the atomic flag is set and read only after
  // the flag was seen.
  std::thread::id ranOn;
  std::thread poster([&] {
    platform::MainLoop::Main().Post([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
  });
  // Joining first means the closure was queued while no Qt loop was running, so the wake-up must
  // survive until exec() starts.
  poster.join();
  ASSERT_TRUE(UiPumpRunQtUntil([&] { return ran.load(); }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(UiPumpTest, DelayedPostRunsWhenDueAndNotBefore) {
  // Taken before the post, so the measured span cannot come out shorter than the real delay. Only
  // the lower bound is checked, as a busy machine may run late.
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point at;
  bool ran = false;
  platform::MainLoop::Main().PostDelayed(80, [&] {
    at = std::chrono::steady_clock::now();
    ran = true;
  });
  ASSERT_TRUE(UiPumpRunQtUntil([&] { return ran; }));
  EXPECT_GE(at - start, std::chrono::milliseconds(80));
}

TEST_F(UiPumpTest, CancelledDelayedPostNeverRuns) {
  bool cancelledRan = false;
  bool laterRan = false;
  auto& loop = platform::MainLoop::Main();
  const uint64_t id = loop.PostDelayed(20, [&] { cancelledRan = true; });
  // This closure is the marker: once it has run at 60 ms, the cancelled one's 20 ms are over and
  // its silence means something.
  loop.PostDelayed(60, [&] { laterRan = true; });
  ASSERT_TRUE(loop.Cancel(id));
  ASSERT_TRUE(UiPumpRunQtUntil([&] { return laterRan; }));
  EXPECT_FALSE(cancelledRan);
}

TEST_F(UiPumpTest, ClosureThatPostsAgainLeavesRoomForQtEvents) {
  // A closure re-posting itself forever must not keep Qt's timers from
  // running: the pump runs one batch per turn.
  bool qtTimerFired = false;
  int turns = 0;
  std::function<void()> again = [&] {
    ++turns;
    if (!qtTimerFired) platform::MainLoop::Main().Post(again);
  };
  platform::MainLoop::Main().Post(again);
  QTimer::singleShot(5, [&] { qtTimerFired = true; });
  ASSERT_TRUE(UiPumpRunQtUntil([&] { return qtTimerFired; }));
  EXPECT_GT(turns, 1);
  // The last re-posted copy may still be queued and refers to locals of this test, so it gets its
  // turn before they go.
  testing_support::PumpEvents();
}

TEST(UiMainLoopNextDelayed, AnswersTheEarliestDueTime) {
  platform::MainLoop loop;
  EXPECT_EQ(loop.MillisUntilNextDelayed(), -1);
  loop.PostDelayed(5000, [] {});
  const uint64_t soon = loop.PostDelayed(300, [] {});
  const int64_t ms = loop.MillisUntilNextDelayed();
  EXPECT_GT(ms, 0);
  // Some of the 300 ms may already have passed, so the answer is a range, not an exact number.
  EXPECT_LE(ms, 300);
  loop.Cancel(soon);
  // With the nearer entry cancelled, the one at 5000 ms is the earliest again.
  EXPECT_GT(loop.MillisUntilNextDelayed(), 300);
  loop.PostDelayed(0, [] {});
  // Zero means due now, while -1 above means that nothing is waiting.
  EXPECT_EQ(loop.MillisUntilNextDelayed(), 0);
}

TEST(UiMainLoopWakeHook, CalledForEveryPostUntilRemoved) {
  platform::MainLoop loop;
  int wakes = 0;
  loop.SetWakeHook([](void* c) { ++*static_cast<int*>(c); }, &wakes);
  loop.Post([] {});
  loop.PostDelayed(10, [] {});
  loop.Post(nullptr);  // ignored: nothing to wake for
  EXPECT_EQ(wakes, 2);
  loop.SetWakeHook(nullptr, nullptr);
  loop.Post([] {});
  EXPECT_EQ(wakes, 2);
}

TEST_F(UiPumpTest, ScreenshotAndPixelSampling) {
  QWidget w;
  w.resize(120, 80);
  w.setAutoFillBackground(true);
  QPalette p = w.palette();
  p.setColor(QPalette::Window, QColor(0x12, 0x34, 0x56));
  w.setPalette(p);
  w.show();
  const QImage image = testing_support::GrabImage(&w);
  EXPECT_EQ(image.size(), QSize(120, 80));
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, 60, 40), QColor(0x12, 0x34, 0x56), 0))
      << testing_support::ColorText(testing_support::PixelAt(image, 60, 40));
  const std::string path = testing_support::SaveScreenshot(&w, "fixture_plain");
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(QImage(QString::fromStdString(path)).size() == QSize(120, 80));
}

}  // namespace
