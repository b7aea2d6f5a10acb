#pragma once
// The online manager in place until the real one comes: it offers one
// stand-in service-platform connection (gateway login only) and the meeting
// tunnels of modes 1 and 2 that log it in and out
// (onlinemanager/standinkvpconnection.h).
#include "framework/componentmodule.h"

namespace onlinemanager {
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinOnlineManager(IUnknown* outer, IComponentFactory* factory,
                                                                HRESULT* result);
}  // namespace onlinemanager
