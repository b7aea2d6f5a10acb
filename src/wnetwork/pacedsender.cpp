#include "wnetwork/pacedsender.h"

#include <time.h>

#include <chrono>

#include "wnetwork/globalconfig.h"

namespace WNET_NETWORK {

PacedSender::PacedSender() = default;
PacedSender::~PacedSender() = default;

uint64_t PacedSender::NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000ull;
}

void PacedSender::setBitrate(bool on, uint32_t bitrate) {
  uint64_t interval, rate;
  int paced;
  {
    WBASELIB::WAutoLock guard(&lock_);
    m_dwCheckInterval = 2000;
    m_dwBitrate = bitrate;
    bPacedCtr = on ? 1 : 0;
    interval = m_dwCheckInterval;
    rate = m_dwBitrate;
    paced = bPacedCtr;
  }
  NET_LOG("setBitrate bPacedCtr = %d,m_dwBitrate = %llu,m_dwCheckInterval = %llu", paced,
          static_cast<unsigned long long>(rate), static_cast<unsigned long long>(interval));
}

bool PacedSender::CanSend(uint32_t bytes) { return CanSendAt(bytes, NowUs()); }

bool PacedSender::CanSendAt(uint32_t bytes, uint64_t nowUs) {
  WBASELIB::WAutoLock guard(&lock_);
  if (bPacedCtr == 0) return true;
  const uint64_t elapsed = nowUs >= windowStartUs_ ? nowUs - windowStartUs_ : 0;
  // 128-bit product: elapsed (µs since boot on the first call) times a
  // 32-bit bitrate does not fit 64 bits.
  const unsigned __int128 wide = static_cast<unsigned __int128>(elapsed) * m_dwBitrate / 8000000u;
  const uint64_t allowed = wide > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(wide);
  const bool go = allowed >= chargedBytes_;
  if (go) chargedBytes_ += bytes;
  if (elapsed >= m_dwCheckInterval) {
    // A new window starts. Bytes sent beyond the old window's allowance stay
    // charged to the new one; dropping them would let every window overshoot
    // by up to a datagram, several times the bitrate at low rates.
    chargedBytes_ = chargedBytes_ > allowed ? chargedBytes_ - allowed : 0;
    windowStartUs_ = nowUs;
  }
  return go;
}

void PacedSender::Refund(uint32_t bytes) {
  WBASELIB::WAutoLock guard(&lock_);
  if (bytes < chargedBytes_) chargedBytes_ -= bytes;
}

bool PacedSender::IsPaced() {
  WBASELIB::WAutoLock guard(&lock_);
  return bPacedCtr != 0;
}

uint64_t PacedSender::GetBitrate() {
  WBASELIB::WAutoLock guard(&lock_);
  return m_dwBitrate;
}

uint64_t PacedSender::GetChargedBytes() {
  WBASELIB::WAutoLock guard(&lock_);
  return chargedBytes_;
}

uint64_t PacedSender::GetCheckInterval() {
  WBASELIB::WAutoLock guard(&lock_);
  return m_dwCheckInterval;
}

void PacedSender::NotifyQueued() {
  {
    std::lock_guard<std::mutex> guard(workMu_);
    ++workSeq_;
  }
  workCv_.notify_all();
}

uint64_t PacedSender::QueuedSeq() {
  std::lock_guard<std::mutex> guard(workMu_);
  return workSeq_;
}

void PacedSender::WaitQueued(uint64_t seq, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(workMu_);
  workCv_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return workSeq_ != seq; });
}

}  // namespace WNET_NETWORK
