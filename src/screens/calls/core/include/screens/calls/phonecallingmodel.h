#pragma once
// Dialling telephone contacts into the meeting through the conference's
// gateway: one call invitation for all of them, then waiting for a call
// status that has a text, the user's hang-up, or the 60th one-second tick.
// The screen owns a timer that calls countDown each second (tests call it
// themselves); everything runs on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/eventobjects.h"
#include "platform/reactive/disposable.h"
#include "screens/calls/phonecallviewmodel.h"

namespace bridge {
class MeetingInsideManager;
}

namespace calls {

// What the calling screen reaches outside itself.
struct PhoneCallingPorts {
  // The conference message writer's call invitation and hang-up.
  std::function<void(const std::vector<bridge::CallUserInfoObj>&)> writeCallInvitation;
  std::function<void(const std::vector<bridge::CallUserInfoObj>&)> writeHangup;
  // Whether the device is online (NetworkConfigUtils by default).
  std::function<bool()> isEnableInterNet;
  // A text-only tip over the window.
  std::function<void(const std::string& text)> showTip;
  // Closes the screen without animation; once it has closed, the text, when
  // given, is shown as a tip.
  std::function<void(std::optional<std::string> tip)> dismiss;
};

class PhoneCallingModel {
 public:
  static constexpr int kTimeOutTick = 60;
  static constexpr int kBackground[3] = {68, 82, 107};
  static constexpr int kTimeColour[3] = {157, 169, 191};

  // The text key of a call status; nothing for a status the screen keeps
  // waiting through.
  static std::optional<std::string> StatusTextKey(int64_t callStatus);
  // The picture's distance from the top: 50 when the window is wider than
  // high, else 150.
  static int IconTop(bool landscape) { return landscape ? 50 : 150; }

  PhoneCallingModel(PhoneCallingPorts ports, std::function<std::string(const std::string&)> localize = {});
  ~PhoneCallingModel();
  PhoneCallingModel(const PhoneCallingModel&) = delete;
  PhoneCallingModel& operator=(const PhoneCallingModel&) = delete;

  // The contacts to call, in order; one call record each (nick name and
  // number, the rest at their defaults), replacing earlier records.
  void setModels(std::vector<PhoneCallModel> models);
  const std::vector<PhoneCallModel>& models() const { return models_; }
  const std::vector<bridge::CallUserInfoObj>& callUserInfoArray() const { return callUserInfoArray_; }

  // One contact: "call_user", 21 points, the name; several: "call_group_user",
  // 16 points, the names joined by ", ".
  std::string iconImage() const;
  int nameFontSize() const;
  std::string nameText() const;
  std::string waitingText() const;

  // Subscribes to the hub's call invitation and call state signals, sends
  // the invitation and counts the first tick at once.
  void start(bridge::MeetingInsideManager& hub);
  // The status handler: true when the record's status has a text (the
  // screen is then closed with it).
  bool handleStatus(const bridge::CallUserInfoObj& record);
  // One tick; the 60th shows the unavailable tip and hangs up.
  void countDown();
  // The hang-up button: online, the hang-up goes out and the screen
  // closes; offline, it closes with the no-internet tip and nothing is sent.
  void hangup();

  int timeCount() const { return timeCount_; }
  // Whether the screen was closed (the timer is then stopped, later signals
  // change nothing).
  bool closed() const { return closed_; }

 private:
  void dismissWithMessage(std::optional<std::string> text);
  std::string Text(const std::string& key) const;

  PhoneCallingPorts ports_;
  std::function<std::string(const std::string&)> localize_;
  std::vector<PhoneCallModel> models_;
  std::vector<bridge::CallUserInfoObj> callUserInfoArray_;
  int timeCount_ = 0;
  bool started_ = false;
  bool closed_ = false;
  std::vector<platform::reactive::Disposable> subscriptions_;
};

}  // namespace calls
