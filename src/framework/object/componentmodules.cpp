#include "frameworkobject/componentmodules.h"

#include "framework/componentids.h"

// Each module lists its classes by id so that the framework routes a creation
// to the right module. A row without CreateInstance is a class whose code has
// not come yet: creating it answers E_FAIL, as for a class no module knows.

// A class whose code has not come yet: its name and id, no factory.
#define KV_PENDING_CLASS(name) {#name, &CLSID_##name, nullptr, nullptr}

// One module: its class table, private to the module, and the entry getter
// the header declares in the module's namespace. Every module has the same
// shape, so the shape is written once.
#define KV_COMPONENT_MODULE(ns, ...)                                                                      \
  namespace ns {                                                                                          \
  namespace {                                                                                             \
  constexpr COMPONENT_CLASS_ENTRY kClasses[] = {__VA_ARGS__};                                             \
  }                                                                                                       \
  HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry) { return ComponentModule<kClasses>::GetEntry(entry); } \
  }

KV_COMPONENT_MODULE(devices, KV_PENDING_CLASS(VideoRenderManager), KV_PENDING_CLASS(VideoDevice),
                    KV_PENDING_CLASS(AudioDevice), KV_PENDING_CLASS(AudioProcessor), KV_PENDING_CLASS(AudioGroup),
                    KV_PENDING_CLASS(AVEnv))
KV_COMPONENT_MODULE(multiavmp, KV_PENDING_CLASS(MultiAVMP), KV_PENDING_CLASS(KvpConnection))
KV_COMPONENT_MODULE(vncviewmp, KV_PENDING_CLASS(VncViewMP), KV_PENDING_CLASS(VNCRenderManager))
KV_COMPONENT_MODULE(filemp, KV_PENDING_CLASS(FileMP2))
KV_COMPONENT_MODULE(filemanager, KV_PENDING_CLASS(FileManager2))
KV_COMPONENT_MODULE(whiteboard, KV_PENDING_CLASS(MultiWhiteBoard), KV_PENDING_CLASS(MultiWBGraphicsHelper),
                    KV_PENDING_CLASS(RemoteFileConvert))
KV_COMPONENT_MODULE(webrequest, KV_PENDING_CLASS(WebRequest))
KV_COMPONENT_MODULE(onlinemanager, KV_PENDING_CLASS(OnlineManager))

#undef KV_COMPONENT_MODULE
#undef KV_PENDING_CLASS

namespace FRAMEWORKSDK {

const COMPONENT_MODULE_GETTER kComponentModuleGetters[kComponentModuleCount] = {
    &devices::GetComponentModuleEntry,    &multiavmp::GetComponentModuleEntry,
    &vncviewmp::GetComponentModuleEntry,  &filemp::GetComponentModuleEntry,
    &filemanager::GetComponentModuleEntry, &whiteboard::GetComponentModuleEntry,
    &webrequest::GetComponentModuleEntry, &onlinemanager::GetComponentModuleEntry,
};

}  // namespace FRAMEWORKSDK
