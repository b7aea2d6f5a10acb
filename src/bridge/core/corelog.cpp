#include "bridge/corelog.h"

#include <algorithm>

#include "conference/conflog.h"

namespace bridge {

bool CoreLogAvailable() { return conflog::g_confLog.mgr.load() != nullptr && conflog::g_confLog.id.load() != 0; }

bool WriteCoreLogLine(const std::string& text) {
  Korvana::ILogMgr* mgr = conflog::g_confLog.mgr;
  const uint64_t id = conflog::g_confLog.id;
  if (!mgr || !id) return false;
  // A line of the app is written whatever the core's level: it goes in at
  // the logger's own level.
  const int32_t level = std::max<int32_t>(mgr->GetLogLevel(id), LOG_INFO);
  Korvana::ILogMessage* message = mgr->NewMessage(id, level, __FILE__, __LINE__);
  // The text is the argument of a fixed format, so a "%" in it is printed,
  // not read as a conversion.
  FormatLogMessage(&message, "%s\n", text.c_str());
  delete message;
  return true;
}

}  // namespace bridge
