/*
 * Creates the web request component through the conference container's factory, initialises it,
 * applies the CA file and hands it out as a shared pointer. A failure at any step gives null.
 */
#include "bridge/webrequestcomponent.h"

#include "conference/confdatacontainer.h"
#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "webrequest/webrequest.h"

namespace bridge {

std::shared_ptr<webrequest::IWebRequest> NewWebRequestComponent(const std::string& caFile) {
  IComponentFactory* factory = CConfDataContainer::GetInstance()->GetComponentFactory();
  if (factory == nullptr) return nullptr;
  void* out = nullptr;
  if (FAILED(factory->CreateComponent(CLSID_WebRequest, webrequest::IID_IWebRequest, nullptr, &out)) || !out)
    return nullptr;
  auto* web = static_cast<webrequest::IWebRequest*>(out);
  if (web->Init(nullptr) != 0) {
    web->Release();
    return nullptr;
  }
  webrequest::WebRequestSettings settings;
  settings.caFile = caFile;
  if (web->SetSettings(settings) != 0) {
    web->Uninit();
    web->Release();
    return nullptr;
  }
  // The last owner to let go shuts the component down: Uninit has to come before Release, which
  // gives up the reference.
  return std::shared_ptr<webrequest::IWebRequest>(web, [](webrequest::IWebRequest* w) {
    w->Uninit();
    w->Release();
  });
}

}  // namespace bridge
