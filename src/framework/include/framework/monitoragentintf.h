#pragma once
// The interface of the framework object's monitor agent: the one link to the
// analysis service. Components below the framework object (the media telemetry
// monitor) reach the agent through this interface only.
#include <cstdint>

#include "framework/componentids.h"
#include "framework/frameunknown.h"

struct IMonitorAgent : public IUnknown {
  // Needs host, appid, token, userid and a component provider; false while running.
  virtual bool Start(const char* host, uint16_t port, const char* appid, const char* token, const char* userid) = 0;
  // Stops the agent and drops everything it holds; answers true.
  virtual bool Stop() = 0;
  // True when the report went out (only while online).
  virtual bool Report(const char* json, const char* name) = 0;
  // Keeps the factory through which the agent later reaches other components.
  virtual void SetComponentProvider(IComponentFactory* factory) = 0;
};
