/*
 * Stands in for the audio, video and media-processing components of a conference: a test sets the
 * answers, runs the code under test, then reads what was called. The test scripts audioTemplate
 * and cameras on the factory; CreateComponent builds an object, hands out an interface pointer and
 * keeps the object itself in a vector. Audio answers are copied at creation, so later edits of the
 * template reach new devices only, while the video devices share one camera set and see its
 * changes at once. The records are plain vectors without a lock, so calls and checks must not run
 * at the same time on different threads.
 */
#pragma once
// Fake device components and a fake media processor for conference tests:
// they record every call and answer as the test scripts them. A fake
// component factory hands them out by class id, as the framework's factory
// hands out the real components.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"
#include "servers/media/fakeencoders.h"
#include "wmultiavmp/multiavmp.h"

namespace testing_support {

// Reference counting shared by the fakes (servers/media/fakeencoders.h).
using servers::media::FakeRefCount;

// Copies a scripted name into a caller's wide buffer of `size` characters,
// cut to fit and always terminated.
inline HRESULT FakeCopyName(const std::wstring& name, wchar_t* buffer, uint32_t size) {
  // `size` counts characters including the terminator, so 0 leaves no room even for an empty name
  // and is refused.
  if (buffer == nullptr || size == 0) return E_INVALIDARG;
  // One place is kept for the terminator: "Camera" into a buffer of 4 gives n = min(6, 3) = 3, so
  // the caller gets "Cam" and a zero at index 3. The subtraction cannot wrap, since 0 was refused
  // above.
  size_t n = std::min<size_t>(name.size(), size - 1);
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  return S_OK;
}

// Writes device operations as text with their argument, such as "StartPlay(0)", into one list, so
// a test can check the order across capture, play and parameter calls. Calls that merely return a
// constant, such as AddSource, leave no trace there.
class FakeAudioDevice : public IAudioDevice, public servers::media::FakeRefCount {
 public:
  struct ParamCall {
    uint32_t id;
    uint32_t size;
    // Stays 0 for a null value or a size other than 1 or 4, so a 0 has to be read together with
    // `size`.
    uint32_t value;  // the value read with its size
  };

  // Script.
  std::vector<std::wstring> capNames;
  std::vector<std::wstring> playNames;
  // Returned after the call is recorded, so a start scripted to fail still shows up in `calls`.
  HRESULT startCaptureResult = S_OK;
  HRESULT startPlayResult = S_OK;
  // A negative value fails both name calls, even for a bad index. Zero or above lets them go on
  // and is not itself passed back.
  HRESULT nameResult = S_OK;
  // When set, the name calls ignore the buffer size and fill `size`
  // characters without a terminator (a misbehaving driver).
  bool unterminatedNames = false;

