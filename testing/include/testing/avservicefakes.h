#pragma once
// The audio-video service's devices and links for tests that need the
// service but no devices, users or network: every call does nothing and
// every question has the quiet answer (receiving allowed, internet on, no
// mobile data). Tests derive and override what they watch.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/reactive/observable.h"
#include "services/avservice.h"

namespace testing_support {

class QuietAVDevices : public services::AVServiceDevices {
 public:
  bool getCapMute() override { return false; }
  void setPlayMute(bool) override {}
  void startAudioDevice(int32_t, int32_t) override {}
  void stopAudioDevice() override {}
  bool ReadAudioParam(bridge::AudioParamObj*) override { return false; }
  bool applyAudioParam(const bridge::AudioParamObj&) override { return true; }
  bool ReadVideoParam(bridge::VideoParamObj*, uint8_t) override { return false; }
  bool applyVideoParam(bridge::VideoParamObj*) override { return true; }
  bool startAudioDevices() override { return true; }
  void pauseRecvMedia(uint64_t, int32_t, int32_t, bool) override {}
};

class QuietAVLinks : public services::AVServiceLinks {
 public:
  std::shared_ptr<const bridge::BaseUser> queryUserByUserId(uint64_t) override { return nullptr; }
  std::vector<std::shared_ptr<const bridge::BaseUser>> usersList() override { return {}; }
  void openUserVideo(const bridge::BaseUser&) override {}
  void closeUserVideo(const bridge::BaseUser&) override {}
  bool isSlience() override { return false; }
  void sendNetworkIsNotAvailable() override {}
  void sendExitMeetingRoom() override {}
  bool networkSettingReceive() override { return true; }
  platform::reactive::Observable<bool> networkSettingReceiveValues() override {
    return platform::reactive::Observable<bool>::Just(true);
  }
  bool isEnableInterNet() override { return true; }
  bool isEnableWWAN() override { return false; }
};

}  // namespace testing_support
