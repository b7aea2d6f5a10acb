#include "waudio/echodelaydetect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "waudio/waudiolog.h"

namespace waudio {

EchoDelayDetect::EchoDelayDetect() { StartThread(); }

EchoDelayDetect::~EchoDelayDetect() {
  StopThread();
  Stop();
}

bool EchoDelayDetect::Start(void* owner, int nearRate, int nearChannels, int farRate, int farChannels,
                            EchoDelayResultCallback callback) {
  Stop();
  WAUDIO_LOG("nSampleRateNear:%d,nChannelNear:%d,nSampleRateFar:%d,nChannelFar:%d", nearRate, nearChannels,
             farRate, farChannels);
  WBASELIB::WAutoLock l(&lock_);
  WAVEFORMATEX target{};
  audio_filter::InitWaveFormat(&target, kAnalysisRate, 1);
  if (nearRate <= 0 || farRate <= 0 || nearChannels <= 0 || farChannels <= 0) return false;
  audio_filter::InitWaveFormat(&nearFormat_, static_cast<uint32_t>(nearRate), static_cast<uint16_t>(nearChannels));
  audio_filter::InitWaveFormat(&farFormat_, static_cast<uint32_t>(farRate), static_cast<uint16_t>(farChannels));
  bool ok = nearRate > 0 && farRate > 0 && nearTrans_.Init(nearFormat_, target);
  if (ok && !(farRate == kAnalysisRate && farChannels == 1)) ok = farTrans_.Init(farFormat_, target);
  if (ok) {
    corr_.reset(new (std::nothrow) double[kLags]);
    near_.reset(new (std::nothrow) int16_t[kSamples]);
    far_.reset(new (std::nothrow) int16_t[kSamples]);
    ok = corr_ && near_ && far_;
  }
  if (!ok) {
    corr_.reset();
    near_.reset();
    far_.reset();
    nearTrans_.Reset();
    farTrans_.Reset();
    count_ = 0;
    return false;
  }
  count_ = 0;
  callback_ = callback;
  owner_ = owner;
  analysisRate_ = kAnalysisRate;
  return true;
}

void EchoDelayDetect::AddData(const int16_t* nearPcm, const int16_t* farPcm, int frames) {
  if (nearPcm == nullptr || farPcm == nullptr || frames <= 0) return;
  if (!lock_.TryLock()) return;
  if (near_ && far_ && count_ < kSamples) {
    const int16_t* n = nearPcm;
    const int16_t* f = farPcm;
    uint32_t nCount = static_cast<uint32_t>(frames) * nearFormat_.nChannels;
    uint32_t fCount = static_cast<uint32_t>(frames) * farFormat_.nChannels;
    bool ok = true;
    if (nearTrans_.IsActive()) {
      ok = nearTrans_.Convert(reinterpret_cast<const uint8_t*>(nearPcm),
                              static_cast<uint32_t>(frames) * nearFormat_.nBlockAlign);
      n = reinterpret_cast<const int16_t*>(nearTrans_.GetData());
      nCount = nearTrans_.GetDataLen() / 2;
    }
    if (ok && farTrans_.IsActive()) {
      ok = farTrans_.Convert(reinterpret_cast<const uint8_t*>(farPcm),
                             static_cast<uint32_t>(frames) * farFormat_.nBlockAlign);
      f = reinterpret_cast<const int16_t*>(farTrans_.GetData());
      fCount = farTrans_.GetDataLen() / 2;
    }
    if (ok && nCount > 0) {
      const uint32_t room = kSamples - count_;
      const uint32_t take = std::min(nCount, room);
      std::memcpy(near_.get() + count_, n, take * sizeof(int16_t));
      // The far side follows the near side's count; a resampler that gave a
      // sample less is padded with silence.
      const uint32_t farTake = std::min(fCount, take);
      std::memcpy(far_.get() + count_, f, farTake * sizeof(int16_t));
      if (farTake < take) std::memset(far_.get() + count_ + farTake, 0, (take - farTake) * sizeof(int16_t));
      count_ += take;
      if (count_ >= kSamples) {
        count_ = kSamples;
        PostMsg(kMsgCompute, 0, 0);
      }
    }
    nearTrans_.Clear();
    farTrans_.Clear();
  }
  lock_.Unlock();
}

int EchoDelayDetect::CalcLag() {
  if (!corr_ || !near_ || !far_ || count_ < kMinSamples) return -1;
  const uint32_t n = count_;
  const int16_t* nearPcm = near_.get();
  const int16_t* farPcm = far_.get();
  for (uint32_t k = 0; k < kLags; ++k) {
    // Summed exactly and divided once: dividing each product first would
    // round a quiet echo's products to nothing.
    int64_t sum = 0;
    const uint32_t len = n - k;
    for (uint32_t i = 0; i < len; ++i) sum += static_cast<int32_t>(farPcm[i]) * nearPcm[i + k];
    corr_[k] = static_cast<double>(sum) / len;
  }
  // The echo may come back in phase or inverted (the loudspeaker's and the
  // microphone's polarity are unknown): the strongest correlation of either
  // sign marks it.
  uint32_t best = kFirstLag;
  double bestAbs = -1;
  for (uint32_t k = kFirstLag; k <= kLastLag; ++k) {
    const double a = std::fabs(corr_[k]);
    if (a > bestAbs) {
      bestAbs = a;
      best = k;
    }
  }
  // Pearson correlation of the matched stretch, for the log.
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  const uint32_t m = std::min<uint32_t>(1000, n - best);
  for (uint32_t i = 0; i < m; ++i) {
    const double x = nearPcm[best + i];
    const double y = farPcm[i];
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  }
  double rho = 0;
  if (m > 0) {
    const double den = std::sqrt((m * sxx - sx * sx) * (m * syy - sy * sy));
    if (den > 0) rho = std::fabs((m * sxy - sx * sy) / den);
  }
  WAUDIO_LOG("EchoDetection rho = %f pos_value = %d", rho, static_cast<int>(best));
  return static_cast<int>(best);
}

int EchoDelayDetect::CalcDelayLocked() {
  const int lag = CalcLag();
  if (lag < 0) return -1;
  return lag * 1000 / analysisRate_;
}

uint32_t EchoDelayDetect::ThreadProcEx() {
  WBASE_MSG msg{};
  while (!IsStopping()) {
    // One wait until a message: the stop request posts its own wake-up, so
    // waking every 50 ms to look would find nothing new.
    const uint32_t r = GetMsg(WBASELIB::WTHREAD_INFINITE, &msg);
    if (r == WBASELIB::WTHREAD_GETMSG_STOP) break;
    if (r != WBASELIB::WTHREAD_GETMSG_OK || msg.id != kMsgCompute) continue;
    int delay = -1;
    EchoDelayResultCallback cb = nullptr;
    void* owner = nullptr;
    {
      WBASELIB::WAutoLock l(&lock_);
      if (count_ < kSamples) continue;
      delay = CalcDelayLocked();
      count_ = 0;
      cb = callback_;
      owner = owner_;
      // Freed before the report, so that frames arriving meanwhile are not
      // gathered into a detection that has ended, and a detection the
      // callback starts is not undone afterwards.
      ReleaseLocked();
    }
    if (cb != nullptr) cb(owner, delay >= 0 ? 1 : 0, delay >= 0 ? delay : -1);
  }
  return 0;
}

void EchoDelayDetect::Stop() {
  WBASELIB::WAutoLock l(&lock_);
  if (count_ >= kMinSamples && callback_ != nullptr) {
    const int delay = CalcDelayLocked();
    count_ = 0;
    callback_(owner_, delay >= 0 ? 1 : 0, delay >= 0 ? delay : -1);
  }
  ReleaseLocked();
}

void EchoDelayDetect::ReleaseLocked() {
  corr_.reset();
  near_.reset();
  far_.reset();
  nearTrans_.Reset();
  farTrans_.Reset();
  count_ = 0;
}

}  // namespace waudio
