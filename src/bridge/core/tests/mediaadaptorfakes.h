/*
 * Stands in for the components of a conference room so that tests can see what the bridge asked of
 * them and choose what it gets back. Calls are mostly appended as text to a calls list, arguments
 * that text cannot carry go into typed vectors beside it, and public fields preset many of the
 * answers. The factory's CreateComponent picks a fake by class id and passes it through Hand,
 * which leaves the caller one counted reference while the factory's vector owns the object. A
 * preset works only if it is set before the call that reads it.
 */
#pragma once
// The media adaptors' tests' room components: an audio device, a camera, a
// media processor, a remote render manager and a screen-share viewer that
// record what reaches them, and the factory that hands them out by class
// id. Header-only; mediaadaptorfixture.h puts them into the process's
// conference data container.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/componentids.h"
#include "framework/wnotify.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"
#include "testing/fakedevices.h"
#include "wmultiavmp/multiavmp.h"
#include "wvncmp/vncviewmp.h"

namespace bridge_media_test {

using testing_support::FakeAudioDevice;
using testing_support::FakeCameraSet;
using servers::media::FakeRefCount;
using testing_support::FakeVideoDevice;

// A fake answering one interface (and IUnknown) with a counted reference.
template <typename Interface, typename Fake>
HRESULT AnswerOnly(Fake* fake, REFIID own, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // IUnknown and the fake's own id get the same pointer. The cast through Interface is needed
  // because the fakes have several bases and out carries no type: the caller will read the address
  // as an Interface. Any other id leaves out null.
  if (iid != IID_IUnknown && iid != own) return E_NOINTERFACE;
  *out = static_cast<Interface*>(fake);
  // This reference belongs to the caller, who has to release it; Hand counts on it when it drops
  // the creation reference.
  fake->AddRef();
  return S_OK;
}

// Playback sources numbered from 1, every source call recorded.
class SourceAudioDevice : public FakeAudioDevice {
 public:
  uint32_t AddSource(uint32_t kind, const void*) override {
    // Zero is the refusal, which is why ids start at 1. A refused call is not recorded and uses up
    // no number.
    if (failSources) return 0;
    calls.push_back("AddSource(" + std::to_string(kind) + ")");
    // Numbers are not given out again after a removal: add, remove, add answers 1 and then 2.
    return ++lastSource;
  }
  // The id is not checked against the sources handed out; an unknown one is recorded and answered
  // with S_OK too.
  HRESULT RemoveSource(uint32_t id) override {
    calls.push_back("RemoveSource(" + std::to_string(id) + ")");
    return S_OK;
  }
  bool failSources = false;
  uint32_t lastSource = 0;
};

// A media processor that writes each call down as text, with the ids as
// the texts it was given, keeps the listener of the link, and refuses a
// second receiver of one stream.
class RecordingMediaProcessor : public IMultiAVMP, public servers::media::FakeRefCount {
 public:
  // Numbers and flags stand as decimals, texts in quotes and a null text as a bare null, for
  // example EnableSend(1,"m",0).
  std::vector<std::string> calls;
  std::vector<std::pair<void*, IMediaDataSink*>> sinks;  // (user data, sink) of SetDataSink
  MultiavQosState qos;                                   // what GetQosState answers
  // Returned by GetQosState after it has copied qos out, so a failure set here still comes with a
  // filled state.
  HRESULT qosResult = S_OK;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerOnly<IMultiAVMP>(this, IID_IMultiAVMP, iid, out);
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  HRESULT Initialize(nerova::IKvpConnection*, IAudioDevice*, IVideoRenderManager*, IVideoRenderManager*,
                     IConfigCenter*) override {
    return S_OK;
  }
  HRESULT AddSource(uint8_t type, const char* mediaId, IUnknown* source) override {
    // Only the presence of the source is written, since its address would differ from run to run
    // and could not be compared with a fixed text.
    return Rec("AddSource(" + N(type) + "," + T(mediaId) + "," + (source ? "source" : "null") + ")", S_OK);
  }
  // The last argument is dropped, so both overloads leave the same text in calls.
  HRESULT AddSource(uint8_t type, const char* mediaId, IUnknown* source, uint32_t) override {
    return AddSource(type, mediaId, source);
  }
  HRESULT RemoveSource(uint8_t type, const char* mediaId) override {
    return Rec("RemoveSource(" + N(type) + "," + T(mediaId) + ")", S_OK);
  }
  HRESULT RemoveAllSource() override { return Rec("RemoveAllSource()", S_OK); }
  HRESULT EnableWinSizeAdaptive(uint8_t type, const char* mediaId, bool enable) override {
    // Recorded like the others but answered with a failure, so callers of this method take their
    // failure path.
    return Rec("EnableWinSizeAdaptive(" + N(type) + "," + T(mediaId) + "," + N(enable) + ")", E_FAIL);
  }
  HRESULT SetVideoSourceMaxParam(const char* mediaId, const VideoMaxParam* p) override {
    // A null parameter is refused before anything is recorded, unlike in GetQosState, where the
    // call is written down first.
    if (p == nullptr) return E_POINTER;
    return Rec("SetVideoSourceMaxParam(" + T(mediaId) + "," + N(p->nMaxWidth) + "," + N(p->nMaxHeight) + "," +
                   N(p->nMaxFrameRate) + "," + N(p->nMaxBitrate) + ")",
               S_OK);
  }
  HRESULT EnableSend(uint8_t type, const char* mediaId, bool enable) override {
    return Rec("EnableSend(" + N(type) + "," + T(mediaId) + "," + N(enable) + ")", S_OK);
  }
  HRESULT StartRecvMedia(const char* userId, uint8_t type, const char* mediaId, uint32_t renderId) override {
    // The stream is the key of user, type and media id; the render id is left out, so starting the
    // same stream into another render is refused as well. Going through T keeps a null id apart
    // from an empty one and avoids building a string from null.
    const bool fresh = receivers.insert({T(userId), type, T(mediaId)}).second;
    // Both outcomes are recorded. Starting user "7", type 1, media "m" gives S_OK the first time
    // and E_FAIL the second; type 3 gives E_FAIL even the first time, although its key has been
    // inserted by then.
    return Rec("StartRecvMedia(" + T(userId) + "," + N(type) + "," + T(mediaId) + "," + N(renderId) + ")",
               fresh && type <= 2 ? S_OK : E_FAIL);
  }
  HRESULT StartRecvMedia(const char* userId, uint8_t type, const char* mediaId, uint32_t renderId,
                         uint32_t) override {
    return StartRecvMedia(userId, type, mediaId, renderId);
  }
  HRESULT StopRecvMedia(const char* userId, uint8_t type, const char* mediaId) override {
    // Frees the key, so the same stream can be started again. Stopping a stream that was not
    // started erases nothing and still succeeds.
    receivers.erase({T(userId), type, T(mediaId)});
    return Rec("StopRecvMedia(" + T(userId) + "," + N(type) + "," + T(mediaId) + ")", S_OK);
  }
  HRESULT PauseRecvMedia(const char* userId, uint8_t type, const char* mediaId, bool pause) override {
    // The key stays in receivers, so a paused stream counts as received and a new StartRecvMedia
    // for it is refused.
    return Rec("PauseRecvMedia(" + T(userId) + "," + N(type) + "," + T(mediaId) + "," + N(pause) + ")", S_OK);
  }
  HRESULT SetDataSink(const char* userId, void* context, uint8_t type, const char* mediaId,
                      IMediaDataSink* sink) override {
    // The recorded text names neither the context nor the sink, so the pair is kept here in call
    // order; a null sink is appended like any other.
    sinks.emplace_back(context, sink);
    return Rec("SetDataSink(" + T(userId) + "," + N(type) + "," + T(mediaId) + ")", S_OK);
  }
  HRESULT GetQosState(MultiavQosState* state) override {
    calls.push_back("GetQosState()");
    if (state == nullptr) return E_POINTER;
    *state = qos;
    return qosResult;
  }
  HRESULT EnableReuseUdpPort(bool enable) override { return Rec("EnableReuseUdpPort(" + N(enable) + ")", S_OK); }
  // Keeps the listener of the link (none when refused).
  HRESULT SetMediaLinkNotify(IMediaLinkNotify* notify) override {
    // Counts refused calls and calls that clear the slot as well, so a start followed by a stop
    // that reaches the processor makes two.
    ++linkSlotCalls;
    // A refusal leaves a listener that was set earlier in place.
    if (refuseLinkListener) return E_NOTIMPL;
    // The plain pointer is stored without a reference, so whoever sets it must pass null before
    // the listener goes away.
    linkListener = notify;
    return S_OK;
  }
  IMediaLinkNotify* linkListener = nullptr;
  int linkSlotCalls = 0;
  bool refuseLinkListener = false;
  HRESULT WriteMediaSample(const char*, uint8_t, const char*, const uint8_t*, uint32_t) override { return E_FAIL; }
  HRESULT SimulationLogin(const char*, uint8_t, const char*) override { return E_FAIL; }

