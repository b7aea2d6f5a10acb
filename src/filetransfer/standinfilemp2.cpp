#include "filetransfer/standinfilemp2.h"

#include "filetransfer/filemp2.h"
#include "framework/singleinterface.h"

namespace {

class StandinFileMP2 : public FRAMEWORKSDK::CSingleInterfaceUnknown<IFileMP2, IID_IFileMP2> {
 public:
  StandinFileMP2(IUnknown* outer, IComponentFactory* factory)
      : CSingleInterfaceUnknown("StandinFileMP2", outer, factory) {}
  HRESULT Initialize(IUnknown* sessionSource) override { return sessionSource != nullptr ? S_OK : E_POINTER; }
  uint32_t StartSendFile(const GUID*, uint32_t, uint32_t, uint16_t, const char*, int, const wchar_t*, const wchar_t*,
                         const char*, const WBASE_NOTIFY*) override {
    return 0;
  }
  uint32_t StartRecvFile(const GUID*, uint32_t, uint32_t, uint16_t, const char*, const wchar_t*, const wchar_t*, int,
                         const char*, const WBASE_NOTIFY*) override {
    return 0;
  }
  uint32_t GetSubFileCount(uint32_t) override { return 0; }
  HRESULT GetSubFileInfo(uint32_t, uint32_t, FILEMP_SUBFILE_INFO*) override { return E_FAIL; }
  HRESULT TransferSubFile(uint32_t, uint32_t, uint32_t, int) override { return E_FAIL; }
  HRESULT RestartFile(uint32_t) override { return E_FAIL; }
  HRESULT SuspendFile(uint32_t) override { return E_FAIL; }
  HRESULT StopFile(uint32_t) override { return S_OK; }
  HRESULT GetFileProgress(uint32_t, uint32_t*, uint32_t*) override { return E_FAIL; }
  HRESULT GetFileUrl(uint32_t, wchar_t*, uint32_t) override { return E_FAIL; }
  uint32_t GetErrorCode(uint32_t) override { return 0; }
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinFileMP2(IUnknown* outer, IComponentFactory* factory,
                                                          HRESULT* result) {
  return CreateComponentInstance<StandinFileMP2>(outer, factory, result);
}
