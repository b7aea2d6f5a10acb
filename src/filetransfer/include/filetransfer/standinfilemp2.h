#pragma once
// Stand-in for the file-transfer component until its own code comes: it
// answers IFileMP2, takes the session manager and refuses every transfer,
// so that the file list starts and keeps the room's list without moving data.
#include "framework/componentmodule.h"

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinFileMP2(IUnknown* outer, IComponentFactory* factory,
                                                          HRESULT* result);
