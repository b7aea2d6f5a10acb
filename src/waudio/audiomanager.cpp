/*
 * Moves audio between a device and the application in units of 10 ms, with an echo canceller in
 * between. Captured bytes go from HandleCaptureData through ProcessCaptureFrame to the capture
 * callback; the play side is pulled the other way, HandlePlayData asking ReadPlayFrame, which asks
 * the play callback and hands the canceller a copy as its far signal. InitBeforeRun must come
 * before StartCapture and StartPlay, since it fixes the formats and allocates the work buffers.
 * Converters are active just where two formats differ. Settings and callbacks are shared under
 * lock_, taken after a side's own unit lock.
 */
#include "waudio/audiomanager.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/wtime.h"
#include "waudio/waudioenv.h"
#include "waudio/waudiolog.h"
#include "waudiofilter/audioformat.h"

namespace waudio {

namespace {

// Decides whether a converter is needed. Just rate and channel count are compared, so two formats
// that differ in some other field count as equal and data passes between them unconverted.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.nSamplesPerSec == b.nSamplesPerSec && a.nChannels == b.nChannels;
}

void MakeFormat(WAVEFORMATEX* f, uint32_t rate, uint16_t channels) { audio_filter::InitWaveFormat(f, rate, channels); }

}  // namespace

CAudioManagerBase::CAudioManagerBase() {
  // With the formats all equal at the start, no converter is called for until a real format is
  // set.
  MakeFormat(&appFormat_, 16000, 1);
  aecNearFormat_ = aecFarFormat_ = aecOutFormat_ = playDevFormat_ = capDevFormat_ = localFileFormat_ = appFormat_;
}

CAudioManagerBase::~CAudioManagerBase() {
  CloseLocalFile();
  if (capDump_ != nullptr) std::fclose(capDump_);
  if (playDump_ != nullptr) std::fclose(playDump_);
  // Both pointers refer to the object owned by aec_, so they are cleared before it is destroyed.
  aecData_ = nullptr;
  aecControl_ = nullptr;
  aec_.reset();
}

// Chooses the engine once. The flag is set before the choice, so a configured value other than 0
// or 3 leaves aec_ null for good and later calls do not read the configuration again. A missing
// key counts as 0.
void CAudioManagerBase::CreateAECProcessor() {
  if (aecCreated_) return;
  aecCreated_ = true;
  int64_t engine = 0;
  if (!ReadConfigInt("nerova.audio.process.engine", &engine) || engine == 0 || engine == 3) {
    aec_ = std::make_unique<CWebRTCAECProcessor>();
  }
}

IAECDataProc* CAudioManagerBase::GetAECDataProc() {
  CreateAECProcessor();
  return aec_.get();
}

// Returns the same object as GetAECDataProc, seen through its control interface. The caller gets a
// borrowed pointer, null when no engine was chosen.
IAECControl* CAudioManagerBase::GetAECControl() {
  CreateAECProcessor();
  return aec_.get();
}

// There is no volume control here, so volumeControl_ may be null and each use of it has to test
// for that.
IVolumeControl* CAudioManagerBase::GetVolumeControl() {
  WAUDIO_LOG("ERR:new IVolumeControl failed.");
  return nullptr;
}

