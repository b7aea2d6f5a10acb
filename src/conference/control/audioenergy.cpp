/*
 * Finds the loudest user of each period and reports the id and average energy through a callback.
 * The monitor thread samples the listed users at a fixed interval, then averages the period's
 * samples and picks the highest. Other threads may change the user list meanwhile, so the list and
 * the samples are guarded by lock_; the averages are worked out and reported without it.
 */
#include "conference/audioenergy.h"

#include <algorithm>

#include "conference/conflog.h"
#include "conference/usermanager.h"
#include "mediacommon/audiodevice.h"

// Zero or negative times fall back to the defaults, which also keeps the divisions by
// sampleIntervalUs_ further down away from zero.
AudioEnergy::AudioEnergy(int32_t sampleIntervalUs, int32_t periodUs)
    : sampleIntervalUs_(sampleIntervalUs > 0 ? sampleIntervalUs : kSampleIntervalUs),
      periodUs_(periodUs > 0 ? periodUs : kPeriodUs) {}

// The thread works on this object's members, so it has to end before they are destroyed.
AudioEnergy::~AudioEnergy() { StopThread(); }

// The thread reads both without the lock when it starts, so set them before that. The user manager
// is not owned and must outlive the thread's start-up.
void AudioEnergy::SetSources(IUserManager* users, AudioDeviceSource audioDevice) {
  userManager_ = users;
  deviceSource_ = std::move(audioDevice);
}

void AudioEnergy::SetReportCallback(ReportCallback callback) { callback_ = std::move(callback); }

// Keeps one entry per user id. A second entry would be sampled twice in a pass, and replacing the
// old one lets a changed audio source take effect at the next pass.
void AudioEnergy::AddUser(const RoomUserInfo& user) {
  WBASELIB::WAutoLock guard(&lock_);
  for (RoomUserInfo& u : users_) {
    if (u.dwUserID == user.dwUserID) {
      u = user;
      return;
    }
  }
  users_.push_back(user);
}

// Samples already taken stay until the period is averaged.
void AudioEnergy::RemoveUser(uint32_t userId) {
  WBASELIB::WAutoLock guard(&lock_);
  users_.erase(std::remove_if(users_.begin(), users_.end(), [&](const RoomUserInfo& u) { return u.dwUserID == userId; }),
               users_.end());
}

void AudioEnergy::Clear() {
  WBASELIB::WAutoLock guard(&lock_);
  users_.clear();
}

size_t AudioEnergy::UserCount() {
  WBASELIB::WAutoLock guard(&lock_);
  return users_.size();
}

std::vector<RoomUserInfo> AudioEnergy::GetUsers() {
  WBASELIB::WAutoLock guard(&lock_);
  return users_;
}

void AudioEnergy::UseAudioDevice(IAudioDevice* device, uint32_t localUserId) {
  device_ = device;
  localUserId_ = localUserId;
}

uint32_t AudioEnergy::ThreadProcEx() {
  IAudioDevice* device = deviceSource_ ? deviceSource_() : nullptr;
  uint32_t localId = 0;
  if (userManager_ != nullptr) {
    localId = userManager_->GetLocalUserID();
    RoomUserInfo local;
    // TakeSample visits listed users only, so the local user must be in the list to be measured.
    if (userManager_->GetLocalUser(local)) AddUser(local);
  }
  if (device == nullptr) {
    CONF_LOG(3, "AudioEnergy: no audio device, monitor ends.\n");
    return 0;
  }
  // Held for the monitor's life: the device manager may let go meanwhile.
  device->AddRef();
  UseAudioDevice(device, localId);

  // With a period of 1000000 and an interval of 50000 this gives 20 passes with a sleep of 50 ms
  // between them. The lower bound of 1 covers a period shorter than the interval.
  const int32_t passesPerPeriod = std::max<int32_t>(1, periodUs_ / sampleIntervalUs_);
  const uint32_t sleepMs = static_cast<uint32_t>(std::max<int32_t>(1, sampleIntervalUs_ / 1000));
  int32_t pass = 0;
  while (!IsStopping()) {
    TakeSample();
    if (++pass >= passesPerPeriod) {
      ComputeAverages();
      Report();
      pass = 0;
    }
    if (Sleep(sleepMs) == 0) break;
  }
  // The pointer is cleared before the reference is given up, so device_ never refers to a released
  // device.
  UseAudioDevice(nullptr, 0);
  device->Release();
  return 0;
}

void AudioEnergy::TakeSample() {
  if (device_ == nullptr) return;
  WBASELIB::WAutoLock guard(&lock_);
  for (const RoomUserInfo& u : users_) {
    int32_t energy = 0, maxEnergy = 0, minEnergy = 0;
    HRESULT hr;
    if (u.dwUserID == localUserId_) {
      hr = device_->GetCapEnergy(&energy, &maxEnergy, &minEnergy);
      // Only the capture reading carries this offset; it is taken off before the threshold test
      // below.
      energy -= kCaptureOffset;
    } else {
      hr = device_->GetSourceEnergy(u.audioChannel.dwSourceID, &energy, &maxEnergy, &minEnergy);
    }
    // A source the device cannot read gives no sample rather than a bogus one.
    if (hr < 0) continue;
    if (energy < kThreshold) continue;
    samples_[u.dwUserID].push_back(energy);
  }
}

void AudioEnergy::ComputeAverages() {
  std::map<uint32_t, std::vector<int32_t>> period;
  {
    WBASELIB::WAutoLock guard(&lock_);
    // Swapping hands over the whole period and leaves an empty map for the next one, so the lock
    // is held only briefly.
    period.swap(samples_);
  }
  averages_.clear();
  // A user needs samples from about a third of the passes: 1000000 / 50000 / 3 gives 6, so a user
  // with 5 is dropped and a short noise does not count as speech.
  const size_t minSamples = static_cast<size_t>(std::max<int32_t>(0, periodUs_ / sampleIntervalUs_ / 3));
  for (const auto& [userId, list] : period) {
    if (list.size() < minSamples) continue;
    int64_t sum = 0;
    int64_t count = 0;
    for (int32_t e : list) {
      // Stricter than TakeSample: a sample equal to the threshold counts towards minSamples but
      // not towards the average.
      if (e > kThreshold) {
        sum += e;
        ++count;
      }
    }
    if (count != 0) averages_[userId] = static_cast<int32_t>(sum / count);
  }
}

// Runs on the monitor thread without lock_, so the callback may use the user list methods. A
// period in which nobody qualifies makes no call at all.
void AudioEnergy::Report() {
  if (!callback_) return;
  bool found = false;
  uint32_t bestId = 0;
  int32_t best = 0;
  // Ascending user ids; only a strictly higher average replaces the best, so
  // the lowest id wins a tie.
  for (const auto& [userId, avg] : averages_) {
    if (!found || avg > best) {
      found = true;
      bestId = userId;
      best = avg;
    }
  }
  if (found && best >= kThreshold) callback_(bestId, best, 0.0);
}
