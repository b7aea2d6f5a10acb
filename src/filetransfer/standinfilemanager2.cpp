#include "filetransfer/standinfilemanager2.h"

#include "filetransfer/filemanager.h"
#include "framework/frameunknown.h"
#include "framework/singleinterface.h"

namespace {

class StandinFileManager2 : public FRAMEWORKSDK::CSingleInterfaceUnknown<IFileManager2, IID_IFileManager2> {
 public:
  StandinFileManager2(IUnknown* outer, IComponentFactory* factory)
      : CSingleInterfaceUnknown("StandinFileManager2", outer, factory) {}
  HRESULT Initialize(ISessionManager2*, const char*, const char*) override { return S_OK; }
  HRESULT LoginFileSvr(uint16_t, const char*, const char*, uint32_t, uint32_t, uint32_t, const char*,
                       const wchar_t*, const char*, const char*, IFileListNotify*) override {
    return E_NOTIMPL;
  }
  HRESULT StopLogin() override { return S_OK; }
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinFileManager2(IUnknown* outer, IComponentFactory* factory,
                                                               HRESULT* result) {
  return CreateComponentInstance<StandinFileManager2>(outer, factory, result);
}
