/*
 * Implements IWebRequest with fixed answers and no network traffic: the settings calls return
 * S_OK, apart from SetProxy, which returns 1, and SetHeaders, which fails on a null list.
 * CreateStandinWebRequest passes the class to the framework's component creation.
 */
#include "webrequest/standinwebrequest.h"

#include "framework/frameunknown.h"
#include "framework/singleinterface.h"
#include "webrequest/webrequest.h"

namespace webrequest {
namespace {

class StandinWebRequest : public FRAMEWORKSDK::CSingleInterfaceUnknown<IWebRequest, IID_IWebRequest> {
 public:
  StandinWebRequest(IUnknown* outer, IComponentFactory* factory)
      : CSingleInterfaceUnknown("StandinWebRequest", outer, factory) {}
  HRESULT Init(IRespondNotify*) override { return S_OK; }
  uint32_t SetProxy(const ProxyParam*) override { return 1; }
  HRESULT SetHostResolve(const char*, uint32_t, const char*) override { return S_OK; }
  HRESULT SetHeaders(const HeaderList* headers) override { return headers ? S_OK : E_FAIL; }
  // Does not touch the Respond, so the return value is all the caller learns.
  uint32_t SynRequest(const RequestParam*, Respond*) override { return kResultNotSent; }
  // 0 is the id of no request: the caller must not wait for a notification.
  uint32_t AsynRequestEx(const RequestParam*) override { return 0; }
  uint32_t AsynRequestExNotify(const RequestParam*, IRespondNotify*) override { return 0; }
  uint32_t AsynRequest(const RequestParam*, const WBASE_NOTIFY*) override { return 0; }
  HRESULT Uninit() override { return S_OK; }
  HRESULT SetSettings(const WebRequestSettings&) override { return S_OK; }
};

}  // namespace

FRAMEWORKSDK::INonDelegatingUnknown* CreateStandinWebRequest(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result) {
  return CreateComponentInstance<StandinWebRequest>(outer, factory, result);
}

}  // namespace webrequest
