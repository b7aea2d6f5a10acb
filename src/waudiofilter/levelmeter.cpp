#include "waudiofilter/levelmeter.h"

#include <cmath>
#include <cstring>

#include "framework/wtime.h"

namespace audio_filter {

namespace {

uint64_t SumPcm16(const void* data, uint32_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t sum = 0;
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    int16_t s;
    std::memcpy(&s, p + i, 2);
    sum += static_cast<uint64_t>(s < 0 ? -static_cast<int32_t>(s) : s);
  }
  return sum;
}

uint64_t SumPcm8(const void* data, uint32_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < bytes; ++i) sum += p[i] & 127u;
  return sum;
}

// Window lengths of the meter.
constexpr uint32_t kWindowMs = 100;
constexpr uint32_t kHoldMs = 500;

}  // namespace

EnergySumFunc SelectEnergySumFunc(uint32_t channels, uint32_t bitsPerSample) {
  if (channels != 1 && channels != 2) return nullptr;
  if (bitsPerSample == 16) return &SumPcm16;
  if (bitsPerSample == 8) return &SumPcm8;
  return nullptr;
}

int32_t EnergyLevel(uint64_t magnitudeSum, uint64_t samples) {
  if (samples == 0 || magnitudeSum == 0) return 0;  // the log of silence has no value
  const double mean = static_cast<double>(magnitudeSum) / static_cast<double>(samples) / 32768.0;
  const double db = 20.0 * std::log10(mean) + 96.0;
  if (db < -1000.0) return 0;
  const int32_t dbInt = static_cast<int32_t>(db);
  int32_t level = (dbInt * 100 - 2000) / 76;
  if (level < 0) level = 0;
  if (level > 100) level = 100;
  return level;
}

CEnergyFilter::CEnergyFilter(Clock clock) : m_clock(clock) {}

uint32_t CEnergyFilter::Now() const { return m_clock ? m_clock() : WBASELIB::GetTickMs(); }

void CEnergyFilter::Reset() {
  m_stamp.store(Now(), std::memory_order_relaxed);
  m_sumFunc = SelectEnergySumFunc(1, 16);
}

int32_t CEnergyFilter::CalcEnergy(const void* pcm, uint32_t bytes) {
  if (!m_sumFunc) return 0;
  int32_t level = 0;
  if (pcm && bytes >= 2) level = EnergyLevel(m_sumFunc(pcm, bytes), bytes / 2);
  m_level.store(level, std::memory_order_relaxed);
  m_stamp.store(Now(), std::memory_order_release);
  return level;
}

void CEnergyFilter::AddEnergy(const void* pcm, uint32_t bytes) {
  const uint32_t now = Now();
  if (now - m_stamp.load(std::memory_order_relaxed) >= kWindowMs) {
    m_level.store(m_samples > 0 ? EnergyLevel(m_sum, static_cast<uint64_t>(m_samples)) : 0,
                  std::memory_order_relaxed);
    m_sum = 0;
    m_samples = 0;
    m_stamp.store(now, std::memory_order_relaxed);
  }
  if (!pcm) return;
  m_samples += bytes / 2;
  if (m_sumFunc) m_sum += m_sumFunc(pcm, bytes);
}

int32_t CEnergyFilter::GetEnergy() const {
  // The level's time is taken before the clock: the audio thread may store a
  // newer one at any moment, and a time after "now" would read as ancient.
  // A time that is still ahead of the clock read (a clock a test drives)
  // counts as fresh.
  const uint32_t stamp = m_stamp.load(std::memory_order_acquire);
  const int32_t level = m_level.load(std::memory_order_relaxed);
  const int32_t age = static_cast<int32_t>(Now() - stamp);
  return age <= static_cast<int32_t>(kHoldMs) ? level : 0;
}

}  // namespace audio_filter