 private:
  template <typename V>
  static std::string N(V v) {
    // Widening first prints uint8_t and bool as numbers, true as 1, and keeps large uint32_t
    // values positive.
    return std::to_string(static_cast<int64_t>(v));
  }
  // The quotes keep a null pointer, written as null, apart from the text "null".
  static std::string T(const char* text) { return text != nullptr ? "\"" + std::string(text) + "\"" : "null"; }
  HRESULT Rec(std::string call, HRESULT result) {
    calls.push_back(std::move(call));
    return result;
  }
  // Streams started and not yet stopped. Only StopRecvMedia takes entries out; RemoveAllSource
  // leaves them alone.
  std::set<std::tuple<std::string, uint8_t, std::string>> receivers;
};

// A camera whose parameters, frames and overlays are recorded.
class RecordingCamera : public FakeVideoDevice {
 public:
  explicit RecordingCamera(const FakeCameraSet& set) : FakeVideoDevice(set) {}
  // The encoded side, where sinks of encoded frames are registered.
  class EncodedSide : public IVideoEncSource, public servers::media::FakeRefCount {
   public:
    // Answers no interface at all, IUnknown included; the encoded side is reached through the
    // camera's QueryInterface.
    HRESULT QueryInterface(REFIID, void** out) override {
      if (out != nullptr) *out = nullptr;
      return E_NOINTERFACE;
    }
    // This count is separate from the camera's, but the object is a member of the camera and lives
    // no longer than it.
    uint32_t AddRef() override { return AddRefImpl(); }
    uint32_t Release() override { return ReleaseImpl(); }
    HRESULT AddDataSink(IVideoDataSink* sink, void* context) override {
      sinks.push_back({sink, context});
      return S_OK;
    }
    HRESULT RemoveDataSink(IVideoDataSink* sink) override {
      // Only notes the removal; the entry in sinks stays. The sinks still registered are those in
      // sinks less those listed here.
      removed.push_back(sink);
      return S_OK;
    }
    HRESULT GetParam(Video_CapEnc_Param*) override { return E_FAIL; }
    HRESULT AdjustVideoParamByWndSize(uint32_t, uint32_t) override { return S_OK; }
    HRESULT SetEncodeBitrate(uint32_t) override { return S_OK; }
    HRESULT SetRangeChangeCallback(IBandwidthAdaptationRangeChange*) override { return S_OK; }
    HRESULT OnSessionEvent(const uint8_t*, uint32_t, uint32_t) override { return S_OK; }
    std::vector<std::pair<IVideoDataSink*, void*>> sinks;
    std::vector<IVideoDataSink*> removed;
  };
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // Must come before the base class is asked, so that the encoded interface leads to the
    // recording member. A null out falls through to the base.
    if (iid == IID_IVideoEncSource && out != nullptr) {
      // The reference is counted on the member whose pointer is handed out, because the caller's
      // Release will arrive there and not at the camera.
      encoded.AddRef();
      *out = static_cast<IVideoEncSource*>(&encoded);
      return S_OK;
    }
    return FakeVideoDevice::QueryInterface(iid, out);
  }
  EncodedSide encoded;
  HRESULT StartCapture(const Video_CapEnc_Param* param) override {
    calls.push_back("StartCapture");
    // A start without parameters shows up in calls only, so started can be shorter than the number
    // of StartCapture entries.
    if (param != nullptr) started.push_back(*param);
    return S_OK;
  }
  HRESULT GetParam(Video_CapEnc_Param* param) override {
    if (param == nullptr) return E_POINTER;
    *param = current;
    // The parameters are copied out before this result is returned, even when it is a failure.
    return getParamResult;
  }
  // The index is recorded but not looked up: each input answers with the same inputName and
  // inputType.
  HRESULT GetVideoInputInfo(uint32_t index, wchar_t* name, uint32_t size, uint32_t* type) override {
    calls.push_back("GetVideoInputInfo(" + std::to_string(index) + ")");
    if (type != nullptr) *type = inputType;
    return testing_support::FakeCopyName(inputName, name, size);
  }
  HRESULT SetTextEx(const wchar_t* text, uint32_t colour, int32_t, int32_t, int32_t, int32_t) override {
    // Texts and colours grow together, so the same index in both belongs to one call. The text
    // must not be null here.
    texts.emplace_back(text);
    colours.push_back(colour);
    return S_OK;
  }
  HRESULT WriteVideoSample(const uint8_t* data, uint32_t size, double) override {
    (void)data;
    // Frames can arrive on a thread other than the test's. Size and thread id are added under one
    // lock, so equal indexes describe the same frame.
    std::lock_guard<std::mutex> lock(frameLock);
    frameSizes.push_back(size);
    frameThreads.push_back(std::this_thread::get_id());
    return S_OK;
  }
  // The camera's own render manager (its preview), as the local user's
  // shared video uses it.
  HRESULT AddRender(void* window, const WBASE_NOTIFY* notify, uint32_t* id) override {
    if (notify == nullptr || id == nullptr) return E_FAIL;
    calls.push_back("AddRender");
    // The window is stored before the id is computed from the count, so the first preview gets 71
    // and the second 72. RemoveRender does not shrink the list, so ids are not reused.
    renderWindows.push_back(window);
    *id = 70 + static_cast<uint32_t>(renderWindows.size());
    return S_OK;
  }
  HRESULT RemoveRender(uint32_t id) override {
    calls.push_back("RemoveRender(" + std::to_string(id) + ")");
    return S_OK;
  }
  HRESULT SetDisplayMode(uint32_t id, int32_t mode) override {
    calls.push_back("SetDisplayMode(" + std::to_string(id) + "," + std::to_string(mode) + ")");
    return S_OK;
  }
  std::vector<void*> renderWindows;
  Video_CapEnc_Param current;
  HRESULT getParamResult = S_OK;
  std::vector<Video_CapEnc_Param> started;
  std::wstring inputName = L"Composite";
  uint32_t inputType = 0;
  std::vector<std::wstring> texts;
  std::vector<uint32_t> colours;
  // Guards frameSizes and frameThreads; a test that reads them while frames may still be coming
  // has to hold it.
  std::mutex frameLock;
  std::vector<uint32_t> frameSizes;
  std::vector<std::thread::id> frameThreads;
};

