/*
 * Gives the app side access to one capture device of the conference container, addressed by index.
 * The control methods look the device up anew on each call through videoDevice(), which also
 * renews a counted reference kept for frames. writeVideoSample takes that kept reference under a
 * lock instead of asking the container, so a frame writer on another thread holds the device for
 * as long as its write lasts. Values are converted at this border: unsigned engine fields to
 * signed app fields, wide text to UTF-8 and back.
 */
#include "bridge/videodeviceadaptor.h"

#include <algorithm>
#include <cstring>

#include "engineresult.h"
#include "bridge/convert.h"
#include "conference/confdatacontainer.h"
#include "framework/textutil.h"
#include "mediacommon/videodevice.h"

namespace bridge {
namespace {

// Device names and overlay texts cross in buffers of this many wide
// characters (and names come back in as many UTF-8 bytes), terminator
// included.
constexpr uint32_t kWideTextChars = 256;

IVideoDevice* DeviceAt(uint64_t index) {
  // Indexes past the engine's int are no device (rather than a wrapped one).
  if (index > 0x7FFFFFFFu) return nullptr;
  return CConfDataContainer::GetInstance()->GetVideoCapture(static_cast<int>(index));
}

// The name a device wrote into a wide buffer, as at most 255 bytes of
// whole UTF-8 characters; a name that does not convert leaves "".
void NameFromWide(wchar_t (&wide)[kWideTextChars], std::string* out) {
  if (out == nullptr) return;
  // A device may fill the whole buffer without ending the text; this keeps the conversion from
  // reading past it.
  wide[kWideTextChars - 1] = L'\0';
  // Room for every character at its longest, so the conversion never stops
  // half-way; the cut comes after.
  char utf8[kWideTextChars * 4 + 1] = {};
  WBASELIB::WideToUtf8(wide, utf8, static_cast<int>(sizeof(utf8) - 1));
  std::string name(utf8);
  // The cut steps back over continuation bytes to the start of a character. With 254 ASCII letters
  // and one three-byte character the name has 257 bytes: cut starts at 255, inside that character,
  // moves to 254, its lead byte, and the name keeps just the letters.
  size_t cut = std::min(name.size(), static_cast<size_t>(kWideTextChars - 1));
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  if (!IsValidUtf8(name)) name.clear();
  *out = std::move(name);
}

// Overlay text for the device: malformed UTF-8 goes as an empty text.
void WideFromText(const std::string& text, wchar_t (&wide)[kWideTextChars]) {
  // The zero fill is also the result for malformed or empty text, which returns before any
  // conversion.
  std::memset(wide, 0, sizeof(wide));
  if (!IsValidUtf8(text)) return;
  // Cut at the last character that fits, so the conversion never runs out
  // of room.
  size_t cut = 0;
  size_t chars = 0;
  // Each round takes one lead byte with its continuation bytes, so chars counts characters while
  // cut counts bytes. A text of 300 two-byte characters stops at chars 255 and cut 510; one of 100
  // runs to its end at cut 200.
  while (cut < text.size() && chars < kWideTextChars - 1) {
    ++cut;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    ++chars;
  }
  if (cut == 0) return;
  WBASELIB::Utf8ToWide(text.substr(0, cut).c_str(), wide, static_cast<int>(kWideTextChars));
  wide[kWideTextChars - 1] = L'\0';
}

// The reference that QueryInterface hands out passes to the caller, who must Release it. Null
// means the device does not offer the interface, and then there is nothing to release.
IVideoEncSource* EncSourceOf(IVideoDevice* device) {
  void* out = nullptr;
  if (FAILED(device->QueryInterface(IID_IVideoEncSource, &out)) || out == nullptr) return nullptr;
  return static_cast<IVideoEncSource*>(out);
}

}  // namespace

// Returns false and writes nothing if either side is null. Otherwise the record is reset first, so
// a field with no counterpart in the app object does not keep an old value. Negative numbers pass
// as their unsigned pattern, and the two flags become 1 or 0.
bool ToEngineVideoCapEncParam(const Video_CapEnc_ParamObj* obj, ::Video_CapEnc_Param* record) {
  if (obj == nullptr || record == nullptr) return false;
  *record = ::Video_CapEnc_Param{};
  const Video_Capture_ParamObj& cap = obj->videoCaptureParamObj;
  record->CapParam.nCapDevIndex = static_cast<uint32_t>(cap.nCapDevIndex);
  record->CapParam.nWidth = static_cast<uint32_t>(cap.nWidth);
  record->CapParam.nHeight = static_cast<uint32_t>(cap.nHeight);
  record->CapParam.nFrameRate = static_cast<uint32_t>(cap.nFrameRate);
  record->CapParam.nVideoInputIndex = static_cast<uint32_t>(cap.nVideoInputIndex);
  record->CapParam.nVideoStandand = static_cast<uint32_t>(cap.nVideoStandand);
  record->CapParam.bVideoDenoise = cap.bVideoDenoise ? 1 : 0;
  record->CapParam.bVFlip = cap.bVFlip ? 1 : 0;
  record->CapParam.nVideoCsp = static_cast<uint32_t>(cap.nVideoCsp);
  const Video_Encoder_ParamObj& enc = obj->videoEncoderParamObj;
  record->EncParam.nEncoderID = static_cast<uint32_t>(enc.nEncoderID);
  record->EncParam.nEncoderMode = static_cast<uint32_t>(enc.nEncoderMode);
  record->EncParam.nFrameRate = static_cast<uint32_t>(enc.nFrameRate);
  record->EncParam.nVBRQuality = static_cast<uint32_t>(enc.nVBRQuality);
  record->EncParam.nQuality = static_cast<uint32_t>(enc.nQuality);
  record->EncParam.nBitRate = static_cast<uint32_t>(enc.nBitRate);
  record->EncParam.nKeyFrameInterval = static_cast<uint32_t>(enc.nKeyFrameInterval);
  return true;
}

// The reverse of ToEngineVideoCapEncParam: an unsigned 4294967295 comes back as -1, and any
// nonzero flag reads as true.
bool ToAppVideoCapEncParam(const ::Video_CapEnc_Param& record, Video_CapEnc_ParamObj* obj) {
  if (obj == nullptr) return false;
  Video_Capture_ParamObj& cap = obj->videoCaptureParamObj;
  cap.nCapDevIndex = static_cast<int32_t>(record.CapParam.nCapDevIndex);
  cap.nWidth = static_cast<int32_t>(record.CapParam.nWidth);
  cap.nHeight = static_cast<int32_t>(record.CapParam.nHeight);
  cap.nFrameRate = static_cast<int32_t>(record.CapParam.nFrameRate);
  cap.nVideoInputIndex = static_cast<int32_t>(record.CapParam.nVideoInputIndex);
  cap.nVideoStandand = static_cast<int32_t>(record.CapParam.nVideoStandand);
  cap.bVideoDenoise = record.CapParam.bVideoDenoise != 0;
  cap.bVFlip = record.CapParam.bVFlip != 0;
  cap.nVideoCsp = static_cast<int32_t>(record.CapParam.nVideoCsp);
  Video_Encoder_ParamObj& enc = obj->videoEncoderParamObj;
  enc.nEncoderID = static_cast<int32_t>(record.EncParam.nEncoderID);
  enc.nEncoderMode = static_cast<int32_t>(record.EncParam.nEncoderMode);
  enc.nFrameRate = static_cast<int32_t>(record.EncParam.nFrameRate);
  enc.nVBRQuality = static_cast<int32_t>(record.EncParam.nVBRQuality);
  enc.nQuality = static_cast<int32_t>(record.EncParam.nQuality);
  enc.nBitRate = static_cast<int32_t>(record.EncParam.nBitRate);
  enc.nKeyFrameInterval = static_cast<int32_t>(record.EncParam.nKeyFrameInterval);
  return true;
}

// Returns null if the container has no device at this index now. The device can still vanish or
// change later, which is why the adaptor stores the index and each control method checks again.
std::unique_ptr<VideoDeviceAdaptor> VideoDeviceAdaptor::initWithIndex(uint64_t index) {
  if (DeviceAt(index) == nullptr) return nullptr;
  std::unique_ptr<VideoDeviceAdaptor> adaptor(new VideoDeviceAdaptor(index));
  // Called for its side effect: it stores the frame reference, so writeVideoSample works before
  // any control method has run.
  adaptor->videoDevice();
  return adaptor;
}

// Gives back the reference kept for frames; a write already under way holds one of its own.
VideoDeviceAdaptor::~VideoDeviceAdaptor() { keepForFrames(nullptr); }

// The returned pointer carries no reference for the caller, who must not Release it. If the
// container now has another device, or none, at the index, the kept frame reference follows, so
// frames go to a new device only after some call has come through here.
IVideoDevice* VideoDeviceAdaptor::videoDevice() {
  IVideoDevice* device = DeviceAt(index_);
  keepForFrames(device);
  return device;
}

// Keeps the rule that frameDevice_ owns exactly one reference whenever it is not null. The new
// device is counted before it is stored, so a frame writer that gets the lock next finds a device
// that is already held. Null just drops the old one.
void VideoDeviceAdaptor::keepForFrames(IVideoDevice* device) {
  IVideoDevice* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(frameLock_);
    if (frameDevice_ == device) return;
    if (device != nullptr) device->AddRef();
    old = frameDevice_;
    frameDevice_ = device;
  }
  // Outside the lock: a last release may stop the device, which may wait
  // for a frame being written.
  if (old != nullptr) old->Release();
}

