#pragma once
// The web client in place until the real one comes: it starts and stops and
// sends nothing.
#include "framework/componentmodule.h"

namespace webrequest {
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinWebRequest(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);
}  // namespace webrequest
