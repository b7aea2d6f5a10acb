#pragma once
// The client update check: a thread of its own turns the login address link
// into a ranked list of server addresses, asks them one after the other over
// raw TCP whether a newer client exists ("UPDT" request 10000, reply 10010)
// and reports one result, which travels to the main thread (hub message 209)
// and reaches the application through IClientUpdateNotify.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conference/confconfig.h"
#include "conference/confeventcallback.h"
#include "framework/welementallocator.h"
#include "framework/wlock.h"
#include "framework/wmsgqueue.h"
#include "framework/wnotify.h"
#include "framework/wthread.h"

struct IWNetwork;
struct ISessionManager2;
class CommonMsgHandler;
class MsgMgr;

// What the application hears of one check. Calls arrive on the main thread.
class IClientUpdateNotify {
 public:
  // The check failed: 1 no address link could be formed, 2 no server gave a
  // usable answer.
  virtual void OnCheckUpdateFail(int32_t result) = 0;
  // The client is up to date.
  virtual void OnNotNeedUpdate() = 0;
  // A newer client exists; force is 1 when the update is required, 0 when
  // it is optional. The links are in the server's order.
  virtual void OnNeedUpdate(int32_t force, const std::string& newVersion,
                            const std::vector<std::string>& downloadUrls) = 0;
  virtual ~IClientUpdateNotify() = default;
};

class ClientUpdate : public WBASELIB::WThread, public IConfEventCallback {
 public:
  // Result codes of one check.
  static constexpr int32_t kUpToDate = 0;
  static constexpr int32_t kNoAddrLink = 1;
  static constexpr int32_t kFailed = 2;
  static constexpr int32_t kOptional = 3;
  static constexpr int32_t kForced = 4;

  // Wire constants.
  static constexpr uint32_t kRequestCmdId = 10000;
  static constexpr uint32_t kReplyCmdId = 10010;
  static constexpr uint32_t kReplyBufferSize = 2048;
  static constexpr uint32_t kHeaderSize = 8;
  // Time limits (monotonic ms).
  static constexpr uint32_t kConnectTimeoutMs = 15000;
  static constexpr uint32_t kReplyTimeoutMs = 4999;  // more than this fails
  static constexpr uint32_t kWaitStepMs = 1000;

  // Thread messages of the socket event queue.
  static constexpr uint32_t kSockEventMsg = 200;
  static constexpr uint32_t kStopMsg = WBASELIB::WTHREAD_MSG_STOP;
  static constexpr uint32_t kSockQueueCapacity = 1000;
  static constexpr uint32_t kSockPoolBlock = 100;

  // Builds the address link from resolved addresses when the login
  // parameters hold none, storing it into login.LoginAddrLink; false when
  // no link could be formed. Runs on the update thread with the check's own
  // copies of the records.
  using LoginDomainMaker =
      std::function<bool(LoginParam& login, const NetworkParam& network, const ClientConfig& client)>;

  // network, sessionManager and config are not owned and must outlive the
  // object; hub is the process's hub when null.
  ClientUpdate(IWNetwork* network, ISessionManager2* sessionManager, IConfConfig* config, MsgMgr* hub = nullptr);
  ~ClientUpdate() override;
  ClientUpdate(const ClientUpdate&) = delete;
  ClientUpdate& operator=(const ClientUpdate&) = delete;

  // Main thread. Stops a check still running (it is told to stop and ends at
  // once, reporting nothing), takes copies of both records and of the client
  // configuration, stores the notify and starts a new check. Answers whether
  // the thread started.
  bool StartUpdate(const LoginParam& login, const NetworkParam& network, IClientUpdateNotify* notify);
  // Main thread. Stops a running check and waits for its thread; forgets the
  // notify, so no result is reported afterwards, also not for a check whose
  // result is already on its way to the main thread.
  void Stop();

  // Replaces the builder of the address link (the data container's); the
  // built-in one resolves the chosen server or the default servers.
  void SetLoginDomainMaker(LoginDomainMaker maker);

  // The thread's body: one check.
  uint32_t ThreadProcEx() override;

  // Main thread, hub message 209.
  void OnUpdateResult(int32_t result) override;

  // Whether version a is newer than version b: up to four "."-separated
  // numbers compared in order, missing ones counting as 0.
  static bool IsNewerVersion(const std::string& a, const std::string& b);

  // The built-in address-link builder: the chosen server when the user set
  // one, else every default server of the client configuration, each
  // resolved to its IPv4 address ("TCP:<address>:<port>;" items).
  static bool MakeResolvedLink(LoginParam& login, const NetworkParam& network, const ClientConfig& client);

  // Reads one reply (header and XML text) as a check receives it, from an
  // empty buffer: the check's result code, or kFailed while incomplete.
  int32_t ReadReply(const uint8_t* data, uint32_t len);

  // What the last completed reply carried (survive from check to check).
  std::string GetNewVersion();
  std::string GetMinVersion();
  std::vector<std::string> GetDownloadUrls();

 private:
  struct Entry {
    uint32_t ip;    // network order
    uint16_t port;  // host order
  };

  // Socket layer callback: queues {200, event, socket} for the thread.
  static bool OnSockNotify(uint32_t msgId, uint32_t event, uint64_t param, uint64_t reserved, void* user);
  bool PostSockMsg(uint32_t id, uint64_t wParam, uint64_t lParam);
  void ClearSockQueue();
  // Tells a running check to stop, wakes its waits and joins it.
  void StopCheck();

  int32_t RunCheck();
  int32_t TryServer(const Entry& entry, const WBASE_NOTIFY& sockNotify);
  // Waits for the outcome of a connect; true when connected.
  bool WaitConnected(uint32_t sock);
  int32_t Exchange(uint32_t sock);
  bool SendRequest(uint32_t sock);
  // Takes one received block; true when the reply is complete (result set).
  bool FeedReply(const uint8_t* data, uint32_t len, int32_t* result);
  int32_t ParseReply();

  IWNetwork* network_;
  ISessionManager2* sessionManager_;
  IConfConfig* config_;
  MsgMgr* hub_;
  LoginDomainMaker loginDomainMaker_;

  std::unique_ptr<CommonMsgHandler> handler_;
  WBASE_NOTIFY updateNotify_{};
  // The check's own copies, taken on the main thread before it starts.
  LoginParam login_;
  NetworkParam netParam_;
  ClientConfig client_;
  std::string addrLink_;

  // Reply texts, guarded by dataLock_ (the thread writes, the main thread
  // reads them when it reports).
  WBASELIB::WLock dataLock_;
  std::vector<std::string> downloadUrls_;
  std::string minVersion_;
  std::string newVersion_;
  // The result of the current check once it is reported; a hub message that
  // finds none is stale (from a check that was stopped or replaced).
  bool resultPending_ = false;
  int32_t pendingResult_ = 0;

  WBASELIB::WElementAllocator<WBASE_MSG> sockPool_{kSockPoolBlock};
  WBASELIB::WMsgQueue<WBASE_MSG> sockQueue_{kSockQueueCapacity};

  uint8_t recvBuf_[kReplyBufferSize + 1] = {};
  uint32_t recvLen_ = 0;
  std::atomic<bool> stop_{false};
  IClientUpdateNotify* notify_ = nullptr;
};
