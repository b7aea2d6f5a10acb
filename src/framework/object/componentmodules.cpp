#include "frameworkobject/componentmodules.h"

#include "framework/componentids.h"

// Each module lists its classes by id so that the framework routes a creation
// to the right module. A row without CreateInstance is a class whose code has
// not come yet: creating it answers E_FAIL, as for a class no module knows.

namespace devices {
namespace {
constexpr COMPONENT_CLASS_ENTRY kClasses[] = {
    {"VideoRenderManager", &CLSID_VideoRenderManager, nullptr, nullptr},
    {"VideoDevice", &CLSID_VideoDevice, nullptr, nullptr},
    {"AudioDevice", &CLSID_AudioDevice, nullptr, nullptr},
    {"AudioProcessor", &CLSID_AudioProcessor, nullptr, nullptr},
    {"AudioGroup", &CLSID_AudioGroup, nullptr, nullptr},
    {"AVEnv", &CLSID_AVEnv, nullptr, nullptr},
};
}  // namespace
HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry) { return ComponentModule<kClasses>::GetEntry(entry); }
}  // namespace devices

namespace multiavmp {
namespace {
constexpr COMPONENT_CLASS_ENTRY kClasses[] = {
    {"MultiAVMP", &CLSID_MultiAVMP, nullptr, nullptr},
    {"KvpConnection", &CLSID_KvpConnection, nullptr, nullptr},
};
}  // namespace
HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry) { return ComponentModule<kClasses>::GetEntry(entry); }
}  // namespace multiavmp

namespace vncviewmp {
namespace {
constexpr COMPONENT_CLASS_ENTRY kClasses[] = {
    {"VncViewMP", &CLSID_VncViewMP, nullptr, nullptr},
    {"VNCRenderManager", &CLSID_VNCRenderManager, nullptr, nullptr},
};
}  // namespace
HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry) { return ComponentModule<kClasses>::GetEntry(entry); }
}  // namespace vncviewmp

namespace filemp {
namespace {
constexpr COMPONENT_CLASS_ENTRY kClasses[] = {
    {"FileMP2", &CLSID_FileMP2, nullptr, nullptr},
};
}  // namespace
HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry) { return ComponentModule<kClasses>::GetEntry(entry); }
}  // namespace filemp

namespace filemanager {
namespace {
constexpr COMPONENT_CLASS_ENTRY kClasses[] = {
    {"FileManager2", &CLSID_FileManager2, nullptr, nullptr},
};
}  // namespace
HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry) { return ComponentModule<kClasses>::GetEntry(entry); }
}  // namespace filemanager

namespace whiteboard {
namespace {
constexpr COMPONENT_CLASS_ENTRY kClasses[] = {
    {"MultiWhiteBoard", &CLSID_MultiWhiteBoard, nullptr, nullptr},
    {"MultiWBGraphicsHelper", &CLSID_MultiWBGraphicsHelper, nullptr, nullptr},
    {"RemoteFileConvert", &CLSID_RemoteFileConvert, nullptr, nullptr},
};
}  // namespace
HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry) { return ComponentModule<kClasses>::GetEntry(entry); }
}  // namespace whiteboard

namespace webrequest {
namespace {
constexpr COMPONENT_CLASS_ENTRY kClasses[] = {
    {"WebRequest", &CLSID_WebRequest, nullptr, nullptr},
};
}  // namespace
HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry) { return ComponentModule<kClasses>::GetEntry(entry); }
}  // namespace webrequest

namespace onlinemanager {
namespace {
constexpr COMPONENT_CLASS_ENTRY kClasses[] = {
    {"OnlineManager", &CLSID_OnlineManager, nullptr, nullptr},
};
}  // namespace
HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry) { return ComponentModule<kClasses>::GetEntry(entry); }
}  // namespace onlinemanager

namespace FRAMEWORKSDK {

const COMPONENT_MODULE_GETTER kComponentModuleGetters[kComponentModuleCount] = {
    &devices::GetComponentModuleEntry,    &multiavmp::GetComponentModuleEntry,
    &vncviewmp::GetComponentModuleEntry,  &filemp::GetComponentModuleEntry,
    &filemanager::GetComponentModuleEntry, &whiteboard::GetComponentModuleEntry,
    &webrequest::GetComponentModuleEntry, &onlinemanager::GetComponentModuleEntry,
};

}  // namespace FRAMEWORKSDK
