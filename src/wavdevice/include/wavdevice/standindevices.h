#pragma once
// The device components in place until the real ones come: a machine
// without sound cards and cameras. The audio device lists no devices and
// starts none (0x80004001, not implemented); the video device lists no
// camera; the render manager knows no render.
#include "framework/componentmodule.h"

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinAudioDevice(IUnknown* outer, IComponentFactory* factory,
                                                              HRESULT* result);
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinVideoDevice(IUnknown* outer, IComponentFactory* factory,
                                                              HRESULT* result);
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinVideoRenderManager(IUnknown* outer, IComponentFactory* factory,
                                                                     HRESULT* result);
// The same render manager stand-in under another component name, for the
// modules whose own render manager is not there yet.
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinRenderManager(const char* name, IUnknown* outer,
                                                                IComponentFactory* factory, HRESULT* result);
