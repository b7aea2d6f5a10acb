#pragma once
// Test doubles of the audio and video service's tests: devices that record
// each call, links with a network-use switch and reachability the test sets,
// and a talk-timer clock the test moves.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/usermanageradaptor.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"
#include "services/avservice.h"
#include "services/talktimer.h"

namespace services::avservice_test {

using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;

// Every call the service makes on the devices, as text.
class AVRecordingDevices : public AVServiceDevices {
 public:
  bool getCapMute() override { return capMute; }
  void setPlayMute(bool mute) override { calls.push_back(std::string("setPlayMute ") + (mute ? "1" : "0")); }
  void startAudioDevice(int32_t capDev, int32_t playDev) override {
    calls.push_back("startAudioDevice " + std::to_string(capDev) + " " + std::to_string(playDev));
  }
  void stopAudioDevice() override { calls.push_back("stopAudioDevice"); }
  bool ReadAudioParam(bridge::AudioParamObj* param) override {
    if (!readable) return false;
    *param = stored;
    return true;
  }
  bool applyAudioParam(const bridge::AudioParamObj& param) override {
    applied.push_back(param);
    calls.push_back("applyAudioParam play " + std::to_string(param.nPlayVolume) + " cap " +
                    std::to_string(param.nCapVolume));
    return true;
  }
  bool ReadVideoParam(bridge::VideoParamObj* param, uint8_t mediaId) override {
    *param = video;
    calls.push_back("ReadVideoParam " + std::to_string(mediaId));
    return true;
  }
  bool applyVideoParam(bridge::VideoParamObj* param) override {
    calls.push_back("applyVideoParam " + std::to_string(param->nWidth));
    return true;
  }
  bool startAudioDevices() override {
    calls.push_back("startAudioDevices");
    return true;
  }
  void pauseRecvMedia(uint64_t userId, int32_t mediaType, int32_t mediaId, bool pause) override {
    calls.push_back("pause " + std::to_string(userId) + " type " + std::to_string(mediaType) + " id " +
                    std::to_string(mediaId) + (pause ? " on" : " off"));
  }

  bool capMute = true;
  bool readable = true;  // the stored audio parameters can be read
  bridge::AudioParamObj stored;
  bridge::VideoParamObj video;
  std::vector<bridge::AudioParamObj> applied;
  std::vector<std::string> calls;
};

// Users straight from the conference's user manager (records in its
// order), and the room service's two subjects as subjects of its own.
class AVUserManagerLinks : public RoomServicesAVLinks {
 public:
  std::shared_ptr<const bridge::BaseUser> queryUserByUserId(uint64_t userId) override {
    bridge::UserMgrAdaptor* users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr.get();
    auto user = std::make_shared<bridge::BaseUser>();
    if (users == nullptr || !users->getUser(userId, &user->userInfo)) return nullptr;
    return user;
  }
  std::vector<std::shared_ptr<const bridge::BaseUser>> usersList() override {
    std::vector<std::shared_ptr<const bridge::BaseUser>> list;
    bridge::UserMgrAdaptor* users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr.get();
    if (users == nullptr) return list;
    std::vector<bridge::RoomUserInfoObj> records;
    users->getUserList(&records);
    for (auto& record : records) list.push_back(std::make_shared<bridge::BaseUser>(bridge::BaseUser{std::move(record)}));
    return list;
  }
  void sendNetworkIsNotAvailable() override { networkIsNotAvailabeleSignal.OnNext(platform::reactive::Unit{}); }
  void sendExitMeetingRoom() override { exitMeetingRoomSubject.OnNext(platform::reactive::Unit{}); }

  platform::reactive::Subject<platform::reactive::Unit> networkIsNotAvailabeleSignal;
  platform::reactive::Subject<platform::reactive::Unit> exitMeetingRoomSubject;
};

// The user manager's users with a network-use switch, reachability,
// silence and video commands the test sets and reads.
class AVTestLinks : public AVUserManagerLinks {
 public:
  void openUserVideo(const bridge::BaseUser& user) override { opened.push_back(user.userInfo.dwUserID); }
  void closeUserVideo(const bridge::BaseUser& user) override { closed.push_back(user.userInfo.dwUserID); }
  bool isSlience() override { return silence; }
  bool networkSettingReceive() override { return receive; }
  Observable<bool> networkSettingReceiveValues() override {
    return Observable<bool>::Create([this](const SubscriberPtr<bool>& s) {
      s->SendNext(receive);
      s->AddCleanup(receiveChanges.Subscribe([s](const bool& v) { s->SendNext(v); }));
    });
  }
  bool isEnableInterNet() override { return internet; }
  bool isEnableWWAN() override { return cellular; }

  void SetReceive(bool value) {
    receive = value;
    receiveChanges.OnNext(value);
  }

  bool receive = true;
  bool internet = true;
  bool cellular = false;
  bool silence = false;
  platform::reactive::Subject<bool> receiveChanges;
  std::vector<uint64_t> opened;
  std::vector<uint64_t> closed;
};

// A clock the test moves: a timer fires at its start and every period.
class AVTestClock : public TalkTimer::Clock {
 public:
  uint64_t StartRepeating(uint32_t periodMs, std::function<void()> fire) override {
    std::lock_guard<std::mutex> g(mu_);
    timers_[++lastId_] = Timer{periodMs, now_, std::move(fire)};
    ++started_;
    return lastId_;
  }
  void Cancel(uint64_t id) override {
    std::lock_guard<std::mutex> g(mu_);
    timers_.erase(id);
  }
  // Moves the time on, firing each timer as it falls due.
  void Advance(uint64_t ms) {
    // The time is read by timers started on the timer's own queue too.
    uint64_t end = 0;
    {
      std::lock_guard<std::mutex> g(mu_);
      end = now_ + ms;
    }
    for (;;) {
      std::function<void()> fire;
      {
        std::lock_guard<std::mutex> g(mu_);
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
          if (it->second.next <= end && (due == timers_.end() || it->second.next < due->second.next)) due = it;
        }
        if (due == timers_.end()) break;
        now_ = due->second.next;
        due->second.next += due->second.period;
        fire = due->second.fire;
      }
      fire();
    }
    std::lock_guard<std::mutex> g(mu_);
    now_ = end;
  }
  size_t Active() {
    std::lock_guard<std::mutex> g(mu_);
    return timers_.size();
  }
  // Timers started so far.
  size_t Started() {
    std::lock_guard<std::mutex> g(mu_);
    return started_;
  }

 private:
  struct Timer {
    uint64_t period;
    uint64_t next;
    std::function<void()> fire;
  };
  std::mutex mu_;
  std::map<uint64_t, Timer> timers_;
  uint64_t lastId_ = 0;
  uint64_t now_ = 0;
  size_t started_ = 0;
};

// Network use the test switches; everything else as the product's links.
class AVRoomServicesLinks : public RoomServicesAVLinks {
 public:
  bool networkSettingReceive() override { return receive; }
  platform::reactive::Observable<bool> networkSettingReceiveValues() override {
    return platform::reactive::Observable<bool>::Create([this](const platform::reactive::SubscriberPtr<bool>& s) {
      s->SendNext(receive);
      s->AddCleanup(changes.Subscribe([s](const bool& v) { s->SendNext(v); }));
    });
  }
  void Set(bool value) {
    receive = value;
    changes.OnNext(value);
  }
  bool receive = true;
  platform::reactive::Subject<bool> changes;
};

}  // namespace services::avservice_test
