#pragma once
// The media processor in place until the real one comes: it answers as a
// media server without media service would. Its start-up fails with
// 0x80004001 (not implemented), so the conference runs without media;
// queries answer "none".
#include "framework/componentmodule.h"

namespace wmultiavmp {
// The class table's create function of "MultiAVMP".
FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinMultiAVMP(IUnknown* outer, IComponentFactory* factory,
                                                            HRESULT* result);
}  // namespace wmultiavmp
