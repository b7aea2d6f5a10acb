#include "mediaengine.h"

#include "bridge/audiodeviceadaptor.h"
#include "bridge/mediaprocessoradaptor.h"

// The share adaptors reach the engine through the media processor and audio
// device adaptors, which ask the container at each call.
namespace bridge::mediaengine {

uint32_t AddPlaySource() { return static_cast<uint32_t>(AudioDeviceAdaptor().addSource()); }

void RemovePlaySource(uint32_t sourceId) { AudioDeviceAdaptor().removeSource(sourceId); }

int64_t StartRecvMedia(uint32_t userId, uint8_t type, uint64_t mediaId, uint32_t renderId) {
  return MultiAVMPAdaptor().startRecvMedia(userId, type, static_cast<int32_t>(mediaId), renderId);
}

int64_t StopRecvMedia(uint32_t userId, uint8_t type, uint64_t mediaId) {
  return MultiAVMPAdaptor().stopRecvMedia(userId, type, static_cast<int32_t>(mediaId));
}

}  // namespace bridge::mediaengine