int32_t VideoDeviceAdaptor::getCapDevicesCount() {
  IVideoDevice* device = videoDevice();
  return device == nullptr ? 0 : static_cast<int32_t>(device->GetCapDevicesCount());
}

// The size argument is ignored: name gets at most 255 bytes whatever the caller passes. It is
// written even when the device reports an error, but stays untouched when there is no device.
int64_t VideoDeviceAdaptor::getCapDeviceInfo(int32_t index, std::string* name, uint32_t /*size*/) {
  IVideoDevice* device = videoDevice();
  if (device == nullptr) return 0;
  wchar_t wide[kWideTextChars] = {};
  const HRESULT hr = device->GetCapDeviceInfo(static_cast<uint32_t>(index), wide, kWideTextChars);
  NameFromWide(wide, name);
  return Widen(hr);
}

// Settings the caller placed in param are overwritten: asking for a width of 640 on a device set
// to 1280 starts at 1280 and leaves 1280 in param. To change the settings, call setParam before
// this.
int64_t VideoDeviceAdaptor::startCapture(Video_CapEnc_ParamObj* param) {
  // Capture runs with the device's own parameters, read back into the
  // caller's object first.
  getParam(param);
  IVideoDevice* device = videoDevice();
  if (device == nullptr) return 0;
  ::Video_CapEnc_Param record;
  ToEngineVideoCapEncParam(param, &record);
  return Widen(device->StartCapture(&record));
}