// The remote render manager: writes each call down, numbers renders from
// 1, and keeps each render's notification record, so that a test can
// report events as the render thread would (from any thread).
class RecordingRenderManager : public IVideoRenderManager, public servers::media::FakeRefCount {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> texts;         // the UTF-8 texts of SetText, SetTextEx, SetTextAt
  std::vector<std::wstring> paths;        // the wide paths of SavePicture
  std::vector<RenderRect> positions;      // the rectangles of SetRenderPos
  std::vector<void*> windows;             // the views of AddRender and SetRenderWnd
  std::vector<IPlaySyncTime*> clocks;     // the clocks of SetSyncTime
  std::vector<uint8_t> lastKeyFrame;      // what ReadLastKeyFrame copies out
  VideoRenderState state;                 // what GetRenderState answers for a known render
  bool failAdd = false;                   // AddRender refuses, recording nothing

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerOnly<IVideoRenderManager>(this, IID_IVideoRenderManager, iid, out);
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  uint32_t GetRenderStreamID(uint32_t) override { return 0; }
  HRESULT SetSyncTime(uint32_t renderId, IPlaySyncTime* clock) override {
    // Kept as a plain pointer without a reference, and for unknown render ids too.
    clocks.push_back(clock);
    return Rec("SetSyncTime", renderId);
  }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return S_OK; }
  HRESULT WriteRenderSample(uint32_t renderId, const uint8_t*, uint32_t length, uint32_t flags) override {
    // Recorded before the render is looked up, so a sample for a removed render still appears in
    // calls although the answer is E_FAIL.
    calls.push_back("WriteRenderSample(" + std::to_string(renderId) + "," + std::to_string(length) + "," +
                    std::to_string(flags) + ")");
    return Known(renderId) ? S_OK : E_FAIL;
  }
  HRESULT GetRenderWinPos(uint32_t, RenderRect*) override { return E_FAIL; }
  HRESULT AddRender(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId) override {
    if (notify == nullptr || renderId == nullptr) return E_FAIL;
    // Leaves the caller's id untouched and uses up no number, so the next successful render
    // continues the sequence.
    if (failAdd) return E_FAIL;
    // The records are shared with Report, which may run on another thread.
    std::lock_guard<std::mutex> lock(mu_);
    *renderId = nextId_++;
    // The notification record is copied, so the caller's own need not outlive the call.
    records_[*renderId] = *notify;
    lastRecord_ = *notify;
    windows.push_back(window);
    calls.push_back("AddRender(" + std::to_string(*renderId) + ")");
    return S_OK;
  }
  HRESULT RemoveRender(uint32_t renderId) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // From here on the id is unknown to Report and Known. An id that was not there erases
      // nothing, and the call still succeeds.
      records_.erase(renderId);
    }
    return Rec("RemoveRender", renderId);
  }
  HRESULT SetRenderPos(uint32_t renderId, const RenderRect* rect) override {
    // A null rectangle is seen in calls only, so positions may hold fewer entries than there were
    // calls.
    if (rect != nullptr) positions.push_back(*rect);
    return Rec("SetRenderPos", renderId);
  }
  HRESULT Show(uint32_t renderId, bool show) override { return Rec(show ? "Show" : "Hide", renderId); }
  HRESULT SetText(uint32_t renderId, const char* text) override {
    // The placeholder avoids building a string from null and keeps one entry in texts for each
    // text call.
    texts.emplace_back(text != nullptr ? text : "(null)");
    return Rec("SetText", renderId);
  }
  HRESULT SavePicture(uint32_t renderId, const wchar_t* path) override {
    paths.emplace_back(path != nullptr ? path : L"(null)");
    return Rec("SavePicture", renderId);
  }
  HRESULT GetRenderState(uint32_t renderId, VideoRenderState* out) override {
    if (out == nullptr) return E_POINTER;
    calls.push_back("GetRenderState(" + std::to_string(renderId) + ")");
    if (!Known(renderId)) return E_FAIL;
    *out = state;
    return S_OK;
  }
  HRESULT SetTextEx(uint32_t renderId, const char* text, uint32_t colour, uint32_t numerator, uint32_t denominator,
                    int32_t x, int32_t y) override {
    texts.emplace_back(text != nullptr ? text : "(null)");
    // The text itself goes to texts; calls gets the numbers in the order id, colour, numerator,
    // denominator, x, y.
    calls.push_back("SetTextEx(" + std::to_string(renderId) + "," + std::to_string(colour) + "," +
                    std::to_string(numerator) + "," + std::to_string(denominator) + "," + std::to_string(x) + "," +
                    std::to_string(y) + ")");
    return S_OK;
  }
  HRESULT SetTextAt(uint32_t renderId, int32_t slot, const char* text, uint32_t colour, uint32_t numerator,
                    uint32_t denominator, int32_t x, int32_t y) override {
    texts.emplace_back(text != nullptr ? text : "(null)");
    calls.push_back("SetTextAt(" + std::to_string(renderId) + "," + std::to_string(slot) + "," +
                    std::to_string(colour) + "," + std::to_string(numerator) + "," + std::to_string(denominator) +
                    "," + std::to_string(x) + "," + std::to_string(y) + ")");
    return S_OK;
  }
  HRESULT SetDisplayMode(uint32_t renderId, int32_t mode) override {
    calls.push_back("SetDisplayMode(" + std::to_string(renderId) + "," + std::to_string(mode) + ")");
    return Known(renderId) ? S_OK : E_FAIL;
  }
  HRESULT ReadLastKeyFrame(uint32_t renderId, uint8_t* buffer, uint32_t* size) override {
    if (size == nullptr) return E_POINTER;
    // Written before size is overwritten below, so the entry shows the capacity the caller
    // offered.
    calls.push_back("ReadLastKeyFrame(" + std::to_string(renderId) + "," + std::to_string(*size) + ")");
    const auto needed = static_cast<uint32_t>(lastKeyFrame.size());
    // A buffer that is missing or too small gets the needed size and a failure. With a key frame
    // of 100 bytes, offering 64 sets size to 100 and fails; offering 100 then copies and succeeds.
    // An empty key frame with a non-null buffer succeeds with size 0.
    if (buffer == nullptr || *size < needed) {
      *size = needed;
      return E_FAIL;
    }
    std::copy(lastKeyFrame.begin(), lastKeyFrame.end(), buffer);
    *size = needed;
    return S_OK;
  }
  HRESULT SetRenderWnd(uint32_t renderId, void* window) override {
    // AddRender appends to the same list, so the last entry is the view given most recently to any
    // render.
    windows.push_back(window);
    return Rec("SetRenderWnd", renderId);
  }
  HRESULT PauseRender(uint32_t renderId, bool pause) override { return Rec(pause ? "Pause" : "Resume", renderId); }

  // Reports an event of a render through its record, as the render thread
  // does; false when the render is unknown or its function answered false.
  bool Report(uint32_t renderId, uint32_t event, uint64_t param, uint64_t reserved = 0) {
    WBASE_NOTIFY record;
    {
      // The record is copied out and the lock released before the function runs. The function may
      // call back into this manager, for instance to remove the render, and mu_ is not recursive,
      // so holding it would deadlock.
      std::lock_guard<std::mutex> lock(mu_);
      auto it = records_.find(renderId);
      if (it == records_.end()) return false;
      record = it->second;
    }
    // Only records that carry a function are delivered; any other kind is answered with false.
    if (record.kind != WBASE_NOTIFY_FUNCTION) return false;
    WBASE_NOTIFY_FUNC fn = WBASELIB::NotifyFunction(record);
    // The function gets the event second, then the parameter and the reserved value, and the
    // record's own user value last.
    return fn != nullptr && fn(record.msgId, event, param, reserved, record.user);
  }
  // The record the render manager was handed for a render.
  WBASE_NOTIFY RecordOf(uint32_t renderId) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = records_.find(renderId);
    // An unknown or removed render gives a zeroed record instead of a failure.
    return it != records_.end() ? it->second : WBASE_NOTIFY{};
  }
  // The record of the render added last, also once it was removed.
  WBASE_NOTIFY LastRecord() {
    std::lock_guard<std::mutex> lock(mu_);
    return lastRecord_;
  }

 private:
  // Takes mu_ itself, so it must not be called while the lock is held.
  bool Known(uint32_t renderId) {
    std::lock_guard<std::mutex> lock(mu_);
    return records_.count(renderId) != 0;
  }
  // Answers S_OK without checking the id; methods that should fail for an unknown render ask Known
  // instead.
  HRESULT Rec(const char* op, uint32_t renderId) {
    calls.push_back(std::string(op) + "(" + std::to_string(renderId) + ")");
    return S_OK;
  }
  std::mutex mu_;
  uint32_t nextId_ = 1;
  std::map<uint32_t, WBASE_NOTIFY> records_;
  WBASE_NOTIFY lastRecord_{};
};

