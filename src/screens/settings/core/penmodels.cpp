/*
 * Turns the pen service's signals into the rows, texts and name checks the pen screens show. The
 * search list is built from the service's add and connect signals, which reach a row by uuid or by
 * position, so row order has to match the service's. The information texts are taken from the
 * connected pen once, and after that only the battery text follows the service. The name functions
 * keep no state and work on UTF-8 bytes.
 */
#include "screens/settings/penmodels.h"

#include <utility>

namespace settings {

// The code indexes the table, so 3 gives "50%"; percentages skip the lookup. Codes outside 0 to 6,
// negative ones included, become a key, which is returned as it is when no lookup was given.
std::string PeripheralBatteryText(int32_t levelCode, const PenTextLookup& localized) {
  static const char* const kPercent[] = {"0%", "10%", "20%", "50%", "75%", "85%", "100%"};
  if (levelCode >= 0 && levelCode <= 6) return kPercent[levelCode];
  const char* key = levelCode == 7 ? "Charging" : "CompleteCharging";
  return localized ? localized(key) : key;
}

SearchPeripheralItemViewModel::SearchPeripheralItemViewModel(const platform::pen::PenRecord& pen)
    : uuid(pen.identifier), name(pen.peripheralName), macAddress(pen.macAddress) {}

SearchPeripheralViewModel::SearchPeripheralViewModel(std::shared_ptr<services::PeripheralService> service)
    : service_(std::move(service)) {
  // A search empties the list before the service lists the connected pen
  // again (the busy state turns on first).
  subscriptions_.push_back(service_->searching.Signal().Subscribe([this](bool busy) {
    if (busy && !dataSource_.empty()) dataSource_.clear();
  }));
  subscriptions_.push_back(service_->addDataSignal.Subscribe([this](const platform::pen::PenRecordPtr& pen) {
    if (!pen) return;
    auto item = std::make_shared<SearchPeripheralItemViewModel>(*pen);
    bool placed = false;
    // A pen reported again replaces its row in place, because appending it would shift the
    // positions that connectIndex refers to. The new item starts as not connected until the next
    // connect change.
    for (auto& entry : dataSource_)
      if (entry->uuid == item->uuid) {
        entry = item;
        placed = true;
        break;
      }
    if (!placed) dataSource_.push_back(item);
    reloadDataSignal.OnNext({});
  }));
  subscriptions_.push_back(service_->connectDeviceSignal.Subscribe([this](const services::PenConnectChange& c) {
    // The index is checked while still signed; a negative one cast to size_t would become a huge
    // position.
    if (c.connectIndex < 0 || c.connectIndex >= static_cast<int64_t>(dataSource_.size())) return;
    dataSource_[static_cast<size_t>(c.connectIndex)]->connectState.Set(c.connectState);
  }));
  subscriptions_.push_back(
      service_->updateDeviceInfoSignal.Subscribe([this](const std::string& uuid) { refreshFromConnectedPen(uuid); }));
}

SearchPeripheralViewModel::~SearchPeripheralViewModel() {
  // The handlers capture a bare this, so they are dropped before the signal completes and the
  // members go.
  subscriptions_.clear();
  reloadDataSignal.OnCompleted();
}

// The uuid only picks the row; the name and address come from the connected pen. Without a pen or
// a matching row nothing changes and no reload is sent.
void SearchPeripheralViewModel::refreshFromConnectedPen(const std::string& uuid) {
  auto pen = service_->connectDeviceInfo();
  if (!pen) return;
  for (auto& item : dataSource_)
    if (item->uuid == uuid) {
      item->name = pen->peripheralName;
      item->macAddress = pen->macAddress;
      reloadDataSignal.OnNext({});
      return;
    }
}

void SearchPeripheralViewModel::willAppear() {
  if (auto pen = service_->connectDeviceInfo()) refreshFromConnectedPen(pen->identifier);
}

PeripheralInfomationViewModel::PeripheralInfomationViewModel(std::shared_ptr<services::PeripheralService> service,
                                                             PenTextLookup localized)
    : service_(std::move(service)), localized_(std::move(localized)) {
  auto pen = service_->connectDeviceInfo();
  if (pen) {
    name = pen->peripheralName;
    macAddress = pen->macAddress;
    electricity.Set(obtainDeviceBattery(pen->batteryLevel()));
  } else {
    // Without a connected pen the text is that of code 0, "0%".
    electricity.Set(obtainDeviceBattery(0));
  }
  // Later reports of the pen move the text along, through the level code
  // of the raw value the service keeps (the value at opening is skipped:
  // the pen's record gave it).
  bool first = true;
  subscriptions_.push_back(service_->battery.Signal().Subscribe([this, first](int64_t raw) mutable {
    // The lambda is mutable, so its own copy of first stays false after the first value.
    if (std::exchange(first, false)) return;
    electricity.Set(obtainDeviceBattery(platform::pen::BatteryLevelCode(static_cast<int32_t>(raw))));
  }));
}

PeripheralInfomationViewModel::~PeripheralInfomationViewModel() { subscriptions_.clear(); }

void PeripheralInfomationViewModel::disconnectDevice() { service_->disconnectDevice(); }

std::string PeripheralInfomationViewModel::obtainDeviceBattery(int32_t levelCode) const {
  return PeripheralBatteryText(levelCode, localized_);
}

namespace {

bool NameCharacter(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The byte length of the first n characters (UTF-8 code points; a byte that
// starts no character counts as one).
size_t PrefixBytes(const std::string& text, size_t n, size_t* characters) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the expected length: 0xC3 >> 5 is 6, so two bytes. The loop below stops
    // at the first byte that is no continuation, so a broken sequence counts as one shorter
    // character.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    size_t j = 1;
    while (j < len && i + j < text.size() && (static_cast<unsigned char>(text[i + j]) & 0xC0) == 0x80) ++j;
    i += j;
    ++count;
  }
  if (characters) *characters = count;
  return i;
}

size_t Characters(const std::string& text) {
  size_t count = 0;
  // npos as the limit makes the walk run to the end of the text.
  PrefixBytes(text, std::string::npos, &count);
  return count;
}

}  // namespace

bool PeripheralNameAccepts(const std::string& replacement) {
  for (unsigned char c : replacement)
    if (!NameCharacter(c)) return false;
  return true;
}

std::string PeripheralNameAfterChange(const std::string& text, PeripheralNameInput input, bool composing,
                                      bool* changed) {
  std::string out = text;
  // Filtering comes before counting, so dropped characters don't use up the limit: "my pen 1"
  // becomes "mypen1", 6 characters.
  if (input == PeripheralNameInput::kDictation) {
    std::string kept;
    for (unsigned char c : text)
      if (NameCharacter(c)) kept.push_back(static_cast<char>(c));
    out = kept;
  }
  // The limit counts characters, not bytes: 20 two-byte letters are cut to 17, which is 34 bytes.
  // The composing flag matters only for the composing keyboard.
  const bool cut = Characters(out) > kPeripheralNameMaxLength &&
                   !(input == PeripheralNameInput::kComposingKeyboard && composing);
  if (cut) out.resize(PrefixBytes(out, kPeripheralNameMaxLength, nullptr));
  if (changed) *changed = out != text;
  return out;
}

bool PeripheralNameSavable(const std::string& text) {
  // Only ASCII white space counts as blank; a byte of any other character makes the name savable.
  for (unsigned char c : text)
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) return true;
  return false;
}

}  // namespace settings