  // Record.
  std::vector<std::string> calls;
  std::vector<ParamCall> params;
  // Gets the size from each name call, failed ones too, so a test can check the buffer length the
  // caller claimed.
  std::vector<uint32_t> nameBufferSizes;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IAudioDevice) {
      *out = static_cast<IAudioDevice*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  uint32_t GetStreamID() override { return 1; }
  uint32_t GetSourceStreamID(uint32_t) override { return 0; }
  uint32_t GetCapDevicesCount() override {
    calls.push_back("GetCapDevicesCount");
    return static_cast<uint32_t>(capNames.size());
  }
  HRESULT GetCapDeviceInfo(uint32_t index, wchar_t* name, uint32_t size) override {
    calls.push_back("GetCapDeviceInfo(" + std::to_string(index) + ")");
    return Name(capNames, index, name, size);
  }
  uint32_t GetPlayDevicesCount() override {
    calls.push_back("GetPlayDevicesCount");
    return static_cast<uint32_t>(playNames.size());
  }
  HRESULT GetPlayDeviceInfo(uint32_t index, wchar_t* name, uint32_t size) override {
    calls.push_back("GetPlayDeviceInfo(" + std::to_string(index) + ")");
    return Name(playNames, index, name, size);
  }
  HRESULT StartCapture(int32_t devIndex) override {
    calls.push_back("StartCapture(" + std::to_string(devIndex) + ")");
    return startCaptureResult;
  }
  HRESULT StopCapture() override {
    calls.push_back("StopCapture");
    return S_OK;
  }
  HRESULT StartPlay(int32_t devIndex) override {
    calls.push_back("StartPlay(" + std::to_string(devIndex) + ")");
    return startPlayResult;
  }
  HRESULT StopPlay() override {
    calls.push_back("StopPlay");
    return S_OK;
  }
  HRESULT StopAudioDevice() override {
    calls.push_back("StopAudioDevice");
    return S_OK;
  }
  HRESULT SetParam(uint32_t id, const void* value, uint32_t size) override {
    calls.push_back("SetParam(" + std::to_string(id) + ")");
    ParamCall c{id, size, 0};
    // A one-byte value such as a bool is read directly; a 4-byte one is copied bit for bit, so an
    // int32_t of -1 is kept as 4294967295. memcpy puts no alignment demand on the caller's
    // pointer.
    if (value != nullptr && size == 1) c.value = *static_cast<const uint8_t*>(value);
    if (value != nullptr && size == 4) std::memcpy(&c.value, value, 4);
    params.push_back(c);
    return S_OK;
  }
  HRESULT GetParam(uint32_t, void*, uint32_t) override { return E_FAIL; }
  uint32_t AddSource(uint32_t, const void*) override { return 0; }
  HRESULT RemoveSource(uint32_t) override { return S_OK; }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return S_OK; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return S_OK; }
  HRESULT WriteSourceData(uint32_t, const uint8_t*, uint32_t) override { return E_FAIL; }
  HRESULT GetSourceEnergy(uint32_t, int32_t*, int32_t*, int32_t*) override { return S_OK; }
  HRESULT GetCapEnergy(int32_t*, int32_t*, int32_t*) override { return S_OK; }
  uint32_t GetPlayStreamID() override { return 2; }
  HRESULT SetCapVolume(int32_t volume) override { return Rec("SetCapVolume", volume); }
  HRESULT SetPlayVolume(int32_t volume) override { return Rec("SetPlayVolume", volume); }
  HRESULT SetCapMute(bool mute) override { return Rec("SetCapMute", mute); }
  HRESULT SetPlayMute(bool mute) override { return Rec("SetPlayMute", mute); }
  HRESULT SetCapInputType(uint32_t inputType) override { return Rec("SetCapInputType", inputType); }
  HRESULT SetPlaySoftMute(bool mute) override { return Rec("SetPlaySoftMute", mute); }
  HRESULT SetAudioEngine(int32_t engineIndex) override { return Rec("SetAudioEngine", engineIndex); }

 private:
  // int64_t holds the full range of the int32_t and uint32_t arguments, so one helper prints both
  // with the right sign. A bool arrives as 1 or 0: SetCapMute(true) is recorded as
  // "SetCapMute(1)".
  HRESULT Rec(const char* op, int64_t value) {
    calls.push_back(std::string(op) + "(" + std::to_string(value) + ")");
    return S_OK;
  }
  HRESULT Name(const std::vector<std::wstring>& names, uint32_t index, wchar_t* buffer, uint32_t size) {
    nameBufferSizes.push_back(size);
    if (nameResult < 0) return nameResult;
    if (index >= names.size()) return E_INVALIDARG;
    if (unterminatedNames) {
      // Repeats the name until the buffer is full: "Mic" into 5 characters gives "MicMi" with no
      // zero at the end. An empty name is filled with x, which also keeps the modulo from dividing
      // by zero.
      for (uint32_t i = 0; i < size; ++i) buffer[i] = names[index].empty() ? L'x' : names[index][i % names[index].size()];
      return S_OK;
    }
    return FakeCopyName(names[index], buffer, size);
  }
};

