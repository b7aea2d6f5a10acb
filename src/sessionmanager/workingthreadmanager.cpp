#include "sessionmanager/workingthreadmanager.h"

#include "sessionmanager/dnsresolver.h"

#define WTM_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

bool CWorkingThreadManager::Start(IWNetwork* network, INetworkMsgCallback* receiver,
                                  WBASELIB::WElementAllocator<WBASE_MSG>* context) {
  network_ = network;
  receiver_ = receiver;
  context_ = context;
  // A restart begins with one UDP thread, whatever the last run grew to.
  ResetUdpChoice();
  main_.Start(network, receiver, context);
  udp_[0].thread.Start(network, receiver, context);
  WTM_LOG("CWorkingThreadManager::Start udp thread[%d] started .\n", 0);
  return true;
}

void CWorkingThreadManager::Stop() {
  // The main thread hears of accepted connections that no session owns yet:
  // it deals with those already announced (a refusal closes them) instead of
  // dropping their announcements, which would leave them open and telling a
  // stopped thread of their data.
  if (!main_.Finish(kFinishBoundMs)) WTM_LOG("CWorkingThreadManager::Stop main thread did not finish its queue.\n");
  for (auto& t : udp_) {
    if (t.thread.IsRunning()) t.thread.Stop();
  }
  // Only running threads may be chosen: a count or reference set kept from
  // this run would send the next run's sockets to a thread that is gone.
  ResetUdpChoice();
}

void CWorkingThreadManager::ResetUdpChoice() {
  std::lock_guard<std::mutex> g(choiceMu_);
  for (auto& t : udp_) t.sessions.clear();
  sessionCount_ = 0;
  startedUdp_ = 1;
}

void CWorkingThreadManager::GetMainNotify(WBASE_NOTIFY* notify) { main_.GetTcpNotify(notify); }

void CWorkingThreadManager::GetUdpNotify(WBASE_NOTIFY* notify, uint16_t* index) {
  std::lock_guard<std::mutex> g(choiceMu_);
  if (startedUdp_ != 0 && sessionCount_ / startedUdp_ > 20) {
    for (uint32_t i = 0; i < WORKING_UDP_THREADS; ++i) {
      if (udp_[i].thread.IsRunning()) continue;
      udp_[i].thread.Start(network_, receiver_, context_);
      WTM_LOG("CWorkingThreadManager::GetUdpNotify udp thread[%d] started .\n", static_cast<int>(i));
      if (startedUdp_ < WORKING_UDP_THREADS) ++startedUdp_;
      break;
    }
  }
  uint32_t chosen = WORKING_UDP_THREADS;
  for (uint32_t i = 0; i < startedUdp_; ++i) {
    if (udp_[i].sessions.empty()) {
      chosen = i;
      break;
    }
  }
  if (chosen == WORKING_UDP_THREADS) {
    size_t best = 1000;
    for (uint32_t i = 0; i < startedUdp_; ++i) {
      if (udp_[i].sessions.size() < best) {
        best = udp_[i].sessions.size();
        chosen = i;
      }
    }
  }
  if (chosen == WORKING_UDP_THREADS) chosen = 0;
  udp_[chosen].thread.GetUdpNotify(notify);
  if (index != nullptr) *index = static_cast<uint16_t>(chosen);
  WTM_LOG("CWorkingThreadManager::GetUdpNotify udp thread[%d] reference notifies[%d].\n", static_cast<int>(chosen),
          static_cast<int>(udp_[chosen].sessions.size()));
}

void CWorkingThreadManager::GetNotifies(WBASE_NOTIFY* mainNotify, WBASE_NOTIFY* udpNotify, uint16_t* index) {
  GetMainNotify(mainNotify);
  GetUdpNotify(udpNotify, index);
}

void CWorkingThreadManager::UpdateRefSessionCount(uint16_t index, uint16_t sessionId, bool add) {
  std::lock_guard<std::mutex> g(choiceMu_);
  if (add) {
    if (index < WORKING_UDP_THREADS) udp_[index].sessions.insert(sessionId);
  } else {
    for (auto& t : udp_) t.sessions.erase(sessionId);
  }
  WTM_LOG("CWorkingThreadManager::UpdateRefSessionCount  threadID[%d] sessionID[%d]\n", static_cast<int>(index),
          static_cast<int>(sessionId));
}
