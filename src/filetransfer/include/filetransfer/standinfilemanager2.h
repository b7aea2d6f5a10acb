#pragma once
// The room file list in place until the real one comes: it starts, but a
// file-server login fails with 0x80004001 (not implemented) and the list
// stays empty.
#include "framework/componentmodule.h"

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinFileManager2(IUnknown* outer, IComponentFactory* factory,
                                                               HRESULT* result);
