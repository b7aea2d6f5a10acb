/*
 * Holds the conference client's one audio device and its set of cameras, and pushes stored
 * settings into them. Devices come from the component factory, provided the room configuration
 * enables audio or video; the create methods must therefore run after the factory and
 * configuration are set. Audio names are read into two lists whose positions are device indexes,
 * and lookups by name work on those lists. Cameras and their render managers sit in two maps keyed
 * by device id, filled together and released separately. Both maps own a reference to each entry,
 * which the release methods and the destructor give back.
 */
#include "conference/avdatacontainer.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "conference/conflog.h"
#include "framework/componentids.h"
#include "onlinemanager/uinttostring.h"

namespace avdata {

// Converts wide text to UTF-8 in at most maxBytes bytes, not counting a terminator, and cuts
// between characters. With maxBytes 4, two copies of U+4E2D (3 bytes each) give 3 bytes: the
// second would make 6. Null text gives an empty string.
std::string WideToUtf8Cut(const wchar_t* text, size_t maxBytes) {
  std::string out;
  if (text == nullptr) return out;
  for (const wchar_t* p = text; *p != 0; ++p) {
    uint32_t c = static_cast<uint32_t>(*p);
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so they become U+FFFD, which
    // takes the three-byte branch below.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    char buf[4];
    size_t n;
    if (c < 0x80) {
      buf[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      buf[0] = static_cast<char>(0xC0 | (c >> 6));
      buf[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      // Example: U+20AC gives 0xE2 from the top bits, 0x82 from the middle six and 0xAC from the
      // low six.
      buf[0] = static_cast<char>(0xE0 | (c >> 12));
      buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      buf[0] = static_cast<char>(0xF0 | (c >> 18));
      buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    // Stopping here, rather than skipping the character, keeps the result a true prefix: no
    // shorter character from further on can slip in after a gap.
    if (out.size() + n > maxBytes) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace avdata

namespace {

// Reads a device name into a fixed wide buffer; the buffer is terminated
// whatever the device wrote, so a device that fills it to the end cannot make
// the reader run past it.
template <typename Fn>
HRESULT ReadWideName(Fn&& read, wchar_t* buffer, uint32_t chars) {
  // The buffer is cleared first so that a read which fails without writing leaves an empty name;
  // ReadNameList relies on this because it ignores the result code.
  std::fill(buffer, buffer + chars, L'\0');
  HRESULT hr = read(buffer, chars);
  // Needs chars to be at least 1; with 0 the index would wrap around.
  buffer[chars - 1] = 0;
  return hr;
}

// Turns kilobits into bits per second and saturates. The product is formed in 64 bits: 4294967
// gives 4294967000, which still fits, while 4294968 would give 4294968000 and is held at
// UINT32_MAX.
uint32_t ClampedKbps(uint32_t kbps) {
  uint64_t bps = static_cast<uint64_t>(kbps) * 1000u;
  return bps > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bps);
}

}  // namespace

CAvDataContainer::CAvDataContainer() = default;

// Render managers were obtained from the video devices, so they are given back before the devices
// themselves.
CAvDataContainer::~CAvDataContainer() {
  ReleaseRenderManagers();
  ReleaseVideoDevices();
  ReleaseAudioDevice();
}

// Built on the first call and shared by all callers; the destructor runs at program exit.
CAvDataContainer& CAvDataContainer::GetInstance() {
  static CAvDataContainer instance;
  return instance;
}

// ---- audio ----

bool CAvDataContainer::CreateAudioComponent() {
  CONF_LOG(1, "CreateAudioComponent");
  if (config_ == nullptr || factory_ == nullptr) return false;
  ClientConfig client;
  config_->ReadClientConfig(&client);
  // The old device goes before the room setting is tested, so a room with audio disabled ends up
  // with no device instead of keeping the previous one.
  ReleaseAudioDevice();
  if (!client.Room.EnableAudio) return false;
  CONF_LOG(1, "Creating audio device.");
  void* out = nullptr;
  HRESULT hr = factory_->CreateComponent(CLSID_AudioDevice, IID_IAudioDevice, nullptr, &out);
  // A success code with a null pointer counts as a failure too, since audio_ being non-null is
  // what the other methods take as proof of a usable device.
  if (hr < 0 || out == nullptr) {
    CONF_LOG(4, "Create Audio Device Component Failed.");
    return false;
  }
  // The container now owns this reference; ReleaseAudioDevice gives it back.
  audio_ = static_cast<IAudioDevice*>(out);
  return true;
}

// Stops the device before dropping the reference. Clearing audio_ makes a second call, such as the
// destructor's, do nothing. The name lists stay as they were until the next LoadAudioDevice.
void CAvDataContainer::ReleaseAudioDevice() {
  if (audio_ == nullptr) return;
  audio_->StopAudioDevice();
  audio_->Release();
  audio_ = nullptr;
  CONF_LOG(1, "Release audio device.");
}

// Stops any running capture first, so the call also serves to switch microphones. The result is
// that of the start; without an audio device it is E_FAIL, a negative code.
HRESULT CAvDataContainer::StartCapture(int32_t index) {
  if (audio_ == nullptr) return E_FAIL;
  audio_->StopCapture();
  HRESULT hr = audio_->StartCapture(index);
  CONF_LOG(1, "CAvDataContainer::StartCapture index:%d, hr:%d.", index, hr);
  return hr;
}

// Works like StartCapture, except that a missing audio device gives 1. That is not negative, so
// callers that test for a result below 0 do not treat it as an error.
HRESULT CAvDataContainer::StartPlay(int32_t index) {
  if (audio_ == nullptr) return 1;
  audio_->StopPlay();
  HRESULT hr = audio_->StartPlay(index);
  CONF_LOG(1, "CAvDataContainer::StartPlay index:%d, hr:%d.", index, hr);
  return hr;
}

uint32_t CAvDataContainer::GetAudioDeviceCount(bool capture) {
  if (audio_ == nullptr) return 0;
  return capture ? audio_->GetCapDevicesCount() : audio_->GetPlayDevicesCount();
}

// Answers 1 and sets the text, or answers 0 and leaves the text untouched, so callers can keep a
// previous value in it.
int CAvDataContainer::GetAudioDeviceName(uint32_t index, std::string* text, bool capture) {
  if (text == nullptr || audio_ == nullptr) return 0;
  wchar_t name[kAudioNameChars];
  HRESULT hr = ReadWideName(
      [&](wchar_t* buf, uint32_t chars) {
        return capture ? audio_->GetCapDeviceInfo(index, buf, chars) : audio_->GetPlayDeviceInfo(index, buf, chars);
      },
      name, kAudioNameChars);
  if (hr < 0) return 0;
  *text = avdata::WideToUtf8Cut(name, kAudioNameMaxBytes);
  return 1;
}

// Appends one name per device, so the caller clears the list first. The caller must also have
// checked that audio_ is set.
void CAvDataContainer::ReadNameList(bool capture, std::vector<std::string>* list) {
  uint32_t count = capture ? audio_->GetCapDevicesCount() : audio_->GetPlayDevicesCount();
  if (capture) {
    CONF_LOG(1, "LoadAudioCapDevice::m_pAudioDevice->GetCapDevicesCount() = %d", count);
  } else {
    CONF_LOG(1, "LoadAudioPlayDevice::m_pAudioDevice->GetPlayDevicesCount() = %d", count);
  }
  for (uint32_t i = 0; i < count; ++i) {
    wchar_t name[kAudioNameChars];
    // The result code is dropped on purpose of the index rule: a device whose name cannot be read
    // still gets an entry. Skipping device 1 of 3 would move device 2 to position 1.
    ReadWideName(
        [&](wchar_t* buf, uint32_t chars) {
          return capture ? audio_->GetCapDeviceInfo(i, buf, chars) : audio_->GetPlayDeviceInfo(i, buf, chars);
        },
        name, kAudioNameChars);
    // Every index keeps its place, so the list position is the device index.
    list->push_back(avdata::WideToUtf8Cut(name, kAudioListNameMaxBytes));
  }
}

void CAvDataContainer::LoadAudioDevice() {
  CONF_LOG(1, "CAvDataContainer::LoadAudioDevice.");
  // Clearing before the device check means that without an audio device the lists are empty rather
  // than left over from an earlier one.
  capNames_.clear();
  playNames_.clear();
  if (audio_ == nullptr) return;
  ReadNameList(true, &capNames_);
  ReadNameList(false, &playNames_);
}

// Searches the lists of the last LoadAudioDevice and does not ask the device. The match is exact
// and case-sensitive; of two devices with the same name the lower index wins. Answers -1 when
// nothing matches.
int CAvDataContainer::FindAudioDevice(const std::string& name, bool capture) const {
  const std::vector<std::string>& list = capture ? capNames_ : playNames_;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Pushes all audio settings to the device and answers 0 if there is none. With setVolumes false,
// the volumes and mute states stay as they are.
int CAvDataContainer::SetAudioParam(const AudioParam& param, bool setVolumes) {
  if (audio_ == nullptr) return 0;
  CONF_LOG(1,
           "----->\nparam.nCapDevIndex:%d.param.strLastCapDevName:%s.param.nPlayDevIndex:%d.param.strLastPlayDevName:%s."
           "param.bAudioEngine:%d.param.nCapInput:%d.param.nCapVolume:%d.param.nPlayVolume:%d. <-----\n",
           param.AudioCapture, param.LastCapDevName.c_str(), param.AudioPlayer, param.LastPlayDevName.c_str(),
           param.AudioEngine, param.AudioInput, param.CaptureVolume, param.PlayerVolume);
  audio_->SetAudioEngine(static_cast<int32_t>(param.AudioEngine));
  audio_->SetCapInputType(param.AudioInput);
  if (setVolumes) {
    audio_->SetCapVolume(static_cast<int32_t>(param.CaptureVolume));
    audio_->SetPlayVolume(static_cast<int32_t>(param.PlayerVolume));
    // Mute follows the volume in both directions: 0 mutes, and a later non-zero volume lifts the
    // mute again.
    audio_->SetCapMute(param.CaptureVolume == 0);
    audio_->SetPlayMute(param.PlayerVolume == 0);
  }
  CONF_LOG(1,
           "=======>\nparam.nAEC:%d.param.nANS:%d.param.nVAD:%d.param.nAGC:%d.param.nEncoderID:%d."
           "param.bCapVolumeAutoAdjust:%d. <======\n",
           param.AEC, param.ANS, param.VAD, param.AGC, param.AudioEncoder, param.CapVolumeAutoAdjust);
  // These settings are passed as 32-bit words by address and size, so the id and value pairs can
  // share one loop.
  const struct {
    uint32_t id;
    uint32_t value;
  } words[] = {
      {kAudioParamAEC, param.AEC}, {kAudioParamANS, param.ANS},         {kAudioParamVAD, param.VAD},
      {kAudioParamAGC, param.AGC}, {kAudioParamEncoder, param.AudioEncoder},
  };
  for (const auto& w : words) audio_->SetParam(w.id, &w.value, sizeof(w.value));
  // This setting is passed as a single byte, with size 1, and so stays out of the table of words.
  uint8_t autoAdjust = param.CapVolumeAutoAdjust;
  audio_->SetParam(kAudioParamCapVolumeAutoAdjust, &autoAdjust, sizeof(autoAdjust));
  if (avmp_ != nullptr) avmp_->EnableWinSizeAdaptive(1, "0", true);
  return 1;
}

// ---- video ----

int CAvDataContainer::CreateVideoDeviceComponent(bool notifyChange) {
  CONF_LOG(1, "CreateVideoDeviceComponent");
  // Without a factory or configuration, or with video disabled in the room, nothing changes and
  // the current count is the answer.
  if (factory_ == nullptr || config_ == nullptr) return GetVideoDeviceCount();
  ClientConfig client;
  config_->ReadClientConfig(&client);
  if (!client.Room.EnableVideo) return GetVideoDeviceCount();

  // Creates one component per camera. The number of cameras is not known until the first component
  // has been asked, so the test for going on stands at the end of the loop.
  for (uint32_t i = 0;; ++i) {
    void* out = nullptr;
    HRESULT hr = factory_->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &out);
    if (hr < 0 || out == nullptr) {
      CONF_LOG(4, "Create Video Device Component Failed.");
      break;
    }
    IVideoDevice* device = static_cast<IVideoDevice*>(out);
    // The first device created while the count is 0 lists the cameras for all the rest. After a
    // successful listing this is skipped until ReleaseVideoDevices resets the count.
    if (videoDeviceCount_ == 0) {
      if (notifyChange) device->NotifyCapDeviceChange();
      uint32_t count = device->GetCapDevicesCount();
      // With no camera, the probing device is released and the count stays 0, so a later call
      // lists again.
      if (count == 0) {
        device->Release();
        break;
      }
      count = std::min(count, kMaxVideoDevices);
      // A room without multiple video channels gets a single camera, however many are attached.
      if (!client.Room.SupportMultiVideoChannel) count = 1;
      for (VideoCapDeviceDesc& d : descs_) d = VideoCapDeviceDesc();
      int filled = device->GetCapDeviceInfo(descs_, kMaxDescriptions);
      // The answer may be negative or too large; clamping it keeps later loops over descs_ inside
      // the array.
      descCount_ = std::clamp(filled, 0, kMaxDescriptions);
      // FindVideoDevice searches these names as terminated strings, so each one is ended here
      // whatever the device wrote.
      for (VideoCapDeviceDesc& d : descs_) d.szName[kAvDeviceNameMaxChars - 1] = 0;
      videoDeviceCount_ = count;
    }
    // A camera the device list does not describe (this platform's device
    // manager describes none) keeps its empty description's id, 0. A device
    // under an id that is held already would replace (and leak) the one in
    // the map.
    const uint32_t id = static_cast<int>(i) < descCount_ ? descs_[i].nDevID : 0;
    // Example: with three cameras but a single description of id 7, the first goes under 7, the
    // second under 0, and the third finds 0 taken, is released and ends the loop.
    if (videoDevices_.count(id) != 0) {
      CONF_LOG(3, "Video device %u has no free description, released.", i);
      device->Release();
      break;
    }
    videoDevices_[id] = device;
    CONF_LOG(1, "Device Data Add VideoDevice ID = %d.", id);
    void* rm = nullptr;
    // A camera without a render manager is still kept and usable, which is why the two maps can
    // differ in size.
    if (device->QueryInterface(IID_IVideoRenderManager, &rm) < 0 || rm == nullptr) {
      CONF_LOG(4, "Query Local VideoRenderManager Interface Failed.");
    } else {
      // A render manager left over under this id would otherwise leak.
      auto old = renderManagers_.find(id);
      if (old != renderManagers_.end()) old->second->Release();
      renderManagers_[id] = static_cast<IVideoRenderManager*>(rm);
      CONF_LOG(1, "Device Data Add RenderManager ID = %d.", id);
    }
    // With a count of 2, the pass with i = 0 goes on because 1 < 2, and the pass with i = 1 ends
    // the loop.
    if (!(i + 1 < videoDeviceCount_ && !videoDevices_.empty())) break;
  }
  return GetVideoDeviceCount();
}

// The position n counts through the map, not through device ids. GetVideoDeviceIdByOrder walks the
// same map, so equal positions in the two methods mean the same camera until the map changes.
IVideoDevice* CAvDataContainer::GetVideoDeviceByOrder(int n) const {
  if (n < 0 || n >= static_cast<int>(videoDevices_.size())) return nullptr;
  return std::next(videoDevices_.begin(), n)->second;
}

int32_t CAvDataContainer::GetVideoDeviceIdByOrder(int n) const {
  if (n < 0 || n >= static_cast<int>(videoDevices_.size())) return -1;
  return static_cast<int32_t>(std::next(videoDevices_.begin(), n)->first);
}

// Positions count through the render managers alone. If a camera had none, the later positions no
// longer line up with those of GetVideoDeviceByOrder.
IVideoRenderManager* CAvDataContainer::GetRenderManagerByOrder(int n) const {
  if (n < 0 || n >= static_cast<int>(renderManagers_.size())) return nullptr;
  return std::next(renderManagers_.begin(), n)->second;
}

IVideoDevice* CAvDataContainer::GetVideoDevice(uint32_t id) const {
  auto it = videoDevices_.find(id);
  return it == videoDevices_.end() ? nullptr : it->second;
}

// The index is a place in the description array, not a device id. The pointer leads into the
// container, and ReleaseVideoDevices blanks what it points to.
const VideoCapDeviceDesc* CAvDataContainer::GetVideoDescription(int index) const {
  if (index < 0 || index >= descCount_) return nullptr;
  return &descs_[index];
}

// Applies the stored settings of one camera, lowered to the room's limits. Answers 1 if the device
// accepted them, and 0 if it refused, the id is unknown or nothing is stored.
int CAvDataContainer::SetVideoParam(uint32_t id) {
  IVideoDevice* device = GetVideoDevice(id);
  if (device == nullptr || config_ == nullptr) return 0;
  VideoParam stored;
  if (config_->ReadVideoParam(&stored, id) == 0) {
    CONF_LOG(3, "SetVideoParam: no stored parameters for device %u.", id);
    return 0;
  }
  ClientConfig client;
  config_->ReadClientConfig(&client);
  const RoomConfig& room = client.Room;

  Video_CapEnc_Param p;
  p.CapParam.nCapDevIndex = id;
  p.CapParam.nWidth = stored.VideoWidth;
  p.CapParam.nHeight = stored.VideoHeight;
  p.CapParam.nFrameRate = stored.FrameRate;
  p.CapParam.nVideoInputIndex = stored.VideoInput;
  p.CapParam.nVideoStandand = stored.VideoStandand;
  p.CapParam.bVideoDenoise = stored.Denoise;
  p.CapParam.bVFlip = stored.VSlip;
  p.CapParam.nVideoCsp = stored.VideoCsp;
  p.EncParam.nEncoderID = stored.VideoEncoder;
  p.EncParam.nEncoderMode = stored.EncoderMode;
  p.EncParam.nFrameRate = stored.FrameRate;
  p.EncParam.nVBRQuality = stored.VBRQuality;
  p.EncParam.nQuality = 100;
  p.EncParam.nBitRate = stored.Bitrate;
  p.EncParam.nKeyFrameInterval = stored.KeyFrameInterval;
  p.EncParam.nEncoderProfile = stored.VideoModel;

  // The limits are plain minimums, so a room limit of 0 gives 0 rather than meaning no limit.
  p.CapParam.nWidth = std::min(p.CapParam.nWidth, room.MaxVideoWidth);
  p.CapParam.nHeight = std::min(p.CapParam.nHeight, room.MaxVideoHeight);
  p.EncParam.nBitRate = std::min(p.EncParam.nBitRate, ClampedKbps(room.MaxVideoBitrate));
  // Lowering the frame rate scales the key-frame interval with it, so their ratio stays about the
  // same. Stored rate 30, interval 60 and limit 15 give rate 15 and interval 60 / 30 * 15 = 30.
  // Fractions are cut off.
  if (p.CapParam.nFrameRate > room.MaxFrameRate) {
    const uint32_t oldCap = p.CapParam.nFrameRate;  // > MaxFrameRate, so not 0
    const uint32_t oldEnc = p.EncParam.nFrameRate;
    p.CapParam.nFrameRate = room.MaxFrameRate;
    p.EncParam.nFrameRate =
        static_cast<uint32_t>(static_cast<double>(oldEnc) / oldCap * p.CapParam.nFrameRate);
    // With no encoder rate there is nothing to scale the interval by.
    if (oldEnc != 0) {
      p.EncParam.nKeyFrameInterval = static_cast<uint32_t>(static_cast<double>(p.EncParam.nKeyFrameInterval) /
                                                           oldEnc * p.EncParam.nFrameRate);
    }
  }
  // Mode 1 is kept; any other stored value, 0 included, becomes 2.
  p.EncParam.nEncoderMode = p.EncParam.nEncoderMode == 1 ? 1 : 2;
  p.nProfile = 0;

  HRESULT hr = device->SetParam(&p);
  CONF_LOG(1,
           "= SetVideoParam =====>\nresult:%d, Proflie:%d.\nCapParam.nCapDevIndex:%d, CapParam.nWidth:%d, "
           "CapParam.nHeight:%d, CapParam.nFrameRate:%d, CapParam.nVideoInputIndex:%d, CapParam.nVideoStandand:%d, "
           "CapParam.bVideoDenoise:%d CapParam.bVFlip:%d.\n",
           hr, p.nProfile, p.CapParam.nCapDevIndex, p.CapParam.nWidth, p.CapParam.nHeight, p.CapParam.nFrameRate,
           p.CapParam.nVideoInputIndex, p.CapParam.nVideoStandand, p.CapParam.bVideoDenoise, p.CapParam.bVFlip);
  CONF_LOG(1,
           "EncParam.nEncoderID:%d, EncParam.nEncoderMode:%d, EncParam.nFrameRate:%d, EncParam.nVBRQuality:%d, "
           "EncParam.nQuality:%d, EncParam.nBitRate:%d, EncParam.nKeyFrameInterval:%d, EncParam.nSliceMaxSize:%d, "
           "EncParam.nEncoderProfile:%d, EncParam.cSvc:%d, EncParam.cTemporalLayerNum:%d, "
           "EncParam.cSpatialLayerNum:%d, EncParam.cQualityLayerNum:%d.\n<=====================\n",
           p.EncParam.nEncoderID, p.EncParam.nEncoderMode, p.EncParam.nFrameRate, p.EncParam.nVBRQuality,
           p.EncParam.nQuality, p.EncParam.nBitRate, p.EncParam.nKeyFrameInterval, p.EncParam.nSliceMaxSize,
           p.EncParam.nEncoderProfile, p.EncParam.cSvc, p.EncParam.cTemporalLayerNum, p.EncParam.cSpatialLayerNum,
           p.EncParam.cQualityLayerNum);

  // The source limits are passed on even when the device refused its parameters; the answer below
  // depends on the device alone.
  if (avmp_ != nullptr) {
    std::string mediaId = onlinemanager::UIntToString(id);
    avmp_->EnableWinSizeAdaptive(2, mediaId.c_str(), true);
    VideoMaxParam max;
    max.nMaxWidth = room.MaxVideoWidth;
    max.nMaxHeight = room.MaxVideoHeight;
    max.nMaxFrameRate = room.MaxFrameRate;
    max.nMaxBitrate = ClampedKbps(room.MaxVideoBitrate);
    avmp_->SetVideoSourceMaxParam(mediaId.c_str(), &max);
  }
  return hr >= 0 ? 1 : 0;
}

void CAvDataContainer::EnableVideoDevices(bool enable) {
  for (auto& [id, device] : videoDevices_) device->Enable(enable);
}

// Gives the id of the first described camera whose name contains namePart, case-sensitively, or
// -1. Cameras without a description cannot be found this way.
int32_t CAvDataContainer::FindVideoDevice(const std::wstring& namePart) const {
  for (int i = 0; i < descCount_; ++i) {
    if (std::wcsstr(descs_[i].szName, namePart.c_str()) != nullptr) return static_cast<int32_t>(descs_[i].nDevID);
  }
  return -1;
}

// Stops and releases each camera, then resets the count and descriptions so that the next
// CreateVideoDeviceComponent lists the cameras afresh. Render managers are left to
// ReleaseRenderManagers.
void CAvDataContainer::ReleaseVideoDevices() {
  for (auto& [id, device] : videoDevices_) {
    device->StopCapture();
    device->Release();
    CONF_LOG(1, "Device Data Release VideoDevice ID = %d.", id);
  }
  videoDeviceCount_ = 0;
  descCount_ = 0;
  for (VideoCapDeviceDesc& d : descs_) d = VideoCapDeviceDesc();
  videoDevices_.clear();
}

void CAvDataContainer::ReleaseRenderManagers() {
  for (auto& [id, rm] : renderManagers_) {
    rm->Release();
    CONF_LOG(1, "Device Data Release RenderManager ID = %d.", id);
  }
  // Emptying the map keeps a second call, such as the destructor's, from releasing the same
  // managers again.
  renderManagers_.clear();
}
