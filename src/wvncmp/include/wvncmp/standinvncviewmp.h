#pragma once
// The screen-share viewer and its render manager in place until the real
// ones come: the viewer starts, but viewing fails with 0x80004001 (not
// implemented); the render manager knows no render.
#include "framework/componentmodule.h"

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinVncViewMP(IUnknown* outer, IComponentFactory* factory,
                                                            HRESULT* result);
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinVNCRenderManager(IUnknown* outer, IComponentFactory* factory,
                                                                   HRESULT* result);