int CAudioManagerBase::InitBeforeRun(const WAVEFORMATEX& appFormat) {
  int64_t mode = 0;
  // A missing key leaves the mode as it was, so a second call does not fall back to a default.
  if (ReadConfigInt("nerova.audio.capture.mode", &mode)) captureMode_ = static_cast<int>(mode);
  if (ReadConfigInt("nerova.audio.play.mode", &mode)) playMode_ = static_cast<int>(mode);
  // The audio thread may already cut units (a restart with a new format):
  // both sides' unit locks first, then the manager's, as the audio thread takes them.
  WBASELIB::WAutoLock cap(&capIoLock_);
  WBASELIB::WAutoLock play(&playIoLock_);
  WBASELIB::WAutoLock l(&lock_);
  volumeControl_ = GetVolumeControl();
  aecControl_ = GetAECControl();
  aecData_ = aecControl_ != nullptr ? GetAECDataProc() : nullptr;
  appFormat_ = appFormat;
  audio_filter::UpdateWaveFormat(&appFormat_);
  // The application's format is what the canceller is offered. Init receives the three formats by
  // pointer and may change them, which is why the converters are chosen after it.
  aecNearFormat_ = aecFarFormat_ = aecOutFormat_ = appFormat_;
  if (aecControl_ != nullptr && !aecControl_->Init(&aecNearFormat_, &aecFarFormat_, &aecOutFormat_)) {
    WAUDIO_LOG("Audio PrePorcessor Init Failed!!!");
    // Without a working canceller both pointers become null together, and audio then takes the
    // direct path. The formats are restored in case Init had altered them. The method still
    // returns 1.
    aecData_ = nullptr;
    aecControl_ = nullptr;
    aecNearFormat_ = aecFarFormat_ = aecOutFormat_ = appFormat_;
  }
  // Reset even when no converter will follow: one left active from an earlier format would
  // otherwise go on converting.
  outToApp_.Reset();
  appToFar_.Reset();
  if (aecData_ != nullptr) {
    // For example, a canceller output of 16000 Hz mono with an application format of 48000 Hz
    // stereo activates outToApp_; equal formats leave it inactive and the data is passed straight
    // on.
    if (!SameFormat(aecOutFormat_, appFormat_)) outToApp_.Init(aecOutFormat_, appFormat_);
    if (!SameFormat(aecFarFormat_, appFormat_)) appToFar_.Init(appFormat_, aecFarFormat_);
  }
  // Provisional values, replaced by the formats the devices come back with in StartCapture and
  // StartPlay.
  capDevFormat_ = aecNearFormat_;
  playDevFormat_ = appFormat_;
  capMeter_.Reset();
  playMeter_.Reset();
  // Allocated once and kept across restarts, because the size does not depend on the format.
  // StartCapture and StartPlay test playConvBuf_ to see whether this method has run.
  if (!playConvBuf_) {
    playConvBuf_.reset(new uint8_t[kWorkBufferBytes]());
    aecOutBuf_.reset(new uint8_t[kWorkBufferBytes]());
    capCarry_.reset(new uint8_t[kWorkBufferBytes]());
    playCarry_.reset(new uint8_t[kWorkBufferBytes]());
  }
  // Dumps that are already open are kept, so a restart continues in the same files.
  if (capDump_ == nullptr && playDump_ == nullptr && PcmDumpsWanted()) {
    capDump_ = OpenPcmDump("capfile.pcm");
    playDump_ = OpenPcmDump("playfile.pcm");
  }
  WAUDIO_LOG("CAudioManagerBase InitBeforeRun [App SampleRate %d Channel %d] [Aec SampleRate %d Channel %d] .",
             static_cast<int>(appFormat_.nSamplesPerSec), appFormat_.nChannels,
             static_cast<int>(aecOutFormat_.nSamplesPerSec), aecOutFormat_.nChannels);
  return 1;
}