// The cameras every fake video device sees (as a real device sees all of the
// machine's cameras).
struct FakeCameraSet {
  struct Camera {
    // Answered as nDevID by the description call. The name call goes by position in `cameras`
    // instead, so a camera's id and index may differ.
    uint32_t id;
    std::wstring name;
  };
  // Adding or erasing an entry mimics a camera being plugged in or out. The devices announce
  // nothing themselves, so the test has to trigger the client's new look at the list.
  std::vector<Camera> cameras;
  // Count answered by GetCapDevicesCount; -1: the number of cameras.
  int32_t reportedCount = -1;
  // Entries the description call fills; -1: all cameras (up to its limit).
  int32_t descriptionsFilled = -1;
  // A misbehaving driver: when set, the description call answers this
  // count whatever it filled; when set, it fills every name buffer to the
  // end without a terminator.
  std::optional<int32_t> answeredCount;
  // Acts on the description call only; the name call by index still ends its names with a zero.
  bool unterminatedNames = false;
  // When false, the query for IID_IVideoRenderManager ends in E_NOINTERFACE while the IVideoDevice
  // side keeps working.
  bool answerRenderManager = true;
  // The parameters are stored before this is returned, so a refused set can still be inspected.
  HRESULT setParamResult = S_OK;
};

// One object serves both the capture side and the render manager, with a single reference count
// for the two. Its capture answers come from the shared camera set; the render calls are
// constants.
class FakeVideoDevice : public IVideoDevice, public IVideoRenderManager, public servers::media::FakeRefCount {
 public:
  // Keeps a reference, so the set must outlive the device. In FakeDeviceFactory `cameras` is
  // declared before `videoDevices` and is therefore destroyed after them.
  explicit FakeVideoDevice(const FakeCameraSet& set) : set_(set) {}

  std::vector<std::string> calls;
  std::vector<Video_CapEnc_Param> setParams;
  // Holds the argument of each Enable call; these calls are not added to `calls`.
  std::vector<bool> enables;
  int rmRefs = 0;  // references handed out through the render-manager query

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The casts matter because `out` is untyped: the two base interfaces can sit at different
    // addresses in the object, and the caller needs the one it asked for. IID_IUnknown is answered
    // with the IVideoDevice side, so repeated queries give the same pointer.
    if (iid == IID_IUnknown || iid == IID_IVideoDevice) {
      *out = static_cast<IVideoDevice*>(this);
    } else if (iid == IID_IVideoRenderManager && set_.answerRenderManager) {
      *out = static_cast<IVideoRenderManager*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  uint32_t GetStmID() override { return 10; }
  uint32_t GetCapDevicesCount() override {
    calls.push_back("GetCapDevicesCount");
    // The scripted count need not match the list: with 3 reported and one camera present, a caller
    // looping over the count gets E_INVALIDARG from the name call for indexes 1 and 2.
    return set_.reportedCount >= 0 ? static_cast<uint32_t>(set_.reportedCount)
                                   : static_cast<uint32_t>(set_.cameras.size());
  }
  HRESULT GetCapDeviceInfo(uint32_t index, wchar_t* name, uint32_t size) override {
    if (index >= set_.cameras.size()) return E_INVALIDARG;
    return FakeCopyName(set_.cameras[index].name, name, size);
  }
  int32_t GetCapDeviceInfo(VideoCapDeviceDesc* descs, int32_t maxCount) override {
    calls.push_back("GetCapDeviceInfo[" + std::to_string(maxCount) + "]");
    // The smallest of three limits wins: with 3 cameras, descriptionsFilled 2 and maxCount 8, n
    // goes 3, 2, 2 and two entries are written. Capping by maxCount last keeps the writes inside
    // the caller's array.
    int32_t n = static_cast<int32_t>(set_.cameras.size());
    if (set_.descriptionsFilled >= 0) n = std::min(n, set_.descriptionsFilled);
    n = std::min(n, maxCount);
    for (int32_t i = 0; i < n; ++i) {
      descs[i].nDevID = set_.cameras[static_cast<size_t>(i)].id;
      if (set_.unterminatedNames) {
        std::fill(descs[i].szName, descs[i].szName + kAvDeviceNameMaxChars, L'n');
      } else {
        FakeCopyName(set_.cameras[static_cast<size_t>(i)].name, descs[i].szName, kAvDeviceNameMaxChars);
      }
    }
    // With n = 2 and answeredCount 5 the caller is told 5, although entries 2 to 4 were left as
    // they were.
    return set_.answeredCount.value_or(n);
  }
  HRESULT NotifyCapDeviceChange() override {
    calls.push_back("NotifyCapDeviceChange");
    return S_OK;
  }
  HRESULT StartCapture(const Video_CapEnc_Param*) override {
    calls.push_back("StartCapture");
    return S_OK;
  }
  HRESULT StopCapture() override {
    calls.push_back("StopCapture");
    return S_OK;
  }
  HRESULT SetParam(const Video_CapEnc_Param* param) override {
    calls.push_back("SetParam");
    // A null param still counts as a call but adds no entry, so `setParams` can be shorter than
    // the number of "SetParam" entries.
    if (param != nullptr) setParams.push_back(*param);
    return set_.setParamResult;
  }
  HRESULT GetParam(Video_CapEnc_Param* param) override {
    if (param == nullptr) return E_POINTER;
    // Echoes the latest stored parameters. Before the first set, the caller's struct is left as it
    // was passed in and the answer is still S_OK.
    if (!setParams.empty()) *param = setParams.back();
    return S_OK;
  }
  uint32_t GetVideoInputCount() override { return 0; }
  HRESULT GetVideoInputInfo(uint32_t, wchar_t*, uint32_t, uint32_t*) override { return E_FAIL; }
  HRESULT Enable(bool enable) override {
    enables.push_back(enable);
    return S_OK;
  }

  // IVideoRenderManager
  uint32_t GetRenderStreamID(uint32_t) override { return 0; }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return S_OK; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return S_OK; }
  HRESULT WriteRenderSample(uint32_t, const uint8_t*, uint32_t, uint32_t) override { return S_OK; }
  HRESULT GetRenderWinPos(uint32_t, RenderRect*) override { return E_FAIL; }

