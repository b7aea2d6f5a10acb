// The entrance server: the platform and configuration-centre answer.
#include "confserver_impl.h"

namespace servers::conference {

// Answers with the platform and one ConfigCenterResolve element per configured entry.
void ConfServer::Impl::OnEntrance(uint16_t id) {
  if (refuseAll) {
    CloseQuietly(id);
    return;
  }
  TiXmlElement rep = NewCmd(1100);
  AddText(&rep, "PlatformType", options.platformType);
  AddText(&rep, "ConfigCenterAddr", options.configCenterAddr);
  for (const std::string& r : options.configCenterResolve) AddText(&rep, "ConfigCenterResolve", r);
  Send(id, rep);
}

// Drops the session record before closing. Room membership is untouched, so callers remove the
// member first.
void ConfServer::Impl::CloseQuietly(uint16_t id) {
  sessions.erase(id);
  Mgr()->CloseSession(id);
}

}  // namespace servers::conference
