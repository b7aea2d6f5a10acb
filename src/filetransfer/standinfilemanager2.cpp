#include "filetransfer/standinfilemanager2.h"

#include "filetransfer/filemanager.h"
#include "framework/frameunknown.h"

namespace {

constexpr HRESULT kNoService = static_cast<HRESULT>(0x80004001);

class StandinFileManager2 : public IFileManager2, public FRAMEWORKSDK::CFrameUnknown {
 public:
  StandinFileManager2(IUnknown* outer, IComponentFactory* factory)
      : CFrameUnknown("StandinFileManager2", outer, factory) {}
  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IFileManager2) return GetInterface(static_cast<IFileManager2*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }
  HRESULT Initialize(ISessionManager2*, const char*, const char*) override { return S_OK; }
  HRESULT LoginFileSvr(uint16_t, const char*, const char*, uint32_t, uint32_t, uint32_t, const char*,
                       const wchar_t*, const char*, const char*, IFileListNotify*) override {
    return kNoService;
  }
  HRESULT StopLogin() override { return S_OK; }
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinFileManager2(IUnknown* outer, IComponentFactory* factory,
                                                               HRESULT* result) {
  return CreateComponentInstance<StandinFileManager2>(outer, factory, result);
}
