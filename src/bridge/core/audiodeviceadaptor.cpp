/*
 * Gives the app access to the engine's current audio device and carries sound data back to it. The
 * device methods fetch the device from the conference container on each call and forward to it,
 * either through the shared interface or, for operations only CAudioDevice offers, after a cast.
 * Without a device they answer 0, false or null. Sound data runs the other way: the engine calls
 * an EngineSink, which passes the data to its AudioDataSinkBridge, and that calls the app's
 * receiver if it is still alive.
 */
#include "bridge/audiodeviceadaptor.h"

#include <algorithm>
#include <vector>

#include "engineresult.h"
#include "conference/confdatacontainer.h"
#include "framework/textutil.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/mediaformats.h"
#include "wavdevice/caudiodevice.h"

namespace bridge {
namespace {

// Counted in wide characters with the terminating zero, so a device name can use 255 of them.
constexpr uint32_t kNameChars = 256;

// The engine-side sinks, kept until the process ends (never destroyed: a
// device thread may still call one while the process exits).
AudioDataSinkBridge* KeepForever(std::unique_ptr<AudioDataSinkBridge> bridge) {
  // Both objects are allocated and never freed, so no static destructor runs at exit while a
  // device thread may still need them. The language makes the first initialization of such local
  // statics thread-safe.
  static std::mutex* mu = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<AudioDataSinkBridge>>;
  std::lock_guard<std::mutex> lock(*mu);
  kept->push_back(std::move(bridge));
  // The raw pointer stays valid when the vector grows, because only the owning pointers move and
  // not the bridges. Nothing is ever removed from the list.
  return kept->back().get();
}

// Fills a zero-filled wide buffer through read, then replaces *name by its
// UTF-8 form cut to whole characters within 255 bytes, whatever read
// answered.
template <typename Read>
HRESULT ReadName(std::string* name, Read read) {
  // Starts zeroed, so a read that fails without writing gives an empty name.
  wchar_t wide[kNameChars] = {};
  const HRESULT hr = read(wide, kNameChars);
  wide[kNameChars - 1] = L'\0';  // a device that fills the whole buffer
  char utf8[AudioDeviceAdaptor::kNameMaxBytes + 1] = {};
  // The limit passed is one less than the size of the zeroed array, so even a text that used it
  // fully would be followed by a zero.
  WBASELIB::WideToUtf8(wide, utf8, static_cast<int>(AudioDeviceAdaptor::kNameMaxBytes));
  if (name != nullptr) *name = utf8;
  return hr;
}

// A null adaptor turns into a null sink, which is handed to the device as it is.
IAudioDataSink* SinkOf(const AudioDataSinkAdaptor* sink) {
  return sink != nullptr ? sink->getAudioDataSinkPtr() : nullptr;
}

// Carries the app's number through the engine's pointer-sized argument. EngineSink::OnAudioData
// converts it back. Where pointers have 32 bits only the low half survives.
void* UserData(uint64_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

}  // namespace

// ------------------------------------------------------------ data sinks

class AudioDataSinkBridge::EngineSink : public IAudioDataSink {
 public:
  // The owner is a plain pointer without ownership. It stays valid because the bridge itself holds
  // this sink.
  explicit EngineSink(AudioDataSinkBridge* owner) : owner_(owner) {}
  void OnAudioData(const uint8_t* data, uint32_t length, void* userData) override {
    owner_->deliver(data, length, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(userData)));
  }

