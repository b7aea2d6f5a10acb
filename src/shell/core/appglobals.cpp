/*
 * Holds interface settings in a process-wide instance whose copies take the values but not the
 * subject. A copied object gets its own BehaviorSubject, started with the source's current value,
 * and assignment goes through the setter instead of copying the pointer.
 */
#include "shell/appglobals.h"

namespace shell {

AppGlobals::AppGlobals()
    : showSettingUserInfoView_(std::make_shared<platform::reactive::BehaviorSubject<bool>>(true)) {}

AppGlobals::AppGlobals(const AppGlobals& other)
    : firstMainViewLayout(other.firstMainViewLayout),
      showSettingUserInfoView_(
          std::make_shared<platform::reactive::BehaviorSubject<bool>>(other.isShowSettingUserInfoView())) {}

AppGlobals& AppGlobals::operator=(const AppGlobals& other) {
  if (this == &other) return *this;
  firstMainViewLayout = other.firstMainViewLayout;
  setShowSettingUserInfoView(other.isShowSettingUserInfoView());
  return *this;
}

AppGlobals& AppGlobals::shareInstance() {
  static AppGlobals globals;
  return globals;
}

}  // namespace shell
