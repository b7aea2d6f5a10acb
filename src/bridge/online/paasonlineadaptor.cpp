/*
 * Puts the app's adaptors between the main thread and the online manager's raw engine objects.
 * Calls go down a chain made on demand: the manager adaptor makes the platform login adaptor,
 * which makes the user online and meeting tunnel adaptors. Events come up through
 * PaasOnlineNotify, which passes them to a weakly held receiver whose handlers store the new state
 * before firing a signal. Engine pointers are atomics that detaching sets to null, so the adaptors
 * can outlive the engine objects. Detaching has to come before the engine deletes those objects,
 * and destroy keeps that order.
 */
#include "bridge/paasonlineadaptor.h"

#include <cstdio>

#include "bridge/convert.h"
#include "bridge/presenceconvert.h"
#include "onlinemanager/useronlineimp.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"

namespace bridge {
namespace {

// A function-local static is built on first use, so other static initialisers may call the
// accessors in any order.
std::mutex& ServicesMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference to the shared slot itself, so callers must hold ServicesMutex while they
// read or replace it.
std::shared_ptr<PresenceAppState>& ServicesSlot() {
  static std::shared_ptr<PresenceAppState> services = std::make_shared<PresenceAppStateStandIn>();
  return services;
}

// One strategy for every presence object: it has no state, and the engine
// may still be asking it on its own thread while an adaptor goes away, so it
// is never destroyed.
ReconnectionStrategy* SharedStrategy() {
  static ReconnectionStrategy* strategy = new ReconnectionStrategy();
  return strategy;
}

constexpr size_t kPropertyBufferSize = 256;

}  // namespace

std::shared_ptr<PresenceAppState> PresenceAppServices() {
  std::lock_guard<std::mutex> hold(ServicesMutex());
  // The copy made under the lock keeps the caller's object alive even if another thread replaces
  // the services right afterwards.
  return ServicesSlot();
}

void SetPresenceAppServices(std::shared_ptr<PresenceAppState> services) {
  std::lock_guard<std::mutex> hold(ServicesMutex());
  ServicesSlot() = services ? std::move(services) : std::make_shared<PresenceAppStateStandIn>();
}

// ---- callback object

void PaasOnlineNotify::setReceiver(std::weak_ptr<PaasOnlineDelegate> receiver) {
  std::lock_guard<std::mutex> hold(mutex_);
  receiver_ = std::move(receiver);
}

std::shared_ptr<PaasOnlineDelegate> PaasOnlineNotify::Receiver() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The strong reference keeps the receiver alive for the whole callback, and the mutex is already
  // released when the handler runs, so a slow handler does not block setReceiver.
  return receiver_.lock();
}

void PaasOnlineNotify::OnReadyReconnect(int32_t) {
  if (auto receiver = Receiver()) receiver->OnReadyReconnect();
}
void PaasOnlineNotify::OnReconnectStart(int32_t) {
  if (auto receiver = Receiver()) receiver->OnReconnectStart();
}
void PaasOnlineNotify::OnReconnectSucess(int32_t) {
  if (auto receiver = Receiver()) receiver->OnReconnectSucess();
}
void PaasOnlineNotify::OnReconnectFail(int32_t, uint32_t code) {
  if (auto receiver = Receiver()) receiver->OnReconnectFail(code);
}
void PaasOnlineNotify::OnOnline() {
  if (auto receiver = Receiver()) receiver->OnOnline();
}
void PaasOnlineNotify::OnOffline(uint32_t code) {
  if (auto receiver = Receiver()) receiver->OnOffline(code);
}

// ---- meeting tunnel

void MeetingTunnelAdaptor::leaveMeeting() {
  // The pointer is loaded once and that copy is both tested and used; a second load could return
  // null if detachEngine ran in between.
  if (onlinemanager::IMeetingTunnel* tunnel = meetingTunnel_.load()) tunnel->LeaveMeeting();
}

