/*
 * Lets a test collect callbacks as text and check them afterwards, even when they come from
 * another thread. Each recorder is both a notify interface and a log: its overrides format their
 * arguments and call Add, and the test reads the same object through Events, Take or Has. All
 * access to the list goes through one mutex, and reads hand out copies or move the list out.
 */
#pragma once
// Notify objects of the online manager's tests that record what reached
// them as short texts ("offline:30", "join:0", ...), in order.
#include <mutex>
#include <string>
#include <vector>

#include "onlinemanager/onlinemanager.h"

namespace onlinemanager::testfakes {

class EventLog {
 public:
  void Add(std::string event) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  // Swaps under the lock, so an event added at the same moment lands in this list or in the next
  // one and is not lost.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> out;
    out.swap(events_);
    return out;
  }
  bool Has(const std::string& event) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const std::string& e : events_) {
      if (e == event) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class PaasRecorder : public IPaasOnlineNotify, public EventLog {
 public:
  void OnReadyReconnect(int32_t type) override { Add("ready:" + std::to_string(type)); }
  void OnReconnectStart(int32_t type) override { Add("start:" + std::to_string(type)); }
  void OnReconnectSucess(int32_t type) override { Add("success:" + std::to_string(type)); }
  // The type comes before the code: type 2 with code 30 gives "fail:2:30".
  void OnReconnectFail(int32_t type, uint32_t code) override {
    Add("fail:" + std::to_string(type) + ":" + std::to_string(code));
  }
  void OnOnline() override { Add("online"); }
  void OnOffline(uint32_t code) override { Add("offline:" + std::to_string(code)); }
};

class TunnelRecorder : public IMeetingTunnelNotify, public EventLog {
 public:
  void OnJoinMeetingResult(int32_t code) override { Add("join:" + std::to_string(code)); }
  void OnLeaveMeetingResult(int32_t code) override { Add("leave:" + std::to_string(code)); }
  void OnGroupUserJoined(uint32_t userId) override { Add("joined:" + std::to_string(userId)); }
  void OnGroupUserLeaved(uint32_t userId) override { Add("left:" + std::to_string(userId)); }
};

class FixedStrategy : public IReconnectionStrategy {
 public:
  explicit FixedStrategy(int32_t answer) : answer(answer) {}
  int32_t ShouldReconnect() override { return answer; }
  // Public so that a test can change the next answer after construction.
  int32_t answer;
};

}  // namespace onlinemanager::testfakes