// The screen-share viewer: keeps its configuration and notification
// record; StopView and Release may come from the container's release
// worker.
class RecordingViewer : public IVncViewMP, public servers::media::FakeRefCount {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerOnly<IVncViewMP>(this, IID_IVncViewMP, iid, out);
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT Initialize(IUnknown*, const WBASE_NOTIFY* notify) override {
    // The parameter hides the member of the same name, hence this->. Notify depends on the record
    // stored here.
    if (notify != nullptr) this->notify = *notify;
    return S_OK;
  }
  HRESULT StartView(const GUID&, uint32_t, uint32_t remoteUserId, uint32_t, uint16_t, const char*,
                    const VNCViewConfig* config) override {
    viewedUser = remoteUserId;
    if (config != nullptr) this->config = *config;
    return S_OK;
  }
  HRESULT SetConfig(const VNCViewConfig* config) override {
    if (config == nullptr) return E_POINTER;
    // Pairs with the lock in GetConfig, so a reader on another thread gets a whole configuration
    // and not a half-copied one.
    std::lock_guard<std::mutex> lock(configLock);
    this->config = *config;
    ++setConfigs;
    // The configuration has been stored and counted by now, even if a failure is preset here; only
    // a null configuration is left uncounted.
    return setConfigResult;
  }
  HRESULT GetConfig(VNCViewConfig* config) override {
    if (config == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(configLock);
    *config = this->config;
    return S_OK;
  }
  HRESULT StopView() override {
    ++stops;
    return S_OK;
  }
  HRESULT SetCallback(uint32_t, vncview::IVncViewDataSink*) override { return S_OK; }
  HRESULT StartNoNetView(const VNCViewConfig*) override { return S_OK; }
  HRESULT WriteVncData(const uint8_t*, uint32_t) override { return S_OK; }
  HRESULT AttachNoNetSink(ICommonDataSink*) override { return S_OK; }

  // Notifies the owner as the viewer's thread does.
  void Notify(uint32_t wParam, uint64_t lParam, uint64_t event) {
    // Needs Initialize to have stored a function record first. The event travels as the fourth
    // argument here, whereas the render manager's Report passes it as the second.
    WBASELIB::NotifyFunction(notify)(notify.msgId, wParam, lParam, event, notify.user);
  }

  WBASE_NOTIFY notify{};
  uint32_t viewedUser = 0;
  std::mutex configLock;
  VNCViewConfig config;
  int setConfigs = 0;
  HRESULT setConfigResult = S_OK;
  std::atomic<int> stops{0};
};

// The number of cameras in the set is also the number of video devices the factory will make.
inline FakeCameraSet OneCamera() {
  FakeCameraSet set;
  set.cameras.push_back({5, L"Front camera"});
  return set;
}

// Hands out the room's components by class id and keeps every object it
// made, so a test can still read one after the container let go of it.
// The audio device and the remote render manager come from audioMaker and
// renderMaker when set; there is no screen-share render manager.
class MediaComponentFactory : public IComponentFactory, public servers::media::FakeRefCount {
 public:
  FakeCameraSet cameras = OneCamera();  // one video device a camera
  // Has an effect only while renderMaker is empty, since the maker is asked first.
  bool noRenders = false;               // no remote render manager
  bool noViewer = false;
  // Components made by a maker do not enter the vectors below, so AudioDevice() stays null when
  // this one is set.
  std::function<HRESULT(REFIID, void**)> audioMaker;
  std::function<HRESULT(REFIID, void**)> renderMaker;
  // These vectors own the fakes and are not emptied before the factory goes, which is what keeps
  // an object readable after its last outside reference is released.
  std::vector<std::unique_ptr<SourceAudioDevice>> audioDevices;
  std::vector<std::unique_ptr<RecordingCamera>> videoDevices;
  std::vector<std::unique_ptr<RecordingMediaProcessor>> processors;
  std::vector<std::unique_ptr<RecordingRenderManager>> renderManagers;
  std::vector<std::unique_ptr<RecordingViewer>> viewers;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerOnly<IComponentFactory>(this, IID_IComponentFactory, iid, out);
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return S_OK; }
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown*, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (clsid == CLSID_AudioDevice) {
      if (audioMaker) return audioMaker(iid, out);
      return Hand(std::make_unique<SourceAudioDevice>(), audioDevices, iid, out);
    }
    if (clsid == CLSID_VideoDevice) {
      // Counts the devices ever made, not those still in use: with one camera a second request
      // fails even after the first device was released.
      if (videoDevices.size() >= cameras.cameras.size()) return E_FAIL;
      return Hand(std::make_unique<RecordingCamera>(cameras), videoDevices, iid, out);
    }
    if (clsid == CLSID_MultiAVMP) return Hand(std::make_unique<RecordingMediaProcessor>(), processors, iid, out);
    if (clsid == CLSID_VideoRenderManager) {
      if (renderMaker) return renderMaker(iid, out);
      if (noRenders) return E_NOINTERFACE;
      return Hand(std::make_unique<RecordingRenderManager>(), renderManagers, iid, out);
    }
    // With noViewer set the request falls through to the answer for unknown class ids.
    if (clsid == CLSID_VncViewMP && !noViewer) {
      return Hand(std::make_unique<RecordingViewer>(), viewers, iid, out);
    }
    return E_NOINTERFACE;
  }

  // The last one made of each.
  SourceAudioDevice* AudioDevice() { return Last(audioDevices); }
  RecordingCamera* Camera() { return Last(videoDevices); }
  RecordingMediaProcessor* Processor() { return Last(processors); }
  RecordingRenderManager* RenderManager() { return Last(renderManagers); }
  RecordingViewer* Viewer() { return Last(viewers); }

 private:
  template <typename T>
  static T* Last(const std::vector<std::unique_ptr<T>>& made) {
    // Null until one was made. The pointer stays good when more are added, because a growing
    // vector moves the owners and not the objects.
    return made.empty() ? nullptr : made.back().get();
  }
  // The creation reference is the caller's.
  template <typename T>
  static HRESULT Hand(std::unique_ptr<T> made, std::vector<std::unique_ptr<T>>& keep, REFIID iid, void** out) {
    // The object is created with one reference, this call adds the caller's, and the next line
    // drops the creation one, so exactly one is left: 1, 2, 1.
    const HRESULT hr = made->QueryInterface(iid, out);
    made->ReleaseImpl();
    // A refused interface destroys the object here without keeping it, so the attempt does not use
    // up a camera, for example.
    if (hr < 0) return hr;
    // Moving the owner leaves the object at its address, so the pointer already in out remains
    // valid.
    keep.push_back(std::move(made));
    return S_OK;
  }
};

}  // namespace bridge_media_test
