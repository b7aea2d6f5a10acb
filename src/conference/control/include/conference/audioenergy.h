#pragma once
// The audio-energy monitor: keeps the room users whose audio is heard and,
// on its own thread, samples their audio energy to find the loudest speaker
// once per period. The list is kept up to date from the main thread; the
// sampling runs only when an owner starts the thread.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "conference/roomuserinfo.h"
#include "framework/wlock.h"
#include "framework/wthread.h"

struct IAudioDevice;
class IUserManager;

class AudioEnergy : public WBASELIB::WThread {
 public:
  // (user id, average energy, 0.0) of the loudest user of a period.
  using ReportCallback = std::function<void(uint32_t userId, int32_t energy, double extra)>;
  // Hands out the room's audio device (or null) when the thread starts.
  using AudioDeviceSource = std::function<IAudioDevice*()>;

  static constexpr int32_t kSampleIntervalUs = 200000;
  static constexpr int32_t kPeriodUs = 2000000;
  static constexpr int32_t kThreshold = 40;
  // The capture energy reads this much above a play source's.
  static constexpr int32_t kCaptureOffset = 20;

  explicit AudioEnergy(int32_t sampleIntervalUs = kSampleIntervalUs, int32_t periodUs = kPeriodUs);
  // Stops the thread when it runs.
  ~AudioEnergy() override;
  AudioEnergy(const AudioEnergy&) = delete;
  AudioEnergy& operator=(const AudioEnergy&) = delete;

  // Where the thread takes the local user and the audio device from: the
  // room's first user list and the device manager. Set before starting.
  void SetSources(IUserManager* users, AudioDeviceSource audioDevice);
  void SetReportCallback(ReportCallback callback);

  // Under the lock: replaces the record of the same user id, else appends.
  void AddUser(const RoomUserInfo& user);
  // Under the lock: removes every record of the user id.
  void RemoveUser(uint32_t userId);
  // Under the lock: empties the list.
  void Clear();
  size_t UserCount();
  // A copy of the listed records, in list order.
  std::vector<RoomUserInfo> GetUsers();

  uint32_t ThreadProcEx() override;

  // The steps of one pass, driven by the thread (public so a period can be
  // stepped through by hand). Sample needs the audio device set by the
  // thread's start or by UseAudioDevice.
  void TakeSample();
  void ComputeAverages();
  void Report();
  void UseAudioDevice(IAudioDevice* device, uint32_t localUserId);
  // The averages of the last period (user id to energy).
  const std::map<uint32_t, int32_t>& Averages() const { return averages_; }

 private:
  const int32_t sampleIntervalUs_;
  const int32_t periodUs_;

  WBASELIB::WLock lock_;
  std::vector<RoomUserInfo> users_;
  std::map<uint32_t, std::vector<int32_t>> samples_;
  std::map<uint32_t, int32_t> averages_;

  IUserManager* userManager_ = nullptr;
  AudioDeviceSource deviceSource_;
  IAudioDevice* device_ = nullptr;
  uint32_t localUserId_ = 0;
  ReportCallback callback_;
};