int CAudioManagerBase::StartCapture(int deviceId, void* user, WAudioCaptureCallback callback) {
  if (capRunning_) StopCapture();
  if (!playConvBuf_) return 0;  // InitBeforeRun first
  // The microphone is asked for the canceller's near format. Whatever format comes back is taken
  // as the device's, and converters make up the difference.
  WAVEFORMATEX devFormat = aecNearFormat_;
  if (!OpenMicrophone(deviceId, &devFormat)) return 0;
  {
    // HandleCaptureData reads the format and the carry under this lock. Both change together,
    // since bytes left over in the old format must not begin a unit of the new one.
    WBASELIB::WAutoLock io(&capIoLock_);
    capDevFormat_ = devFormat;
    capCarryLen_ = 0;
  }
  {
    WBASELIB::WAutoLock l(&lock_);
    capDeviceId_ = deviceId;
    capUser_ = user;
    capCallback_ = callback;
    capToNear_.Reset();
    capToFar_.Reset();
    capToApp_.Reset();
    if (aecData_ != nullptr) {
      if (!SameFormat(capDevFormat_, aecNearFormat_)) capToNear_.Init(capDevFormat_, aecNearFormat_);
      if (!SameFormat(capDevFormat_, aecFarFormat_)) capToFar_.Init(capDevFormat_, aecFarFormat_);
    }
    // Set up even when the canceller is in use, because AUDIO_PARAM_PREPROCESS can switch to the
    // direct path between two units.
    if (!SameFormat(capDevFormat_, appFormat_)) capToApp_.Init(capDevFormat_, appFormat_);
    // A failure here is logged and capture goes on without it.
    if (volumeControl_ != nullptr && !volumeControl_->OpenMicrophone(deviceId)) {
      WAUDIO_LOG("ERR:OpenMicrophone failed,nDeviceID=%d.", deviceId);
    }
    if (aecControl_ != nullptr) aecControl_->ResetFarBuffer();
    capRunning_ = true;
  }
  WAUDIO_LOG("INF:CAudioManagerBase::StartCapture CapChns[%d] CapSamps[%d],AecChns[%d] AecSamles[%d]",
             capDevFormat_.nChannels, static_cast<int>(capDevFormat_.nSamplesPerSec), aecNearFormat_.nChannels,
             static_cast<int>(aecNearFormat_.nSamplesPerSec));
  return 1;
}

void CAudioManagerBase::StopCapture() {
  // The device is closed before lock_ is taken. A unit in progress needs lock_ to finish, so a
  // close that waited for the audio thread while holding it would never return.
  CloseMicrophone();
  WBASELIB::WAutoLock l(&lock_);
  capToNear_.Reset();
  capToFar_.Reset();
  capToApp_.Reset();
  capRunning_ = false;
}

int CAudioManagerBase::StartPlay(int deviceId, void* user, WAudioPlayCallback callback) {
  if (playRunning_) StopPlay();
  if (!playConvBuf_) return 0;  // InitBeforeRun first
  // The speaker is asked for the application's format, not the canceller's; ReadPlayFrame converts
  // the far signal separately.
  WAVEFORMATEX devFormat = appFormat_;
  if (!OpenSpeaker(deviceId, &devFormat)) return 0;
  {
    WBASELIB::WAutoLock io(&playIoLock_);
    playDevFormat_ = devFormat;
    playCarryLen_ = 0;
  }
  {
    WBASELIB::WAutoLock l(&lock_);
    playDeviceId_ = deviceId;
    playUser_ = user;
    playCallback_ = callback;
    appToPlay_.Reset();
    if (!SameFormat(appFormat_, playDevFormat_)) appToPlay_.Init(appFormat_, playDevFormat_);
    if (aecControl_ != nullptr) aecControl_->ResetFarBuffer();
    playRunning_ = true;
  }
  WAUDIO_LOG("INF:CAudioManagerBase::StartPlay PlayChns[%d] PlaySamps[%d],AecChns[%d] AecSamles[%d]",
             playDevFormat_.nChannels, static_cast<int>(playDevFormat_.nSamplesPerSec), aecNearFormat_.nChannels,
             static_cast<int>(aecNearFormat_.nSamplesPerSec));
  return 1;
}

void CAudioManagerBase::StopPlay() {
  // Closed outside lock_ for the same reason as in StopCapture.
  CloseSpeaker();
  WBASELIB::WAutoLock l(&lock_);
  appToPlay_.Reset();
  playRunning_ = false;
}

void CAudioManagerBase::SetDeviceErrorCallback(void* user, WAudioDeviceErrorCallback callback) {
  WBASELIB::WAutoLock l(&errorLock_);
  errorUser_ = user;
  errorCallback_ = callback;
}

// The callback runs with errorLock_ held, so SetDeviceErrorCallback on another thread waits until
// a running report has ended. A null reason is passed on as an empty string.
void CAudioManagerBase::ReportDeviceError(const char* reason) {
  WBASELIB::WAutoLock l(&errorLock_);
  if (errorCallback_ != nullptr) errorCallback_(errorUser_, reason != nullptr ? reason : "");
}