 private:
  AudioDataSinkBridge* owner_;
};

AudioDataSinkBridge::AudioDataSinkBridge() : engineSink_(std::make_unique<EngineSink>(this)) {}
// Defined here because EngineSink is a complete type only in this file, and destroying the owned
// sink needs that.
AudioDataSinkBridge::~AudioDataSinkBridge() = default;

// Replaces any earlier receiver, and an empty pointer disconnects the app. A delivery that already
// holds the old receiver still finishes with it.
void AudioDataSinkBridge::setReceiver(std::weak_ptr<AudioDataReceiver> receiver) {
  std::lock_guard<std::mutex> lock(mu_);
  receiver_ = std::move(receiver);
}

// Runs on whatever thread the engine calls from. The lock covers only taking a strong reference,
// which keeps the receiver alive during the call. The call itself is made unlocked, so a receiver
// may call setReceiver without a deadlock. If the receiver is gone, the data is dropped and the
// result is 0.
int64_t AudioDataSinkBridge::deliver(const uint8_t* data, uint32_t dataLen, uint64_t userData) {
  std::shared_ptr<AudioDataReceiver> receiver;
  {
    std::lock_guard<std::mutex> lock(mu_);
    receiver = receiver_.lock();
  }
  return receiver ? receiver->onAudioData(data, dataLen, userData) : 0;
}

IAudioDataSink* AudioDataSinkBridge::engineSink() const { return engineSink_.get(); }

// The bridge is not owned by the adaptor and outlives it, so the engine may still hold the sink
// after the adaptor is destroyed.
AudioDataSinkAdaptor::AudioDataSinkAdaptor() : bridge_(KeepForever(std::make_unique<AudioDataSinkBridge>())) {}

void AudioDataSinkAdaptor::setIAudioDataSinkAdaptor(std::weak_ptr<AudioDataReceiver> receiver) {
  bridge_->setReceiver(std::move(receiver));
}

IAudioDataSink* AudioDataSinkAdaptor::getAudioDataSinkPtr() const { return bridge_->engineSink(); }

// ------------------------------------------------------------ device

namespace {

IAudioDevice* Device() { return CConfDataContainer::GetInstance()->GetAudioDevice(); }

// An operation of the shared interface: 0 without a device.
template <typename Op>
int64_t OnDevice(Op op) {
  // Fetched once, so the null check and the operation use the same pointer.
  IAudioDevice* device = Device();
  if (device == nullptr) return 0;
  return Widen(op(device));
}

// An operation only the engine's full audio device offers.
template <typename Op>
int64_t OnFullDevice(Op op) {
  IAudioDevice* device = Device();
  if (device == nullptr) return 0;
  // Succeeds only if the device really is a CAudioDevice. Any other implementation yields
  // kNotImplemented, which callers can tell from the 0 of a missing device.
  auto* full = dynamic_cast<av_device::CAudioDevice*>(device);
  if (full == nullptr) return Widen(kNotImplemented);
  return Widen(op(full));
}

}  // namespace

IAudioDevice* AudioDeviceAdaptor::vptr_audioDevice() const { return Device(); }

int32_t AudioDeviceAdaptor::getCapDevicesCount() {
  IAudioDevice* device = Device();
  return device != nullptr ? static_cast<int32_t>(device->GetCapDevicesCount()) : 0;
}

// The size argument is ignored, since ReadName sets the limit. The index is not checked here: -1
// reaches the device as 4294967295. Without a device devName keeps its old value.
int64_t AudioDeviceAdaptor::getCapDeviceInfo(int32_t index, std::string* devName, uint32_t /*size*/) {
  return OnDevice([&](IAudioDevice* d) {
    return ReadName(devName, [&](wchar_t* w, uint32_t n) { return d->GetCapDeviceInfo(static_cast<uint32_t>(index), w, n); });
  });
}

int32_t AudioDeviceAdaptor::getPlayDevicesCount() {
  IAudioDevice* device = Device();
  return device != nullptr ? static_cast<int32_t>(device->GetPlayDevicesCount()) : 0;
}

int64_t AudioDeviceAdaptor::getPlayDeviceInfo(int32_t index, std::string* devName, uint32_t /*size*/) {
  return OnDevice([&](IAudioDevice* d) {
    return ReadName(devName, [&](wchar_t* w, uint32_t n) { return d->GetPlayDeviceInfo(static_cast<uint32_t>(index), w, n); });
  });
}

// Does its own cast instead of using OnFullDevice, because kNotImplemented would look like a
// count. A device of another kind simply reports no encoders.
int32_t AudioDeviceAdaptor::getEncoderCount() {
  IAudioDevice* device = Device();
  if (device == nullptr) return 0;
  auto* full = dynamic_cast<av_device::CAudioDevice*>(device);
  return full != nullptr ? static_cast<int32_t>(full->GetEncoderCount()) : 0;
}

// With a device present the answer is kNotImplemented and encoderName becomes empty, because the
// reader leaves the zeroed buffer alone. The encoder id and bitrate are never written.
int64_t AudioDeviceAdaptor::getEncoderInfo(int32_t /*index*/, int32_t* /*encoderID*/, int32_t* /*bitrate*/,
                                           std::string* encoderName, uint32_t /*size*/) {
  return OnDevice([&](IAudioDevice*) {
    return ReadName(encoderName, [](wchar_t*, uint32_t) { return kNotImplemented; });
  });
}

int64_t AudioDeviceAdaptor::startCapture(int32_t device) {
  return OnDevice([&](IAudioDevice* d) { return d->StartCapture(device); });
}

int64_t AudioDeviceAdaptor::stopCapture() {
  return OnDevice([](IAudioDevice* d) { return d->StopCapture(); });
}

int64_t AudioDeviceAdaptor::startPlay(int32_t device) {
  return OnDevice([&](IAudioDevice* d) { return d->StartPlay(device); });
}

int64_t AudioDeviceAdaptor::stopPlay() {
  return OnDevice([](IAudioDevice* d) { return d->StopPlay(); });
}

// dwUserData comes back to the receiver with every block of captured data, which lets one receiver
// tell several registrations apart.
int64_t AudioDeviceAdaptor::addCapDataSink(const AudioDataSinkAdaptor* sink, uint64_t dwUserData) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->AddCapDataSink(SinkOf(sink), UserData(dwUserData)); });
}

