/*
 * Keeps a component factory pointer under a lock, from SetComponentProvider until Stop clears it.
 * Queries for interfaces other than the agent's own go to the base class.
 */
#include "frameworkobject/monitoragent.h"

MonitorAgent::MonitorAgent(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("MonitorAgent", outer, factory) {}

// Stop may have run before; a second call just stores null again.
MonitorAgent::~MonitorAgent() { Stop(); }

HRESULT MonitorAgent::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (IsEqualGUID(iid, IID_IMonitorAgent)) return GetInterface(static_cast<IMonitorAgent*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

void MonitorAgent::SetComponentProvider(IComponentFactory* factory) {
  WBASELIB::WAutoLock guard(&agentLock_);
  provider_ = factory;
}

bool MonitorAgent::Stop() {
  WBASELIB::WAutoLock guard(&agentLock_);
  provider_ = nullptr;
  return true;
}

IComponentFactory* MonitorAgent::ComponentProvider() const {
  WBASELIB::WAutoLock guard(&agentLock_);
  return provider_;
}