// Cuts device blocks of any size into 10 ms units and keeps the remainder. At 32000 bytes per
// second a unit is 320 bytes: with 100 carried and 700 arriving, 220 complete the first unit, 320
// make a second, and 160 are carried on.
void CAudioManagerBase::HandleCaptureData(const void* data, uint32_t bytes) {
  WBASELIB::WAutoLock io(&capIoLock_);
  const uint32_t unit = capDevFormat_.nAvgBytesPerSec / 100;
  if (data == nullptr || bytes == 0 || unit == 0 || unit > kWorkBufferBytes || !capCarry_) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // The carry is shorter than a unit between calls, which keeps the fill below positive and this
  // copy inside the buffer.
  if (capCarryLen_ + bytes < unit) {
    std::memcpy(capCarry_.get() + capCarryLen_, in, bytes);
    capCarryLen_ += bytes;
    return;
  }
  if (capCarryLen_ > 0) {
    const uint32_t fill = unit - capCarryLen_;
    std::memcpy(capCarry_.get() + capCarryLen_, in, fill);
    ProcessCaptureFrame(capCarry_.get(), unit);
    capCarryLen_ = 0;
    in += fill;
    bytes -= fill;
  }
  while (bytes >= unit) {
    ProcessCaptureFrame(in, unit);
    in += unit;
    bytes -= unit;
  }
  if (bytes > 0) {
    std::memcpy(capCarry_.get(), in, bytes);
    capCarryLen_ = bytes;
  }
}

// Delivers one unit twice: first raw with kind 1, then with kind 0 after processing or format
// conversion. The caller holds capIoLock_ throughout.
void CAudioManagerBase::ProcessCaptureFrame(const uint8_t* unit, uint32_t bytes) {
  if (capDump_ != nullptr) std::fwrite(unit, 1, bytes, capDump_);
  WAudioCaptureCallback cb = nullptr;
  void* user = nullptr;
  {
    // The callback is copied out so that the raw delivery runs without lock_. The kind 0
    // deliveries further down do hold it.
    WBASELIB::WAutoLock l(&lock_);
    cb = capCallback_;
    user = capUser_;
  }
  if (cb != nullptr) cb(user, 1, unit, bytes);
  WBASELIB::WAutoLock l(&lock_);
  // Capture may have been stopped while lock_ was free, so the state is tested again, and the
  // callback is read afresh below.
  if (!capRunning_) return;
  // Each converter's output holds this unit only.
  capToNear_.Clear();
  outToApp_.Clear();
  capToApp_.Clear();
  if (aecData_ != nullptr && preprocess_) {
    const uint8_t* nearPcm = unit;
    uint32_t nearBytes = bytes;
    if (capToNear_.IsActive()) {
      if (!capToNear_.Convert(unit, bytes)) return;
      nearPcm = capToNear_.GetData();
      nearBytes = capToNear_.GetDataLen();
    }
    // The output size follows from the near frame count: 320 bytes with a 2-byte block are 160
    // frames, and a 4-byte output block makes that 640 bytes. The check that follows keeps this
    // within aecOutBuf_.
    const uint32_t frames = aecNearFormat_.nBlockAlign ? nearBytes / aecNearFormat_.nBlockAlign : 0;
    const uint32_t outBytes = frames * aecOutFormat_.nBlockAlign;
    if (outBytes > 0 && outBytes <= kWorkBufferBytes) {
      aecData_->ProcessCapData(reinterpret_cast<const int16_t*>(nearPcm), static_cast<int>(frames),
                               reinterpret_cast<int16_t*>(aecOutBuf_.get()), nullptr);
      // Measured before the mute test, so the capture level keeps moving while the microphone is
      // muted.
      capMeter_.CalcEnergy(aecOutBuf_.get(), outBytes);
      if (!capMute_ && capCallback_ != nullptr) {
        if (outToApp_.IsActive()) {
          if (outToApp_.Convert(aecOutBuf_.get(), outBytes)) {
            capCallback_(capUser_, 0, outToApp_.GetData(), outToApp_.GetDataLen());
          }
        } else {
          capCallback_(capUser_, 0, aecOutBuf_.get(), outBytes);
        }
      }
    }
  } else {
    const uint8_t* pcm = unit;
    uint32_t len = bytes;
    if (capToApp_.IsActive()) {
      if (!capToApp_.Convert(unit, bytes)) return;
      pcm = capToApp_.GetData();
      len = capToApp_.GetDataLen();
    }
    capMeter_.CalcEnergy(pcm, len);
    if (!capMute_ && capCallback_ != nullptr) capCallback_(capUser_, 0, pcm, len);
  }
}

