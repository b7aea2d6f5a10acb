#pragma once
// Creation of the web request component for the framework's module table.
#include "framework/componentmodule.h"

namespace webrequest {

// The class "WebRequest": registers the module logger "WebRequest" on the
// first creation; E_FAIL without a framework.
FRAMEWORKSDK::INonDelegatingUnknown* CreateWebRequest(IUnknown* outer, IComponentFactory* factory, HRESULT* result);

// Drops the module logger when the framework that registered it goes.
void ModuleFrameworkReleased(IComponentFactory* factory);

}  // namespace webrequest
