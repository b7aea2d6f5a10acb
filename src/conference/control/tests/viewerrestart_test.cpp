// The pauses before a broken screen-share viewer is restarted: at once after
// a viewer that showed the share, then the first wait doubling up to the
// longest; a restart that is due runs on the main thread unless it was
// cancelled.
#include <gtest/gtest.h>

#include <vector>

#include "conference/msgmgr.h"
#include "conference/viewerrestart.h"
#include "platform/mainloop.h"
#include "testing/servicefactory.h"

namespace {

TEST(ViewerRestartPacing, WaitsDoubleUpToTheLongestAndAPictureStartsAfresh) {
  platform::MainLoop loop;
  MsgMgr hub(&loop);
  testing_support::ServiceFactory factory;
  ASSERT_TRUE(factory.ok());
  ViewerRestartPacer pacer(&hub, &factory, nullptr);
  pacer.SetBounds(1000, 60000);
  const vncview::VNCViewConfig config{};
  const uint32_t want[] = {0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  for (uint32_t w : want) EXPECT_EQ(w, pacer.OnBroken(9, config));
  EXPECT_TRUE(pacer.Waiting());
  // The viewer restarted showed the share: the next break restarts at once.
  pacer.OnShown();
  EXPECT_EQ(0u, pacer.OnBroken(9, config));
  EXPECT_FALSE(pacer.Waiting());  // the wait before was dropped
  EXPECT_EQ(1000u, pacer.OnBroken(9, config));
  // A share shown anew starts afresh too.
  pacer.Reset();
  EXPECT_FALSE(pacer.Waiting());
  EXPECT_EQ(0u, pacer.OnBroken(9, config));
  // A longest wait below the first one is the first one.
  pacer.SetBounds(500, 100);
  EXPECT_EQ(500u, pacer.OnBroken(9, config));
  EXPECT_EQ(500u, pacer.OnBroken(9, config));
}

TEST(ViewerRestartPacing, WithoutATimerEveryBreakRestartsAtOnce) {
  platform::MainLoop loop;
  MsgMgr hub(&loop);
  ViewerRestartPacer pacer(&hub, nullptr, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, pacer.OnBroken(9, vncview::VNCViewConfig{}));
  EXPECT_FALSE(pacer.Waiting());
}

TEST(ViewerRestartPacing, ADueRestartRunsOnceOnTheMainThreadAndACancelledOneNever) {
  platform::MainLoop loop;
  MsgMgr hub(&loop);
  std::vector<uint32_t> restarted;
  vncview::VNCViewConfig seen{};
  testing_support::ServiceFactory factory;
  ASSERT_TRUE(factory.ok());
  ViewerRestartPacer pacer(&hub, &factory, [&](uint32_t user, const vncview::VNCViewConfig& c) {
    restarted.push_back(user);
    seen = c;
  });
  pacer.SetBounds(20, 40);
  vncview::VNCViewConfig config{};
  config.nZoomPercent = 150;
  ASSERT_EQ(0u, pacer.OnBroken(4, config));
  ASSERT_EQ(20u, pacer.OnBroken(4, config));
  ASSERT_TRUE(loop.RunUntil([&] { return !restarted.empty(); }, 10000));
  EXPECT_EQ(std::vector<uint32_t>{4}, restarted);
  EXPECT_EQ(150u, seen.nZoomPercent);
  EXPECT_FALSE(pacer.Waiting());

  // Cancelled while waiting: its end restarts nothing, and a later wait
  // still runs.
  ASSERT_EQ(40u, pacer.OnBroken(5, config));
  pacer.Cancel();
  ASSERT_EQ(40u, pacer.OnBroken(6, config));
  ASSERT_TRUE(loop.RunUntil([&] { return restarted.size() == 2; }, 10000));
  EXPECT_EQ((std::vector<uint32_t>{4, 6}), restarted);
}

}  // namespace
