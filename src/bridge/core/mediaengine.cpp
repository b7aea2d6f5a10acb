#include "mediaengine.h"

#include <cstdio>

#include "conference/confdatacontainer.h"
#include "mediacommon/audiodevice.h"
#include "wmultiavmp/multiavmp.h"

namespace bridge::mediaengine {
namespace {

CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }

struct Decimal {
  explicit Decimal(uint64_t value) { std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(value)); }
  char text[24];
};

}  // namespace

uint32_t AddPlaySource() {
  IAudioDevice* audio = Box()->GetAudioDevice();
  return audio == nullptr ? 0 : audio->AddSource(1, nullptr);
}

void RemovePlaySource(uint32_t sourceId) {
  IAudioDevice* audio = Box()->GetAudioDevice();
  if (audio != nullptr) audio->RemoveSource(sourceId);
}

int64_t StartRecvMedia(uint32_t userId, uint8_t type, uint64_t mediaId, uint32_t renderId) {
  IMultiAVMP* avmp = Box()->GetMultiAVMP();
  if (avmp == nullptr) return 0;
  return static_cast<int32_t>(avmp->StartRecvMedia(Decimal(userId).text, type, Decimal(mediaId).text, renderId));
}

int64_t StopRecvMedia(uint32_t userId, uint8_t type, uint64_t mediaId) {
  IMultiAVMP* avmp = Box()->GetMultiAVMP();
  if (avmp == nullptr) return 0;
  return static_cast<int32_t>(avmp->StopRecvMedia(Decimal(userId).text, type, Decimal(mediaId).text));
}

}  // namespace bridge::mediaengine
