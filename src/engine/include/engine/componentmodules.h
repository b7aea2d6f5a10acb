#pragma once
// The entries of the engine's eight component modules. Every module keeps the
// entry of a loadable library although all of them are linked in; the
// framework loads them through these getters in the fixed order below.
#include <cstddef>

#include "framework/componentmodule.h"

namespace devices { HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry); }
namespace multiavmp { HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry); }
namespace vncviewmp { HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry); }
namespace filemp { HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry); }
namespace filemanager { HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry); }
namespace whiteboard { HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry); }
namespace webrequest { HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry); }
namespace onlinemanager { HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry); }

namespace FRAMEWORKSDK {

inline constexpr size_t kComponentModuleCount = 8;
// The module getters in load order: devices, media processor, screen-share
// viewer, file transfer, file list, whiteboard, web request, online manager.
extern const COMPONENT_MODULE_GETTER kComponentModuleGetters[kComponentModuleCount];

// Every module is linked in, so a framework's release is this build's module
// unloading: modules whose state lives on that framework's services (threads
// pulling from its session manager, loggers in its log centre) drop it here.
void ReleaseModuleStateOf(IComponentFactory* factory);

}  // namespace FRAMEWORKSDK
