/*
 * A test pushes values into the subjects or sets the plain fields, and the model under test reads
 * them through the callbacks that Sources() fills in. Subjects feed the watched signals; two of
 * them also answer direct reads of their current value. The plain fields are read afresh at each
 * call and announce nothing when changed.
 */
#pragma once
// The tool bar's watched values as subjects holding their latest value, the
// way the services' key paths deliver the current value first: shared by
// the tool bar model's tests and the room widgets' tests.
#include <cstdint>
#include <string>

#include "platform/reactive/behaviorsubject.h"
#include "screens/room/toolbarmodel.h"

namespace room_test {

struct FakeToolBarRoom {
  platform::reactive::BehaviorSubject<int64_t> audio{0};
  uint64_t lastAudio = 0;
  platform::reactive::BehaviorSubject<bool> disableMic{false};
  platform::reactive::BehaviorSubject<bool> disableVideo{false};
  platform::reactive::BehaviorSubject<bool> displaying{false};
  platform::reactive::BehaviorSubject<int64_t> dataState{0};
  platform::reactive::BehaviorSubject<int64_t> layout{0};
  platform::reactive::BehaviorSubject<bool> stateDone{false};
  platform::reactive::BehaviorSubject<bool> receive{true};
  platform::reactive::BehaviorSubject<bool> landscape{false};
  std::string name = "Weekly review";
  int64_t productType = 0;
  bool notched = false;

  // The callbacks capture this, so the struct must stay at the same address and outlive the
  // returned sources and their copies.
  room::ToolBarSources Sources() {
    room::ToolBarSources s;
    s.audioState = [this] { return audio.Signal(); };
    s.lastAudioState = [this] { return lastAudio; };
    s.disableMicrophone = [this] { return disableMic.Signal(); };
    s.isDisableMicrophone = [this] { return disableMic.Value(); };
    s.disableBroadcastVideo = [this] { return disableVideo.Signal(); };
    s.isDisableBroadcastVideo = [this] { return disableVideo.Value(); };
    s.displayingLocalVideo = [this] { return displaying.Signal(); };
    s.dataState = [this] { return dataState.Signal(); };
    s.mainViewLayout = [this] { return layout.Signal(); };
    s.videoStateDone = [this] { return stateDone.Signal(); };
    s.networkSettingReceive = [this] { return receive.Signal(); };
    s.isLandscape = [this] { return landscape.Signal(); };
    s.roomName = [this] { return name; };
    s.productType = [this] { return productType; };
    s.notched = [this] { return notched; };
    return s;
  }
  // Moves the signal and the direct read together; calling audio.OnNext alone would leave
  // lastAudio at the old state.
  void SetAudio(int64_t state) {
    audio.OnNext(state);
    // Set after OnNext, so during that call lastAudioState still answers the previous state. A
    // negative state wraps: -1 becomes the largest uint64_t.
    lastAudio = static_cast<uint64_t>(state);
  }
};

}  // namespace room_test
