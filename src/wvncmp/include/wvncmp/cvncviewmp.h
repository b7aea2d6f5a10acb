#pragma once
// The screen-share viewer component. One worker thread per viewer does all
// protocol work: session events, reassembly of the screen-share frames, the
// RFB connection and its drawing, and the owner events 3, 5 and 6. Callers
// reach it from their own threads; everything they hand over is posted to
// the worker as a message.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/frameunknown.h"
#include "framework/welementallocator.h"
#include "framework/wnotify.h"
#include "framework/wthread.h"
#include "vnchost/vncdatasink.h"
#include "wvncmp/viewerconnection.h"
#include "wvncmp/vncmpmsgprocessor.h"
#include "wvncmp/vncviewmp.h"

struct ISessionManager;
struct IMemoryAllocator;
struct IConfigCenter;
struct SESSION_EVENT2;
class ICommonDataSink;
namespace WBASELIB {
class WFlexBuffer;
}

namespace vncview {

// Thread message ids.
inline constexpr uint32_t kMsgSessionEvent = 1100;
inline constexpr uint32_t kMsgSetConfig = 1101;
// Input of the view window (pointer, key, cut text, refresh): written by the
// worker, never on the view's thread.
inline constexpr uint32_t kMsgInput = 1103;
inline constexpr uint32_t kMsgNoNetPacket = 1107;

// Receive buffer of the framing: the largest frame a viewer reassembles.
inline constexpr uint32_t kRecvBufferSize = 4194304;
// A message that waited longer than this marks the connection late.
inline constexpr uint32_t kLateAfterMs = 999;
// The worker's wait for a message.
inline constexpr uint32_t kThreadWaitMs = 500;

// A posted message with its posting time.
struct WBASE_MSGEX {
  uint32_t id;
  uint64_t wParam;
  uint64_t lParam;
  uint32_t postedMs;
};

// The millisecond clock the viewer reads for message delays (the monotonic
// tick unless a test sets another); null restores the tick.
using ViewerClock = uint32_t (*)();
void SetViewerClock(ViewerClock clock);

class CVncViewMP : public IVncViewMP,
                   public IImageGetter,
                   public FRAMEWORKSDK::CFrameUnknown,
                   public WBASELIB::WThread,
                   public vncmp::IVncMPMsgReader,
                   public vncmp::IVncMPMsgWriter {
 public:
  CVncViewMP(IUnknown* outer, IComponentFactory* factory);
  ~CVncViewMP() override;

  // Viewers alive in the process.
  static int LiveCount();

  // Creation by class id: the creating factory is required.
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IVncViewMP
  HRESULT Initialize(IUnknown* sessionSource, const WBASE_NOTIFY* notify) override;
  HRESULT StartView(const GUID& shareId, uint32_t localUserId, uint32_t remoteUserId, uint32_t shareValue,
                    uint16_t appId, const char* addrLink, const VNCViewConfig* config) override;
  HRESULT SetConfig(const VNCViewConfig* config) override;
  HRESULT GetConfig(VNCViewConfig* config) override;
  HRESULT StopView() override;
  HRESULT SetCallback(uint32_t renderMode, IVncViewDataSink* sink) override;
  HRESULT StartNoNetView(const VNCViewConfig* config) override;
  HRESULT WriteVncData(const uint8_t* data, uint32_t length) override;
  HRESULT AttachNoNetSink(ICommonDataSink* sink) override;

  // IImageGetter
  HRESULT GetImage(void* out) override;

  // vncmp::IVncMPMsgReader (the framing, on the worker thread)
  HRESULT OnMsg1310(const GUID& shareId, uint32_t value22, uint16_t value4, uint8_t value2) override;
  HRESULT OnMsg1301(const GUID& shareId, uint32_t value20) override;
  HRESULT OnLoginResult(const GUID& shareId, uint32_t localUserId, uint32_t remoteUserId, uint16_t result) override;
  HRESULT OnShareStopped(const GUID& shareId, uint32_t localUserId, uint32_t remoteUserId) override;
  HRESULT OnVncData(const uint8_t* data, uint32_t length) override;
  HRESULT OnMsg1305(uint16_t value4, uint16_t value6, uint16_t value8, uint16_t value10) override;

  // vncmp::IVncMPMsgWriter: one message of the framing to the session or to
  // the no-network sink.
  HRESULT SendVncData(const uint8_t* data, uint32_t length) override;

  // WBASELIB::WThread
  uint32_t ThreadProcEx() override;

  // The output sink in no-network mode (null when none is attached).
  ICommonDataSink* NoNetSink();
  // Returns only once no call into the old sink is under way: its owner may
  // be destroyed right after.
  void DetachNoNetSink();
  // The session manager's notification of pending events (any thread).
  bool PostSessionNotify(uint16_t sessionId) { return PostEx(kMsgSessionEvent, 0, sessionId); }
  // Reception figures of the connection (zeros without one).
  void GetVideoStatus(VncVideoStatus* out);

 private:
  // What the RFB connection sends goes out through the framing, one frame
  // per flush.
  struct ConnectionOutput : vnchost::IVncDataSink {
    explicit ConnectionOutput(vncmp::CVncMPMsgProcessor* p) : processor(p) {}
    void SendVncData(const uint8_t* data, uint32_t length) override { processor->SendVncData(data, length); }
    vncmp::CVncMPMsgProcessor* processor;
  };

  // The view's input: posted as message 1103, the kind in the low byte of
  // wParam, the button mask or key above it; lParam the position (x high,
  // y low), the key's down flag, or the cut text (a copy the message owns).
  enum InputKind : uint8_t { kInputPointer = 1, kInputKey = 2, kInputCutText = 3, kInputRefresh = 4 };
  struct InputTarget final : IViewerInputTarget {
    explicit InputTarget(CVncViewMP* v) : viewer(v) {}
    bool PostPointer(int x, int y, int buttonMask) override;
    bool PostKey(uint32_t key, bool down) override;
    bool PostCutText(const char* text, int length) override;
    bool PostRefresh() override;
    CVncViewMP* viewer;
  };
  bool PostInput(InputKind kind, uint32_t value, uint64_t lParam);
  void HandleInput(const WBASE_MSGEX& msg);

  bool PostEx(uint32_t id, uint64_t wParam, uint64_t lParam);
  void FreeRecord(const WBASE_MSG& msg);
  void StopThreadAndDrain();
  bool OnWorkerThread();
  void CatchUp();
  void HandleMessage(const WBASE_MSGEX& msg);
  void StartConnectionOnWorker();
  void HandleSessionEvents(uint16_t sessionId);
  void HandleSessionEvent(const SESSION_EVENT2& event);
  void RefreshReported();
  void Notify(uint32_t event, uint64_t wParam, uint64_t lParam);
  void NotifyBadData();
  void CloseConnection(const char* reason);
  WBASELIB::WFlexBuffer* TakePacketBuffer();
  void ReturnPacketBuffer(WBASELIB::WFlexBuffer* buffer);
  void FreePacketBuffers();

  // Configuration: the current one is the worker's; the requested one is
  // written by callers and read by the worker, under configLock_.
  VNCViewConfig current_{};
  VNCViewConfig requested_{};
  // What GetConfig answers: the connection's view of the configuration,
  // refreshed by the worker after each message.
  VNCViewConfig reported_{};
  VncVideoStatus videoStatus_{};
  std::mutex configLock_;
  // What event 6 points at: written and read on the worker only.
  VNCViewConfig badDataConfig_{};

  vncmp::CVncMPMsgProcessor processor_;
  ConnectionOutput output_{&processor_};
  ISessionManager* sessionManager_ = nullptr;
  IMemoryAllocator* allocator_ = nullptr;
  IConfigCenter* configCenter_ = nullptr;
  // Created at a start, deleted at StopView (worker stopped by then).
  IViewerConnection* connection_ = nullptr;
  InputTarget input_{this};
  WBASE_NOTIFY notify_{};

  std::atomic<bool> loggedIn_{false};
  std::atomic<bool> running_{false};
  bool stopped_ = true;
  std::atomic<bool> noNet_{false};
  // Worker-side once the worker runs.
  bool connectionPending_ = false;
  bool connectionStarted_ = false;
  // "nerova.vnc.netimage.upright" as read at the last login: -1 absent.
  std::atomic<int> upright_{-1};

  // Held while a session is created and its login handled, and while the
  // worker reads the session id.
  std::recursive_mutex sessionLock_;
  // Set when the worker has left its loop.
  std::mutex doneLock_;
  std::condition_variable doneCv_;
  bool threadDone_ = true;

  uint32_t renderMode_ = 0;
  IVncViewDataSink* dataSink_ = nullptr;
  std::atomic<ICommonDataSink*> noNetSink_{nullptr};
  // Held around every call into the no-network sink and while it changes.
  std::mutex sinkLock_;

  std::atomic<uint16_t> sessionId_{0};
  uint16_t appId_ = 0;
  GUID shareId_{};
  uint32_t localUserId_ = 0;
  uint32_t remoteUserId_ = 0;
  uint32_t shareValue_ = 0;

  WBASELIB::WElementAllocator<WBASE_MSGEX> records_{100};
  WBASELIB::WElementAllocator<VNCViewConfig> configRecords_{100};
  // No-network packet buffers: made 100 at a time, kept until StopView.
  std::mutex packetLock_;
  std::vector<std::unique_ptr<WBASELIB::WFlexBuffer>> packetBuffers_;
  std::vector<WBASELIB::WFlexBuffer*> freePackets_;
  bool packetsEnabled_ = false;
};

// The render manager's one-per-viewer creation goes through the factory; this
// is the same creation for the module's class table.
FRAMEWORKSDK::INonDelegatingUnknown* CreateVncViewMP(IUnknown* outer, IComponentFactory* factory, HRESULT* result);

}  // namespace vncview