// An adaptor returns the same sink pointer for its whole life, so removal must use the adaptor
// that was passed to addCapDataSink.
int64_t AudioDeviceAdaptor::removeCapDataSink(const AudioDataSinkAdaptor* sink) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->RemoveCapDataSink(SinkOf(sink)); });
}

int64_t AudioDeviceAdaptor::addPlayDataSink(const AudioDataSinkAdaptor* sink, uint64_t dwUserData) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->AddPlayDataSink(SinkOf(sink), UserData(dwUserData)); });
}

int64_t AudioDeviceAdaptor::removePlayDataSink(const AudioDataSinkAdaptor* sink) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->RemovePlayDataSink(SinkOf(sink)); });
}

int64_t AudioDeviceAdaptor::getPlayDataFormat(WaveFormatExObj* format) {
  // Checked before OnFullDevice so that format is left untouched when there is no device.
  if (Device() == nullptr) return 0;
  WAVEFORMATEX record;
  record.wFormatTag = 0;
  const int64_t result = OnFullDevice([&](av_device::CAudioDevice* d) { return d->GetPlayDataFormat(&record); });
  if (format != nullptr) {
    format->wFormatTag = record.wFormatTag;
    format->nChannels = record.nChannels;
    format->nSamplesPerSec = record.nSamplesPerSec;
    format->nAvgBytesPerSec = record.nAvgBytesPerSec;
    format->nBlockAlign = record.nBlockAlign;
    format->wBitsPerSample = record.wBitsPerSample;
    format->cbSize = record.cbSize;
  }
  return result;
}

int64_t AudioDeviceAdaptor::setParam(int32_t paramId, const void* value, int32_t valueSize) {
  return OnDevice([&](IAudioDevice* d) {
    return d->SetParam(static_cast<uint32_t>(paramId), value, static_cast<uint32_t>(valueSize));
  });
}

