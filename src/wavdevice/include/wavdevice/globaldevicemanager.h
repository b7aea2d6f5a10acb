#pragma once
// The process-wide registry of capture devices (IAVDevManager), a member of
// the media environment. Audio questions are answered by the audio engine.
// Camera questions go to the video module; the manager makes, starts and
// destroys each video device's capture object.
#include <cstdint>

#include "framework/frameunknown.h"
#include "framework/wlock.h"
#include "mediacommon/videodevice.h"
#include "wavdevice/avdevmanager.h"

namespace av_device {

class IVideoCapture;

class CGlobalDeviceManager : public IAVDevManager, public FRAMEWORKSDK::CFrameUnknown {
 public:
  CGlobalDeviceManager(IUnknown* outer, IComponentFactory* factory);
  ~CGlobalDeviceManager() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT AddAudioPlugin(IAudioPlugin* plugin, const wchar_t* name) override;
  HRESULT AddVideoPlugin(IVideoPlugin* plugin, const wchar_t* name) override;
  HRESULT RemoveAudioPlugin(IAudioPlugin* plugin) override;
  HRESULT RemoveVideoPlugin(IVideoPlugin* plugin) override;
  uint32_t GetAudioCapDevCount() override;
  HRESULT GetAudioCapDevInfo(int32_t index, wchar_t* name, uint32_t size) override;
  uint32_t GetVideoCapDevCount() override;
  HRESULT GetVideoCapDevInfo(uint32_t index, wchar_t* name, uint32_t size) override;
  int32_t GetVideoCapDevInfo(AVDevInfo* info, int32_t count) override;
  HRESULT NotifyCapDeviceChange() override;
  uint32_t GetNextLocalStmID() override;

  // Keeps a reference to the engine and reads the device lists; false for a
  // null engine.
  bool Initialize(IAudioEngine* engine);
  void UnInitialize();
  void UpdateAudioCaptureDevice();
  void UpdateVideoCaptureDevice();
  bool NeedRecreateVideoCapture(int32_t oldIndex, int32_t newIndex);

  // Makes a camera capture object for the stream and starts it with the
  // parameters, its encoded frames going to sink; on failure nothing is left
  // and *capture is null. The disabled variant makes the same object.
  HRESULT CreateVideoCapture(uint32_t streamId, const Video_CapEnc_Param* param, IVideoDataSink* sink,
                             IVideoCapture** capture);
  HRESULT CreateVideoDisableCapture(uint32_t streamId, const Video_CapEnc_Param* param, IVideoDataSink* sink,
                                    IVideoCapture** capture);
  // Stops and deletes a capture object (null does nothing).
  void DestroyVideoCapture(IVideoCapture* capture);

 private:
  IAudioEngine* engine_ = nullptr;
  WBASELIB::WLock managerLock_;
};

}  // namespace av_device
