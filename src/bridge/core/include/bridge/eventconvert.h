#pragma once
// The phone gateway's call-user record into its app object.
#include "bridge/eventobjects.h"
#include "conference/calluserinfo.h"

namespace bridge {

// Every field but bOnline; the flags are true for any non-zero byte. Always
// true (a missing object receives nothing).
bool ToAppCallUserInfo(const CallUserInfo& record, CallUserInfoObj* obj);

}  // namespace bridge
