#pragma once
// Where the video module looks for cameras. By default the camera settings
// of the environment (platform/camera/videocapture.h); a host or a test may
// give settings of its own.
namespace platform::camera {
struct CameraConfig;
}

namespace WVideo {

// Uses these camera settings for the capture-device list from now on (null:
// the environment's again); the list is looked for afresh at its next use.
void SetCapDeviceConfig(const platform::camera::CameraConfig* config);

}  // namespace WVideo
