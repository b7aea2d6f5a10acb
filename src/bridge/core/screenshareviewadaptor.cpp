/*
 * Runs the screen-share viewer for the app: it converts the view configuration between the app's
 * object and the engine's record, starts and stops the viewer through the conference container,
 * and plays the shared audio. startView gives the engine a notify record that carries the
 * adaptor's serial number. ViewerNotify unpacks each report and posts it to the main loop, where
 * it goes on to the delegate only if the current adaptor has that serial. An adaptor must
 * therefore be made current with setCurrentAdaptor, which startView does not do itself.
 */
#include "bridge/screenshareviewadaptor.h"

#include <atomic>
#include <cmath>

#include "conference/confdatacontainer.h"
#include "framework/wnotify.h"
#include "mediaengine.h"
#include "platform/mainloop.h"
#include "wvncmp/vncviewmp.h"

namespace bridge {
namespace {

CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }

// Each adaptor takes the next number, so a late report for a destroyed adaptor does not match a
// newer one, even if that one sits at the same address.
std::atomic<uint64_t> g_nextSerial{1};
// The screen-share screen's adaptor; main thread only.
VncViewMPAdaptor* g_current = nullptr;

// A coordinate as the record holds it: truncated toward zero, held to the
// 32-bit range (a value past it, or not a number, has no sound meaning).
int32_t ToCoordinate(double value) {
  // The checks must come before the cast, because converting a NaN or an out-of-range double to
  // int32_t is undefined behaviour. As examples, 10.9 gives 10, -10.9 gives -10 and 3e9 gives
  // INT32_MAX.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

VncViewMPAdaptor::VncViewMPAdaptor() : serial_(g_nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

VncViewMPAdaptor::~VncViewMPAdaptor() {
  // The pointer is cleared only if it names this object, since another adaptor may have become
  // current in the meantime.
  if (g_current == this) g_current = nullptr;
}

void VncViewMPAdaptor::setCurrentAdaptor(VncViewMPAdaptor* adaptor) { g_current = adaptor; }

VncViewMPAdaptor* VncViewMPAdaptor::currentAdaptor() { return g_current; }

bool VncViewMPAdaptor::OCTOCPP(const VNCViewConfigObj* obj, vncview::VNCViewConfig* record) {
  if (obj == nullptr || record == nullptr) return false;
  *record = vncview::VNCViewConfig{};
  record->hWndParent = obj->hWndParent;
  const RectValue& r = obj->rcView;
  record->rcView.left = ToCoordinate(r.x);
  record->rcView.top = ToCoordinate(r.y);
  // The sum is made in double and truncated once, so the record's width can differ from the
  // truncated width: x 0.6 and width 10.6 give left 0 and right 11.
  record->rcView.right = ToCoordinate(r.x + r.width);
  record->rcView.bottom = ToCoordinate(r.y + r.height);
  record->bSendKeyboardEvent = obj->bSendKeyboardEvent ? 1 : 0;
  record->bSendPointerEvent = obj->bSendPointerEvent ? 1 : 0;
  record->bSendClipboard = obj->bSendClipboard ? 1 : 0;
  record->bServerCutText = obj->bServerCutText ? 1 : 0;
  record->hWndViewer = obj->hWndViewer;
  record->bEnableMouseAutoScroll = obj->bEnableMouseAutoScroll ? 1 : 0;
  record->nZoomPercent = static_cast<uint32_t>(obj->nZoomPercent);
  return true;
}

bool VncViewMPAdaptor::CPPTOOC(const vncview::VNCViewConfig& record, VNCViewConfigObj* obj) {
  if (obj == nullptr) return false;
  obj->hWndParent = static_cast<NativeViewHandle*>(record.hWndParent);
  // The subtraction is done in 64 bits because the difference of two 32-bit edges can overflow:
  // left -2147483648 and right 2147483647 give a width of 4294967295.
  const vncview::ViewRect& r = record.rcView;
  obj->rcView = RectValue{static_cast<double>(r.left), static_cast<double>(r.top),
                          static_cast<double>(static_cast<int64_t>(r.right) - r.left),
                          static_cast<double>(static_cast<int64_t>(r.bottom) - r.top)};
  obj->bSendKeyboardEvent = record.bSendKeyboardEvent != 0;
  obj->bSendPointerEvent = record.bSendPointerEvent != 0;
  obj->bSendClipboard = record.bSendClipboard != 0;
  obj->bServerCutText = record.bServerCutText != 0;
  obj->hWndViewer = static_cast<NativeViewHandle*>(record.hWndViewer);
  obj->bEnableMouseAutoScroll = record.bEnableMouseAutoScroll != 0;
  return true;
}

bool VncViewMPAdaptor::startView(uint64_t userId, const VNCViewConfigObj* config,
                                 std::weak_ptr<VNCViewDelegate> receiver) {
  // The delegate is stored before the viewer starts, so the first report finds it; it is replaced
  // even when the configuration is then refused.
  delegate_ = std::move(receiver);
  vncview::VNCViewConfig record;
  if (!OCTOCPP(config, &record)) return false;
  WBASE_NOTIFY notify{};
  notify.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&notify, &VncViewMPAdaptor::ViewerNotify);
  notify.msgId = kVncNotifyMsgId;
  notify.user = reinterpret_cast<void*>(static_cast<uintptr_t>(serial_));
  vncViewMP_ = Box()->StartVncViewEx(static_cast<uint32_t>(userId), record, &notify);
  return vncViewMP_ != nullptr;
}

int64_t VncViewMPAdaptor::setConfig(const VNCViewConfigObj* config) {
  IVncViewMP* viewer = Box()->GetVncViewer();
  // Zero is returned when no view was started here, when the container has no viewer and when
  // config is null, and in none of these cases does SetConfig run.
  if (vncViewMP_ == nullptr || viewer == nullptr) return 0;
  // The container may have restarted a broken viewer meanwhile: the one it
  // holds now is the one to talk to (the old one is released).
  vncViewMP_ = viewer;
  vncview::VNCViewConfig record;
  if (!OCTOCPP(config, &record)) return 0;
  return static_cast<int32_t>(viewer->SetConfig(&record));
}

bool VncViewMPAdaptor::getConfig(VNCViewConfigObj* config) {
  IVncViewMP* viewer = Box()->GetVncViewer();
  if (vncViewMP_ == nullptr || viewer == nullptr) return false;
  vncViewMP_ = viewer;
  vncview::VNCViewConfig record;
  viewer->GetConfig(&record);
  return CPPTOOC(record, config);
}

int64_t VncViewMPAdaptor::stopView() {
  // The container is asked to stop only while this adaptor holds a viewer, so a second call does
  // nothing.
  if (vncViewMP_ != nullptr) {
    Box()->StopVncView();
    vncViewMP_ = nullptr;
  }
  return 0;
}

// A non-zero audioShareId starts playing that user's shared audio and zero stops it. Starting adds
// a play source first, because StartRecvMedia needs its id. The three audio fields record what is
// playing for the later stop.
int64_t VncViewMPAdaptor::setUserAudioState(int64_t userId, uint8_t audioShareId) {
  if (userId == 0) return 0;
  const uint32_t user = static_cast<uint32_t>(userId);
  // Going from id 5 to id 7 first calls this method with the old user and 0. That call skips this
  // branch, so the recursion ends after one level with the fields cleared.
  if (audioShareId != 0) {
    // A new audio id while one plays: the old receiver and source go first.
    if (audioShareId_ != 0) setUserAudioState(audioUserId_, 0);
    const uint32_t source = mediaengine::AddPlaySource();
    audioSourceId_ = source;
    audioShareId_ = audioShareId;
    audioUserId_ = user;
    if (source == 0) return -1;
    return mediaengine::StartRecvMedia(user, mediaengine::kAudio, audioShareId, source);
  }
  // With no audio id recorded, a stop returns 0 without touching the engine, so it may be
  // repeated.
  if (audioShareId_ == 0) return 0;
  if (audioSourceId_ != 0) mediaengine::RemovePlaySource(static_cast<uint32_t>(audioSourceId_));
  // StopRecvMedia still needs the recorded share id, so the fields are cleared only afterwards.
  const int64_t result = mediaengine::StopRecvMedia(user, mediaengine::kAudio, audioShareId_);
  audioSourceId_ = 0;
  audioShareId_ = 0;
  audioUserId_ = 0;
  return result;
}

void VncViewMPAdaptor::onVncNotifyCallBack(const VncNotifyItems& items) {
  // Locking keeps the receiver alive for the length of the call; if it is already gone, the report
  // is dropped.
  std::shared_ptr<VNCViewDelegate> receiver = delegate_.lock();
  if (!receiver) return;
  auto item = [&](size_t i) { return static_cast<double>(static_cast<uint64_t>(items.sizes[i])); };
  receiver->onVNCCallBack(SizeValue{item(0), item(1)}, SizeValue{item(2), item(3)}, items.viewChange);
}

bool VncViewMPAdaptor::ViewerNotify(uint32_t msgId, uint32_t wParam, uint64_t lParam, uint64_t event,
                                    void* context) {
  if (msgId != kVncNotifyMsgId) return true;
  const uint64_t serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
  VncNotifyItems items;
  // Each parameter packs two sizes, the second in the low 16 bits: a wParam of 0x07800438 gives
  // 1920 and 1080.
  items.sizes[0] = wParam >> 16;
  items.sizes[1] = wParam & 0xFFFF;
  const int64_t second = static_cast<int64_t>(lParam);
  items.sizes[2] = second >> 16;
  items.sizes[3] = second & 0xFFFF;
  // Other events are passed on too, with viewChange false.
  items.viewChange = event == kVncEventViewSize;
  // Only the number travels: the adaptor may be gone by the time the main
  // loop runs this.
  platform::MainLoop::Main().Post([serial, items] {
    // g_current belongs to the main thread, so it is read inside the posted task and not in the
    // callback itself.
    VncViewMPAdaptor* current = g_current;
    if (current != nullptr && current->serial_ == serial) current->onVncNotifyCallBack(items);
  });
  return true;
}

}  // namespace bridge
