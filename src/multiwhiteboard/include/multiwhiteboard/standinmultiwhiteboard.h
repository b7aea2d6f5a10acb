#pragma once
// The whiteboard and its graphics helper in place until the real ones
// come: both start, but a whiteboard session fails with 0x80004001 (not
// implemented).
#include "framework/componentmodule.h"

namespace multiwhiteboard {
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinMultiWhiteBoard(IUnknown* outer, IComponentFactory* factory,
                                                                  HRESULT* result);
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinMultiWBGraphicsHelper(IUnknown* outer,
                                                                        IComponentFactory* factory,
                                                                        HRESULT* result);
}  // namespace multiwhiteboard