// Fills a device request of any size from whole units. With a unit of 320, a carry of 100 and a
// request of 500, the carry and one unit give 420 bytes, 80 come from a further unit, and 240 are
// carried to the next call.
void CAudioManagerBase::HandlePlayData(void* buffer, uint32_t bytes) {
  WBASELIB::WAutoLock io(&playIoLock_);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t unit = playDevFormat_.nAvgBytesPerSec / 100;
  if (out == nullptr || bytes == 0) return;
  if (unit == 0 || unit > kWorkBufferBytes || !playCarry_) {
    // The device plays whatever the buffer holds, so it gets silence when no unit can be made.
    std::memset(out, 0, bytes);
    return;
  }
  if (playCarryLen_ >= bytes) {
    std::memcpy(out, playCarry_.get(), bytes);
    // The source and target overlap, which memcpy does not allow.
    std::memmove(playCarry_.get(), playCarry_.get() + bytes, playCarryLen_ - bytes);
    playCarryLen_ -= bytes;
    return;
  }
  uint32_t done = playCarryLen_;
  std::memcpy(out, playCarry_.get(), playCarryLen_);
  playCarryLen_ = 0;
  while (bytes - done >= unit) {
    ReadPlayFrame(out + done, unit);
    done += unit;
  }
  if (done < bytes) {
    // The carry is empty by now, so its buffer can take the whole unit; the unused end is then
    // moved to the front.
    ReadPlayFrame(playCarry_.get(), unit);
    const uint32_t tail = bytes - done;
    std::memcpy(out + done, playCarry_.get(), tail);
    std::memmove(playCarry_.get(), playCarry_.get() + tail, unit - tail);
    playCarryLen_ = unit - tail;
  }
}

// Produces one unit in the device format. The application's audio may be replaced by the test
// file, then by silence if muted, and after that it feeds the canceller and the meter before the
// final conversion. The callbacks made from here run under lock_.
void CAudioManagerBase::ReadPlayFrame(uint8_t* out, uint32_t bytes) {
  {
    WBASELIB::WAutoLock l(&lock_);
    // With equal formats the application writes directly into the device buffer; otherwise
    // playConvBuf_ holds its data until the conversion at the end.
    uint8_t* app = out;
    uint32_t appBytes = bytes;
    if (appToPlay_.IsActive()) {
      appBytes = appToPlay_.GetInSize(bytes);
      if (appBytes == 0 || appBytes > kWorkBufferBytes) {
        std::memset(out, 0, bytes);
        return;
      }
      app = playConvBuf_.get();
    }
    if (playCallback_ != nullptr) {
      // Called even while muted or playing the file, so the application's source keeps advancing
      // although its data is overwritten.
      playCallback_(playUser_, this, app, appBytes);
    } else {
      std::memset(app, 0, appBytes);
    }
    if (filePlaying_) {
      const uint32_t got = ReadLocalFileFrame(app, appBytes);
      // A short frame, whatever the cause, ends the file playing, and the rest of the frame
      // becomes silence.
      if (got < appBytes) {
        filePlaying_ = false;
        std::memset(app + got, 0, appBytes - got);
      }
    }
    if (playMute_) std::memset(app, 0, appBytes);
    // Taken after the mute so that the reference matches what is played. aecControl_ needs no test
    // of its own, since InitBeforeRun sets it to null together with aecData_.
    if (aecData_ != nullptr && preprocess_ && !loopbackRef_ && aecControl_->IsAECEnabled()) {
      const uint8_t* far = app;
      uint32_t farBytes = appBytes;
      appToFar_.Clear();
      bool ok = true;
      if (appToFar_.IsActive()) {
        ok = appToFar_.Convert(app, appBytes);
        far = appToFar_.GetData();
        farBytes = appToFar_.GetDataLen();
      }
      if (ok && aecFarFormat_.nBlockAlign != 0) {
        aecData_->ProcessPlayData(reinterpret_cast<const int16_t*>(far),
                                  static_cast<int>(farBytes / aecFarFormat_.nBlockAlign));
      }
      appToFar_.Clear();
    }
    // Measured after the mute, unlike the capture level, so a muted speaker is metered as silence.
    playMeter_.CalcEnergy(app, appBytes);
    if (appToPlay_.IsActive()) {
      // Passed in as the room in out and read back as the bytes written; a shortfall is filled
      // with silence.
      uint32_t len = bytes;
      if (!appToPlay_.Transform(app, appBytes, out, &len)) {
        std::memset(out, 0, bytes);
      } else if (len < bytes) {
        std::memset(out + len, 0, bytes - len);
      }
    }
  }
  if (playDump_ != nullptr) std::fwrite(out, 1, bytes, playDump_);
}

