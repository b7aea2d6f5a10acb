#include "sessionmanager/rawappmanager.h"

#include <strings.h>

#include <cstring>

#include "sessionmanager/dnsresolver.h"
#include "wnetwork/wnetwork.h"

#define RAW_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

using WNET_NETWORK::WNET_EVENT;

RawApplication::RawApplication(const RAW_APP_DESC& desc, const WBASE_NOTIFY& notify, IWNetwork* network)
    : desc_(desc), notify_(notify), network_(network) {}

RawApplication::~RawApplication() {
  thread_.Stop();
  WBASELIB::WAutoLock guard(&lock_);
  for (WNET_EVENT* e : events_) network_->ReleaseTcpEvent(e->sockId, e);
  events_.clear();
  count_ = 0;
}

bool RawApplication::Start(WBASELIB::WElementAllocator<WBASE_MSG>* pool) {
  if (desc_.tcp == 0) return true;
  return thread_.Start(network_, this, pool);
}

bool RawApplication::Matches(const uint8_t* data, uint32_t len) const {
  if (data == nullptr || desc_.prefixLen >= len) return false;
  if (desc_.exact != 0) return std::memcmp(desc_.prefix, data, desc_.prefixLen) == 0;
  for (uint32_t i = 0; i < desc_.prefixLen; ++i) {
    unsigned char a = desc_.prefix[i], b = data[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

void RawApplication::Tell(const WNET_EVENT* event) {
  WBASELIB::DeliverNotify(notify_, event->eventId, event->sockId);
}

void RawApplication::OnUdpRecvComplete(uint32_t /*sock*/, WNET_EVENT* event, bool* release) {
  {
    WBASELIB::WAutoLock guard(&lock_);
    if (count_ >= RAW_APP_QUEUE_LIMIT) return;
    events_.push_back(event);
    ++count_;
  }
  *release = false;
  Tell(event);
}

void RawApplication::OnTcpEvent(uint32_t /*sock*/, WNET_EVENT* event, bool* release) {
  {
    WBASELIB::WAutoLock guard(&lock_);
    if (count_ >= RAW_APP_QUEUE_LIMIT && !paused_) {
      thread_.SetPaused(true);
      paused_ = true;
      RAW_LOG("Raw application %d's event list is full,so pause working thread.", static_cast<int>(id));
    }
    events_.push_back(event);
    ++count_;
  }
  *release = false;
  Tell(event);
}

WNET_EVENT* RawApplication::PopEvent() {
  WBASELIB::WAutoLock guard(&lock_);
  if (events_.empty()) return nullptr;
  WNET_EVENT* e = events_.front();
  events_.pop_front();
  --count_;
  if (paused_ && count_ <= RAW_APP_RESUME_LEVEL) {
    thread_.SetPaused(false);
    paused_ = false;
    RAW_LOG("Raw application %d's event list is low,so resume working thread.", static_cast<int>(id));
  }
  return e;
}

bool CRawAppManager::Start(IWNetwork* network, WBASELIB::WElementAllocator<WBASE_MSG>* pool) {
  if (network == nullptr || pool == nullptr) return false;
  network_ = network;
  pool_ = pool;
  return true;
}

void CRawAppManager::Clear() {
  std::map<uint32_t, std::unique_ptr<RawApplication>> doomed;
  {
    WBASELIB::WAutoLock guard(&lock_);
    doomed.swap(apps_);
    udpCount_ = 0;
    tcpCount_ = 0;
  }
  // Stopping an application's thread must not wait under the manager's lock:
  // that thread may be inside an offer that takes it.
  doomed.clear();
}

uint32_t CRawAppManager::RegisterRawApplication(const RAW_APP_DESC* desc, const WBASE_NOTIFY* notify) {
  if (desc == nullptr || notify == nullptr || desc->prefixLen > RAW_APP_MAX_PREFIX || network_ == nullptr) return 0;
  auto app = std::make_unique<RawApplication>(*desc, *notify, network_);
  if (!app->Start(pool_)) return 0;
  WBASELIB::WAutoLock guard(&lock_);
  if (desc->udp != 0) ++udpCount_;
  if (desc->tcp != 0) ++tcpCount_;
  const uint32_t id = nextId_++;
  app->id = id;
  apps_[id] = std::move(app);
  return id;
}

HRESULT CRawAppManager::UnregisterRawApplication(uint32_t id) {
  std::unique_ptr<RawApplication> doomed;
  {
    WBASELIB::WAutoLock guard(&lock_);
    auto it = apps_.find(id);
    if (it == apps_.end()) return S_OK;
    if (it->second->udp() && udpCount_ > 0) --udpCount_;
    if (it->second->tcp() && tcpCount_ > 0) --tcpCount_;
    doomed = std::move(it->second);
    apps_.erase(it);
  }
  doomed.reset();
  return S_OK;
}

WNET_EVENT* CRawAppManager::GetRawAppEvent(uint32_t id) {
  WBASELIB::WAutoLock guard(&lock_);
  auto it = apps_.find(id);
  if (it == apps_.end()) return nullptr;
  return it->second->PopEvent();
}

HRESULT CRawAppManager::FreeRawAppEvent(uint32_t /*id*/, WNET_EVENT* event) {
  if (event == nullptr || network_ == nullptr) return S_OK;
  network_->ReleaseTcpEvent(event->sockId, event);
  return S_OK;
}

bool CRawAppManager::OfferUdp(uint32_t sock, WNET_EVENT* event, bool* release) {
  if (event == nullptr || event->eventId != WNET_NETWORK::WNET_EVENT_UDP_RECV_DATA) return false;
  WBASELIB::WAutoLock guard(&lock_);
  if (udpCount_ == 0) return false;
  for (auto& [id, app] : apps_) {
    if (!app->udp() || !app->Matches(event->data, event->dataLen)) continue;
    app->OnUdpRecvComplete(sock, event, release);
    return true;
  }
  return false;
}

bool CRawAppManager::OfferTcp(uint32_t sock, WNET_EVENT* event, bool* release) {
  if (event == nullptr) return false;
  WBASELIB::WAutoLock guard(&lock_);
  if (tcpCount_ == 0) return false;
  if (event->userData >= RAW_APP_FIRST_ID) {
    auto it = apps_.find(static_cast<uint32_t>(event->userData));
    if (it != apps_.end()) {
      it->second->OnTcpEvent(sock, event, release);
      return true;
    }
  }
  if (event->eventId != WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA) return false;
  if (event->userData != 0 && event->userData < RAW_APP_FIRST_ID) return false;
  for (auto& [id, app] : apps_) {
    if (!app->tcp() || !app->Matches(event->data, event->dataLen)) continue;
    WBASE_NOTIFY notify{};
    app->GetTcpNotify(&notify);
    network_->SetTcpSockNotify(sock, &notify);
    network_->SetTcpSockUserData(sock, id);
    app->OnTcpEvent(sock, event, release);
    return true;
  }
  return false;
}
