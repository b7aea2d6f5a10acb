#pragma once
// The app's only access to the engine's client configuration: reads a
// section into a configuration object, writes an object back as its
// section, and passes on the few configuration services that belong to no
// section (device id, custom parameters, OEM comparison, ...).
//
// A read starts from an empty record (numbers 0, switches off, texts and
// lists empty), lets the engine fill it and converts it into the object
// even when the engine refuses, so the object then takes the empty values.
//
// A write reads the stored section first and converts the object onto that
// record, so stored values the object has no field for (the proxy address
// text, the voice-prompt switch, the OEM sub-switch, the device id, a video
// section's default-camera byte, ...) survive the write. A missing object
// writes nothing and answers false.
//
// The adaptor holds the engine's configuration without owning it: the
// engine must outlive it. Main thread only; no lock.
#include <cstdint>
#include <map>
#include <string>

#include "bridge/configconvert.h"
#include "conference/confconfig.h"

namespace bridge {

class ConfConfigAdaptor {
 public:
  explicit ConfConfigAdaptor(IConfConfig* config) : confConfig_(config) {}

  IConfConfig* confConfig() const { return confConfig_; }
  void setConfConfig(IConfConfig* config) { confConfig_ = config; }

  bool isHardwareClient();
  bool saveConfig();
  bool loadClientConfig();
  void SetDeviceID(const std::string& deviceId);

  // The engine's default video or audio values; fields the defaults leave
  // alone arrive as 0, the object's audio device names stay.
  void GetDefaultVideoParam(VideoParamObj* obj);
  void GetDefaultAudioParam(AudioParamObj* obj);

  bool WriteCaptionParam(const CaptionParamObj* obj);
  bool ReadCaptionParam(CaptionParamObj* obj);
  bool ReadClientConfig(ClientConfigObj* obj);
  // Changes the engine's memory only.
  bool WriteClientConfig(const ClientConfigObj* obj);
  // Narrows the engine's room switches and limits to the room's; the web
  // switch, which the object does not carry, goes as off.
  void AdjustByRoomConfig(const RoomConfigObj* obj);
  // True only when the engine and the conversion both succeed.
  bool ReadLoginParam(LoginParamObj* obj);
  bool WriteLoginParam(const LoginParamObj* obj);
  bool ReadSysParam(SysParamObj* obj);
  bool WriteSysParam(const SysParamObj* obj);
  // The engine reads media ids above 5 as 5 and refuses to write them.
  bool ReadVideoParam(VideoParamObj* obj, uint8_t mediaId);
  bool WriteVideoParam(const VideoParamObj* obj, uint8_t mediaId);
  // True only when the engine and the conversion both succeed.
  bool ReadNetParam(NetworkParamObj* obj);
  bool WriteNetParam(const NetworkParamObj* obj);
  // The current network section, as ReadNetParam.
  void GetDefaultNetParam(NetworkParamObj* obj);
  bool ReadAVParam(AVParamObj* obj);
  bool WriteAVParam(const AVParamObj* obj);
  bool ReadAudioParam(AudioParamObj* obj);
  bool WriteAudioParam(const AudioParamObj* obj);
  // A refused media id (above 5) leaves the object at zeros.
  bool ReadCameraParam(CameraParamObj* obj, uint8_t mediaId);
  bool WriteCameraParam(const CameraParamObj* obj, uint8_t mediaId);
  bool ReadFileParam(FileParamObj* obj);
  bool WriteFileParam(const FileParamObj* obj);
  bool ReadRecordParam(RecordParamObj* obj);
  bool WriteRecordParam(const RecordParamObj* obj);
  bool ReadLocalRecordParam(LocalRecordParamObj* obj);
  bool WriteLocalRecordParam(const LocalRecordParamObj* obj);
  // The play list: a write replaces the stored list (at most 100 items are
  // kept); a read appends the stored items behind the object's.
  bool WriteMediaShareParam(const MediaShareParamObj* obj);
  bool ReadMediaShareParam(MediaShareParamObj* obj);

  // Copies the engine's notification record into the object.
  static void msgNotifyParam(const ::MsgNotifyParam& record, MsgNotifyParamObj* obj);
  void GetDefaultMsgNotifyParam(MsgNotifyParamObj* obj);
  bool WriteMsgNotifyParam(const MsgNotifyParamObj* obj);
  bool ReadMsgNotifyParam(MsgNotifyParamObj* obj);

  // When the engine succeeds, each running peer-to-peer program goes in as
  // number -> name; the engine finds none, so the map stays as it was.
  bool SearchP2PSoftware(std::map<uint64_t, std::string>* programs);

  // Copies the engine's overlay record into the object.
  static void videoOSDParam(const ::OSDParam& record, VideoOSDParamObj* obj);
  void GetDefaultOSDParam(VideoOSDParamObj* obj);
  bool WriteOSDParam(const VideoOSDParamObj* obj);
  bool ReadOSDParam(VideoOSDParamObj* obj);

  bool WriteDocShareParam(const DocShareParamObj* obj);
  bool ReadDocShareParam(DocShareParamObj* obj);

  // The water-mark timer: the low 32 bits go to the engine.
  bool WriteWaterMarkParam(int64_t timer);
  // Answers whether the engine could read the timer; timer (when given)
  // receives it.
  bool ReadWaterMarkParam(int64_t* timer);

  // Copies the engine's hot-key record into the object.
  static void hotKeyParam(const ::HotKeyDefParam& record, HotKeyDefObj* obj);
  bool GetDefaultHotKeyDefParam(HotKeyDefObj* obj);
  bool WriteHotKeyDefParam(const HotKeyDefObj* obj);
  bool ReadHotKeyDefParam(HotKeyDefObj* obj);

  // Whether the stored OEM texts equal the object's (the sub-switch, which
  // the object does not carry, compares as stored).
  bool IsEqualOEMInfo(const tagOEMInfoObj* obj);
  bool WriteOEMInfoParam(const tagOEMInfoObj* obj);
  // Takes each stored text that is not empty.
  bool ReadOEMInfoParam(tagOEMInfoObj* obj);
  // Fills the engine's OEM record from the object: an empty text leaves its
  // place as it was, the sub-switch is not touched. False without a record
  // or an object.
  static bool octocpp_oemInfo(const tagOEMInfoObj* obj, ::OEMInfo* record);

  // Looks a name up among the custom parameters of "config.xml"; value
  // receives the answer, empty when the name is not found (false then).
  bool ReadAppCustomParam(const std::string& name, std::string* value);

 private:
  IConfConfig* confConfig_;
};

}  // namespace bridge
