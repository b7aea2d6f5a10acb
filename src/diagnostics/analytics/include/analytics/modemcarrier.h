#pragma once
// The carrier of the device's mobile modem, asked of ModemManager on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS when set, else the standard socket).
#include <chrono>
#include <optional>
#include <string>

#include "analytics/deviceinfo.h"

namespace analytics {

// The home network of the first modem's SIM (modems in object-path order):
// its operator identifier split into the country code (the first three
// digits) and the network code (the rest). Nothing when there is no bus, no
// ModemManager, no modem, no SIM or no usable identifier, or when the
// answer does not come within the time-out; nothing is printed either way.
std::optional<CarrierCodes> ModemCarrier(std::chrono::milliseconds timeout = kModemQueryTimeout);

// The codes of an operator identifier ("26201" gives "262" and "01");
// nothing unless it is five or six decimal digits.
std::optional<CarrierCodes> SplitOperatorIdentifier(const std::string& identifier);

}  // namespace analytics