// A missing device answers 1 here, where startCapture answers 0.
int64_t VideoDeviceAdaptor::stopCapture() {
  IVideoDevice* device = videoDevice();
  if (device == nullptr) return 1;
  return Widen(device->StopCapture());
}

// Answers 1 if the device or the engine side of the sink is missing, and E_FAIL if the device has
// no encoder source interface. userData is carried as a pointer-sized value and is not
// dereferenced here.
int64_t VideoDeviceAdaptor::addDataSink(VideoDataSinkSource* sink, uint64_t userData) {
  IVideoDevice* device = videoDevice();
  IVideoDataSink* engineSink = sink == nullptr ? nullptr : sink->getVideoDataSink();
  if (device == nullptr || engineSink == nullptr) return 1;
  IVideoEncSource* source = EncSourceOf(device);
  if (source == nullptr) return Widen(E_FAIL);
  const HRESULT hr = source->AddDataSink(engineSink, reinterpret_cast<void*>(static_cast<uintptr_t>(userData)));
  // Balances the reference taken in EncSourceOf; hr is saved before it so that the result is that
  // of AddDataSink.
  source->Release();
  return Widen(hr);
}

int64_t VideoDeviceAdaptor::removeDataSink(VideoDataSinkSource* sink) {
  IVideoDevice* device = videoDevice();
  IVideoDataSink* engineSink = sink == nullptr ? nullptr : sink->getVideoDataSink();
  if (device == nullptr || engineSink == nullptr) return 1;
  IVideoEncSource* source = EncSourceOf(device);
  if (source == nullptr) return Widen(E_FAIL);
  const HRESULT hr = source->RemoveDataSink(engineSink);
  source->Release();
  return Widen(hr);
}

