#pragma once
// The microphone and camera permission manager of the meeting screens: two
// observable flags that the main screen watches to explain a missing
// permission, and the checks that lower them. One shared instance.
//
// A Linux desktop has no per-application permission for the microphone or
// the camera: the window program installs SystemHardwareManager
// (hardwareaccess.h), which asks the sound server and the camera nodes;
// elsewhere the shared instance is the stand-in below, whose checks always
// find access granted.
#include <memory>

#include "platform/reactive/property.h"

namespace services {

class MeetingHardwareManager {
 public:
  virtual ~MeetingHardwareManager() = default;

  // The shared manager: the installed one, else a stand-in made on first use.
  static std::shared_ptr<MeetingHardwareManager> instance();
  // Installs the shared manager; null goes back to the stand-in.
  static void setInstance(std::shared_ptr<MeetingHardwareManager> manager);

  // Asks for both permissions in the background and sets the two flags from
  // the answers.
  virtual void checkMicphoneAndCamera() = 0;
  // False only when camera access is refused or restricted (not asked yet
  // counts as granted).
  virtual bool checkCamera() = 0;
  // False only when the record permission is refused.
  virtual bool checkMicphone() = 0;

  // Both flags start true and drop when a check finds access refused.
  platform::reactive::Property<bool> accessToCamera{true};
  platform::reactive::Property<bool> accessToMicrophone{true};
  void setAccessToCamera(bool access) { accessToCamera.Set(access); }
  void setAccessToMicrophone(bool access) { accessToMicrophone.Set(access); }
};

// Grants everything and asks nobody.
class MeetingHardwareManagerStandIn : public MeetingHardwareManager {
 public:
  void checkMicphoneAndCamera() override {}
  bool checkCamera() override { return true; }
  bool checkMicphone() override { return true; }
};

}  // namespace services
