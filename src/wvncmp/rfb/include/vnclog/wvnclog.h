#pragma once
// The logger every RFB log channel ends in: it writes into the screen-share
// module log "vncmp" at level 2.
#include "rfb/logchannel.h"
#include "vnclog/vncmploghandle.h"

#define VNCMP_LOG(level, ...) KV_MODULE_LOG(g_vncmpLog, level, __VA_ARGS__)

namespace vnclog {

class WVncLog : public rfb::Logger {
 public:
  WVncLog() : rfb::Logger("WVNCLOG") {}
  // "channel:text.\r\n" ("noname" for a channel without a name) at level 2.
  void write(int level, const char* logname, const char* text) override;

  // The one instance "WVNCLOG".
  static WVncLog& instance();
};

// Registers "WVNCLOG" and gives every log channel it at level 100
// ("*:WVNCLOG:100"). Called once by the module at its first creation.
void InitRfbLogging();

}  // namespace vnclog
