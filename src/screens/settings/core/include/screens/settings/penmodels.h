#pragma once
// The models of the pen screens: the search screen's list (one item per
// entry of the pen service's devices, in the same order, since a tapped
// row's position is the service's index), the information screen's texts
// and the rename screen's rules for the name.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/disposable.h"
#include "platform/reactive/property.h"
#include "platform/reactive/subject.h"
#include "services/peripheralservice.h"

namespace settings {

// Text keys for the user's texts; the screens pass their lookup.
using PenTextLookup = std::function<std::string(const std::string& key)>;

// The battery text of a pen's battery level code: "0%" to "100%" for 0 to
// 6, "Charging" for 7, "CompleteCharging" for anything else (localised).
std::string PeripheralBatteryText(int32_t levelCode, const PenTextLookup& localized);

// One row of the search screen.
class SearchPeripheralItemViewModel {
 public:
  explicit SearchPeripheralItemViewModel(const platform::pen::PenRecord& pen);
  std::string uuid;
  std::string name;
  std::string macAddress;
  // 0 not connected, 1 connecting, 2 connected.
  platform::reactive::Property<int64_t> connectState{services::kPenEntryNotConnected};
};
using SearchPeripheralItem = std::shared_ptr<SearchPeripheralItemViewModel>;

// The search screen's list, following the service.
class SearchPeripheralViewModel {
 public:
  explicit SearchPeripheralViewModel(std::shared_ptr<services::PeripheralService> service);
  ~SearchPeripheralViewModel();
  SearchPeripheralViewModel(const SearchPeripheralViewModel&) = delete;
  SearchPeripheralViewModel& operator=(const SearchPeripheralViewModel&) = delete;

  const std::vector<SearchPeripheralItem>& dataSource() const { return dataSource_; }
  // A value: the list changed.
  platform::reactive::Subject<services::PenSignalValue> reloadDataSignal;
  // The screen is about to appear: the connected pen's row takes its name
  // and address from the pen.
  void willAppear();
  const std::shared_ptr<services::PeripheralService>& service() const { return service_; }

 private:
  void refreshFromConnectedPen(const std::string& uuid);
  std::shared_ptr<services::PeripheralService> service_;
  std::vector<SearchPeripheralItem> dataSource_;
  std::vector<platform::reactive::Disposable> subscriptions_;
};

// The information screen's texts of the connected pen.
class PeripheralInfomationViewModel {
 public:
  PeripheralInfomationViewModel(std::shared_ptr<services::PeripheralService> service, PenTextLookup localized);
  ~PeripheralInfomationViewModel();
  PeripheralInfomationViewModel(const PeripheralInfomationViewModel&) = delete;
  PeripheralInfomationViewModel& operator=(const PeripheralInfomationViewModel&) = delete;

  std::string name;
  std::string macAddress;
  // The battery text; it follows the pen's battery reports.
  platform::reactive::Property<std::string> electricity;
  void disconnectDevice();
  std::string obtainDeviceBattery(int32_t levelCode) const;

 private:
  std::shared_ptr<services::PeripheralService> service_;
  PenTextLookup localized_;
  std::vector<platform::reactive::Disposable> subscriptions_;
};

// The rename screen's rules.
inline constexpr size_t kPeripheralNameMaxLength = 17;
// How the text came in.
enum class PeripheralNameInput {
  kKeyboard,
  // A keyboard that composes text (Simplified Chinese): cuts wait until
  // composing ends.
  kComposingKeyboard,
  kDictation,
};
// Whether an edit whose replacement is this text is taken: only ASCII
// letters, digits and "_" (an empty replacement, a deletion, passes).
bool PeripheralNameAccepts(const std::string& replacement);
// The field's text after a change: at most 17 characters (never a character
// split); dictated text also loses every character outside the set above.
// *changed tells whether the text was altered.
std::string PeripheralNameAfterChange(const std::string& text, PeripheralNameInput input, bool composing,
                                      bool* changed = nullptr);
// Whether the name can be saved: not empty, white space alone counting as
// empty.
bool PeripheralNameSavable(const std::string& text);

}  // namespace settings