// Sends the complete parameter set, so to change a single value read the current ones with
// getParam, alter that one and pass the object back.
int64_t VideoDeviceAdaptor::setParam(const Video_CapEnc_ParamObj* param) {
  IVideoDevice* device = videoDevice();
  if (device == nullptr) return 0;
  ::Video_CapEnc_Param record;
  ToEngineVideoCapEncParam(param, &record);
  return Widen(device->SetParam(&record));
}

// param is filled from the record whatever the device answered, so check the result before relying
// on it. A null param skips the copy but still asks the device.
int64_t VideoDeviceAdaptor::getParam(Video_CapEnc_ParamObj* param) {
  IVideoDevice* device = videoDevice();
  if (device == nullptr) return 0;
  ::Video_CapEnc_Param record;
  const HRESULT hr = device->GetParam(&record);
  ToAppVideoCapEncParam(record, param);
  return Widen(hr);
}

int64_t VideoDeviceAdaptor::showPropertyPage(void* owner) {
  IVideoDevice* device = videoDevice();
  return device == nullptr ? 0 : Widen(device->ShowPropertyPage(owner));
}

int64_t VideoDeviceAdaptor::showConfigPage(void* owner) {
  IVideoDevice* device = videoDevice();
  return device == nullptr ? 0 : Widen(device->ShowConfigPage(owner));
}

int64_t VideoDeviceAdaptor::showCrossbar(void* owner) {
  IVideoDevice* device = videoDevice();
  return device == nullptr ? 0 : Widen(device->ShowCrossbar(owner));
}

int32_t VideoDeviceAdaptor::getVideoInputCount() {
  IVideoDevice* device = videoDevice();
  return device == nullptr ? 0 : static_cast<int32_t>(device->GetVideoInputCount());
}

// type works both ways: its low 32 bits go to the device as the starting value, and what the
// device leaves there comes back. A null type sends 0 and drops the answer. As in
// getCapDeviceInfo, the size argument has no effect.
int64_t VideoDeviceAdaptor::getVideoInputInfo(int32_t index, std::string* inputName, uint32_t /*size*/,
                                              int64_t* type) {
  IVideoDevice* device = videoDevice();
  if (device == nullptr) return 0;
  wchar_t wide[kWideTextChars] = {};
  uint32_t type32 = type == nullptr ? 0 : static_cast<uint32_t>(*type);
  const HRESULT hr = device->GetVideoInputInfo(static_cast<uint32_t>(index), wide, kWideTextChars, &type32);
  // Passing through int32_t extends the sign, so 0xFFFFFFFF arrives as -1 and not as 4294967295.
  if (type != nullptr) *type = static_cast<int32_t>(type32);
  NameFromWide(wide, inputName);
  return Widen(hr);
}

