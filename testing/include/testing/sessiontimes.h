#pragma once
// Session times for tests whose sessions are dropped: the defaults wait
// seconds to a minute before a session is given up. Header-only.
#include "sessionmanager/wsession.h"

namespace testing_support {

// A dropped session ends after a short reconnect window: checked every
// 100 ms, given up after one second. Undone with SetSessionTimes({}).
inline SessionTimes ShortReconnectWindow() {
  SessionTimes t;
  t.checkPeriod = 100;
  t.minSessionTimeout = 1000;
  t.defaultSessionTimeout = 1000;
  t.minReconnectTimeout = 1000;
  return t;
}

}  // namespace testing_support