int64_t AudioDeviceAdaptor::getParam(int32_t paramId, void* value, int32_t valueSize) {
  return OnDevice([&](IAudioDevice* d) {
    return d->GetParam(static_cast<uint32_t>(paramId), value, static_cast<uint32_t>(valueSize));
  });
}

// The returned id is what the other source methods expect. A result of 0 also stands for a missing
// device.
uint64_t AudioDeviceAdaptor::addSource() {
  IAudioDevice* device = Device();
  return device != nullptr ? device->AddSource(1, nullptr) : 0;
}

// Source ids are cut to 32 bits here and in the other source methods, so 0x100000001 would address
// source 1. Ids obtained from addSource should be passed back unchanged.
int64_t AudioDeviceAdaptor::removeSource(uint64_t sourceId) {
  return OnDevice([&](IAudioDevice* d) { return d->RemoveSource(static_cast<uint32_t>(sourceId)); });
}

// A device that is not a CAudioDevice cannot be asked, so the answer is false even for an id it
// handed out itself.
bool AudioDeviceAdaptor::sourceIsExist(uint64_t sourceId) {
  IAudioDevice* device = Device();
  if (device == nullptr) return false;
  auto* full = dynamic_cast<av_device::CAudioDevice*>(device);
  return full != nullptr && full->SourceIsExist(static_cast<uint32_t>(sourceId));
}

// The device takes a 32-bit length, so dataLen must stay below 4 GiB; larger buffers have to be
// written in parts.
int64_t AudioDeviceAdaptor::writeSource(uint64_t sourceId, const uint8_t* data, uint64_t dataLen) {
  return OnDevice([&](IAudioDevice* d) {
    return d->WriteSourceData(static_cast<uint32_t>(sourceId), data, static_cast<uint32_t>(dataLen));
  });
}

// A null syncTime is passed on as a null pointer rather than refused here.
int64_t AudioDeviceAdaptor::setSyncTime(uint64_t sourceId, const PlaySyncTimeAdaptor* syncTime) {
  return OnDevice([&](IAudioDevice* d) {
    return d->SetSyncTime(static_cast<uint32_t>(sourceId), syncTime != nullptr ? syncTime->getPlaySyncTimePtr() : nullptr);
  });
}

int64_t AudioDeviceAdaptor::setSourceVolume(uint64_t sourceId, int32_t volume) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->SetSourceVolume(static_cast<uint32_t>(sourceId), volume); });
}

int64_t AudioDeviceAdaptor::getSourceVolume(uint64_t sourceId, int32_t* volume, int32_t* maxVolume,
                                            int32_t* minVolume) {
  return OnFullDevice([&](av_device::CAudioDevice* d) {
    return d->GetSourceVolume(static_cast<uint32_t>(sourceId), volume, maxVolume, minVolume);
  });
}

int64_t AudioDeviceAdaptor::getSourceEnergy(uint64_t sourceId, int32_t* energy, int32_t* maxEnergy,
                                            int32_t* minEnergy) {
  return OnDevice([&](IAudioDevice* d) {
    return d->GetSourceEnergy(static_cast<uint32_t>(sourceId), energy, maxEnergy, minEnergy);
  });
}

int64_t AudioDeviceAdaptor::getCapEnergy(int32_t* energy, int32_t* maxEnergy, int32_t* minEnergy) {
  return OnDevice([&](IAudioDevice* d) { return d->GetCapEnergy(energy, maxEnergy, minEnergy); });
}

// Needs the full device, unlike getCapEnergy, so on another device the capture level can be read
// while this one answers kNotImplemented.
int64_t AudioDeviceAdaptor::getPlayEnergy(int32_t* energy, int32_t* maxEnergy, int32_t* minEnergy) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->GetPlayEnergy(energy, maxEnergy, minEnergy); });
}

