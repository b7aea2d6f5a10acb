#pragma once
// The meeting room tool bar's state without widgets: which bottom buttons
// show, the images, title keys and title colours of every button as the
// local user's audio, video, presenter and network states change, the tips
// those changes give, the room name, the orientation and whether the bars
// are shown. The tool bar view draws from it.
//
// What it watches comes as signals (ToolBarSources) that send the current
// value first; ServiceToolBarSources builds them over the meeting's
// services. The observations end with the model. Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"
#include "screens/room/toolbargeometry.h"

namespace room {

template <typename T>
using Signal = platform::reactive::Observable<T>;

struct ToolBarSources {
  // The local user's audio channel state (0 off, 1 applying, 2 speaking).
  std::function<Signal<int64_t>()> audioState;
  // The local user's audio state before the latest change.
  std::function<uint64_t()> lastAudioState;
  // The audio and video service's switches.
  std::function<Signal<bool>()> disableMicrophone;
  std::function<bool()> isDisableMicrophone;
  std::function<Signal<bool>()> disableBroadcastVideo;
  std::function<bool()> isDisableBroadcastVideo;
  // The local camera picture is shown here only, without being sent.
  std::function<Signal<bool>()> displayingLocalVideo;
  // The local user's data state (2 presenter) and the main view layout
  // (1 data area with videos).
  std::function<Signal<int64_t>()> dataState;
  std::function<Signal<int64_t>()> mainViewLayout;
  // A video channel of the local user is open.
  std::function<Signal<bool>()> videoStateDone;
  // The network setting lets video be received.
  std::function<Signal<bool>()> networkSettingReceive;
  std::function<Signal<bool>()> isLandscape;
  // The current room's name, read from the core when the bar binds.
  std::function<std::string()> roomName;
  std::function<int64_t()> productType;
  std::function<bool()> notched;
};

// The shared users, room, audio-video and network-use services of the
// meeting (held weakly: a service gone sends nothing more).
ToolBarSources ServiceToolBarSources();

// The audio-video service keeps its switches (disableMicrophone,
// disableBroadcastVideo, displayingLocalVideo) as plain fields: whoever
// writes one sends here, so that the tool bar reads them again. The service
// clearing displayingLocalVideo is seen through its video-state signal.
platform::reactive::Subject<platform::reactive::Unit>& AVSwitchesChanged();

// A button's images by state ("" none), title key and title colour (six
// hexadecimal digits).
struct ToolButtonLook {
  std::string normalImage;
  std::string highlightedImage;
  std::string disabledImage;
  std::string titleKey;
  std::string titleColour = "ffffff";
  bool operator==(const ToolButtonLook&) const = default;
};

// Sets the named images; a null name leaves that state's image as it was.
void SetButtonImages(ToolButtonLook& look, const char* normal, const char* focused, const char* disable);

// Colours of the bars.
inline constexpr char kHeadColour[] = "ffffff";
inline constexpr char kBottomColour[] = "263042";
inline constexpr char kRoomNameColour[] = "28282d";
inline constexpr char kActiveTitleColour[] = "19c576";
inline constexpr char kPlainTitleColour[] = "ffffff";

class ToolBarModel {
 public:
  explicit ToolBarModel(ToolBarSources sources);
  // Completes statueBarHidden; the observations end.
  ~ToolBarModel();
  ToolBarModel(const ToolBarModel&) = delete;
  ToolBarModel& operator=(const ToolBarModel&) = delete;

  // Told of every change of a look, of the room name, of the buttons'
  // visibility and of the orientation (the view draws again).
  std::function<void()> onChange;
  // A tip to show, as its text key.
  std::function<void(const std::string& key)> onTip;
  // Tips of the local camera opening and closing (the room's answer to the
  // camera button, or a chair's doing).
  static constexpr char kCameraOnTip[] = "LocalCameraOn";
  static constexpr char kCameraOffTip[] = "LocalCameraOff";

  // Starts the observations (their first values at once), chooses the
  // bottom buttons, then watches the orientation and reads the room name,
  // in this order.
  void Bind();

  // The bars' state: show() and hide() set it and send on statueBarHidden
  // (NO and YES); the view slides the bars.
  bool isShowingToolsBar() const { return showing_; }
  void show();
  void hide();
  platform::reactive::Subject<bool> statueBarHidden;

  const std::vector<ToolButton>& toolsButtons() const { return toolsButtons_; }
  const ToolButtonLook& look(ToolButton button) const;
  const ToolButtonLook& slienceLook() const { return silence_; }
  const ToolButtonLook& changeCameraLook() const { return changeCamera_; }
  const ToolButtonLook& exitLook() const { return exit_; }
  bool changeCameraVisible() const { return changeCameraVisible_; }
  const std::string& roomName() const { return roomName_; }
  bool landscape() const { return landscape_; }
  bool notched() const;

  // The looks the room's states give (also called by the observations).
  void setAudioButtonDisable();
  void setVideoButtonDisable();
  void updateAudioButtonIconWithState(uint8_t state);
  void updateVideoButtonIcon(bool displayingLocalVideo, bool videoStateDone, bool receiveData);
  // The silence button's image (the normal one only; the others stay).
  void setSilenceImage(const std::string& name);

 private:
  void initButtonImage();
  void initSubViews();
  void bindViewModel();
  void changed();
  ToolButtonLook& lookOf(ToolButton button);

  ToolBarSources sources_;
  bool bound_ = false;
  bool showing_ = true;
  bool landscape_ = false;
  std::vector<ToolButton> toolsButtons_;
  ToolButtonLook buttons_[6];
  ToolButtonLook silence_, changeCamera_, exit_;
  bool changeCameraVisible_ = true;
  std::string roomName_;
  // The camera update's latest three values.
  bool displaying_ = false, stateDone_ = false, receive_ = false;
  bool haveCameraValues_ = false;
  // The local camera's open state last seen (none before the first value).
  int cameraOpen_ = -1;
  int64_t audioState_ = 0;
  platform::reactive::CompositeDisposable observations_;
};

}  // namespace room
