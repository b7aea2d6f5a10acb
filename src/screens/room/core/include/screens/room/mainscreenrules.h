#pragma once
// Small rules of the meeting screen that are neither geometry nor events:
// what the microphone button does for the local user's audio state and
// role, the video area's background behind a shared data block, the silence
// that follows the audio output device, the template mode of a room, and
// the analytics events of the share sheet's and the floating tools' actions.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/value.h"

namespace room {

// ---- microphone button
enum class MicrophoneAction { kNothing, kOpen, kClose, kApply };
// state: the local user's audio channel state (2 open, 1 applying, 0
// closed); presenter: the local user presents; someonePresents: the room
// has a presenter; attender: the local user is an attender. An attender
// whose audio is closed while somebody else presents applies for audio
// instead of opening it.
MicrophoneAction MicrophoneActionFor(int64_t state, bool presenter, bool someonePresents, bool attender);

// ---- video area background
// White behind no active block and the block types 0, 1 and 5; black
// behind every other type.
bool VideoAreaBackgroundWhite(std::optional<int64_t> activeBlockType);

// ---- audio output device
// The audio route changed for reason (2: the output device went away, 1: a
// new one came). Going away silences received audio and remembers the
// silence of before; coming back restores it. Answers the new silence, or
// nothing to leave it.
class OutputDeviceSilence {
 public:
  std::optional<bool> onRouteChange(int64_t reason, bool isSilence);
  bool previousSilence() const { return previousSilence_; }

 private:
  bool previousSilence_ = false;
};

// ---- template mode
// The notification's "TemplateCode": the room runs in template mode when it
// is the number 1; any other value or none is no template mode. The screen
// stores it under the main view model's kMeetingTemplateModelKey.
bool TemplateModeFrom(const platform::Value::Dictionary& userInfo);

// ---- analytics of the share sheet and of the floating tools
// The event a share sheet action posts (without role suffix); "" for an
// action that posts none here. localDisplay posts by role.
std::string ShareActionEvent(const std::string& action, bool chair);
// The event a floating tool button posts first; "" for none.
std::string FloatingToolEvent(const std::string& operation);

}  // namespace room
