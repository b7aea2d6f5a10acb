/*
 * Wraps one WVideo_CapEnc channel as a capture object: StartCapture creates the channel, and the
 * calls that need it answer a failure (or a count of 0) until it exists. Encoded frames come back
 * through the static OnEncodedFrame, which first appends them to the recording, if one runs, and
 * then passes them to the sink. recordLock_ guards the recording state shared by that callback and
 * the record methods. The sink relies on order instead: it is set before the channel is created
 * and cleared after the channel is destroyed.
 */
#include "wavdevice/videocapture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "framework/pathutil.h"
#include "mediacommon/devlog.h"
#include "mediacommon/mediaformats.h"

namespace av_device {

namespace {

// The top bit is set, so as a signed HRESULT the value is negative and a test such as hr < 0 takes
// it for a failure, which S_OK (0) is not.
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);

// The channel's calls answer non-zero for success, an HRESULT answers 0: returning the channel's 0
// unconverted would make a failure look like S_OK.
HRESULT FromBool(int32_t ok) { return ok ? S_OK : kFail; }

}  // namespace

CVideoCapture::CVideoCapture(uint32_t streamId) : streamId_(streamId) {}

CVideoCapture::~CVideoCapture() {
  // The channel's threads are gone before the sink and the file are dropped.
  WVideo_CapEnc_Destroy(&channel_);
  sink_ = nullptr;
  CloseRecordFile();
}

// No reference count is kept: the first call deletes the object, so it has to come from new and no
// pointer to it may be used afterwards.
HRESULT CVideoCapture::Release() {
  delete this;
  return S_OK;
}

HRESULT CVideoCapture::StartCapture(const Video_CapEnc_Param* param, IVideoDataSink* sink) {
  // One channel at a time: a second start is refused and leaves the running capture and its sink
  // as they are.
  if (channel_) return kFail;
  // The sink is in place before the channel's encoder thread can call it.
  sink_ = sink;
  const HRESULT hr = WVideo_CapEnc_Create(streamId_, param, this, &CVideoCapture::OnEncodedFrame, &channel_);
  if (hr < 0) {
    sink_ = nullptr;
    return hr;
  }
  return S_OK;
}

// The recording is left alone: its flag and file stay as they are until StopRecordCapEnc, a new
// StartRecordCapEnc or the destructor.
HRESULT CVideoCapture::StopCapture() {
  WVideo_CapEnc_Destroy(&channel_);
  sink_ = nullptr;
  return S_OK;
}

// `user` is the `this` that StartCapture gave the channel. Empty frames are dropped here and reach
// neither the recording nor the sink.
void CVideoCapture::OnEncodedFrame(void* user, const uint8_t* data, uint32_t length, int keyFrame) {
  auto* self = static_cast<CVideoCapture*>(user);
  if (!self || !data || length == 0) return;
  {
    // The lock ends with this block, before the sink is called, so a slow sink does not hold up
    // the record methods.
    WBASELIB::WAutoLock guard(&self->recordLock_);
    if (self->recording_ && self->recordFile_) {
      // The file holds the bare H.264 stream: the frame header in front of
      // each frame means nothing to a player and is left out.
      VideoFrameHeader header;
      size_t skip = 0;
      // When the header does not parse, skip stays 0 and the data is written whole. With 8
      // extension bytes skip is kVideoFrameHeaderSize + 8; a frame no longer than skip has no
      // payload, so nothing is written and the recording goes on.
      if (ReadVideoFrameHeader(data, length, &header)) skip = kVideoFrameHeaderSize + header.extBytes;
      if (skip < length && fwrite(data + skip, 1, length - skip, self->recordFile_) != length - skip) {
        DEV_LOG(2, "ERR:CVideoCapture::OnEncodedFrame stmid[%d] record write failed, recording stopped.\n",
                static_cast<int>(self->streamId_));
        // Only the flag is cleared: the file stays open until CloseRecordFile or the next
        // successful start, and frames still reach the sink.
        self->recording_ = false;
      }
    }
  }
  if (IVideoDataSink* sink = self->sink_) sink->OnVideoData(nullptr, data, length, keyFrame != 0);
}

