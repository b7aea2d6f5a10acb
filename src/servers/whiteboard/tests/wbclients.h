#pragma once
// Whiteboard clients against the whiteboard test server over loopback, as the
// core holds them: a dispatcher and a session processor on a session manager
// of their own, logging in once the session is up and asking for the
// document after the login reply. Shared by the tests that drive the server
// with our client's session machinery; each test derives what it records.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "multiwhiteboard/msgdispatcher.h"
#include "multiwhiteboard/multiwbsessionprocessor.h"
#include "sessionmanager/wsession.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/serverhost.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "servers/whiteboard/wbserver.h"

namespace wbserver_testing {

using multiwhiteboard::IMultiWBContainer;
using multiwhiteboard::IOperateMsgHandler;
using multiwhiteboard::ISessionEventNotify;
using multiwhiteboard::IWBNetContainer;
using multiwhiteboard::MsgDispatcher;
using multiwhiteboard::MultiWBSessionProcessor;
using servers::whiteboard::WBServer;
using testing_support::WaitUntil;

// Lines of text written by one thread and read by another.
class Lines {
 public:
  void Add(std::string s) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(std::move(s));
  }
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  bool Has(const std::string& s) const {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& l : lines_)
      if (l == s) return true;
    return false;
  }
  // The lines after the first one equal to `mark`.
  std::vector<std::string> After(const std::string& mark) const {
    const auto all = Get();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == mark) return std::vector<std::string>(all.begin() + i + 1, all.end());
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Sessions closed at the end of a test end at the session layer's next
// check once their data is acknowledged: a short check period and prompt
// acknowledgements keep those waits short. Undone with SessionTimes{}.
inline void ShortenSessionChecks() {
  SessionTimes t = GetSessionTimes();
  t.checkPeriod = 100;
  t.ackInterval = 100;
  SetSessionTimes(t);
}

// One client. It has no whiteboards of its own: a test that keeps them
// overrides the container calls. Derived classes call Start from their
// constructor and Shutdown from their destructor.
class WBClient : public IMultiWBContainer, public ISessionEventNotify, public IOperateMsgHandler {
 public:
  WBClient(IComponentFactory* factory, int32_t user, const WBServer::RoomId& room)
      : factory_(factory), user_(user), room_(room) {}
  ~WBClient() override { Shutdown(); }
  WBClient(const WBClient&) = delete;
  WBClient& operator=(const WBClient&) = delete;

  bool ok() const { return ok_; }
  bool Connect(const std::string& link) { return processor_->CreateSession(dispatcher_.get(), 0x2B01, link.c_str()); }
  // Runs op on the dispatcher thread and waits until it has run.
  bool OnDispatcher(const std::function<void()>& op) {
    const size_t before = opsRun_.load();
    if (!dispatcher_->PostDispatchMsg(multiwhiteboard::kWBOperateMsg, 0, 0, reinterpret_cast<uint64_t>(&op)))
      return false;
    return WaitUntil([&] { return opsRun_.load() > before; });
  }
  // What a failed join shows beside the server's records.
  virtual std::string Trace() const {
    std::string t = " events:";
    for (const auto& e : events.Get()) t += " " + e;
    return t;
  }

  // IMultiWBContainer
  IWBNetContainer* AllocWBContainer(uint32_t) override { return nullptr; }
  void FreeWBContainer(IWBNetContainer*) override {}
  IWBNetContainer* GetWBContainer(uint32_t) override { return nullptr; }
  void OnLoginRep(uint16_t result) override {
    processor_->GetWriter()->SetLoggedIn(result == 0);
    processor_->GetWriter()->SendGetDoc();
  }
  void OnBye() override {}
  void OnClearDoc() override {}
  void OnGetDocRep() override { events.Add("doc"); }
  // ISessionEventNotify
  void OnSessionCreated() override {
    events.Add("created");
    processor_->GetWriter()->SendLogin(user_, 0, room_.data());
  }
  void OnSessionCreateFailed() override { events.Add("create failed"); }
  void OnSessionClosed() override { events.Add("closed"); }
  // IOperateMsgHandler: data is the operation to run.
  void OnOperateMsg(const HandlerMsg& m) override {
    (*reinterpret_cast<const std::function<void()>*>(m.data))();
    ++opsRun_;
  }

