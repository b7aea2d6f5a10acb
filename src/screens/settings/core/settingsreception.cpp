/*
 * Keeps the video reception choice while its page is open: load notes the stored mode, willAppear
 * selects it, select changes the selection in memory, and willDisappear stores it. The change test
 * compares with load's reading, so load has to run first.
 */
#include "screens/settings/settingsreception.h"

#include <utility>

#include "screens/settings/settingslist.h"

namespace settings {

const std::vector<std::string>& ReceptionTitleKeys() {
  static const std::vector<std::string> keys = {"onlyWifi", "Wifi&WWAN", "NoRecive"};
  return keys;
}

std::string ReceptionEventSuffix(int row) {
  switch (row) {
    case 0:
      return "_setting_receive_wifi";
    case 1:
      return "_setting_receive_wifimob";
    case 2:
      return "_setting_receive_no";
    default:
      return "";
  }
}

ReceptionSettingModel::ReceptionSettingModel(ReceptionPorts ports, std::string prefix)
    : ports_(std::move(ports)), prefix_(std::move(prefix)) {}

int64_t ReceptionSettingModel::readIndex() const { return ReceptionModeIndex(ports_.read ? ports_.read() : 0); }

void ReceptionSettingModel::load() { originIndex_ = readIndex(); }

void ReceptionSettingModel::willAppear() { selectIndex_ = readIndex(); }

void ReceptionSettingModel::didAppear() {
  if (ports_.postEvent) ports_.postEvent(SettingsEventName(prefix_, "_setting_receive_load"));
}

void ReceptionSettingModel::select(int row) {
  const std::string suffix = ReceptionEventSuffix(row);
  // An unknown row leaves the selection as it was and posts nothing.
  if (suffix.empty()) return;
  selectIndex_ = row;
  if (ports_.postEvent) ports_.postEvent(SettingsEventName(prefix_, suffix));
}

void ReceptionSettingModel::willDisappear() {
  // The write happens even without a change, and before the signal, so whoever reacts to the
  // signal can read the new mode.
  if (ports_.write) ports_.write(selectIndex_);
  if (selectIndex_ != originIndex_ && prefix_ == kPrefixMeeting && ports_.signalSyncData) ports_.signalSyncData();
}

}  // namespace settings
