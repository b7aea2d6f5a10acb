#pragma once
// The app's objects of the device, media, recording and file sections of
// the user's settings. Video and camera sections exist once per video
// device (media ids 0 to 5); the objects do not carry their media id, the
// caller passes it to each read and write.
#include <cstdint>
#include <string>
#include <vector>

namespace bridge {

// One video device's capture and encoding parameters.
struct VideoParamObj {
  int32_t nEncoderID = 0;
  int32_t nEncoderMode = 0;
  int32_t nFrameRate = 0;
  int32_t nVBRQuality = 0;
  int32_t nBitrate = 0;
  int32_t nKeyFrameInterval = 0;
  int32_t nCapDevIndex = 0;
  int32_t nWidth = 0;
  int32_t nHeigth = 0;
  int32_t nVideoInput = 0;
  int32_t nVideoStandand = 0;
  bool bAutoAdjust = false;
  bool bDenoise = false;
  bool bShowSysTime = false;
  bool bShowUserName = false;
  bool bVSlip = false;
  int32_t nVideoCsp = 0;
  int32_t rotationAngle = 0;
  int32_t videoModel = 0;
};

// The audio section.
struct AudioParamObj {
  int32_t nCapDevIndex = 0;
  int32_t nPlayDevIndex = 0;
  int32_t nCapInput = 0;
  int32_t nCapVolume = 0;
  int32_t nPlayVolume = 0;
  bool bCapVolumeAutoAdjust = false;
  int32_t nEncoderID = 0;
  int32_t nAEC = 0;
  int32_t nANS = 0;
  int32_t nFEC = 0;
  int32_t nAGC = 0;
  int32_t nVAD = 0;
  bool bAutoAdjust = false;
  int32_t bAudioEngine = 0;  // a number despite its name
  std::string strLastCapDevName;
  std::string strLastPlayDevName;
};

// One camera's control parameters.
struct CameraParamObj {
  int32_t nDevIndex = 0;
  int32_t nCameraType = 0;
  int32_t nControlPort = 0;
  int32_t nBaudRate = 0;
  int32_t nAddrCode = 0;
};

// The audio-video settings.
struct AVParamObj {
  int32_t wVideoPollTime = 0;
  int32_t nVideoDispMode = 0;
  bool bOpenScreenDevice = false;
  bool bVNCShareStopVideoBrd = false;
  bool bMediaShareStopVideoBrd = false;
  int32_t nLastAudioCapDevCount = 0;
  int32_t nLastAudioPlayDevCount = 0;
  std::string strPhotoPath;
  std::string strTestSoundAudioPath;  // read, but the engine does not store it
};

// The caption (subtitle) section.
struct CaptionParamObj {
  uint64_t dwColor = 0;
  int32_t nSize = 0;
  int32_t nShowType = 0;
  std::string strContent;
};

// One text drawn over video.
struct OSDSettingObj {
  int32_t nPos = 0;
  int32_t nSize = 0;
  uint64_t dwColor = 0;
};

// The texts drawn over video.
struct VideoOSDParamObj {
  OSDSettingObj DateTime;
  OSDSettingObj UserName;
};

// The recording section.
struct RecordParamObj {
  int32_t nRecordType = 0;
  int32_t nRecordQuality = 0;
  int32_t nRecordProfile = 0;
  int32_t nRecordRect = 0;
  int32_t nRecordLeft = 0;
  int32_t nRecordTop = 0;
  int32_t nRecordWidth = 0;
  int32_t nRecordHeight = 0;
  bool bClipUponWnd = false;
  bool bRecordAudio = false;
  bool bRecordVideo = false;
  bool bRecordChat = false;
  bool bRecordWB = false;
  bool bRecordWE = false;
  bool bRecordVNC = false;
  uint64_t dwMaxFileSize = 0;
  std::string strRecordPath;
};

// The local recording section.
struct LocalRecordParamObj {
  bool bEnableLocalRecord = false;
  bool bRecordAudio = false;
  bool bRecordVideo = false;
  std::string strRecordPath;
  uint64_t dwSaveDays = 0;
  uint64_t dwMaxFileSize = 0;
};

// The media-file sharing section.
struct MediaShareParamObj {
  int32_t nAudioEncoderID = 0;
  int32_t nAudioFEC = 0;
  int32_t nVideoEncoderID = 0;
  int32_t nVideoFrameRate = 0;
  int32_t nVideoBitrate = 0;
  bool bShareAudio = false;
  bool bShareVideo = false;
  bool bUserRawVideSize = false;
  bool bAutoAdjust = false;
  bool bShowPlayList = false;
  std::vector<std::string> lsPlayList;  // the engine stores at most 100 items
};

// The file-transfer section.
struct FileParamObj {
  std::string strDownloadFilePath;
  std::string strFileFixedFolder;  // read, but the engine does not store it
};

}  // namespace bridge