bool CAudioManagerBase::OpenLocalFile() {
  testFile_ = std::fopen(fileName_, "rb");
  if (testFile_ == nullptr) {
    WAUDIO_LOG("CAudioManagerBase::ReadLocalFileData openFile failed!! fileName:%s. \n", fileName_);
    return false;
  }
  WAUDIO_LOG("CAudioManagerBase::ReadLocalFileData openFile OK!! fileName:%s. \n", fileName_);
  headerRead_ = false;
  return true;
}

// Leaves filePlaying_ alone: that flag belongs to the callers. Calling it with no file open does
// nothing.
void CAudioManagerBase::CloseLocalFile() {
  if (testFile_ == nullptr) return;
  WAUDIO_LOG("CAudioManagerBase::CloseLocalFile fileName:%s. \n", fileName_);
  std::fclose(testFile_);
  testFile_ = nullptr;
  headerRead_ = false;
  fileToApp_.Reset();
}

// Reads one frame of the test file in the application's format, opening the file on first use.
// Returns the bytes written, or 0 at the end or on failure, which makes ReadPlayFrame stop the
// file.
uint32_t CAudioManagerBase::ReadLocalFileFrame(uint8_t* dest, uint32_t bytes) {
  if (testFile_ == nullptr && !OpenLocalFile()) return 0;
  if (!headerRead_) {
    uint8_t header[44];
    // A file shorter than 44 bytes ends here without a report to detectCallback_.
    if (std::fread(header, 1, sizeof header, testFile_) < sizeof header) {
      CloseLocalFile();
      return 0;
    }
    headerRead_ = true;
    if (audio_filter::IsValidWavHeader(header, sizeof header)) {
      uint16_t channels = 0;
      uint32_t rate = 0;
      // The channel count is at byte 22 and the rate at byte 24 of the header, both little-endian.
      // memcpy avoids an unaligned read.
      std::memcpy(&channels, header + 22, 2);
      std::memcpy(&rate, header + 24, 4);
      MakeFormat(&localFileFormat_, rate, channels);
    } else {
      MakeFormat(&localFileFormat_, 16000, 1);
      // Without a valid header the file is taken as bare 16000 Hz mono samples, so the bytes
      // already read are audio and must be played too.
      std::rewind(testFile_);
    }
    fileToApp_.Reset();
    if (!SameFormat(localFileFormat_, appFormat_)) fileToApp_.Init(localFileFormat_, appFormat_);
  }
  uint32_t need = fileToApp_.IsActive() ? fileToApp_.GetInSize(bytes) : bytes;
  // Rounded down to whole sample frames: with a 4-byte block, 642 becomes 640. Otherwise the next
  // read would start inside a frame.
  if (localFileFormat_.nBlockAlign != 0) need -= need % localFileFormat_.nBlockAlign;
  if (need > fileBufSize_) {
    fileBuf_.reset(new (std::nothrow) uint8_t[need]);
    // Size 0 after a failed allocation makes the next call try again instead of using a null
    // buffer.
    fileBufSize_ = fileBuf_ ? need : 0;
    if (!fileBuf_) return 0;
  }
  const size_t got = need > 0 ? std::fread(fileBuf_.get(), 1, need, testFile_) : 0;
  // An incomplete last block is dropped, not played. The end is reported with code 2, while the
  // caller still holds lock_.
  if (got < need || need == 0) {
    WAUDIO_LOG("ReadLocalFileData Reach the end of the file\n");
    if (detectCallback_ != nullptr) detectCallback_(detectUser_, 2, 0);
    CloseLocalFile();
    return 0;
  }
  if (!fileToApp_.IsActive()) {
    std::memcpy(dest, fileBuf_.get(), need);
    return need;
  }
  uint32_t len = bytes;
  if (!fileToApp_.Transform(fileBuf_.get(), need, dest, &len)) return 0;
  return len;
}

