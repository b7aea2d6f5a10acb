/*
 * Reads two figures for a video render: the frames its manager has received, and the pictures
 * handed to a raw-data callback.
 */
#include "bridge/renderframecounts.h"

#include "mediacommon/videodevice.h"
#include "wavdevice/videorendermanager.h"

namespace bridge {

uint64_t framesReceived(VideoRenderManagerAdaptor& renders, uint64_t renderId) {
  auto* manager = dynamic_cast<av_device::CVideoRenderManager*>(renders.videoRenderManager());
  return manager != nullptr ? manager->FramesReceived(static_cast<uint32_t>(renderId)) : 0;
}

bool DecodedPictureCounter::attach(VideoRenderManagerAdaptor& renders, uint64_t renderId) {
  // The manager gets a bare pointer to this counter, so the counter must outlive the registration.
  IVideoRenderManager* manager = renders.videoRenderManager();
  if (manager == nullptr) return false;
  return SUCCEEDED(
      manager->SetRawDataCallback(static_cast<uint32_t>(renderId), this, &DecodedPictureCounter::OnPicture, nullptr));
}

void DecodedPictureCounter::OnPicture(void* user, const BITMAPINFOHEADER*, const uint8_t*, uint32_t) {
  auto* self = static_cast<DecodedPictureCounter*>(user);
  // fetch_add returns the old value, so the first picture reports 1.
  const uint64_t n = self->count_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (self->onPicture_) self->onPicture_(n);
}

}  // namespace bridge