// ---- platform login

std::shared_ptr<PaasOnlineAdaptor> PaasOnlineAdaptor::initWithPaasOnline(onlinemanager::IPaasOnline* paasOnline) {
  // The constructor is private, so make_shared cannot reach it. The shared_ptr must exist before
  // the next line can take a weak reference from it.
  std::shared_ptr<PaasOnlineAdaptor> adaptor(new PaasOnlineAdaptor(paasOnline));
  // Set before AddNotify, so that a callback arriving during registration already finds its
  // receiver. The reference is weak because the adaptor owns notify_ and a strong one would keep
  // it alive for ever.
  adaptor->notify_.setReceiver(adaptor);
  if (paasOnline != nullptr) {
    paasOnline->AddNotify(&adaptor->notify_);
    paasOnline->SetReconnectionStrategy(SharedStrategy());
  }
  return adaptor;
}

// The engine holds a plain pointer to notify_, a member that dies with this object, so it must be
// unregistered here. After detachEngine the exchange gives null and nothing is removed twice.
PaasOnlineAdaptor::~PaasOnlineAdaptor() {
  // The adaptors it made may live on with their objects; only its own
  // callback object goes.
  if (onlinemanager::IPaasOnline* engine = paasOnline_.exchange(nullptr)) engine->RemoveNotify(&notify_);
}

void PaasOnlineAdaptor::detachEngine() {
  std::shared_ptr<UserOnlineAdaptor> userOnline;
  std::shared_ptr<MeetingTunnelAdaptor> tunnel;
  {
    // Only the copying happens under the lock. RemoveNotify waits for running callbacks, and one
    // of them could be asking for a child adaptor and so need this mutex.
    std::lock_guard<std::mutex> hold(childrenMutex_);
    userOnline = userOnlineAdaptor_;
    tunnel = meetingTunnelAdaptor_;
  }
  if (userOnline) userOnline->detachEngine();
  if (tunnel) tunnel->detachEngine();
  // Once RemoveNotify returns no engine thread is inside the callback
  // object any more.
  if (onlinemanager::IPaasOnline* engine = paasOnline_.exchange(nullptr)) engine->RemoveNotify(&notify_);
}

bool PaasOnlineAdaptor::login(const PaasLoginParamObj& param, bool forceLogin) {
  onlinemanager::IPaasOnline* engine = paasOnline_.load();
  if (engine == nullptr) return false;
  onlinemanager::PaasLoginParam record;
  // The result can be ignored: conversion answers false for a missing app object, and the address
  // of a reference is never null.
  ToEnginePaasLoginParam(&param, &record);
  return engine->Login(record, forceLogin);
}

void PaasOnlineAdaptor::relogin(bool force) {
  if (onlinemanager::IPaasOnline* engine = paasOnline_.load()) engine->Relogin(force);
}

void PaasOnlineAdaptor::logout() {
  if (onlinemanager::IPaasOnline* engine = paasOnline_.load()) engine->Logout();
}

void PaasOnlineAdaptor::triggerNotify() {
  if (onlinemanager::IPaasOnline* engine = paasOnline_.load()) engine->TriggerNotify();
}

bool PaasOnlineAdaptor::getConnectProperty(uint64_t key, std::string* status) {
  onlinemanager::IPaasOnline* engine = paasOnline_.load();
  if (engine == nullptr) return false;
  char buffer[kPropertyBufferSize] = {};
  const bool held = engine->GetConnectProperty(static_cast<int32_t>(key), buffer, kPropertyBufferSize);
  // The engine never fills the last byte of an accepted text; a refused one
  // may have left anything.
  buffer[kPropertyBufferSize - 1] = '\0';
  std::string text;
  if (held) ToAppString(buffer, &text);
  // Appends rather than assigns, so earlier content of *status stays in front. A null status just
  // asks whether the property is held.
  if (status != nullptr) status->append(text);
  return held;
}

