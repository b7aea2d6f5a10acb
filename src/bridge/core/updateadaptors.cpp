/*
 * Connects the app to the engine's update check and entrance configuration request, both owned by
 * the data container. Each adaptor keeps a pointer to the engine object and owns one callback
 * object, which is handed to the engine at start and passes reports on to a weakly held receiver.
 * Before use, the kept pointer is compared with the container's current one; if they differ, calls
 * do nothing or answer false or empty. A mark records that the engine holds the callback object,
 * and the destructor uses it to end the work before that object goes.
 */
#include "bridge/updateadaptors.h"

#include "bridge/configconvert.h"
#include "bridge/convert.h"
#include "conference/confdatacontainer.h"

namespace bridge {
namespace {

// Asked anew on each use and not cached, because LiveAction can notice a replaced object only by
// comparing with the current one.
ClientUpdate* ContainerClientUpdate() { return CConfDataContainer::GetInstance()->GetClientUpdate(); }
EntranceConfig* ContainerEntranceConfig() { return CConfDataContainer::GetInstance()->GetEntranceConfig(); }

// The engine object the adaptor holds while it is still the container's
// (the container's release replaces the update check).
template <class T>
T* LiveAction(void* held, T* current) {
  // The held pointer is compared but not dereferenced, since its object may already be gone. A
  // mismatch gives null, which callers treat like having no engine object.
  return held != nullptr && held == current ? current : nullptr;
}

}  // namespace

// ---- callback objects

void ClientUpdateNotify::OnCheckUpdateFail(int32_t result) {
  // The receiver is locked for each report; if it no longer exists, the report is dropped.
  if (auto receiver = receiver_.Lock()) receiver->OnCheckUpdateFail(result);
}

void ClientUpdateNotify::OnNotNeedUpdate() {
  if (auto receiver = receiver_.Lock()) receiver->OnNotNeedUpdate();
}

void ClientUpdateNotify::OnNeedUpdate(int32_t force, const std::string& newVersion,
                                      const std::vector<std::string>& downloadUrls) {
  // The version and addresses are converted into local strings first and then moved to the
  // receiver. Any force value other than 0 arrives as true.
  std::string version;
  std::vector<std::string> urls;
  ToAppUpdateOffer(newVersion, downloadUrls, &version, &urls);
  if (auto receiver = receiver_.Lock()) receiver->OnNeedUpdate(force != 0, std::move(version), std::move(urls));
}

void EntranceConfigNotify::OnEntranceConfigFailed(int32_t code) {
  if (auto receiver = receiver_.Lock()) receiver->OnEntranceConfigFailed(code);
}

// The extra record is not passed on; both forms of the reply reach the app through the shorter
// overload.
void EntranceConfigNotify::OnEntranceConfigRep(const char* platformType, const char* configCenterAddr,
                                               const EntranceConfigInfo& /*info*/) {
  OnEntranceConfigRep(platformType, configCenterAddr);
}

void EntranceConfigNotify::OnEntranceConfigRep(const char* platformType, const char* configCenterAddr) {
  std::string platform;
  std::string center;
  ToAppString(platformType, &platform);
  ToAppString(configCenterAddr, &center);
  if (auto receiver = receiver_.Lock()) receiver->OnEntranceConfigRep(std::move(platform), std::move(center));
}

// ---- ClientUpdateAdaptor

ClientUpdateAdaptor::ClientUpdateAdaptor(std::weak_ptr<ClientUpdateDelegate> receiver) {
  setUICallback(std::move(receiver));
}

ClientUpdateAdaptor::~ClientUpdateAdaptor() {
  // A check still reporting to this callback object is stopped before the
  // object goes.
  ClientUpdate* update = Action();
  // TakeInstalled comes first, so Stop is called only when this adaptor's callback object was
  // handed over. The engine object is shared through the container, and another user's check
  // should not end with this adaptor.
  if (TakeInstalled() && update != nullptr) update->Stop();
}

void ClientUpdateAdaptor::setUICallback(std::weak_ptr<ClientUpdateDelegate> receiver) {
  // The pointer is fetched only while it is null: a later call can fill it if the container had
  // nothing before, but an object replaced since then is not picked up.
  if (m_pAction == nullptr) m_pAction = ContainerClientUpdate();
  // The callback object is made once and kept. A new receiver is set inside it, so a running check
  // that holds its address goes on reporting, now to the new receiver.
  if (!m_pNotify) m_pNotify = std::make_unique<ClientUpdateNotify>();
  Notify()->SetReceiver(std::move(receiver));
}

ClientUpdate* ClientUpdateAdaptor::Action() const { return LiveAction(m_pAction, ContainerClientUpdate()); }

bool ClientUpdateAdaptor::startUpdate(const LoginParamObj* login, const NetworkParamObj* network) {
  ClientUpdate* update = Action();
  if (update == nullptr || login == nullptr || network == nullptr) return false;
  LoginParam loginRecord;
  NetworkParam networkRecord;
  // Both records are converted before the engine is touched; if either fails, nothing was started
  // and no mark is set.
  if (!ToEngineLoginParam(login, &loginRecord) || !ToEngineNetworkParam(network, &networkRecord)) return false;
  const bool started = update->StartUpdate(loginRecord, networkRecord, Notify());
  // The check holds the callback object from here on, also when its thread
  // did not start.
  MarkInstalled();
  return started;
}

void ClientUpdateAdaptor::stop() {
  ClientUpdate* update = Action();
  if (update == nullptr) return;
  update->Stop();
  // The mark is cleared only after the engine has stopped, and the destructor then has nothing
  // left to stop.
  TakeInstalled();
}

void ClientUpdateAdaptor::getDownloadUrl(std::vector<std::string>* urls) const {
  if (urls == nullptr) return;
  // Cleared before the engine is asked, so without a live update check the caller gets an empty
  // list and not the previous content.
  urls->clear();
  ClientUpdate* update = Action();
  if (update != nullptr) ToAppStringList(update->GetDownloadUrls(), urls);
}

std::string ClientUpdateAdaptor::getLastVersion() const {
  std::string version;
  if (ClientUpdate* update = Action()) ToAppString(update->GetNewVersion(), &version);
  return version;
}

std::string ClientUpdateAdaptor::getMinVersion() const {
  std::string version;
  if (ClientUpdate* update = Action()) ToAppString(update->GetMinVersion(), &version);
  return version;
}

// ---- EntranceConfigAdaptor

EntranceConfigAdaptor::EntranceConfigAdaptor(std::weak_ptr<EntranceConfigDelegate> receiver) {
  setUICallback(std::move(receiver));
}

EntranceConfigAdaptor::~EntranceConfigAdaptor() {
  // An open request still reporting to this callback object is ended
  // before the object goes.
  EntranceConfig* entrance = Action();
  if (TakeInstalled() && entrance != nullptr) entrance->RequestDone();
}

void EntranceConfigAdaptor::setUICallback(std::weak_ptr<EntranceConfigDelegate> receiver) {
  // Same rule as for the update check: a pointer once fetched is kept, even if the container
  // changes its object.
  if (m_pAction == nullptr) m_pAction = ContainerEntranceConfig();
  if (!m_pNotify) m_pNotify = std::make_unique<EntranceConfigNotify>();
  Notify()->SetReceiver(std::move(receiver));
}

EntranceConfig* EntranceConfigAdaptor::Action() const { return LiveAction(m_pAction, ContainerEntranceConfig()); }

bool EntranceConfigAdaptor::startRequestEntranceConfig() {
  EntranceConfig* entrance = Action();
  if (entrance == nullptr) return false;
  // Marked first: a session that cannot be created is reported inside the
  // call, and the request keeps the callback object either way.
  MarkInstalled();
  return entrance->StartRequest(Notify()) != 0;
}

void EntranceConfigAdaptor::cancelRequestEntranceConfig() {
  EntranceConfig* entrance = Action();
  if (entrance == nullptr) return;
  // Cancelling and finishing differ only in the engine call. Both clear the mark afterwards, so
  // the destructor does not end the request a second time.
  entrance->CancelRequest();
  TakeInstalled();
}

void EntranceConfigAdaptor::requestEntranceConfigDone() {
  EntranceConfig* entrance = Action();
  if (entrance == nullptr) return;
  entrance->RequestDone();
  TakeInstalled();
}

}  // namespace bridge
