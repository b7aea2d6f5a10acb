#pragma once
// The whiteboard in place until the real one comes: it starts, but a
// whiteboard session fails with 0x80004001 (not implemented).
#include "framework/componentmodule.h"

namespace multiwhiteboard {
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinMultiWhiteBoard(IUnknown* outer, IComponentFactory* factory,
                                                                  HRESULT* result);
}  // namespace multiwhiteboard