// Prepares the file and starts the detector; the audio thread opens the file later, in
// ReadPlayFrame. A call made while a file is playing is ignored without a callback.
void CAudioManagerBase::StartDelayDetect(const char* fileName, int nameLength, void* user,
                                         WAudioDelayCallback callback) {
  WBASELIB::WAutoLock l(&lock_);
  if (filePlaying_) return;
  detectStartTick_ = WBASELIB::GetTickMs();
  WAUDIO_LOG("CAudioManagerBase::StartDelayDetect pFileName:%s, nSize:%d\n", fileName ? fileName : "", nameLength);
  // A name that does not fit the 256-byte field (with its terminator), or no
  // name at all, cannot be played: the detection does not start.
  if (fileName == nullptr || nameLength <= 0 || nameLength > 255) {
    if (callback != nullptr) callback(user, 0, -1);
    return;
  }
  // Done before the name changes, so that the log names the right file and the next frame opens
  // the new one.
  CloseLocalFile();
  std::memcpy(fileName_, fileName, static_cast<size_t>(nameLength));
  fileName_[nameLength] = '\0';
  detectUser_ = user;
  detectCallback_ = callback;
  if (aecControl_ != nullptr) aecControl_->StartDelayDetect(this, &CAudioManagerBase::DelayDetectCallback);
  filePlaying_ = true;
}

void CAudioManagerBase::StopDelayDetect() {
  WBASELIB::WAutoLock l(&lock_);
  if (filePlaying_) {
    CloseLocalFile();
    filePlaying_ = false;
  }
  // Told to stop even if the file has ended, since the end of the file clears filePlaying_ and
  // leaves the detector running.
  if (aecControl_ != nullptr) aecControl_->StopDelayDetect();
}

void CAudioManagerBase::SetEchoDelayTime(int ms) {
  WBASELIB::WAutoLock l(&lock_);
  if (aecControl_ != nullptr) aecControl_->SetEchoDelayTime(ms);
}

int CAudioManagerBase::DelayDetectCallback(void* manager, int code, int value) {
  WAUDIO_LOG("CAudioManagerBase::DelayDetectCallback nDelay:%d \n", value);
  // The pointer is the one StartDelayDetect passed as this, so the cast restores the same object.
  return static_cast<CAudioManagerBase*>(manager)->HandleDelayDetectCallback(code, value);
}

int CAudioManagerBase::HandleDelayDetectCallback(int code, int value) {
  WAUDIO_LOG("CAudioManagerBase::HandleDelayDetectCallback nDelay:%d , totalTime:%d\n", value,
             static_cast<int>(WBASELIB::GetTickMs() - detectStartTick_));
  if (detectCallback_ == nullptr) return -1;
  return detectCallback_(detectUser_, code, value);
}