  Lines events;  // what reached the core

 protected:
  void Start(std::unique_ptr<MultiWBSessionProcessor> processor) {
    mgr_ = servers::sessionhost::StartSessionManager(factory_);
    factory_->QueryInterface(IID_IMemoryAllocator, reinterpret_cast<void**>(&alloc_));
    processor_ = std::move(processor);
    dispatcher_ = std::make_unique<MsgDispatcher>();
    dispatcher_->SetOperateMsgHandler(this);
    dispatcher_->SetSessionMsgHandler(processor_.get());
    ok_ = mgr_ != nullptr && alloc_ != nullptr &&
          processor_->Init(static_cast<ISessionManager2*>(mgr_), alloc_, this, this);
  }
  void StopDispatcher() {
    if (dispatcher_ != nullptr) dispatcher_->Stop();
  }
  // As the core goes: the dispatcher stops first, then the session closes.
  // A derived class whose members the processor or the dispatcher thread
  // reach calls it from its own destructor, before those members go.
  void Shutdown() {
    StopDispatcher();
    processor_.reset();
    dispatcher_.reset();
    servers::sessionhost::StopSessionManager(mgr_);
    mgr_ = nullptr;
    if (alloc_ != nullptr) alloc_->Release();
    alloc_ = nullptr;
  }
  int32_t user() const { return user_; }
  const WBServer::RoomId& room() const { return room_; }

  std::unique_ptr<MultiWBSessionProcessor> processor_;

 private:
  IComponentFactory* factory_;
  int32_t user_;
  WBServer::RoomId room_;
  std::atomic<size_t> opsRun_{0};  // operations run on the dispatcher thread
  CWSessionManager* mgr_ = nullptr;
  IMemoryAllocator* alloc_ = nullptr;
  std::unique_ptr<MsgDispatcher> dispatcher_;
  bool ok_ = false;
};

// The server on a free port with document chunks of the given size, and the
// clients of one room, closed before the server stops.
template <class ClientT>
class WBClientsTest : public ::testing::Test {
 protected:
  WBClientsTest(const WBServer::RoomId& room, uint32_t chunkSize) : room_(room), chunkSize_(chunkSize) {}

  void SetUp() override {
    ShortenSessionChecks();
    ASSERT_TRUE(factory_.ok());
    WBServer::Options options;
    options.chunkSize = chunkSize_;
    ASSERT_TRUE(server_.Start(options));
  }
  void TearDown() override {
    clients_.clear();
    server_.Stop();
    SetSessionTimes(SessionTimes{});
  }

  // A client of the room, not yet connected.
  ClientT* Added(int32_t user) {
    clients_.push_back(std::make_unique<ClientT>(&factory_, user, room_));
    return clients_.back().get();
  }
  // A client logged in to the room with the document loaded.
  ClientT* Joined(int32_t user) {
    ClientT* c = Added(user);
    EXPECT_TRUE(c->ok());
    EXPECT_TRUE(c->Connect(server_.AddrLink()));
    EXPECT_TRUE(WaitUntil([&] { return c->events.Has("doc"); })) << [&] {
      std::string t = "records:";
      for (const auto& r : server_.Records())
        t += " " + std::string(r.sent ? ">" : "<") + std::to_string(r.sessionId) + ":" + std::to_string(r.code) +
             (r.refused ? "R" : "");
      return t + c->Trace();
    }();
    return c;
  }
  // GetDocRep chunks the server sent on the session of a user.
  size_t ChunksSentTo(int32_t user) {
    uint16_t sid = 0;
    for (const auto& s : server_.Sessions())
      if (s.firstValue == user) sid = s.sessionId;
    size_t n = 0;
    for (const auto& r : server_.Records())
      if (r.sent && r.sessionId == sid && r.code == multiwhiteboard::kWBMsgGetDocRep) ++n;
    return n;
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  WBServer server_{&factory_};
  std::vector<std::unique_ptr<ClientT>> clients_;

 private:
  WBServer::RoomId room_;
  uint32_t chunkSize_;
};

}  // namespace wbserver_testing
