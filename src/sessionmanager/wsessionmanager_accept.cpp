/*
 * Turns incoming session requests into sessions. A TCP request that passes the application check
 * gets a session and an event queue at once, while a UDP request gets a reserved session id and a
 * waiting item in acceptItems_, so a peer that goes silent costs no session. The first data or
 * heartbeat packet sent to that id redeems the item: CompleteUdpAccept builds the session from it
 * and hands over the packet. CheckUdpAcceptItems takes back the ids of items left waiting too
 * long. acceptLock_ guards the items, tableLock_ the session table.
 */
#include "wsessionmanager_internal.h"

// ----------------------------------------------------------------- accepting

void CWSessionManager::CheckUdpAcceptItems() {
  // Ids are gathered under acceptLock_ and freed after it is released. By then their items have
  // left the map, so an id handed out again cannot meet its old entry.
  std::vector<uint16_t> expired;
  {
    WBASELIB::WAutoLock guard(&acceptLock_);
    for (auto it = acceptItems_.begin(); it != acceptItems_.end();) {
      const UdpAcceptItem& item = it->second;
      // The age counts from the last matching request, not the first, so a peer that keeps
      // repeating its request keeps its item alive.
      if (Since(item.lastRequest) >= GetTimes().acceptItemTimeout) {
        SM_LOG("Udp accept item timeout,local sessionid = %d,peer sessionid = %d,sessiontype = %d,sock = %d,RemoteIP = "
               "%s,RemotePort = %d.",
               static_cast<int>(item.localId), static_cast<int>(item.peerId), static_cast<int>(item.sessionType),
               static_cast<int>(item.sock), WNET_NETWORK::WNET_IpText(item.remoteIp).c_str(), static_cast<int>(item.remotePort));
        expired.push_back(item.localId);
        it = acceptItems_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (uint16_t id : expired) FreeSessionId(id);
}

void CWSessionManager::OnSessionRequest(uint32_t sock, WNET_EVENT* event, bool tcp) {
  // An event without data counts as length 0, whatever its dataLen says.
  const uint32_t len = event->data == nullptr ? 0 : event->dataLen;
  WNET_NETWORK::SessionReqPacket req;
  const WNET_NETWORK::SessionReqCheck check = WNET_NETWORK::ReadSessionReq(event->data, len, &req);
  if (check == WNET_NETWORK::SESSION_REQ_TOO_SMALL) {
    SM_LOG("Session req too small,sock = %d,datalen = %d.", static_cast<int>(sock), static_cast<int>(len));
    // A malformed request gets no reply. The TCP connection is closed, but a UDP socket stays open
    // because other peers may be using it.
    if (tcp) CloseSessionOtherSocket(sock, true);
    return;
  }
  if (check != WNET_NETWORK::SESSION_REQ_OK) {
    SM_LOG("Invalid session req size,sock = %d,datalen = %d.", static_cast<int>(sock), static_cast<int>(len));
    if (tcp) CloseSessionOtherSocket(sock, true);
    return;
  }
  uint8_t security = 0;
  WBASE_NOTIFY appNotify{};
  bool accepted = apps_.VerifySecurity(req.appId, req.securityCount, req.securityTypes, &security, &appNotify);
  uint16_t localId = 0;
  if (!accepted) {
    SM_LOG("Failed to verify session request,sock = %d,src sessionid = %d,app id = %d, bAppSecurityType = %d.",
           static_cast<int>(sock), static_cast<int>(req.srcSessionId), static_cast<int>(req.appId),
           static_cast<int>(security));
  } else if (tcp) {
    // If the gate is closed or the session or queue cannot be had, ok stays false. The request
    // then ends in the same refusal and clean-up as a failed Accept, where either pointer may be
    // null.
    CreationGate gate(this);
    CWSession* session = gate.open() ? TakeSession(0, true) : nullptr;
    CSessionEventQueue* queue = session != nullptr ? TakeQueue() : nullptr;
    uint16_t udpIndex = 0;
    bool ok = false;
    if (session != nullptr && queue != nullptr) {
      ok = InitSession(session, queue, &udpIndex) &&
           session->Accept(req.srcSessionId, req.head.version, req.sessionType, security, &appNotify, true, sock,
                           event->localIp, event->localPort, event->remoteIp, event->remotePort, req.appId);
    }
    if (ok) {
      localId = session->GetSessionId();
      // The tables come first: the owner fetches the accepted event by session id through queues_,
      // so the id must be found there when the event is announced.
      InsertSession(session, queue, udpIndex);
      session->PostEvent(SESSION_EVENT_ACCEPTED);
    } else {
      FreeQueue(queue);
      FreeSession(session);
      accepted = false;
    }
  } else {
    // The lock is held from the search to the insertion, so two copies of one request handled at
    // the same time cannot reserve two ids.
    WBASELIB::WAutoLock guard(&acceptLock_);
    // Stop raises the mark before it clears the items under this lock, so an
    // item added after the mark would outlive the manager's run.
    if (closingDown_) accepted = false;
    for (auto& [id, item] : acceptItems_) {
      if (!accepted) break;
      // The same socket, address, peer session and application mean a repeated request, for
      // instance after a lost reply. It renews the item and is answered with the id already
      // reserved.
      if (item.sock == sock && item.remoteIp == event->remoteIp && item.remotePort == event->remotePort &&
          item.peerId == req.srcSessionId && item.appId == req.appId) {
        item.lastRequest = WBASELIB::GetTickMs();
        localId = item.localId;
        break;
      }
    }
    // The limit applies to new items alone. With a limit of 100 and 100 items waiting, a repeated
    // request has already found its localId and is still accepted, while a new one is refused.
    if (accepted && localId == 0 && acceptItems_.size() >= acceptItemLimit_.load(std::memory_order_relaxed)) {
      // A flood would fill the log: one line for the first refusal and then
      // one for every thousand.
      if (acceptRefusals_++ % 1000 == 0) {
        SM_LOG("Too many udp session requests waiting,refused,peer sessionid = %d,sock = %d,RemoteIP = %s,RemotePort "
               "= %d,waiting = %d,refused = %u.",
               static_cast<int>(req.srcSessionId), static_cast<int>(sock),
               WNET_NETWORK::WNET_IpText(event->remoteIp).c_str(), static_cast<int>(event->remotePort),
               static_cast<int>(acceptItems_.size()), acceptRefusals_);
      }
      accepted = false;
    }
    if (accepted && localId == 0) {
      localId = AllocSessionId();
      // Id 0 means that none could be reserved. It also marks a refusal in the reply, so it can
      // never name a session.
      if (localId == 0) {
        accepted = false;
      } else {
        SM_LOG("Received udp session request,local sessionid = %d,peer sessionid = %d,session type = %d,sock = "
               "%d,LocalIP = %s,LocalPort = %d,RemoteIP = %s,RemotePort = %d.",
               static_cast<int>(localId), static_cast<int>(req.srcSessionId), static_cast<int>(req.sessionType),
               static_cast<int>(sock), WNET_NETWORK::WNET_IpText(event->localIp).c_str(), static_cast<int>(event->localPort),
               WNET_NETWORK::WNET_IpText(event->remoteIp).c_str(), static_cast<int>(event->remotePort));
        // The item keeps all that Accept will need later, because the packet that completes the
        // accept carries neither the application nor the negotiated security type.
        UdpAcceptItem item;
        item.localId = localId;
        item.sock = sock;
        item.remoteIp = event->remoteIp;
        item.remotePort = event->remotePort;
        item.localIp = event->localIp;
        item.localPort = event->localPort;
        item.lastRequest = WBASELIB::GetTickMs();
        item.peerId = req.srcSessionId;
        item.appId = req.appId;
        item.version = req.head.version;
        item.sessionType = req.sessionType;
        item.securityType = security;
        item.notify = appNotify;
        acceptItems_[localId] = item;
      }
    }
  }
  if (config_.msgWriter != nullptr) {
    config_.msgWriter->WriteSessionRep(req.srcSessionId, accepted ? localId : 0,
                                       accepted ? WNET_NETWORK::kSessionRepAccepted : WNET_NETWORK::kSessionRepRefused,
                                       security, 0, sock, tcp, event->remoteIp, event->remotePort);
  }
  // The refusal is written before the socket it goes out on is closed.
  if (!accepted && tcp) CloseSessionOtherSocket(sock, true);
}

void CWSessionManager::CompleteUdpAccept(uint32_t sock, WNET_EVENT* event, uint16_t dstId, bool* release) {
  CreationGate gate(this);
  // With the gate closed the item is left in place, so its id is still freed later by the
  // time-out.
  if (!gate.open()) return;
  UdpAcceptItem item;
  {
    WBASELIB::WAutoLock guard(&acceptLock_);
    auto it = acceptItems_.find(dstId);
    if (it == acceptItems_.end() || it->second.sock != sock) return;
    // Copying and erasing under one lock lets a single packet claim the item. A second one
    // arriving at the same moment finds nothing and returns.
    item = it->second;
    acceptItems_.erase(it);
  }
  // The peer learned this id from the reply, so the session must take it over instead of drawing a
  // new one.
  CWSession* session = TakeSession(item.localId, false);
  CSessionEventQueue* queue = session != nullptr ? TakeQueue() : nullptr;
  uint16_t udpIndex = 0;
  bool ok = false;
  if (session != nullptr && queue != nullptr) {
    ok = InitSession(session, queue, &udpIndex) &&
         session->Accept(item.peerId, item.version, item.sessionType, item.securityType, &item.notify, false, sock,
                         item.localIp, item.localPort, event->remoteIp, event->remotePort, item.appId);
  }
  if (!ok) {
    FreeQueue(queue);
    if (session != nullptr) {
      FreeSession(session);  // frees the reserved id too
    } else {
      FreeSessionId(item.localId);
    }
    return;
  }
  InsertSession(session, queue, udpIndex);
  session->PostEvent(SESSION_EVENT_ACCEPTED);
  // The session is looked up again instead of using the pointer: once it is in the table, another
  // thread may have closed it.
  ReadGuard guard(&tableLock_);
  auto it = sessions_.find(item.localId);
  if (it != sessions_.end()) {
    it->second->OnUdpPacket(sock, event, release);
  }
}