 private:
  const FakeCameraSet& set_;
};

// Keeps the arguments of the window-size and maximum-parameter calls and the render managers given
// at initialization; the remaining operations answer with fixed results and record nothing.
class FakeMultiAVMP : public IMultiAVMP, public servers::media::FakeRefCount {
 public:
  struct WinSizeCall {
    uint8_t type;
    std::string mediaId;
    bool enable;
  };
  struct MaxParamCall {
    std::string mediaId;
    VideoMaxParam param;
  };
  std::vector<WinSizeCall> winSizeCalls;
  std::vector<MaxParamCall> maxParamCalls;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMultiAVMP) {
      *out = static_cast<IMultiAVMP*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  // The render managers the owner handed over.
  IVideoRenderManager* initVideoRenderManager = nullptr;
  IVideoRenderManager* initScreenRenderManager = nullptr;

  HRESULT Initialize(nerova::IKvpConnection*, IAudioDevice*, IVideoRenderManager* videoRenderManager,
                     IVideoRenderManager* screenRenderManager, IConfigCenter*) override {
    // Only the pointers are kept, without AddRef, so they are good for comparing with the managers
    // a test expects but do not keep those alive.
    initVideoRenderManager = videoRenderManager;
    initScreenRenderManager = screenRenderManager;
    return S_OK;
  }
  HRESULT AddSource(uint8_t, const char*, IUnknown*) override { return S_OK; }
  HRESULT AddSource(uint8_t, const char*, IUnknown*, uint32_t) override { return S_OK; }
  HRESULT RemoveSource(uint8_t, const char*) override { return S_OK; }
  HRESULT RemoveAllSource() override { return S_OK; }
  HRESULT EnableWinSizeAdaptive(uint8_t type, const char* mediaId, bool enable) override {
    // The id is copied, and null becomes an empty string because a std::string must not be built
    // from a null pointer. A null id and an empty one therefore look alike in the record.
    winSizeCalls.push_back({type, mediaId != nullptr ? mediaId : "", enable});
    return S_OK;
  }
  HRESULT SetVideoSourceMaxParam(const char* mediaId, const VideoMaxParam* param) override {
    if (param == nullptr) return E_POINTER;
    // The struct is stored by value, so the caller may change or drop its own after the call.
    maxParamCalls.push_back({mediaId != nullptr ? mediaId : "", *param});
    return S_OK;
  }
  HRESULT EnableSend(uint8_t, const char*, bool) override { return S_OK; }
  HRESULT StartRecvMedia(const char*, uint8_t, const char*, uint32_t) override { return S_OK; }
  HRESULT StartRecvMedia(const char*, uint8_t, const char*, uint32_t, uint32_t) override { return S_OK; }
  HRESULT StopRecvMedia(const char*, uint8_t, const char*) override { return S_OK; }
  HRESULT PauseRecvMedia(const char*, uint8_t, const char*, bool) override { return S_OK; }
  HRESULT SetDataSink(const char*, void*, uint8_t, const char*, IMediaDataSink*) override { return S_OK; }
  HRESULT GetQosState(MultiavQosState* state) override {
    if (state == nullptr) return E_POINTER;
    *state = MultiavQosState();
    return S_OK;
  }
  HRESULT EnableReuseUdpPort(bool) override { return S_OK; }
  HRESULT WriteMediaSample(const char*, uint8_t, const char*, const uint8_t*, uint32_t) override { return E_FAIL; }
  HRESULT SimulationLogin(const char*, uint8_t, const char*) override { return E_FAIL; }
};

