#pragma once
// The small holder of app-wide variables. One instance per process
// (shareInstance); tests may make their own.
#include <cstdint>

namespace shell {

class AppGlobals {
 public:
  // All bits set: the first main-view layout is not set yet.
  static constexpr uint64_t kLayoutNotSet = ~uint64_t{0};

  // The one instance of the process, made on first use.
  static AppGlobals& shareInstance();

  // The settings screen shows the signed-in user's row.
  bool showSettingUserInfoView = true;
  bool isShowSettingUserInfoView() const { return showSettingUserInfoView; }
  // The room's first main-view layout; kLayoutNotSet until set.
  uint64_t firstMainViewLayout = kLayoutNotSet;
};

}  // namespace shell
