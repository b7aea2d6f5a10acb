#include "engine/componentmodules.h"

#include "filetransfer/cfilemanager.h"
#include "filetransfer/cfilemp.h"
#include "framework/componentids.h"
#include "kvp_port/kvpconnectionimpl.h"
#include "multiwhiteboard/multiwbgraphicshelper.h"
#include "multiwhiteboard/remotefileconvert.h"
#include "multiwhiteboard/multiwhiteboardimp.h"
#include "onlinemanager/onlinemanagerimp.h"
#include "wavdevice/audiogroupwrap.h"
#include "wavdevice/audioprocesswrap.h"
#include "wavdevice/caudiodevice.h"
#include "wavdevice/cavenv.h"
#include "wavdevice/cvideodevice.h"
#include "wavdevice/standindevices.h"
#include "wavdevice/videorendermanager.h"
#include "webrequest/webrequestmodule.h"
#include "wmultiavmp/multiavmpimpl.h"
#include "wvncmp/cvncviewmp.h"
#include "wvncmp/vncmodule.h"
#include "wvncmp/vncrendermanager.h"

// Each module lists its classes by id so that the framework routes a creation
// to the right module. A row without CreateInstance is a class whose code has
// not come yet: creating it answers E_FAIL, as for a class no module knows.

// A class served by its stand-in until its own code comes.
#define KV_STANDIN_CLASS(name, create) {#name, &CLSID_##name, nullptr, &create}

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

// The device module sets itself up and creates the media environment on its
// first object creation; it drops the environment when it may unload.
namespace devices {
namespace {
constexpr COMPONENT_CLASS_ENTRY kClasses[] = {
    {"VideoRenderManager", &CLSID_VideoRenderManager, nullptr, &av_device::CVideoRenderManager::CreateInstance},
    {"VideoDevice", &CLSID_VideoDevice, nullptr, &av_device::CVideoDevice::CreateInstance},
    {"AudioDevice", &CLSID_AudioDevice, nullptr, &av_device::CAudioDevice::CreateInstance},
    {"AudioProcessor", &CLSID_AudioProcessor, nullptr, &av_device::CAudioProcessWrap::CreateInstance},
    {"AudioGroup", &CLSID_AudioGroup, nullptr, &av_device::CAudioGroupWrap::CreateInstance},
    {"AVEnv", &CLSID_AVEnv, nullptr, &av_device::CAVEnv::CreateInstance}};
using Module = ComponentModule<kClasses>;

HRESULT CreateObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IComponentFactory* factory, void** out) {
  return av_device::DeviceModuleCreateObject(clsid, iid, outer, factory, out, kClasses, Module::kRows);
}
}  // namespace

HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry) {
  const HRESULT result = Module::GetEntry(entry);
  if (SUCCEEDED(result)) {
    entry->CreateObject = &CreateObject;
    entry->CanUnloadNow = &av_device::DeviceModuleCanUnloadNow;
  }
  return result;
}
}  // namespace devices
// The media network module sets up its logger and QoS parameters on its first
// object creation and releases its executor threads when it may unload.
namespace multiavmp {
namespace {
constexpr COMPONENT_CLASS_ENTRY kClasses[] = {
    {"MultiAVMP", &CLSID_MultiAVMP, nullptr, &wmultiavmp::CMultiAVMPImpl::CreateInstance},
    {"KvpConnection", &CLSID_KvpConnection, nullptr, &kvp_port::KvpConnectionImpl::CreateInstance}};
using Module = ComponentModule<kClasses>;

HRESULT CreateObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IComponentFactory* factory, void** out) {
  wmultiavmp::ModuleFirstCreate(factory);
  return Module::CreateObject(clsid, iid, outer, factory, out);
}

HRESULT CanUnloadNow() {
  const HRESULT result = ModuleCanUnloadResult();
  wmultiavmp::ModuleCanUnload(result == S_OK);
  return result;
}
}  // namespace

HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry) {
  const HRESULT result = Module::GetEntry(entry);
  if (SUCCEEDED(result)) {
    entry->CreateObject = &CreateObject;
    entry->CanUnloadNow = &CanUnloadNow;
  }
  return result;
}
}  // namespace multiavmp
// The screen-share module starts itself (its log, the video module, the RFB
// log channels and decoders) on its first object creation.
namespace vncviewmp {
namespace {
constexpr COMPONENT_CLASS_ENTRY kClasses[] = {
    {"VncViewMP", &CLSID_VncViewMP, nullptr, &vncview::CVncViewMP::CreateInstance},
    {"VNCRenderManager", &CLSID_VNCRenderManager, nullptr, &vncview::CVNCRenderManager::CreateInstance}};
using Module = ComponentModule<kClasses>;

HRESULT CreateObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IComponentFactory* factory, void** out) {
  vncview::ModuleFirstCreate(factory);
  return Module::CreateObject(clsid, iid, outer, factory, out);
}
}  // namespace

HRESULT GetComponentModuleEntry(COMPONENT_MODULE_ENTRY* entry) {
  const HRESULT result = Module::GetEntry(entry);
  if (SUCCEEDED(result)) entry->CreateObject = &CreateObject;
  return result;
}
}  // namespace vncviewmp
KV_COMPONENT_MODULE(filemp, {"FileMP2", &CLSID_FileMP2, nullptr, &CFileMP::CreateInstance})
KV_COMPONENT_MODULE(filemanager, {"FileManager2", &CLSID_FileManager2, nullptr, &CFileManager::CreateInstance})
KV_COMPONENT_MODULE(whiteboard,
                    {"MultiWhiteBoard", &CLSID_MultiWhiteBoard, nullptr,
                     &multiwhiteboard::IMultiWhiteBoardImp::CreateInstance},
                    {"MultiWBGraphicsHelper", &CLSID_MultiWBGraphicsHelper, nullptr,
                     &multiwhiteboard::IMultiWBGraphicsHelperImp::CreateInstance},
                    {"RemoteFileConvert", &CLSID_RemoteFileConvert, nullptr,
                     &multiwhiteboard::IRemoteFileConvertImp::CreateInstance})
KV_COMPONENT_MODULE(webrequest, {"WebRequest", &CLSID_WebRequest, nullptr, &webrequest::CreateWebRequest})
KV_COMPONENT_MODULE(onlinemanager,
                    {"OnlineManager", &CLSID_OnlineManager, nullptr, &onlinemanager::OnlineManager::CreateInstance})

#undef KV_COMPONENT_MODULE
#undef KV_STANDIN_CLASS

namespace FRAMEWORKSDK {

const COMPONENT_MODULE_GETTER kComponentModuleGetters[kComponentModuleCount] = {
    &devices::GetComponentModuleEntry,    &multiavmp::GetComponentModuleEntry,
    &vncviewmp::GetComponentModuleEntry,  &filemp::GetComponentModuleEntry,
    &filemanager::GetComponentModuleEntry, &whiteboard::GetComponentModuleEntry,
    &webrequest::GetComponentModuleEntry, &onlinemanager::GetComponentModuleEntry,
};

void ReleaseModuleStateOf(IComponentFactory* factory) {
  // The media processor above the devices goes first.
  wmultiavmp::ModuleFrameworkReleased(factory);
  vncview::ModuleFrameworkReleased(factory);
  av_device::DeviceModuleFrameworkReleased(factory);
  webrequest::ModuleFrameworkReleased(factory);
  onlinemanager::ModuleFrameworkReleased(factory);
  // The whiteboard above the file list and the transfers goes first.
  multiwhiteboard::WhiteBoardModuleFrameworkReleased(factory);
  // The file list above the transfers goes first.
  FileManagerModuleFrameworkReleased(factory);
  FileMPModuleFrameworkReleased(factory);
}

}  // namespace FRAMEWORKSDK
