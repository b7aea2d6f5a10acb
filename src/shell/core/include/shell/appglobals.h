#pragma once
// The small holder of app-wide variables. One instance per process
// (shareInstance); tests may make their own.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/reactive/behaviorsubject.h"
#include "platform/reactive/disposable.h"

namespace shell {

class AppGlobals {
 public:
  // All bits set: the first main-view layout is not set yet.
  static constexpr uint64_t kLayoutNotSet = ~uint64_t{0};

  AppGlobals();
  // Assigning takes the other's values; whoever watches this holder keeps
  // watching it (and hears a changed value).
  AppGlobals(const AppGlobals& other);
  AppGlobals& operator=(const AppGlobals& other);

  // The one instance of the process, made on first use.
  static AppGlobals& shareInstance();

  // The settings screen shows the signed-in user's row. Any thread may set
  // it; watchers get the current value at once, then every value set, on
  // the setting thread, until the answer is disposed.
  bool isShowSettingUserInfoView() const { return showSettingUserInfoView_->Value(); }
  void setShowSettingUserInfoView(bool show) { showSettingUserInfoView_->OnNext(show); }
  [[nodiscard]] platform::reactive::Disposable watchShowSettingUserInfoView(std::function<void(bool)> fn) const {
    return showSettingUserInfoView_->Subscribe(std::move(fn));
  }
  // The room's first main-view layout; kLayoutNotSet until set.
  uint64_t firstMainViewLayout = kLayoutNotSet;

 private:
  std::shared_ptr<platform::reactive::BehaviorSubject<bool>> showSettingUserInfoView_;
};

}  // namespace shell
