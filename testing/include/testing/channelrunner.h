#pragma once
// One file channel driven on the test's own thread as a transfer drives it:
// a session of its own, its events handed to the channel, and its data
// messages read by the message processor and routed to the channel.
// Header-only; for programs that link the file transfers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "filetransfer/filechannel.h"
#include "filetransfer/filemsgprocessor.h"
#include "framework/wnotify.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "testing/temphome.h"

namespace testing_support {

class ChannelRunner {
 public:
  ChannelRunner() {
    report_.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&report_, &ChannelRunner::OnReport);
    report_.user = this;
  }
  ChannelRunner(const ChannelRunner&) = delete;
  ChannelRunner& operator=(const ChannelRunner&) = delete;

  void SetServices(ISessionManager* sm, IMemoryAllocator* allocator) {
    sm_ = sm;
    allocator_ = allocator;
    processor_.SetSessionManager(sm);
    processor_.SetReaders(nullptr, &router_);
  }

  // Opens a session to link for channel (id, token) and hands it its events
  // until it reported its outcome; answers the outcome, 0 when none came
  // within bound. The session stays open until CloseSession, which the
  // owner calls before the session manager stops.
  uint32_t Run(CFileChannel* channel, const std::string& link, uint16_t appId, bool send, const std::string& path,
               uint32_t size, uint32_t id, uint32_t token,
               std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
    outcome_ = 0;
    WBASE_NOTIFY none{};
    sid_ = sm_->CreateSession(link.c_str(), 0, appId, &none);
    EXPECT_NE(sid_, 0);
    sm_->SetSessionParam(sid_, id, 0);
    EXPECT_TRUE(channel->Attach(allocator_, sm_, &processor_));
    EXPECT_TRUE(channel->Open(id, token, size, path.c_str(), send, false, sid_, report_));
    router_.channel = channel;
    const uint16_t sid = sid_;
    EXPECT_TRUE(WaitUntil(
        [&] {
          while (SESSION_EVENT2* e = sm_->GetSessionEvent(sid)) {
            Deliver(channel, *e);
            sm_->ReleaseSessionEvent(sid, e);
          }
          return outcome_ != 0;
        },
        bound));
    return outcome_;
  }
  void CloseSession() {
    if (sid_ != 0) sm_->CloseSession(sid_);
    sid_ = 0;
  }

 private:
  // Routes the session's data messages to the one channel.
  class OneChannel : public CFileDataMsgReader {
   public:
    CFileChannel* channel = nullptr;
    bool OnSendOK(uint32_t, uint16_t sid) override { return channel->OnSendOK(sid); }
    bool OnRecvOK(uint32_t, uint16_t sid) override { return channel->OnRecvOK(sid); }
    bool OnFileSeek(uint32_t, uint32_t off, uint16_t sid) override { return channel->OnSeek(off, sid); }
    bool OnFileData(uint32_t, uint32_t off, const uint8_t* d, uint32_t n, uint16_t sid) override {
      return channel->OnFileData(off, d, n, sid);
    }
  };

  void Deliver(CFileChannel* channel, const SESSION_EVENT2& e) {
    switch (e.event) {
      case SESSION_EVENT_CREATED: channel->OnSessionCreated(e.sessionId); break;
      case SESSION_EVENT_CREATE_FAILED: channel->OnSessionCreateFailed(e.sessionId); break;
      case SESSION_EVENT_CLOSED: channel->OnSessionClosed(e.sessionId); break;
      case SESSION_EVENT_DATA: processor_.ProcessMsg(e.param1, e.param2, e.data, e.length, e.sessionId); break;
      case SESSION_EVENT_RECONNECTING: channel->OnSessionDisconnected(e.sessionId); break;
      case SESSION_EVENT_RECONNECTED: channel->OnSessionReconnected(e.sessionId); break;
      case SESSION_EVENT_SEND_READY: channel->OnSend(e.sessionId); break;
      default: break;
    }
  }
  static bool OnReport(uint32_t, uint32_t event, uint64_t, uint64_t, void* user) {
    static_cast<ChannelRunner*>(user)->outcome_ = event;
    return true;
  }

  ISessionManager* sm_ = nullptr;
  IMemoryAllocator* allocator_ = nullptr;
  CFileMsgProcessor processor_;
  OneChannel router_;
  WBASE_NOTIFY report_{};
  uint32_t outcome_ = 0;
  uint16_t sid_ = 0;
};

}  // namespace testing_support
