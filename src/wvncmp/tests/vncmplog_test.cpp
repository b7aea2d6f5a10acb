// The module and its RFB classes write into one log "vncmp": whatever handle
// the module sets receives the lines of both layers.
#include <gtest/gtest.h>

#include "rfb/logchannel.h"
#include "testing/capturinglog.h"
#include "vnclog/wvnclog.h"
#include "vncview/cvncviewconnection.h"
// The module's own macro (no level) in place of the RFB classes' one.
#undef VNCMP_LOG
#include "wvncmp/vncmplog.h"

namespace {

TEST(VncmpLog, BothLayersWriteThroughTheModuleHandle) {
  testing_support::CapturingLog log;
  const ModuleLogHandle saved = vncmp::g_vncmpLog;
  vncmp::g_vncmpLog = ModuleLogHandle(&log, 1);

  // An RFB log channel, given the "WVNCLOG" logger as the module gives it.
  rfb::LogChannel channel("LogTest");
  vnclog::InitRfbLogging();
  channel.info("from a channel");
  // The viewer connection's own lines.
  {
    vncview::CVNCViewConnection connection;
    connection.Close("bye");
  }
  // The module's own lines.
  VNCMP_LOG("from the module %d.\n", 7);

  vncmp::g_vncmpLog = saved;
  EXPECT_EQ(log.Count("LogTest:from a channel.\r\n"), 1);
  EXPECT_GE(log.Count("close,reason = bye.\n"), 1);
  EXPECT_EQ(log.Count("from the module 7.\n"), 1);
}

}  // namespace