// value is read and written in the same way as type in getVideoInputInfo, sign extension included.
int64_t VideoDeviceAdaptor::getVideoColor(int32_t property, int64_t* value) {
  IVideoDevice* device = videoDevice();
  if (device == nullptr) return 0;
  uint32_t value32 = value == nullptr ? 0 : static_cast<uint32_t>(*value);
  const HRESULT hr = device->GetVideoColor(static_cast<uint32_t>(property), &value32);
  if (value != nullptr) *value = static_cast<int32_t>(value32);
  return Widen(hr);
}

int64_t VideoDeviceAdaptor::setVideoColor(int32_t property, int64_t value) {
  IVideoDevice* device = videoDevice();
  return device == nullptr ? 0
                           : Widen(device->SetVideoColor(static_cast<uint32_t>(property), static_cast<uint32_t>(value)));
}

int64_t VideoDeviceAdaptor::setVideoInput(uint32_t input, int64_t type, bool inputByIndex) {
  IVideoDevice* device = videoDevice();
  return device == nullptr ? 0 : Widen(device->SetVideoInput(input, static_cast<uint32_t>(type), inputByIndex));
}

// At most 255 characters reach the device. Malformed UTF-8 is sent as an empty text rather than
// refused, so the result does not tell the caller about it.
int64_t VideoDeviceAdaptor::setText(const std::string& text) {
  IVideoDevice* device = videoDevice();
  if (device == nullptr) return 0;
  wchar_t wide[kWideTextChars];
  WideFromText(text, wide);
  return Widen(device->SetText(wide));
}

int64_t VideoDeviceAdaptor::setText2(const std::string& text, uint64_t color, int32_t num, int32_t den,
                                     int32_t xPos, int32_t yPos) {
  IVideoDevice* device = videoDevice();
  if (device == nullptr) return 0;
  wchar_t wide[kWideTextChars];
  WideFromText(text, wide);
  return Widen(device->SetTextEx(wide, static_cast<uint32_t>(color), num, den, xPos, yPos));
}

int64_t VideoDeviceAdaptor::setText3(int32_t textIndex, const std::string& text, uint64_t color, int32_t num,
                                     int32_t den, int32_t xPos, int32_t yPos) {
  IVideoDevice* device = videoDevice();
  if (device == nullptr) return 0;
  wchar_t wide[kWideTextChars];
  WideFromText(text, wide);
  return Widen(device->SetTextAt(textIndex, wide, static_cast<uint32_t>(color), num, den, xPos, yPos));
}

int64_t VideoDeviceAdaptor::enable(bool enable) {
  IVideoDevice* device = videoDevice();
  return device == nullptr ? 0 : Widen(device->Enable(enable));
}

// Avoids videoDevice() on purpose: a lookup there could swap the kept reference from the frame
// thread. The lock covers just the pointer and its count, not the write, so a slow write does not
// block keepForFrames.
int64_t VideoDeviceAdaptor::writeVideoSample(double timeStamp, const uint8_t* buffer, int64_t bufferSize) {
  // The engine takes a 32-bit size, so a larger one is refused here instead of being cut to its
  // low bits. A size of 0 with a non-null buffer is passed on.
  if (buffer == nullptr || bufferSize < 0 || bufferSize > 0xFFFFFFFFll) return 0;
  IVideoDevice* device = nullptr;
  {
    std::lock_guard<std::mutex> lock(frameLock_);
    device = frameDevice_;
    // Taken under the lock: otherwise keepForFrames could release the last reference between
    // reading the pointer and using it.
    if (device != nullptr) device->AddRef();
  }
  if (device == nullptr) return 0;
  const HRESULT hr = device->WriteVideoSample(buffer, static_cast<uint32_t>(bufferSize), timeStamp);
  // May be the last release if the device was replaced during the write, so device must not be
  // touched after it.
  device->Release();
  return Widen(hr);
}

}  // namespace bridge
