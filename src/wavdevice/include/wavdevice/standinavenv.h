#pragma once
// The media environment component ("AVEnv") in place until the real one
// comes: it creates one media telemetry monitor over its own factory,
// initialises it, and hands it out to whoever queries monitor::IID_IMonitor.
#include "framework/componentmodule.h"

// Class-table create function of the "AVEnv" component (CLSID_AVEnv).
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinAVEnv(IUnknown* outer, IComponentFactory* factory, HRESULT* result);
