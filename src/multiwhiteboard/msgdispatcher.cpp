#include "multiwhiteboard/msgdispatcher.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

namespace multiwhiteboard {

namespace {

// The live dispatchers by number. A callback posts under the table's lock,
// so a dispatcher leaving the table waits for a post in flight to end.
std::mutex& LiveLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<uint64_t, MsgDispatcher*>& Live() {
  static auto* live = new std::unordered_map<uint64_t, MsgDispatcher*>();
  return *live;
}
uint64_t g_nextKey = 1;

}  // namespace

MsgDispatcher::MsgDispatcher() {
  {
    std::lock_guard<std::mutex> g(LiveLock());
    key_ = g_nextKey++;
    Live()[key_] = this;
  }
  StartThread();
}

MsgDispatcher::~MsgDispatcher() {
  {
    std::lock_guard<std::mutex> g(LiveLock());
    Live().erase(key_);
  }
  Stop();
  sessionHandler_ = nullptr;
  fileManagerHandler_ = nullptr;
  localConvertHandler_ = nullptr;
  operateHandler_ = nullptr;
  Drain();
}

uint32_t MsgDispatcher::ThreadProcEx() {
  while (!IsStopping()) {
    HandlerMsg* msg = queue_.GetMsg(kWaitMs);
    if (msg == nullptr) continue;
    // A record with id 0 only wakes the thread to see the stop request.
    if (msg->id != 0 && !IsStopping()) {
      OnMsg(*msg);
    } else if (msg->id == kWBOperateMsg) {
      if (IOperateMsgHandler* h = operateHandler_.load()) h->OnOperateMsgDropped(*msg);
    }
    pool_.Free(msg);
  }
  return 0;
}

bool MsgDispatcher::PostDispatchMsg(uint32_t id, uint64_t p1, uint64_t p2, uint64_t p3) {
  if (id < kWBSessionMsg || id > kWBOperateMsg) return false;
  // Announce the post before looking at the stop flag; Stop sets the flag
  // before it waits for the announced posts to finish. Either this post sees
  // the flag and is refused, or Stop waits for it and drains its record: a
  // record can no longer land in the queue after the final drain.
  posting_.fetch_add(1);
  const bool accepted = !stopped_.load() && Enqueue(id, p1, p2, p3);
  posting_.fetch_sub(1);
  return accepted;
}

bool MsgDispatcher::Enqueue(uint32_t id, uint64_t p1, uint64_t p2, uint64_t p3) {
  HandlerMsg* msg = pool_.Alloc();
  if (msg == nullptr) return false;
  // The third parameter rides in the record's pointer-wide data field.
  new (msg) HandlerMsg{id, p1, p2, reinterpret_cast<void*>(static_cast<uintptr_t>(p3))};
  if (!queue_.PostMsg(msg)) {
    pool_.Free(msg);
    return false;
  }
  return true;
}

bool MsgDispatcher::PostCallback(uint32_t msgId, uint32_t p1, uint64_t p2, uint64_t p3, void* context) {
  std::lock_guard<std::mutex> g(LiveLock());
  auto it = Live().find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context)));
  // A dispatcher that has gone takes no more records.
  if (it == Live().end()) return true;
  it->second->PostDispatchMsg(msgId, p1, p2, p3);
  return true;
}

void MsgDispatcher::FillNotify(WBASE_NOTIFY* notify, uint32_t msgId) {
  if (notify == nullptr) return;
  notify->kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(notify, &MsgDispatcher::PostCallback);
  notify->msgId = msgId;
  notify->user = reinterpret_cast<void*>(static_cast<uintptr_t>(key_));
}

void MsgDispatcher::GetSessionNotify(WBASE_NOTIFY* notify) { FillNotify(notify, kWBSessionMsg); }
void MsgDispatcher::GetFileManagerNotify(WBASE_NOTIFY* notify) { FillNotify(notify, kWBFileManagerMsg); }
void MsgDispatcher::GetLocalConvertNotify(WBASE_NOTIFY* notify) { FillNotify(notify, kWBLocalConvertMsg); }
void MsgDispatcher::GetOperateNotify(WBASE_NOTIFY* notify) { FillNotify(notify, kWBOperateMsg); }

void MsgDispatcher::SetSessionMsgHandler(ISessionMsgHandler* handler) {
  if (handler != nullptr) sessionHandler_ = handler;
}
void MsgDispatcher::SetFileManagerMsgHandler(IFileMangerMsgHandler* handler) {
  if (handler != nullptr) fileManagerHandler_ = handler;
}
void MsgDispatcher::SetLocalConvertMsgHandler(ILocalConvertMsgHander* handler) {
  if (handler != nullptr) localConvertHandler_ = handler;
}
void MsgDispatcher::SetOperateMsgHandler(IOperateMsgHandler* handler) {
  if (handler != nullptr) operateHandler_ = handler;
}

int MsgDispatcher::OnMsg(HandlerMsg& msg) {
  switch (msg.id) {
    case kWBSessionMsg:
      if (ISessionMsgHandler* h = sessionHandler_.load()) h->OnSessionMsg(static_cast<uint32_t>(msg.value));
      return 1;
    case kWBFileManagerMsg:
      if (IFileMangerMsgHandler* h = fileManagerHandler_.load()) h->OnFileManagerMsg(msg);
      return 1;
    case kWBLocalConvertMsg:
      if (ILocalConvertMsgHander* h = localConvertHandler_.load()) h->OnLocalConvertMsg(msg);
      return 1;
    case kWBOperateMsg:
      if (IOperateMsgHandler* h = operateHandler_.load()) h->OnOperateMsg(msg);
      return 1;
    default:
      return 0;
  }
}

void MsgDispatcher::Stop() {
  if (stopped_.exchange(true)) return;
  SignalStop();
  // The thread waits on this queue, not on the thread's own: wake it now
  // rather than at the end of its wait.
  if (HandlerMsg* wake = pool_.Alloc()) {
    new (wake) HandlerMsg{};
    if (!queue_.PostMsg(wake)) pool_.Free(wake);
  }
  StopThread();
  // A post that read the flag before it was set is between its check and
  // its enqueue: let it finish so that the drain below sees its record.
  while (posting_.load() != 0) std::this_thread::yield();
  Drain();
}

void MsgDispatcher::Drain() {
  while (HandlerMsg* msg = queue_.GetMsg(0)) {
    // An operation's payload (an object, a copied text) would be lost with
    // its record: its poster frees it.
    if (msg->id == kWBOperateMsg) {
      if (IOperateMsgHandler* h = operateHandler_.load()) h->OnOperateMsgDropped(*msg);
    }
    pool_.Free(msg);
  }
}

}  // namespace multiwhiteboard