HRESULT CVideoCapture::SetUseExternalImageData(bool value) {
  if (!channel_) return kFail;
  return FromBool(WVideo_CapEnc_SetUseExternalImageData(channel_, value ? 1 : 0));
}

HRESULT CVideoCapture::SetVideoBitRate(uint32_t bitsPerSecond) {
  if (!channel_) return kFail;
  return FromBool(WVideo_CapEnc_SetVideoBitRate(channel_, bitsPerSecond));
}

HRESULT CVideoCapture::SetVideoMinBitrate(uint32_t bitsPerSecond) {
  if (!channel_) return kFail;
  return FromBool(WVideo_CapEnc_SetVideoMinBitrate(channel_, bitsPerSecond));
}

HRESULT CVideoCapture::SetScaleParam(WVideo::IVideoBitRateListener* listener) {
  if (!channel_) return kFail;
  return FromBool(WVideo_CapEnc_SetScaleParam(channel_, listener));
}

HRESULT CVideoCapture::SetParam(const Video_CapEnc_Param* param) {
  if (!channel_) return kFail;
  // Passed on as it is: FromBool would turn an answer of 0, S_OK, into kFail.
  return WVideo_CapEnc_SetParam(channel_, param);
}

HRESULT CVideoCapture::GetParam(Video_CapEnc_Param* param) {
  if (!channel_ || !param) return kFail;
  return FromBool(WVideo_CapEnc_GetParam(channel_, param));
}

HRESULT CVideoCapture::ShowPropertyPage(void*) {
  if (!channel_) return kFail;
  // S_OK then says only that there was a channel; nothing the call may have met is reported. The
  // same goes for the other methods that forward and return a plain S_OK.
  WVideo_CapEnc_ShowPropertyPage(channel_);
  return S_OK;
}

HRESULT CVideoCapture::ShowConfigPage(void*) {
  if (!channel_) return kFail;
  WVideo_CapEnc_ShowConfigPage(channel_);
  return S_OK;
}

HRESULT CVideoCapture::ShowCrossbar(void*) {
  if (!channel_) return kFail;
  WVideo_CapEnc_ShowCrossbar(channel_);
  return S_OK;
}

