#pragma once
// Media objects that no adaptor converts by itself: the room's video polling
// state, the device settings of a remote participant and the encoding of a
// mixed audio or video stream.
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/configmedia.h"

struct VideoPollingState;

namespace bridge {

// The room's video polling state (participants' video shown in turn).
struct VideoPollingStateObj {
  uint64_t stateID = 0;
  int64_t operate = 0;  // 1 or 2
  uint64_t screen = 0;
  uint64_t position = 0;
  uint64_t interval = 0;
  uint64_t current_user = 0;
  uint64_t next_user = 0;
  uint64_t mediaID = 0;  // current_user's video; set by the app, never by a conversion
};

// Fills obj from the engine's polling record: the operation only when it is
// 1 or 2 (any other value leaves operate as it was), then the state,
// screen, position, both users and the interval, widened without sign.
// Always true; nothing is written to a missing obj.
bool ToAppVideoPollingState(const ::VideoPollingState& record, VideoPollingStateObj* obj);

// The audio settings of a remote participant's devices.
struct RemoteAudioParamObj {
  AudioParamObj param;
  std::vector<std::string> lsPlayDevice;
  std::vector<std::string> lsCapDevice;
};

// One video device of a remote participant.
struct RemoteVideoParamItemObj {
  VideoParamObj param;
  std::string szCapDevice;
  std::vector<std::string> lsInput;
};

// The video settings of a remote participant.
struct RemoteVideoParamObj {
  int32_t nMaxVideoWidth = 0;
  int32_t nMaxVideoHeight = 0;
  int32_t nMaxQuality = 0;
  int32_t nMaxBitrate = 0;
  int32_t nMaxFrameRate = 0;
  int32_t nIndexCur = 0;  // index of the current item of lsVideoParam
  bool bEnableQos = false;
  std::vector<RemoteVideoParamItemObj> lsVideoParam;
};

// One camera of a remote participant.
struct RemoteCameraParamObj {
  int32_t nMediaID = 0;
  std::string strName;
  CameraParamObj param;
};

// The encoding of a mixed audio stream.
struct AudioMixParamObj {
  int32_t nEncoderID = 0;
  int32_t nFecType = 0;
};

// The encoding of a mixed video stream.
struct VideoMixParamObj {
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  int32_t nFrameRate = 0;
  int32_t nEncoderID = 0;
  int32_t nEncoderMode = 0;
  int32_t nBitrate = 0;
  int32_t nVBRQuality = 0;
  int32_t nKeyFrameInterval = 0;
};

}  // namespace bridge