int64_t AudioDeviceAdaptor::setCapVolume(int32_t volume) {
  return OnDevice([&](IAudioDevice* d) { return d->SetCapVolume(volume); });
}

// The setter uses the shared interface but the getter needs the full device. A volume can
// therefore be set on a device where reading it back answers kNotImplemented. The play volume and
// the mute switches follow the same split.
int64_t AudioDeviceAdaptor::getCapVolume(int32_t* volume, int32_t* maxVolume, int32_t* minVolume) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->GetCapVolume(volume, maxVolume, minVolume); });
}

int64_t AudioDeviceAdaptor::setPlayVolume(int32_t volume) {
  return OnDevice([&](IAudioDevice* d) { return d->SetPlayVolume(volume); });
}

int64_t AudioDeviceAdaptor::getPlayVolume(int32_t* volume, int32_t* maxVolume, int32_t* minVolume) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->GetPlayVolume(volume, maxVolume, minVolume); });
}

int64_t AudioDeviceAdaptor::setCapMute(bool mute) {
  return OnDevice([&](IAudioDevice* d) { return d->SetCapMute(mute); });
}

int64_t AudioDeviceAdaptor::getCapMute(bool* mute) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->GetCapMute(mute); });
}

int64_t AudioDeviceAdaptor::setPlayMute(bool mute) {
  return OnDevice([&](IAudioDevice* d) { return d->SetPlayMute(mute); });
}

int64_t AudioDeviceAdaptor::getPlayMute(bool* mute) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->GetPlayMute(mute); });
}

int64_t AudioDeviceAdaptor::setCapInputType(uint64_t type) {
  return OnDevice([&](IAudioDevice* d) { return d->SetCapInputType(static_cast<uint32_t>(type)); });
}

uint64_t AudioDeviceAdaptor::getCapInputType(uint64_t* type) {
  if (Device() == nullptr) return 0;
  // The device works on a 32-bit value, so a local copy goes in with the caller's low half and
  // comes back out. Passing the caller's 64-bit variable directly would let the device write only
  // part of it.
  uint32_t low = type != nullptr ? static_cast<uint32_t>(*type) : 0;
  const int64_t result =
      OnFullDevice([&](av_device::CAudioDevice* d) { return d->GetCapInputType(type != nullptr ? &low : nullptr); });
  // Clears the upper half as well: if *type was 0x100000002 and the device wrote nothing, it
  // becomes 2.
  if (type != nullptr) *type = low;
  // Keeps only the low 32 bits, so a failure code such as 0x80004005 is returned as that positive
  // number without sign bits above it.
  return static_cast<uint32_t>(result);
}

int64_t AudioDeviceAdaptor::setPlayLocal(bool play) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->SetPlayLocal(play); });
}

int64_t AudioDeviceAdaptor::getPlayLocal(bool* play) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->GetPlayLocal(play); });
}

int64_t AudioDeviceAdaptor::setPlaySoftMute(bool mute) {
  return OnDevice([&](IAudioDevice* d) { return d->SetPlaySoftMute(mute); });
}

int64_t AudioDeviceAdaptor::getPlaySoftMute(bool* mute) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->GetPlaySoftMute(mute); });
}

int64_t AudioDeviceAdaptor::setAudioEngine(int32_t engine) {
  return OnDevice([&](IAudioDevice* d) { return d->SetAudioEngine(engine); });
}

// Starting both directions at once needs the full device, while stopAudioDevice goes through the
// shared interface and reaches any device.
int64_t AudioDeviceAdaptor::startAudioDevice(int32_t capDev, int32_t playDev) {
  return OnFullDevice([&](av_device::CAudioDevice* d) { return d->StartAudioDevice(capDev, playDev); });
}

int64_t AudioDeviceAdaptor::stopAudioDevice() {
  return OnDevice([](IAudioDevice* d) { return d->StopAudioDevice(); });
}

}  // namespace bridge