bool PaasOnlineAdaptor::isOtherAccountInMeeting() {
  std::string state;
  if (!getConnectProperty(onlinemanager::kPropertyConflictCustomState, &state)) return false;
  // With the in-meeting flag being 1, a state of "1" or "3" answers true, while "2" or an empty
  // text answers false.
  return PaasStatusUtilAdaptor::existWithCustomInfo(state, onlinemanager::PaasStatusUtil::kInMeeting);
}

bool PaasOnlineAdaptor::isPaasOnlineReconnecting() {
  const std::shared_ptr<PresenceAppState> app = PresenceAppServices();
  // Any status other than 1 counts, so a plain offline (0) answers true just as a running
  // reconnection (2) does.
  return !app->isLogOut() && currentPaasOnlineStatus_.load() != 1 && app->isSupportKVPLogin();
}

std::shared_ptr<UserOnlineAdaptor> PaasOnlineAdaptor::userOnlineAdaptor() {
  // Held through the engine call and the creation, so the main thread and a main-loop post cannot
  // make two adaptors.
  std::lock_guard<std::mutex> hold(childrenMutex_);
  if (!userOnlineAdaptor_) {
    onlinemanager::IUserOnline* userOnline = nullptr;
    if (onlinemanager::IPaasOnline* engine = paasOnline_.load()) engine->GetUserOnline(&userOnline);
    // Made even when the engine gave no object, so callers always get an adaptor, whose operations
    // then fail quietly.
    userOnlineAdaptor_ = UserOnlineAdaptor::initWithUserOnline(userOnline);
  }
  return userOnlineAdaptor_;
}

std::shared_ptr<MeetingTunnelAdaptor> PaasOnlineAdaptor::meetingTunnelAdaptor() {
  std::lock_guard<std::mutex> hold(childrenMutex_);
  if (!meetingTunnelAdaptor_) {
    onlinemanager::IMeetingTunnel* tunnel = nullptr;
    if (onlinemanager::IPaasOnline* engine = paasOnline_.load()) engine->GetMeetingTunnel(&tunnel);
    meetingTunnelAdaptor_ = MeetingTunnelAdaptor::initWithMeetingTunnel(tunnel);
  }
  return meetingTunnelAdaptor_;
}

// ---- handlers (on engine threads)

void PaasOnlineAdaptor::OnOnline() {
  // Both values are stored before the signal fires, so an observer that reads them back sees the
  // new state.
  reconnectFailCount_.store(0);
  currentPaasOnlineStatus_.store(1);
  online();
}

void PaasOnlineAdaptor::OnOffline(uint64_t reason) {
  // The failure count is left alone: going offline does not end a run of failed reconnections.
  currentPaasOnlineStatus_.store(0);
  offline(reason);
}

void PaasOnlineAdaptor::OnReadyReconnect() { readyReconnect(); }

void PaasOnlineAdaptor::OnReconnectStart() {
  std::printf("platform login: reconnection starts\n");
  currentPaasOnlineStatus_.store(2);
  reconnectStart();
}

void PaasOnlineAdaptor::OnReconnectSucess() {
  std::printf("platform login: reconnected\n");
  reconnectFailCount_.store(0);
  currentPaasOnlineStatus_.store(1);
  // The custom status published before the break is published again.
  std::weak_ptr<PaasOnlineAdaptor> weak = weak_from_this();
  // The post may run after the adaptor is gone, hence the weak reference. Whether the user is in a
  // room is asked when the post runs, so a change since the reconnection is respected.
  platform::MainLoop::Main().Post([weak] {
    std::shared_ptr<PaasOnlineAdaptor> self = weak.lock();
    if (!self) return;
    std::shared_ptr<UserOnlineAdaptor> userOnline = self->userOnlineAdaptor();
    if (PresenceAppServices()->isOnMeetingRoom()) {
      userOnline->setInMeeting();
    } else {
      userOnline->setOutMeeting();
    }
  });
  // Fires on the engine thread without waiting for the post, so observers cannot rely on the
  // custom status being published yet.
  reconnectSucess();
}

