/*
 * Lets a test drive the share view models step by step, with no real media, threads or waiting.
 * The callbacks made by TestLinks put posted work into its TestLoop, where it stays until the test
 * calls Run or Advance, while reception changes go straight to the subscriber through SetReceive.
 * The fake receiver and viewer write to a shared Log, which the test can keep to set answers and
 * to read calls even after the model owning the fake is destroyed.
 */
#pragma once
// Fakes of the share views' seams: a recording media-share receiver and
// screen-share viewer, and links whose main loop and clock the test owns.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "screens/data/mediashareviewmodel.h"
#include "screens/data/vncviewmodel.h"

namespace dataarea_test {

// The main loop of a test: posts queue until Run; delayed posts fire when
// the clock passes their time.
struct TestLoop {
  std::vector<std::function<void()>> queued;
  // Keyed by due time in milliseconds; entries with the same time fire in the order they were
  // added.
  std::multimap<uint64_t, std::function<void()>> timed;
  uint64_t now = 0;
  void Run() {
    while (!queued.empty()) {
      // The batch is moved out because a running post may queue more, which would invalidate the
      // loop over it. Those wait for the next round, so a post that keeps requeueing itself would
      // never let Run return.
      auto batch = std::move(queued);
      queued.clear();
      for (auto& fn : batch) fn();
    }
  }
  void Advance(uint64_t ms) {
    const uint64_t until = now + ms;
    // Work already queued runs at the old time, so delays it asks for count from there and can
    // still fall due in this call.
    Run();
    while (!timed.empty() && timed.begin()->first <= until) {
      auto it = timed.begin();
      // The clock stops at each due time, so chained delays add up: in Advance(100) from 0, a
      // timer at 40 that asks for 50 more fires again at 90, and the clock ends at 100.
      now = it->first;
      auto fn = std::move(it->second);
      // Erased before the call, since the function may add timers of its own.
      timed.erase(it);
      fn();
      Run();
    }
    now = until;
  }
};

// The links from Make capture this object, so it must stay in place and outlive whatever uses
// them.
struct TestLinks {
  TestLoop loop;
  bool active = true;
  bool receive = true;
  std::function<void(int)> receiveData;
  std::function<void(int32_t)> session;
  int reads = 0;  // app-state and setting reads
  dataarea::ShareViewLinks Make() {
    dataarea::ShareViewLinks l;
    l.isAppActived = [this] {
      ++reads;
      return active;
    };
    l.networkSettingReceive = [this] {
      ++reads;
      return receive;
    };
    l.subscribeReceiveData = [this](std::function<void(int)> fn) {
      receiveData = fn;
      // The current value comes at once.
      fn(active && receive ? 1 : 0);
      return platform::reactive::Disposable([this] { receiveData = nullptr; });
    };
    l.subscribeSession = [this](std::function<void(int32_t)> fn) {
      session = fn;
      return platform::reactive::Disposable([this] { session = nullptr; });
    };
    l.postToMain = [this](std::function<void()> fn) { loop.queued.push_back(std::move(fn)); };
    // Even a delay of 0 goes to the timed list, so it needs Advance; Run alone does not fire it.
    l.postDelayedToMain = [this](uint32_t ms, std::function<void()> fn) {
      loop.timed.emplace(loop.now + ms, std::move(fn));
    };
    return l;
  }
  void SetReceive(bool active_, bool receive_) {
    active = active_;
    receive = receive_;
    // Calls the subscriber directly and also when the value is unchanged, so ignoring repeats is
    // left to the model.
    if (receiveData) receiveData(active && receive ? 1 : 0);
  }
};

// Mirrors the adaptor's answers: a start receives audio when there is an
// audio id and video when there is a video id and the app is active.
struct FakeMediaReceiver : dataarea::MediaShareReceiver {
  struct Log {
    std::vector<std::string> calls;
    std::vector<std::pair<bridge::MediaShareInfo, bool>> infos;
    int64_t answer = 0;        // OnMediaShareInfo's answer for starts
    int64_t videoAnswer = 0;   // startVideoShare's
    bool gotData = false;
    uint64_t audioSource = 0;
    int64_t videoRender = 0;
    std::function<void()> block;
    uint8_t keptVideo = 0;  // the kept share's video id
  };
  explicit FakeMediaReceiver(std::shared_ptr<Log> log) : log(std::move(log)) {}
  int64_t OnMediaShareInfo(const bridge::MediaShareInfo& info, bool isStart) override {
    log->calls.push_back("info");
    log->infos.emplace_back(info, isStart);
    // The end of a share logs "info" and then "stopMedia", and its -1 is the normal answer here.
    if (info.bMediaShareState == 0 && !isStart) {
      stopMediaShare();
      return -1;
    }
    // An update of a share with audio keeps its ids and ignores the set answer. With no audio
    // source, an update falls through and is handled like a start.
    if (!isStart && log->audioSource != 0) return info.bMediaShareState <= 2 ? 0 : -1;
    // A refused start is logged but leaves the ids and gotData as they were.
    if (log->answer != 0) return log->answer;
    log->keptVideo = info.bVideoShareID;
    log->audioSource = info.bAudioShareID != 0 ? 11 : 0;
    log->videoRender = info.bVideoShareID != 0 ? 22 : 0;
    log->gotData = false;
    return 0;
  }
  int64_t startVideoShare() override {
    log->calls.push_back("startVideo");
    // The kept id survives stopVideoShare, so video can start again after it, but stopMediaShare
    // clears it and the answer is then -1.
    if (log->keptVideo == 0) return -1;
    if (log->videoAnswer == 0) log->videoRender = 22;
    return log->videoAnswer;
  }
  void stopVideoShare() override {
    log->calls.push_back("stopVideo");
    log->videoRender = 0;
    log->gotData = false;
  }
  void stopMediaShare() override {
    log->calls.push_back("stopMedia");
    log->keptVideo = 0;
    log->audioSource = 0;
    log->videoRender = 0;
    log->gotData = false;
  }
  bool isGetMediaData() const override { return log->gotData; }
  uint64_t int_AudioSourceID() const override { return log->audioSource; }
  int64_t nVideoRenderID() const override { return log->videoRender; }
  // Only stored; the test calls it to play the arrival of data, after setting gotData itself.
  void setGetDataBlock(std::function<void()> block) override { log->block = std::move(block); }
  std::shared_ptr<Log> log;
};

struct FakeViewer : dataarea::ScreenShareViewer {
  struct Log {
    std::vector<std::string> calls;
    std::vector<std::pair<uint64_t, bridge::VNCViewConfigObj>> starts;
    std::vector<bridge::VNCViewConfigObj> setConfigs;
    std::vector<std::pair<int64_t, uint8_t>> audio;
    // Weak, so the log does not keep the receiver alive and a test can see whether it is gone.
    std::weak_ptr<bridge::VNCViewDelegate> receiver;
    bool running = false;
  };
  explicit FakeViewer(std::shared_ptr<Log> log) : log(std::move(log)) {}
  void makeCurrent() override { log->calls.push_back("current"); }
  bool startView(uint64_t userId, const bridge::VNCViewConfigObj& config,
                 std::weak_ptr<bridge::VNCViewDelegate> receiver) override {
    log->calls.push_back("start");
    log->starts.emplace_back(userId, config);
    log->receiver = receiver;
    log->running = true;
    return true;
  }
  int64_t stopView() override {
    log->calls.push_back("stop");
    log->running = false;
    return 0;
  }
  bool getConfig(bridge::VNCViewConfigObj* config) override {
    log->calls.push_back("getConfig");
    // The caller's config stays untouched unless a start came after the last stop.
    if (!log->running) return false;
    config->rcView = {5, 6, 700, 400};
    config->nZoomPercent = 100;
    return true;
  }
  int64_t setConfig(const bridge::VNCViewConfigObj& config) override {
    log->calls.push_back("setConfig");
    log->setConfigs.push_back(config);
    return 0;
  }
  int64_t setUserAudioState(int64_t userId, uint8_t audioShareId) override {
    log->audio.emplace_back(userId, audioShareId);
    return 0;
  }
  std::shared_ptr<Log> log;
};

}  // namespace dataarea_test
