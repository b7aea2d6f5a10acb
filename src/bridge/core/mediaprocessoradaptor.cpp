/*
 * Passes the app's media calls to the engine's media processor, which is fetched from the
 * container on each call so that no pointer outlives a change there. Ids are turned into decimal
 * text and media types into one byte on the way in, and the engine's result is widened on the way
 * out. Without a processor these calls answer 0, which is also the value of S_OK, so a 0 alone
 * does not prove that the engine ran.
 */
#include "bridge/mediaprocessoradaptor.h"

#include <charconv>

#include "engineresult.h"
#include "conference/confdatacontainer.h"
#include "wmultiavmp/multiavmp.h"

namespace bridge {
namespace {

// An identifier as the media processor reads it: decimal, zero-terminated,
// on the stack for one call.
class IdText {
 public:
  template <typename Int>
  explicit IdText(Int value) {
    // Fifteen characters are offered and the sixteenth is kept for the terminator. The longest
    // 32-bit value, -2147483648, needs 11, so int32_t and uint32_t ids fit; a 64-bit id can need
    // 20 and must not be passed here, since the result of to_chars is not checked.
    const auto end = std::to_chars(text_, text_ + sizeof(text_) - 1, value).ptr;
    *end = '\0';
  }
  // The text lives as long as the object. On a temporary, as the methods below use it, that is
  // until the engine call returns, so the pointer must not be stored for later.
  const char* c_str() const { return text_; }

 private:
  char text_[16];
};

// Keeps the low eight bits: 2 stays 2, 258 becomes 2 and -1 becomes 255.
uint8_t TypeByte(int32_t mediaType) { return static_cast<uint8_t>(static_cast<uint32_t>(mediaType) & 0xFFu); }

}  // namespace

IMultiAVMP* MultiAVMPAdaptor::multiAVMP() const { return CConfDataContainer::GetInstance()->GetMultiAVMP(); }

int64_t MultiAVMPAdaptor::addSource(int32_t mediaType, int32_t mediaId, IUnknown* source) {
  IMultiAVMP* avmp = multiAVMP();
  if (avmp == nullptr) return 0;
  return Widen(avmp->AddSource(TypeByte(mediaType), IdText(mediaId).c_str(), source));
}

int64_t MultiAVMPAdaptor::removeSource(int32_t mediaType, int32_t mediaId) {
  IMultiAVMP* avmp = multiAVMP();
  if (avmp == nullptr) return 0;
  return Widen(avmp->RemoveSource(TypeByte(mediaType), IdText(mediaId).c_str()));
}

int64_t MultiAVMPAdaptor::removeAllSource() {
  IMultiAVMP* avmp = multiAVMP();
  if (avmp == nullptr) return 0;
  return Widen(avmp->RemoveAllSource());
}

int64_t MultiAVMPAdaptor::enableAutoAdjust(int32_t mediaType, int32_t mediaId, bool enable) {
  IMultiAVMP* avmp = multiAVMP();
  if (avmp == nullptr) return 0;
  return Widen(avmp->EnableWinSizeAdaptive(TypeByte(mediaType), IdText(mediaId).c_str(), enable));
}

int64_t MultiAVMPAdaptor::setVideoSource(int32_t mediaId, const VideoMaxParamObj* param) {
  IMultiAVMP* avmp = multiAVMP();
  if (avmp == nullptr) return 0;
  // Without param the engine still gets a record, holding the values VideoMaxParam starts with,
  // and not a null pointer.
  VideoMaxParam record;
  if (param != nullptr) {
    record.nMaxWidth = static_cast<uint32_t>(param->nMaxWidth);
    record.nMaxHeight = static_cast<uint32_t>(param->nMaxHeight);
    record.nMaxFrameRate = static_cast<uint32_t>(param->nMaxFrameRate);
    record.nMaxBitrate = static_cast<uint32_t>(param->nMaxBitrate);
  }
  return Widen(avmp->SetVideoSourceMaxParam(IdText(mediaId).c_str(), &record));
}

int64_t MultiAVMPAdaptor::enableSend(int32_t mediaType, int32_t mediaId, bool enable) {
  IMultiAVMP* avmp = multiAVMP();
  if (avmp == nullptr) return 0;
  return Widen(avmp->EnableSend(TypeByte(mediaType), IdText(mediaId).c_str(), enable));
}

int64_t MultiAVMPAdaptor::startRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId, uint64_t renderId) {
  IMultiAVMP* avmp = multiAVMP();
  if (avmp == nullptr) return 0;
  // renderId is cut to the engine's 32 bits: 0x100000005 would arrive as 5.
  return Widen(avmp->StartRecvMedia(IdText(userId).c_str(), TypeByte(mediaType), IdText(mediaId).c_str(),
                                    static_cast<uint32_t>(renderId)));
}

int64_t MultiAVMPAdaptor::stopRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId) {
  IMultiAVMP* avmp = multiAVMP();
  if (avmp == nullptr) return 0;
  return Widen(avmp->StopRecvMedia(IdText(userId).c_str(), TypeByte(mediaType), IdText(mediaId).c_str()));
}

int64_t MultiAVMPAdaptor::pauseRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId, bool pause) {
  IMultiAVMP* avmp = multiAVMP();
  if (avmp == nullptr) return 0;
  return Widen(avmp->PauseRecvMedia(IdText(userId).c_str(), TypeByte(mediaType), IdText(mediaId).c_str(), pause));
}

int64_t MultiAVMPAdaptor::setDataSink(uint32_t userId, uint64_t userData, int32_t mediaType, int32_t mediaId,
                                      const MediaDataSinkAdaptor* sink) {
  IMultiAVMP* avmp = multiAVMP();
  if (avmp == nullptr) return 0;
  // A missing sink adaptor becomes a null engine sink, and the call is still made. With an adaptor
  // the engine receives a raw pointer.
  IMediaDataSink* engineSink = sink != nullptr ? sink->getMediaDataSink() : nullptr;
  return Widen(avmp->SetDataSink(IdText(userId).c_str(), reinterpret_cast<void*>(static_cast<uintptr_t>(userData)),
                                 TypeByte(mediaType), IdText(mediaId).c_str(), engineSink));
}

int64_t MultiAVMPAdaptor::getMixerUserID(uint32_t* /*userId*/) { return 0; }

int64_t MultiAVMPAdaptor::getQosState(MultiavQosStateObj* state) {
  IMultiAVMP* avmp = multiAVMP();
  if (avmp == nullptr) return 0;
  MultiavQosState record;
  const HRESULT hr = avmp->GetQosState(&record);
  // The six rates are copied even when GetQosState() failed, so the result has to be looked at
  // before the numbers are used. Without a processor state is not touched at all.
  if (state != nullptr) {
    state->nUpMaxLostRate = record.nUpMaxLostRate;
    state->nUpMinLostRate = record.nUpMinLostRate;
    state->nUpAvgLostRate = record.nUpAvgLostRate;
    state->nDownMaxLostRate = record.nDownMaxLostRate;
    state->nDownMinLostRate = record.nDownMinLostRate;
    state->nDownAvgLostRate = record.nDownAvgLostRate;
  }
  return Widen(hr);
}

int64_t MultiAVMPAdaptor::enableReuseUdpPort(bool enable) {
  IMultiAVMP* avmp = multiAVMP();
  if (avmp == nullptr) return 0;
  return Widen(avmp->EnableReuseUdpPort(enable));
}

}  // namespace bridge
