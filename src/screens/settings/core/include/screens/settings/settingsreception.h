#pragma once
// The video reception screen and the call settings screen without their
// widgets. Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace settings {

// What the reception screen reads and sends.
struct ReceptionPorts {
  // "configNetWorkSwith" (missing: 0).
  std::function<int64_t()> read;
  std::function<void(int64_t)> write;
  // The settings-changed signal (one value).
  std::function<void()> signalSyncData;
  std::function<void(const std::string& event)> postEvent;
};
// Over the user defaults, the sync-data holder and the usage kit.
ReceptionPorts ReceptionProductPorts();

// The three modes' title keys, in row order (the mode is the row).
const std::vector<std::string>& ReceptionTitleKeys();
// The event suffix of choosing a row; "" outside 0-2.
std::string ReceptionEventSuffix(int row);

class ReceptionSettingModel {
 public:
  ReceptionSettingModel(ReceptionPorts ports, std::string prefix);

  const std::string& prefix() const { return prefix_; }
  void setPrefix(std::string prefix) { prefix_ = std::move(prefix); }

  // The view loaded: the stored mode is the one to compare with on leaving.
  void load();
  // Before each appearance: the ticked row is the stored mode.
  void willAppear();
  void didAppear();
  // A row chosen (again or not): ticked, and its event posted.
  void select(int row);
  // Going away: the ticked mode is stored, changed or not; a change made
  // from the meeting's settings is signalled once.
  void willDisappear();

  int64_t originIndex() const { return originIndex_; }
  int64_t selectIndex() const { return selectIndex_; }

 private:
  int64_t readIndex() const;

  ReceptionPorts ports_;
  std::string prefix_;
  int64_t originIndex_ = 0;
  int64_t selectIndex_ = 0;
};

// The call settings' one row: do-not-disturb during a meeting, in memory
// only (the app delegate's flag).
inline constexpr char kDoNotDisturbTitleKey[] = "doNotDisturbDuringTheMeeting";
struct CallSettingPorts {
  std::function<bool()> doNotDisturb;
  std::function<void(bool)> setDoNotDisturb;
};
CallSettingPorts CallSettingProductPorts();

}  // namespace settings
