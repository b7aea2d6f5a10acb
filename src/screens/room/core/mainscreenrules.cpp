/*
 * Maps room state and user actions to plain results: a microphone action, a background colour, a
 * template flag, an event name. The functions work from their arguments alone, while
 * OutputDeviceSilence also remembers one silence flag between route changes. Unknown input gets a
 * neutral result, such as kNothing, false, no value or an empty string.
 */
#include "screens/room/mainscreenrules.h"

#include <cmath>
#include <map>

namespace room {

MicrophoneAction MicrophoneActionFor(int64_t state, bool presenter, bool someonePresents, bool attender) {
  // False just for an attender who is not the presenter while someone presents; such a user gets
  // kApply in state 0 and kClose in state 1.
  const bool direct = presenter || !(someonePresents && attender);
  switch (state) {
    case 2:
      return MicrophoneAction::kClose;
    case 1:
      return direct ? MicrophoneAction::kOpen : MicrophoneAction::kClose;
    case 0:
      return direct ? MicrophoneAction::kOpen : MicrophoneAction::kApply;
    default:
      return MicrophoneAction::kNothing;
  }
}

bool VideoAreaBackgroundWhite(std::optional<int64_t> activeBlockType) {
  if (!activeBlockType) return true;
  const int64_t t = *activeBlockType;
  return t == 0 || t == 1 || t == 5;
}

std::optional<bool> OutputDeviceSilence::onRouteChange(int64_t reason, bool isSilence) {
  // Reason 2 saves the current silence before forcing it on, so that a later reason 1 can give the
  // saved value back.
  if (reason == 2) {
    previousSilence_ = isSilence;
    return true;
  }
  if (reason == 1) return previousSilence_;
  return std::nullopt;
}

bool TemplateModeFrom(const platform::Value::Dictionary& userInfo) {
  auto it = userInfo.find("TemplateCode");
  if (it == userInfo.end()) return false;
  const platform::Value& v = it->second;
  // A number's integer value, as a flag's (true is 1).
  if (const int64_t* i = v.AsInteger()) return *i == 1;
  // The fraction is dropped, so 1.9 counts as true and 0.9 as false; NaN and infinity are false.
  if (const double* d = v.AsDouble()) return std::isfinite(*d) && std::trunc(*d) == 1.0;
  if (const bool* b = v.AsBool()) return *b;
  return false;
}

std::string ShareActionEvent(const std::string& action, bool chair) {
  static const std::map<std::string, std::string> events = {
      {"selectFrontCamera", "cam_menu_fore"},   {"selectBackCamera", "cam_menu_back"},
      {"createWB", "share_menu_whiteboard"},    {"openFile", "share_menu_doc"},
      {"openPicture", "share_menu_pic"},        {"openPhoto", "share_menu_takephoto"},
      {"disableMicrophone", "disable_microphone"}, {"disableCamera", "disable_camera"},
  };
  // Kept out of the table because its event depends on the role.
  if (action == "localDisplay") return chair ? "cam_host_local" : "cam_attendee_local";
  auto it = events.find(action);
  return it == events.end() ? std::string() : it->second;
}

std::string FloatingToolEvent(const std::string& operation) {
  static const std::map<std::string, std::string> events = {
      {"clickedCreateWbButton", "share_tool_whiteboard"},
      {"clickedFileButton", "share_tool_doc"},
      {"clickedPictureButton", "share_tool_pic"},
      {"clickedPhotoButton", "share_tool_takephoto"},
  };
  auto it = events.find(operation);
  return it == events.end() ? std::string() : it->second;
}

}  // namespace room
