#pragma once
// A trace of the current meeting kept outside the process: the run
// information (current room and the local user's role, as texts in the
// standard user defaults, read by the diagnostic report) and the meeting
// marks in the saved login records, so that the next start can rejoin or
// sign in again after an abnormal end. Main thread only.
#include <cstdint>
#include <memory>

#include "bridge/configclient.h"

namespace bridge {

// The front service's login records the meeting marks go into.
class MeetingLoginFront {
 public:
  virtual ~MeetingLoginFront() = default;
  // True for a public login (the only kind whose saved parameters carry
  // the marks).
  virtual bool bPublicLogin() { return false; }
  // The login parameters saved in the configuration.
  virtual void getConfigLoginParam(LoginParamObj* param) { (void)param; }
  virtual void saveLoginParam2Config(const LoginParamObj& param) { (void)param; }
  // The login parameters of the login in progress.
  virtual void getCachedLoginParam(LoginParamObj* param) { (void)param; }
  // The current login-server record's meeting step: 0 no automatic
  // sign-in, 1 sign in at the next start, 2 rejoin the meeting.
  virtual void setMeetingStep(int32_t step) { (void)step; }
  virtual void loginInfoDidChange() {}
};

// How the app was opened; a meeting opened from outside leaves the saved
// login parameters alone.
class AppOpenSource {
 public:
  virtual ~AppOpenSource() = default;
  virtual bool openWithUrl() { return false; }
  virtual bool openByLink() { return false; }
  virtual bool openByApps() { return false; }
};

// Keeps the records in memory until the front service is set up.
class MeetingLoginFrontStandIn : public MeetingLoginFront {
 public:
  bool bPublicLogin() override { return publicLogin; }
  void getConfigLoginParam(LoginParamObj* param) override {
    if (param != nullptr) *param = configParam;
  }
  void saveLoginParam2Config(const LoginParamObj& param) override { configParam = param; }
  void getCachedLoginParam(LoginParamObj* param) override {
    if (param != nullptr) *param = cachedParam;
  }
  void setMeetingStep(int32_t step) override { meetingStep = step; }
  void loginInfoDidChange() override { ++changes; }

  bool publicLogin = false;
  LoginParamObj configParam;
  LoginParamObj cachedParam;
  int32_t meetingStep = 0;
  int changes = 0;
};

// Answers "not opened from outside" until the app delegate is set up.
class AppOpenSourceStandIn : public AppOpenSource {};

class RoomRunInfo {
 public:
  // Missing collaborators are replaced by their stand-ins.
  RoomRunInfo(std::shared_ptr<MeetingLoginFront> front, std::shared_ptr<AppOpenSource> opened);

  // Stores the local user's data state and right and the current room's
  // id, name and service addresses (through the conference core adaptor).
  void saveRunInfo();
  // Marks the saved login parameters (a public login the app opened
  // itself) and sets the meeting step to 2.
  void writeLoginState();
  // Clears the marks and sets the meeting step back to 1 (registered) or
  // 0 (unregistered login).
  void deleteLoginState();

  // The values of a launch without them (only missing keys are written)
  // and of a left room (all written).
  static void setMissingRunInfo();
  static void resetRunInfo();

  static constexpr const char* kDataStateKey = "configDataState";
  static constexpr const char* kUserRightKey = "configUserRight";
  static constexpr const char* kRoomIdKey = "configRoomID";
  static constexpr const char* kRoomNameKey = "configRoomName";
  static constexpr const char* kRoomSrvAddrKey = "configRoomSrvAddr";
  static constexpr const char* kAudioStateKey = "configAudioState";

 private:
  bool OpenedFromOutside();

  std::shared_ptr<MeetingLoginFront> front_;
  std::shared_ptr<AppOpenSource> opened_;
};

}  // namespace bridge
