#pragma once
// The framework's monitor agent. The framework hands it its factory as the
// last start-up step and stops it first on release.
#include "framework/componentids.h"
#include "framework/frameunknown.h"

struct IMonitorAgent : public IUnknown {
  // Keeps the factory through which the agent later reaches other components.
  virtual void SetComponentProvider(IComponentFactory* factory) = 0;
  // Stops the agent and drops everything it holds; answers true.
  virtual bool Stop() = 0;
};

class MonitorAgent : public IMonitorAgent, public FRAMEWORKSDK::CFrameUnknown {
 public:
  MonitorAgent(IUnknown* outer, IComponentFactory* factory);
  ~MonitorAgent() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  void SetComponentProvider(IComponentFactory* factory) override;
  bool Stop() override;

  // The factory kept by SetComponentProvider (null after Stop).
  IComponentFactory* ComponentProvider() const;

 private:
  mutable WBASELIB::WLock agentLock_;
  // Not counted: the framework object outlives the agent, which is its member.
  IComponentFactory* provider_ = nullptr;
};