uint32_t CVideoCapture::GetVideoInputCount() {
  if (!channel_) return 0;
  const int32_t n = WVideo_CapEnc_GetVideoInputCount(channel_);
  // A negative count becomes 0; cast directly, -1 would read as 4294967295 inputs.
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

HRESULT CVideoCapture::GetVideoInputInfo(uint32_t index, wchar_t* name, uint32_t size, uint32_t* type) {
  if (!channel_) return kFail;
  return FromBool(WVideo_CapEnc_GetVideoInputInfo(channel_, index, name, size, type));
}

HRESULT CVideoCapture::GetVideoColor(uint32_t property, uint32_t* value) {
  if (!channel_) return kFail;
  return FromBool(WVideo_CapEnc_GetDriverOption(channel_, property, value));
}

HRESULT CVideoCapture::SetVideoColor(uint32_t property, uint32_t value) {
  if (!channel_) return kFail;
  return FromBool(WVideo_CapEnc_SetDriverOption(channel_, property, value));
}

HRESULT CVideoCapture::SetVideoInput(uint32_t index, uint32_t type, bool byIndex) {
  if (!channel_) return kFail;
  return FromBool(WVideo_CapEnc_SetVideoInput(channel_, index, type, byIndex ? 1 : 0));
}

HRESULT CVideoCapture::SetText(const char* text) {
  if (!channel_) return kFail;
  WVideo_CapEnc_SetText(channel_, text);
  return S_OK;
}

HRESULT CVideoCapture::SetTextEx(const char* text, uint32_t colour, int32_t numerator, int32_t denominator,
                                 int32_t x, int32_t y) {
  if (!channel_) return kFail;
  WVideo_CapEnc_SetTextEx(channel_, text, colour, numerator, denominator, x, y);
  return S_OK;
}

HRESULT CVideoCapture::SetTextAt(int32_t slot, const char* text, uint32_t colour, int32_t numerator,
                                 int32_t denominator, int32_t x, int32_t y) {
  if (!channel_) return kFail;
  WVideo_CapEnc_SetTextAt(channel_, slot, text, colour, numerator, denominator, x, y);
  return S_OK;
}

HRESULT CVideoCapture::SetFrameCallback(void* user, VideoCaptureFrameCallback routine) {
  if (!channel_) return kFail;
  WVideo_CapEnc_SetProcessorOption(channel_, user, routine);
  return S_OK;
}

HRESULT CVideoCapture::SetEncodeFlag(bool on) {
  if (!channel_) return kFail;
  WVideo_CapEnc_SetEncodeFlag(channel_, on ? 1 : 0);
  return S_OK;
}

HRESULT CVideoCapture::GetCapabilities(uint32_t* value) {
  // Needs no channel, so it can be asked before StartCapture.
  if (!value) return kPointer;
  *value = 1;
  return S_OK;
}

HRESULT CVideoCapture::WriteVideoSample(const uint8_t* data, uint32_t size, int64_t timestampMs) {
  if (!channel_) return kFail;
  WVideo_CapEnc_WriteVideoSample(channel_, data, size, timestampMs);
  return S_OK;
}

HRESULT CVideoCapture::AdjustVideoParamByWndSize(uint32_t width, uint32_t height) {
  if (!channel_) return kFail;
  return FromBool(WVideo_CapEnc_AdjustVideoParamByWndSize(channel_, width, height));
}

HRESULT CVideoCapture::StartRecordCapEnc() {
  if (!channel_) return kFail;
  {
    WBASELIB::WAutoLock guard(&recordLock_);
    // From here on an earlier recording gets no more frames, even when a later step fails. Its
    // file stays open until the new one replaces it or CloseRecordFile runs.
    recording_ = false;
  }
  Video_CapEnc_Param param;
  WVideo_CapEnc_GetParam(channel_, &param);

  // The recording goes beside the engine's logs, readable by the owner only.
  const char* docs = WBASELIB::GetDocumentsPath();
  if (!docs || !*docs) {
    DEV_LOG(2, "ERR:CVideoCapture::StartRecordCapEnc stmid[%d] no documents folder.\n", static_cast<int>(streamId_));
    return kFail;
  }
  // No separator is added, so the documents path has to end in a slash itself.
  std::string folder = std::string(docs) + "log/";
  // A folder that is already there is the normal case after the first recording, hence EEXIST is
  // no failure.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    DEV_LOG(2, "ERR:CVideoCapture::StartRecordCapEnc stmid[%d] cannot make the log folder.\n",
            static_cast<int>(streamId_));
    return kFail;
  }
  char stamp[32] = {};
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  // With a four-digit year the stamp has 19 characters, so even two ten-digit sizes give 19 + 1 +
  // 10 + 1 + 10 + 4 = 45, well within the buffer.
  char name[96];
  snprintf(name, sizeof name, "%s-%ux%u.264", stamp, param.CapParam.nWidth, param.CapParam.nHeight);
  const std::string path = folder + name;

  // Opened as "w+" does (created or emptied), but never through a link and
  // with the owner's permissions only.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Once fdopen succeeds the FILE owns fd and fclose closes both; when it fails, fd is still ours
  // and is closed below.
  FILE* file = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (!file) {
    if (fd >= 0) close(fd);
    DEV_LOG(2, "ERR:CVideoCapture::StartRecordCapEnc stmid[%d] open record file failed.\n",
            static_cast<int>(streamId_));
    return kFail;
  }
  // Taken only now, so the encoder callback never waits for the folder and file to be made. File,
  // path and flag change together under it.
  WBASELIB::WAutoLock guard(&recordLock_);
  if (recordFile_) fclose(recordFile_);
  recordFile_ = file;
  recordPath_ = path;
  recording_ = true;
  return S_OK;
}

HRESULT CVideoCapture::StopRecordCapEnc() {
  CloseRecordFile();
  return S_OK;
}

// May run repeatedly: clearing recordFile_ keeps a second call from closing the same FILE again.
// recordPath_ is kept, so RecordPath still names the last recording.
void CVideoCapture::CloseRecordFile() {
  WBASELIB::WAutoLock guard(&recordLock_);
  recording_ = false;
  if (recordFile_) fclose(recordFile_);
  recordFile_ = nullptr;
}

std::string CVideoCapture::RecordPath() {
  WBASELIB::WAutoLock guard(&recordLock_);
  return recordPath_;
}

}  // namespace av_device
