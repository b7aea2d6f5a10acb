// Audio interruptions and telephone calls: reported events reach the
// observers on the main loop in order; the sound server watch turns a
// private PulseAudio server's death into an interruption that began and its
// return (a new server behind the same address) into its end.
#include "platform/audio/interruptions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainloop.h"
#include "testing/pulseserver.h"
#include "testing/temphome.h"

namespace platform::audio {
namespace {

constexpr uint32_t kInterruptionsWaitMs = 20000;

bool InterruptionsPump(const std::function<bool()>& until) {
  return platform::MainLoop::Main().RunUntil(until, kInterruptionsWaitMs);
}

void InterruptionsDrain() {
  InterruptionsPump([] { return platform::MainLoop::Main().Pending() == 0; });
}

TEST(AudioInterruptionsInjected, EventsReachObserversOnTheMainLoopInOrder) {
  InterruptionsDrain();
  InjectedAudioInterruptions source;
  std::vector<AudioInterruptionType> heard;
  std::vector<std::thread::id> threads;
  const uint64_t id = source.AddObserver([&](AudioInterruptionType t) {
    heard.push_back(t);
    threads.push_back(std::this_thread::get_id());
  });
  // Reported from another thread, as the sound server's client thread does.
  std::thread reporter([&] {
    source.Began();
    source.Ended();
  });
  reporter.join();
  EXPECT_TRUE(heard.empty());  // nothing runs before the main loop does
  ASSERT_TRUE(InterruptionsPump([&] { return heard.size() == 2; }));
  EXPECT_EQ((std::vector<AudioInterruptionType>{AudioInterruptionType::kBegan, AudioInterruptionType::kEnded}), heard);
  EXPECT_EQ(std::this_thread::get_id(), threads[0]);
  // A removed observer hears nothing more, also of an event already queued.
  source.Began();
  source.RemoveObserver(id);
  InterruptionsDrain();
  EXPECT_EQ(2u, heard.size());
}

TEST(AudioInterruptionsInjected, CallsReachObserversOnTheMainLoopAndNothingAfterTheSourceIsGone) {
  InterruptionsDrain();
  std::vector<CallState> heard;
  {
    InjectedCallCenter calls;
    calls.AddObserver([&](CallState s) { heard.push_back(s); });
    calls.ReportCall(CallState::kIncoming);
    calls.ReportCall(CallState::kConnected);
    ASSERT_TRUE(InterruptionsPump([&] { return heard.size() == 2; }));
    calls.ReportCall(CallState::kDisconnected);  // queued, then the source goes
  }
  InterruptionsDrain();
  EXPECT_EQ((std::vector<CallState>{CallState::kIncoming, CallState::kConnected}), heard);
}

// The watch connects through a link that the test points at whichever
// server is running, so that a new server "returns" at the same address.
class AudioInterruptionsPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::PulseServer::Installed()) {
      FAIL() << "pulseaudio is not installed (Debian packages pulseaudio and pulseaudio-utils)";
    }
    InterruptionsDrain();
  }

  testing_support::TempHome home_;
  // Watches connect through it (declared after the folder it lies in).
  testing_support::PulseServerLink link_{home_.path() + "native"};
};

TEST_F(AudioInterruptionsPulse, AServerThatDiesBeginsAnInterruptionAndItsReturnEndsIt) {
  auto first = std::make_unique<testing_support::PulseServer>();
  ASSERT_TRUE(first->Start()) << first->error();
  ASSERT_TRUE(link_.PointAt(*first));

  PulseAudioInterruptions watch(link_.Address(), 50);
  std::vector<AudioInterruptionType> heard;
  watch.AddObserver([&](AudioInterruptionType t) { heard.push_back(t); });
  ASSERT_TRUE(watch.Start());
  ASSERT_TRUE(InterruptionsPump([&] { return watch.Connected(); }));
  EXPECT_TRUE(heard.empty());  // connecting ends nothing

  first->Kill();
  ASSERT_TRUE(InterruptionsPump([&] { return !heard.empty(); }));
  EXPECT_EQ(std::vector<AudioInterruptionType>{AudioInterruptionType::kBegan}, heard);
  EXPECT_FALSE(watch.Connected());
  // While the server is away the retries begin nothing more.
  platform::MainLoop::Main().RunFor(300);
  EXPECT_EQ(1u, heard.size());

  testing_support::PulseServer second;
  ASSERT_TRUE(second.Start()) << second.error();
  ASSERT_TRUE(link_.PointAt(second));
  ASSERT_TRUE(InterruptionsPump([&] { return heard.size() == 2; }));
  EXPECT_EQ(AudioInterruptionType::kEnded, heard[1]);
  EXPECT_TRUE(watch.Connected());

  // Stopped, the watch reports nothing of the next death.
  watch.Stop();
  second.Kill();
  platform::MainLoop::Main().RunFor(300);
  EXPECT_EQ(2u, heard.size());
}

TEST_F(AudioInterruptionsPulse, AServerAbsentAtTheStartIsFollowedOnceItComesWithoutAnEnd) {
  PulseAudioInterruptions watch(link_.Address(), 50);
  std::vector<AudioInterruptionType> heard;
  watch.AddObserver([&](AudioInterruptionType t) { heard.push_back(t); });
  ASSERT_TRUE(watch.Start());
  platform::MainLoop::Main().RunFor(200);
  EXPECT_FALSE(watch.Connected());

  testing_support::PulseServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  ASSERT_TRUE(link_.PointAt(server));
  ASSERT_TRUE(InterruptionsPump([&] { return watch.Connected(); }));
  InterruptionsDrain();
  EXPECT_TRUE(heard.empty());

  server.Kill();
  ASSERT_TRUE(InterruptionsPump([&] { return !heard.empty(); }));
  EXPECT_EQ(std::vector<AudioInterruptionType>{AudioInterruptionType::kBegan}, heard);
}

}  // namespace
}  // namespace platform::audio
