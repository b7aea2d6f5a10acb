#pragma once
// The app's handle on the screen-share viewer of the conference data
// container: it starts and stops the viewer for a sharing user, reads and
// changes its configuration, passes the viewer's size notifications to a
// receiver on the main thread, and starts or stops the shared screen's
// audio.
//
// The viewer notifies on its own thread; the notification is scheduled
// onto the main loop and delivered there only when the adaptor it was
// started by is the current screen-share adaptor (setCurrentAdaptor) at
// that moment. A replaced or destroyed adaptor therefore receives nothing,
// however late the notification. Everything else runs on the main thread.
#include <array>
#include <cstdint>
#include <memory>

#include "bridge/nativeviewhandle.h"

struct IVncViewMP;
namespace vncview {
struct VNCViewConfig;
}

namespace bridge {

// A size in the app's logical units.
struct SizeValue {
  double width = 0;
  double height = 0;
  bool operator==(const SizeValue&) const = default;
};

// A rectangle by its origin and size, in the app's logical units.
struct RectValue {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const RectValue&) const = default;
};

// Receiver of the viewer's notifications.
class VNCViewDelegate {
 public:
  virtual ~VNCViewDelegate() = default;
  virtual void onVNCCallBack(SizeValue /*size*/, SizeValue /*realSize*/, bool /*vncViewChange*/) {}
};

// The viewer's configuration.
struct VNCViewConfigObj {
  NativeViewHandle* hWndParent = nullptr;
  RectValue rcView;
  bool bSendKeyboardEvent = false;
  bool bSendPointerEvent = false;
  bool bSendClipboard = false;
  bool bServerCutText = false;
  NativeViewHandle* hWndViewer = nullptr;
  bool bEnableMouseAutoScroll = false;
  int32_t nZoomPercent = 0;
};

// One viewer notification as the main thread receives it: the first
// parameter's high and low 16 bits, the second parameter shifted right by
// 16 (sign kept) and its low 16 bits, and whether the event was a change
// of the view's size.
struct VncNotifyItems {
  std::array<int64_t, 4> sizes{};
  bool viewChange = false;
};

class VncViewMPAdaptor {
 public:
  // The viewer's notifications carry this message id; others are dropped.
  static constexpr uint32_t kVncNotifyMsgId = 207;

  VncViewMPAdaptor();
  // Leaves the current slot when it holds this adaptor; stops nothing (the
  // owner stops the view and the audio first).
  ~VncViewMPAdaptor();
  VncViewMPAdaptor(const VncViewMPAdaptor&) = delete;
  VncViewMPAdaptor& operator=(const VncViewMPAdaptor&) = delete;

  // The adaptor of the screen-share screen on display, the only one that
  // receives viewer notifications; null for none. Main thread.
  static void setCurrentAdaptor(VncViewMPAdaptor* adaptor);
  static VncViewMPAdaptor* currentAdaptor();

  // Starts a viewer of the user's screen. False when the configuration is
  // missing (nothing started) or the container made no viewer.
  bool startView(uint64_t userId, const VNCViewConfigObj* config, std::weak_ptr<VNCViewDelegate> receiver);
  // On the container's viewer while this adaptor has started one and the
  // container still holds a viewer: the engine's result; else 0.
  int64_t setConfig(const VNCViewConfigObj* config);
  // Under the same condition: true when the object was filled (its zoom is
  // kept); else false.
  bool getConfig(VNCViewConfigObj* config);
  // Has the container stop and release its viewer when this adaptor
  // started one; 0.
  int64_t stopView();
  // Audio media id not 0: plays the user's audio of that id (a running one
  // is let go first); -1 when no playback source could be made. 0: stops
  // the audio started here, if any. 0 for user 0.
  int64_t setUserAudioState(int64_t userId, uint8_t audioShareId);
  // Sends the notification to the receiver.
  void onVncNotifyCallBack(const VncNotifyItems& items);

  // Object to record and back; false without an object.
  static bool OCTOCPP(const VNCViewConfigObj* obj, vncview::VNCViewConfig* record);
  static bool CPPTOOC(const vncview::VNCViewConfig& record, VNCViewConfigObj* obj);

  // ---- beside the viewer's own notifications (see screenviewerevents.h)
  // Starts a viewer of the user's screen that reports to the room's event
  // hub instead of this adaptor's receiver: the room then restarts a viewer
  // whose stream broke, and each report's kind reaches the hub's watchers.
  // False when the configuration is missing (nothing started) or the
  // container made no viewer. Stopped, read and changed as one started by
  // startView.
  bool startViewReportingToRoom(uint64_t userId, const VNCViewConfigObj* config);

  IVncViewMP* vncViewMP() const { return vncViewMP_; }
  std::weak_ptr<VNCViewDelegate> delegate_CallBack() const { return delegate_; }
  void setDelegate_CallBack(std::weak_ptr<VNCViewDelegate> receiver) { delegate_ = std::move(receiver); }
  void setVncViewMP(IVncViewMP* viewer) { vncViewMP_ = viewer; }
  uint64_t int_AudioSourceID() const { return audioSourceId_; }
  void setInt_AudioSourceID(uint64_t id) { audioSourceId_ = id; }
  uint64_t int_AudioShareID() const { return audioShareId_; }
  void setInt_AudioShareID(uint64_t id) { audioShareId_ = id; }

 private:
  const uint64_t serial_;  // what the viewer's notifications carry
  IVncViewMP* vncViewMP_ = nullptr;
  std::weak_ptr<VNCViewDelegate> delegate_;
  uint64_t audioSourceId_ = 0;
  uint64_t audioShareId_ = 0;
  uint32_t audioUserId_ = 0;  // whose audio plays, to stop it on a new id

  static bool ViewerNotify(uint32_t msgId, uint32_t wParam, uint64_t lParam, uint64_t event, void* context);
};

}  // namespace bridge