// Accepts exactly four bytes. The canceller switches return true even without a canceller, in
// which case the value is not stored and GetParam reads 0.
bool CAudioManagerBase::SetParam(uint32_t id, void* value, uint32_t size) {
  if (value == nullptr || size != 4) return false;
  WBASELIB::WAutoLock l(&lock_);
  int32_t v = 0;
  std::memcpy(&v, value, 4);
  switch (id) {
    case AUDIO_PARAM_AEC:
      if (aecControl_ != nullptr) aecControl_->EnableAEC(v != 0);
      return true;
    case AUDIO_PARAM_NS:
      if (aecControl_ != nullptr) aecControl_->EnableNS(v != 0);
      return true;
    case AUDIO_PARAM_VAD:
      if (aecControl_ != nullptr) aecControl_->EnableVAD(v != 0);
      return true;
    case AUDIO_PARAM_AGC:
      if (aecControl_ != nullptr) aecControl_->EnableAGC(v != 0);
      return true;
    case AUDIO_PARAM_MIC_MUTE:
      capMute_ = v != 0;
      return true;
    case AUDIO_PARAM_SPEAKER_MUTE:
      playMute_ = v != 0;
      return true;
    case AUDIO_PARAM_LOOPBACK_REF: {
      WAUDIO_LOG("SetParam AUDIO_PARAM_LOOPBACK_REF [%d]", v);
      const bool on = v != 0;
      // Takes effect just in capture mode 4822 and on a real change; otherwise the call still
      // returns true. The reference mode and the echo delay switch together, with 10 for on and 0
      // for off.
      if (on != loopbackRef_ && captureMode_ == 4822) {
        loopbackRef_ = on;
        if (aecControl_ != nullptr) {
          aecControl_->SetRefMode(on ? 1 : 0);
          aecControl_->SetEchoDelayTime(on ? 10 : 0);
        }
      }
      return true;
    }
    case AUDIO_PARAM_PREPROCESS:
      preprocess_ = v != 0;
      return true;
    default:
      return false;
  }
}

bool CAudioManagerBase::GetParam(uint32_t id, void* value, uint32_t size) {
  if (value == nullptr) return false;
  WBASELIB::WAutoLock l(&lock_);
  // This id carries eight bytes, so it is handled before the four-byte size check.
  if (id == 4128) {
    if (size != 8) return false;
    const int64_t v = aecControl_ != nullptr ? aecControl_->GetExtraValue() : 0;
    std::memcpy(value, &v, 8);
    return true;
  }
  if (size != 4) return false;
  int32_t v = 0;
  switch (id) {
    case AUDIO_PARAM_AEC:
      v = aecControl_ != nullptr && aecControl_->IsAECEnabled();
      break;
    case AUDIO_PARAM_NS:
      v = aecControl_ != nullptr && aecControl_->IsNSEnabled();
      break;
    case AUDIO_PARAM_VAD:
      v = aecControl_ != nullptr && aecControl_->IsVADEnabled();
      break;
    case AUDIO_PARAM_AGC:
      v = aecControl_ != nullptr && aecControl_->IsAGCEnabled();
      break;
    case AUDIO_PARAM_AEC_STATUS:
      v = aecControl_ != nullptr ? aecControl_->GetStatus() : 0;
      break;
    case AUDIO_PARAM_MIC_VOLUME:
    case 4110:
    case AUDIO_PARAM_SPEAKER_VOLUME:
    case 4111: {
      uint32_t raw = 0;
      const bool mic = id == AUDIO_PARAM_MIC_VOLUME || id == 4110;
      if (volumeControl_ == nullptr ||
          !(mic ? volumeControl_->GetMicrophoneVolume(&raw) : volumeControl_->GetSpeakerVolume(&raw))) {
        return false;
      }
      // Scales 0 to 65535 into percent, rounding small values up: 0 gives 0, 1 gives 65600 / 65535
      // = 1, and 65535 gives 100. A quiet but nonzero volume therefore does not read as 0.
      v = static_cast<int32_t>((static_cast<uint64_t>(raw) * 100 + 65500) / 65535);
      break;
    }
    case AUDIO_PARAM_MIC_MUTE:
    case 4112:
      v = capMute_;
      break;
    case AUDIO_PARAM_SPEAKER_MUTE:
    case 4113:
      v = playMute_;
      break;
    case AUDIO_PARAM_LOOPBACK_REF:
      v = loopbackRef_;
      break;
    case AUDIO_PARAM_PREPROCESS:
      v = preprocess_;
      break;
    default:
      // 4114 has no meaning on this platform's volume control.
      return false;
  }
  // Reached on success alone, so a call that returns false leaves the caller's value untouched.
  std::memcpy(value, &v, 4);
  return true;
}

}  // namespace waudio
