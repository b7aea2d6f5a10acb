#pragma once
// The online manager in place until the real one comes: it starts, offers
// no service-platform connection and no meeting tunnel (0x80004001, not
// implemented).
#include "framework/componentmodule.h"

namespace onlinemanager {
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinOnlineManager(IUnknown* outer, IComponentFactory* factory,
                                                                HRESULT* result);
}  // namespace onlinemanager