void PaasOnlineAdaptor::OnReconnectFail(uint64_t reason) {
  // Counted and, at the hundredth, started again in one step, so that
  // failures reported on two threads at once neither skip the hundredth nor
  // post it twice.
  int64_t before = reconnectFailCount_.load();
  int64_t count = 0;
  do {
    // A failed exchange reloads before, so the count is worked out afresh on each pass. From 99 it
    // becomes 100, 0 is stored and the notification is posted; the next failure counts as 1.
    count = before + 1;
  } while (!reconnectFailCount_.compare_exchange_weak(before, count == kReconnectFailNotifyCount ? 0 : count));
  std::printf("platform login: reconnection failed %lld times in a row\n", static_cast<long long>(count));
  currentPaasOnlineStatus_.store(0);
  if (count == kReconnectFailNotifyCount) {
    platform::MainLoop::Main().Post(
        [] { platform::NotificationCenter::Default().Post(kPaasOnlineReconnectFail); });
  }
  reconnectFail(reason);
}

// ---- online manager

void PresenceOnlineMgrAdaptor::detachEngine() {
  std::shared_ptr<PaasOnlineAdaptor> paas;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    paas = paasOnlineAdaptor_;
  }
  // Called outside the lock and before the manager is forgotten, since this step still uses the
  // presence objects to unregister.
  if (paas) paas->detachEngine();
  onlineMgr_.store(nullptr);
}

int64_t PresenceOnlineMgrAdaptor::getMeetingTunnel(int64_t type) {
  onlinemanager::IOnlineManager* engine = onlineMgr_.load();
  if (engine == nullptr) return -1;
  // The engine needs somewhere to put the tunnel, but the pointer is dropped here: callers get
  // just the result code.
  onlinemanager::IMeetingTunnel* tunnel = nullptr;
  return static_cast<int32_t>(engine->GetMeetingTunnel(static_cast<int32_t>(type), &tunnel));
}

int64_t PresenceOnlineMgrAdaptor::destroy() {
  onlinemanager::IOnlineManager* engine = onlineMgr_.load();
  if (engine == nullptr) return -1;
  // Destroy deletes the presence objects: the adaptors let go of them first.
  std::shared_ptr<PaasOnlineAdaptor> paas;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    paas = paasOnlineAdaptor_;
  }
  if (paas) paas->detachEngine();
  // Unlike detachEngine, this leaves onlineMgr_ set, as the manager itself is still there after
  // its objects are torn down.
  return static_cast<int32_t>(engine->Destroy());
}

std::shared_ptr<PaasOnlineAdaptor> PresenceOnlineMgrAdaptor::paasOnlineAdaptor() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!paasOnlineAdaptor_) {
    onlinemanager::IPaasOnline* paas = nullptr;
    if (onlinemanager::IOnlineManager* engine = onlineMgr_.load()) engine->GetPaasOnline(&paas);
    paasOnlineAdaptor_ = PaasOnlineAdaptor::initWithPaasOnline(paas);
  }
  return paasOnlineAdaptor_;
}

void InstallPresenceOnlineMgrAdaptor() {
  ConfDataContainerAdaptor::setOnlineMgrFactory(
      [](onlinemanager::IOnlineManager* onlineMgr) -> std::shared_ptr<OnlineMgrAdaptor> {
        return PresenceOnlineMgrAdaptor::initWithOnlineMgr(onlineMgr);
      });
}

std::shared_ptr<PresenceOnlineMgrAdaptor> PresenceOnlineMgr() {
  // The cast gives null both when the container has no adaptor and when it holds one of another
  // type, so callers must test the result.
  return std::dynamic_pointer_cast<PresenceOnlineMgrAdaptor>(ConfDataContainerAdaptor::getInstance()->onlineMgr);
}

}  // namespace bridge
