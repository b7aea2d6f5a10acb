#include "waudiofilter/levelmeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing/allocationcounter.h"

namespace {

using audio_filter::CEnergyFilter;

uint32_t g_now = 1000;
uint32_t TestClock() { return g_now; }

std::vector<int16_t> Constant(int16_t v, size_t n = 160) { return std::vector<int16_t>(n, v); }

TEST(LevelMeter, LevelsOfKnownBlocks) {
  struct Case {
    int16_t value;
    int32_t level;
  };
  // 3277 is about -20 dBFS: 76 dB above the floor, (7600 - 2000) / 76 = 73.
  const Case cases[] = {{3277, 73}, {-3277, 73}, {32767, 98}, {-32768, 100}, {0, 0}, {1, 0}, {5, 0}, {6, 1}, {33, 21}, {327, 46}};
  for (const Case& c : cases) {
    CEnergyFilter meter(&TestClock);
    meter.Reset();
    auto block = Constant(c.value);
    EXPECT_EQ(meter.CalcEnergy(block.data(), static_cast<uint32_t>(block.size() * 2)), c.level) << c.value;
    EXPECT_EQ(meter.GetEnergy(), c.level) << c.value;
  }
}

TEST(LevelMeter, ShortOrMissingBlocksAndNoResetGiveZero) {
  CEnergyFilter meter(&TestClock);
  auto block = Constant(32767);
  EXPECT_EQ(meter.CalcEnergy(block.data(), 320), 0) << "no sum function before Reset";
  meter.Reset();
  EXPECT_EQ(meter.CalcEnergy(block.data(), 1), 0);
  EXPECT_EQ(meter.CalcEnergy(nullptr, 320), 0);
  EXPECT_EQ(meter.CalcEnergy(block.data(), 2), 98);
}

TEST(LevelMeter, LevelIsHeldFiveHundredMilliseconds) {
  g_now = 5000;
  CEnergyFilter meter(&TestClock);
  EXPECT_EQ(meter.GetEnergy(), 0);
  meter.Reset();
  auto block = Constant(3277);
  meter.CalcEnergy(block.data(), 320);
  g_now += 500;
  EXPECT_EQ(meter.GetEnergy(), 73);
  g_now += 100;
  EXPECT_EQ(meter.GetEnergy(), 0);
}

// The level is read on one thread while the audio thread meters on another:
// a block metered between the reader's look at the clock and its look at the
// level's time must not make a fresh level read as stale (0).
CEnergyFilter* g_meterDuringRead = nullptr;
uint32_t InterleavingClock() {
  const uint32_t now = g_now;
  if (CEnergyFilter* m = g_meterDuringRead) {
    g_meterDuringRead = nullptr;
    ++g_now;  // the audio thread's block comes a millisecond later
    auto block = Constant(3277);
    m->CalcEnergy(block.data(), 320);
  }
  return now;
}

TEST(LevelMeter, LevelMeteredWhileItIsReadIsFresh) {
  g_now = 20000;
  CEnergyFilter meter(&InterleavingClock);
  meter.Reset();
  auto block = Constant(3277);
  meter.CalcEnergy(block.data(), 320);
  for (int i = 0; i < 3; ++i) {
    g_meterDuringRead = &meter;
    EXPECT_EQ(meter.GetEnergy(), 73) << "read " << i;
    EXPECT_EQ(g_meterDuringRead, nullptr) << "the clock was not asked";
  }
}

TEST(LevelMeter, AddEnergyRatesEachHundredMillisecondWindow) {
  g_now = 0xFFFFFF00u;  // the tick wraps during the test
  CEnergyFilter meter(&TestClock);
  meter.Reset();
  auto loud = Constant(-32768);
  auto quiet = Constant(3277);
  // Ten 10 ms blocks of full scale and ten of -20 dBFS in the first window.
  for (int i = 0; i < 10; ++i) {
    meter.AddEnergy(loud.data(), 320);
    meter.AddEnergy(quiet.data(), 320);
    g_now += 9;
  }
  EXPECT_EQ(meter.GetEnergy(), 0) << "nothing is rated before the window closes";
  g_now += 10;  // 100 ms after Reset
  meter.AddEnergy(quiet.data(), 320);
  // Mean magnitude (32768 + 3277) / 2 = 18022.5: 20 log10(0.55) + 96 = 90.8 -> 90.
  EXPECT_EQ(meter.GetEnergy(), (90 * 100 - 2000) / 76);
  // The block that closed the window starts the next one alone.
  g_now += 100;
  meter.AddEnergy(nullptr, 0);
  EXPECT_EQ(meter.GetEnergy(), 73);
  // An empty window rates 0.
  g_now += 100;
  meter.AddEnergy(nullptr, 0);
  EXPECT_EQ(meter.GetEnergy(), 0);
}

TEST(LevelMeter, SumFunctions) {
  using audio_filter::SelectEnergySumFunc;
  const int16_t pcm16[4] = {-32768, 32767, -1, 0};
  for (uint32_t ch : {1u, 2u}) {
    auto f = SelectEnergySumFunc(ch, 16);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f(pcm16, 8), 32768u + 32767u + 1u);
    auto g = SelectEnergySumFunc(ch, 8);
    ASSERT_NE(g, nullptr);
    const uint8_t pcm8[3] = {0xFF, 0x80, 0x05};
    EXPECT_EQ(g(pcm8, 3), 127u + 0u + 5u);
  }
  EXPECT_EQ(SelectEnergySumFunc(3, 16), nullptr);
  EXPECT_EQ(SelectEnergySumFunc(1, 24), nullptr);
  EXPECT_EQ(SelectEnergySumFunc(0, 16), nullptr);
}

TEST(LevelMeter, MeteringAllocatesNothing) {
  CEnergyFilter meter(&TestClock);
  meter.Reset();
  auto block = Constant(1000, 480);
  const long before = testing_support::HeapAllocations();
  for (int i = 0; i < 100; ++i) {
    meter.CalcEnergy(block.data(), 960);
    meter.AddEnergy(block.data(), 960);
    g_now += 10;
    (void)meter.GetEnergy();
  }
  EXPECT_EQ(testing_support::HeapAllocations(), before);
}

}  // namespace
