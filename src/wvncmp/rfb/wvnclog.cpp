/*
 * Sends the rfb log channels to VNCMP_LOG through one shared logger.
 */
#include "vnclog/wvnclog.h"

namespace vnclog {

void WVncLog::write(int, const char* logname, const char* text) {
  VNCMP_LOG(2, "%s:%s.\r\n", logname ? logname : "noname", text ? text : "");
}

WVncLog& WVncLog::instance() {
  // Never deleted, so logging still works during static destruction.
  static WVncLog* log = new WVncLog();
  return *log;
}

void InitRfbLogging() {
  WVncLog::instance().registerLogger();
  rfb::LogChannel::applyLogSpec("*:WVNCLOG:100");
}

}  // namespace vnclog
