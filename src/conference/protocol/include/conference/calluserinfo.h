#pragma once
// One telephone-call user of the room: a dialled number with its display
// name, the gateway's ids and the call status. Copied by value.
#include <cstdint>
#include <string>
#include <utility>

namespace callstatus {
inline constexpr uint32_t kUnavailable = 800;   // new record, call ended, hung up
inline constexpr uint32_t kConnected = 801;     // call state 5
inline constexpr uint32_t kAccepted = 802;      // invitation accepted
inline constexpr uint32_t kWrongNumber = 803;   // operation result 4097
inline constexpr uint32_t kListed = 804;        // reported by the call list
inline constexpr uint32_t kHangupRefused = 805;
inline constexpr uint32_t kQuotaCompany = 808;  // 808..815: results 12289..12296
inline constexpr uint32_t kRoomFull = 815;

// A record counts as in a call in these states.
inline constexpr bool IsInCall(uint32_t status) {
  return status == kConnected || status == kAccepted || status == kListed;
}
}  // namespace callstatus

class CallUserInfo {
 public:
  CallUserInfo() = default;
  // A record for a dialled number; every other field at its default.
  explicit CallUserInfo(std::string number) : strPhoneNumber(std::move(number)) {}

  uint32_t dwID = 0;            // key in the call-user store
  std::string strNickName;      // display name of the callee
  uint8_t bSex = 2;
  std::string strPhoneNumber;   // also the key of the number index
  std::string strCallTime;
  uint32_t callStatus = callstatus::kUnavailable;
  uint32_t dwAccountID = 0;     // gateway account id
  uint32_t dwUserID = 0;        // room user id of the callee
  uint32_t dwVirtualUserID = 0; // the gateway's CalleeUserID for the call
  uint8_t bFlag = 1;            // carried with the record, not interpreted
  uint8_t bVirtualUser = 1;     // a bare number, not a room user
  uint8_t bOp = 1;              // 1 refused/ended, 2 accepted/connected, 0 listed
};