// Creates fake audio and video devices and the fake media processor by class
// id; keeps every object it made so that tests can inspect them.
class FakeDeviceFactory : public IComponentFactory, public servers::media::FakeRefCount {
 public:
  // Script for the audio devices it makes (copied into each new one).
  FakeAudioDevice audioTemplate;
  // Fails the creation before an object is made, though the attempt is still listed in `requests`.
  bool failAudio = false;
  // Video devices made before creation starts failing; -1: never fails.
  int videoCreateLimit = -1;
  FakeCameraSet cameras;

  // These pointers own the objects, in creation order: audioDevices[0] is the first one
  // successfully handed out.
  std::vector<std::unique_ptr<FakeAudioDevice>> audioDevices;
  std::vector<std::unique_ptr<FakeVideoDevice>> videoDevices;
  std::vector<std::unique_ptr<FakeMultiAVMP>> processors;
  std::vector<std::string> requests;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IComponentFactory) {
      *out = static_cast<IComponentFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  // A known class id is recorded before the scripted failures are looked at, so `requests` counts
  // failed attempts too. An unknown one is not recorded and gets E_NOINTERFACE.
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown*, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (clsid == CLSID_AudioDevice) {
      requests.push_back("AudioDevice");
      if (failAudio) return E_FAIL;
      auto dev = std::make_unique<FakeAudioDevice>();
      // Only the script fields are copied, so calls recorded on the template do not leak into the
      // new device. A script field added to FakeAudioDevice needs a line here to take effect.
      dev->capNames = audioTemplate.capNames;
      dev->playNames = audioTemplate.playNames;
      dev->startCaptureResult = audioTemplate.startCaptureResult;
      dev->startPlayResult = audioTemplate.startPlayResult;
      dev->nameResult = audioTemplate.nameResult;
      dev->unterminatedNames = audioTemplate.unterminatedNames;
      return Hand(std::move(dev), audioDevices, iid, out);
    }
    if (clsid == CLSID_VideoDevice) {
      requests.push_back("VideoDevice");
      // With a limit of 1 the first request finds 0 devices and succeeds, the second finds 1 and
      // fails; a limit of 0 fails from the start.
      if (videoCreateLimit >= 0 && static_cast<int>(videoDevices.size()) >= videoCreateLimit) return E_FAIL;
      return Hand(std::make_unique<FakeVideoDevice>(cameras), videoDevices, iid, out);
    }
    if (clsid == CLSID_MultiAVMP) {
      requests.push_back("MultiAVMP");
      return Hand(std::make_unique<FakeMultiAVMP>(), processors, iid, out);
    }
    return E_NOINTERFACE;
  }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return S_OK; }

 private:
  // The creation reference is the caller's: the object starts at one and
  // the query's extra reference is dropped again.
  template <typename T>
  HRESULT Hand(std::unique_ptr<T> obj, std::vector<std::unique_ptr<T>>& keep, REFIID iid, void** out) {
    HRESULT hr = obj->QueryInterface(iid, out);
    // The query runs while the creation reference is still held. The count goes 1, 2, 1 when it
    // succeeds and 1, 0 when it fails.
    obj->ReleaseImpl();
    // On failure `obj` is destroyed on return and not kept, so it does not count towards
    // videoCreateLimit.
    if (hr < 0) return hr;
    keep.push_back(std::move(obj));
    return S_OK;
  }
};

}  // namespace testing_support
