#include "sessionmanager/rawappmanager.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "sessionmanager/dnsresolver.h"
#include "wnetwork/wnetwork.h"

#define RAW_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

using WNET_NETWORK::WNET_EVENT;

namespace {

bool EndsConnection(const WNET_EVENT* e) {
  return e->eventId == WNET_NETWORK::WNET_EVENT_TCP_CLOSED || e->eventId == WNET_NETWORK::WNET_EVENT_TCP_CONNECT_FAILED;
}

}  // namespace

RawApplication::RawApplication(const RAW_APP_DESC& desc, const WBASE_NOTIFY& notify, IWNetwork* network)
    : desc_(desc), notify_(notify), network_(network) {}

RawApplication::~RawApplication() {
  // A socket handed over and not ended yet still names this application's
  // thread as the target of its notifications, and its owner may never close
  // it: a close the network sees after this object is gone would post to
  // freed memory. Such sockets go silent first.
  std::vector<uint32_t> open;
  {
    WBASELIB::WAutoLock guard(&lock_);
    for (const auto& entry : tcpOrder_) open.push_back(entry.first);
  }
  const WBASE_NOTIFY silent{};
  for (uint32_t sock : open) network_->SetTcpSockNotify(sock, &silent);
  thread_.Stop();
  WBASELIB::WAutoLock guard(&lock_);
  for (WNET_EVENT* e : events_) network_->ReleaseTcpEvent(e->sockId, e);
  events_.clear();
  for (auto& [sock, order] : tcpOrder_)
    for (WNET_EVENT* e : order.held) network_->ReleaseTcpEvent(e->sockId, e);
  tcpOrder_.clear();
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

void RawApplication::Tell(const Told& told) { WBASELIB::DeliverNotify(notify_, told.eventId, told.sockId); }

void RawApplication::OnUdpRecvComplete(uint32_t /*sock*/, WNET_EVENT* event, bool* release) {
  Told told;
  {
    WBASELIB::WAutoLock guard(&lock_);
    if (count_ >= RAW_APP_QUEUE_LIMIT) return;
    events_.push_back(event);
    ++count_;
    // Once queued the event is the owner's, who may take and release it
    // before this thread tells of it.
    told = {event->eventId, event->sockId};
  }
  *release = false;
  Tell(told);
}

void RawApplication::AppendTcpLocked(WNET_EVENT* event) {
  if (count_ >= RAW_APP_QUEUE_LIMIT && !paused_) {
    thread_.SetPaused(true);
    paused_ = true;
    RAW_LOG("Raw application %d's event list is full,so pause working thread.", static_cast<int>(id));
  }
  events_.push_back(event);
  ++count_;
}

void RawApplication::BeginTcpSock(uint32_t sock, uint64_t firstNumber) {
  WBASELIB::WAutoLock guard(&lock_);
  TcpOrder& order = tcpOrder_[sock];
  // Whatever waited for a connection that was closed from this side (and
  // whose socket now serves a new one) can never be completed.
  for (WNET_EVENT* e : order.held) network_->ReleaseTcpEvent(e->sockId, e);
  order.held.clear();
  order.next = firstNumber;
}

void RawApplication::OnTcpEvent(uint32_t sock, WNET_EVENT* event, bool* release) {
  *release = false;
  uint32_t told = 0;
  // What each notification says, copied while the lock is held: once queued
  // an event is the owner's, who may take and release it at once.
  Told tell[8];
  {
    WBASELIB::WAutoLock guard(&lock_);
    auto it = tcpOrder_.find(sock);
    if (it == tcpOrder_.end() || event->userData2 == 0) {
      AppendTcpLocked(event);
      tell[told++] = {event->eventId, event->sockId};
    } else {
      // Around the hand-over the session layer's thread and this
      // application's thread both pop the socket: a later event may come
      // first and waits for the ones before it.
      TcpOrder& order = it->second;
      if (event->userData2 > order.next) {
        order.held.push_back(event);
        return;
      }
      AppendTcpLocked(event);
      tell[told++] = {event->eventId, event->sockId};
      if (event->userData2 == order.next) ++order.next;
      bool closed = EndsConnection(event);
      for (bool found = true; found && !order.held.empty();) {
        found = false;
        for (size_t i = 0; i < order.held.size(); ++i) {
          WNET_EVENT* e = order.held[i];
          if (e->userData2 != order.next) continue;
          order.held.erase(order.held.begin() + static_cast<std::ptrdiff_t>(i));
          AppendTcpLocked(e);
          if (told < sizeof(tell) / sizeof(tell[0])) tell[told++] = {e->eventId, e->sockId};
          closed = closed || EndsConnection(e);
          ++order.next;
          found = true;
          break;
        }
      }
      // A closed connection's socket may serve a new one: it starts afresh.
      if (closed && order.held.empty()) tcpOrder_.erase(it);
    }
  }
  // Each notification only says that records wait; the owner drains the
  // queue, so telling fewer than were added loses nothing.
  for (uint32_t i = 0; i < told; ++i) Tell(tell[i]);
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
    // The application restores the order of what this thread and its own
    // pop around the hand-over; the owner value is set first, so that
    // anything this thread still pops goes to the application too.
    app->BeginTcpSock(sock, event->userData2);
    network_->SetTcpSockUserData(sock, id);
    network_->SetTcpSockNotify(sock, &notify);
    app->OnTcpEvent(sock, event, release);
    return true;
  }
  return false;
}
