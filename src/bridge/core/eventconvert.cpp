/*
 * Copies an engine call user record into the app's object; its texts go through ToAppString, so an
 * empty or malformed one keeps the object's earlier text.
 */
#include "bridge/eventconvert.h"

#include "bridge/convert.h"

namespace bridge {

bool ToAppCallUserInfo(const CallUserInfo& record, CallUserInfoObj* obj) {
  // A missing object counts as success here, unlike in ToAppString.
  if (obj == nullptr) return true;
  obj->dwID = record.dwID;
  obj->dwUserID = record.dwUserID;
  obj->dwAccountID = record.dwAccountID;
  obj->dwVirtualUserID = record.dwVirtualUserID;
  ToAppString(record.strNickName, &obj->strNickName);
  ToAppString(record.strPhoneNumber, &obj->strPhoneNumber);
  ToAppString(record.strCallTime, &obj->strCallTime);
  obj->callStatus = record.callStatus;
  obj->bOp = record.bOp != 0;
  obj->bSex = record.bSex != 0;
  obj->bVirtualUser = record.bVirtualUser != 0;
  return true;
}

}  // namespace bridge
