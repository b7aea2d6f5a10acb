/*
 * Reads and writes the conference engine's configuration sections on behalf of the app's objects.
 * Two templates carry the pattern: ReadSection has the engine fill a record and converts it into
 * the object, while WriteSection reads the stored record, overlays the object's fields and writes
 * it back whole. Macros stamp out the methods of the regular sections; the others are written by
 * hand where the signature or the answer differs. Engine calls go through confConfig_, which must
 * stay valid while the adaptor is in use.
 */
#include "bridge/configadaptor.h"

#include "bridge/convert.h"

namespace bridge {
namespace {

// The record a read starts from. The engine fills every field the objects
// carry on success; the records it may leave partly alone (a refused media
// id, the default values that skip the device choice and volumes) start at
// zeros, so nothing of the record's own initial values reaches the object.
template <typename Record>
Record EmptyRecord() {
  // Empty braces zero the members of a plain record, but default member initialisers still apply;
  // a record that brings its own initial values therefore needs a version like those below.
  return Record{};
}

template <>
::VideoParam EmptyRecord<::VideoParam>() {
  ::VideoParam r;
  r.VideoEncoder = r.EncoderMode = r.FrameRate = r.VBRQuality = r.Bitrate = r.KeyFrameInterval = 0;
  r.VideoCapture = r.VideoWidth = r.VideoHeight = r.VideoInput = r.VideoStandand = 0;
  r.AutoAdjust = r.Denoise = r.ShowSysTime = r.ShowUserName = r.VSlip = 0;
  r.VideoCsp = r.RotationAngle = r.VideoModel = 0;
  // The conversions do not carry this field. Clearing it matters on a write, where a record the
  // engine left alone goes back with the value set here.
  r.DefCamera = 0;
  return r;
}

template <>
::AudioParam EmptyRecord<::AudioParam>() {
  ::AudioParam r;
  r.AudioCapture = r.AudioPlayer = r.AudioInput = r.CaptureVolume = r.PlayerVolume = 0;
  r.CapVolumeAutoAdjust = 0;
  r.AudioEncoder = r.AEC = r.ANS = r.FEC = r.AGC = r.VAD = 0;
  r.AutoAdjust = 0;
  r.AudioEngine = 0;
  return r;
}

template <>
::CameraParam EmptyRecord<::CameraParam>() {
  ::CameraParam r;
  r.DevIndex = r.CameraType = r.ControlPort = r.BaudRate = r.AddrCode = 0;
  return r;
}

// A read: the engine fills an empty record, which is converted into the
// object whatever the engine answered. Answers the engine's result.
template <typename Record, typename Obj, typename Read>
bool ReadSection(Read read, bool (*toApp)(const Record&, Obj*), Obj* obj) {
  Record record = EmptyRecord<Record>();
  const bool ok = read(&record) != 0;
  // The converter's own answer is dropped, so a call with a null object still reports the engine's
  // result. ReadLoginParam and ReadNetParam differ here and answer false.
  toApp(record, obj);
  return ok;
}

// A write: the stored section, read first, takes the object's fields and
// goes back whole, so the values the object has no field for stay.
template <typename Record, typename Obj, typename Read, typename Write>
bool WriteSection(Read read, Write write, bool (*toEngine)(const Obj*, Record*), const Obj* obj) {
  // Refused before the engine is asked for anything, so a null object neither reads nor rewrites
  // the section.
  if (obj == nullptr) return false;
  Record record = EmptyRecord<Record>();
  // The answer is not looked at: should the read fail, the object's fields are laid over whatever
  // the record holds, which is the EmptyRecord values where the engine touched nothing.
  read(&record);
  if (!toEngine(obj, &record)) return false;
  return write(record) != 0;
}

}  // namespace

// Op names the engine call, and Record names both the engine type and, with Obj appended, the app
// type. CFG_READ(SysParam, SysParam, ToAppSysParam) thus yields ReadSysParam(SysParamObj*), which
// calls confConfig_->ReadSysParam. Op and Record differ for NetParam, whose record is
// NetworkParam.
#define CFG_READ(Op, Record, toApp)                                                      \
  bool ConfConfigAdaptor::Read##Op(Record##Obj* obj) {                                    \
    return ReadSection([this](::Record* r) { return confConfig_->Read##Op(r); }, toApp, obj); \
  }
// A write needs the engine's Read##Op as well, since WriteSection starts from the stored section.
#define CFG_WRITE(Op, Record, toEngine)                                                   \
  bool ConfConfigAdaptor::Write##Op(const Record##Obj* obj) {                             \
    return WriteSection([this](::Record* r) { return confConfig_->Read##Op(r); },          \
                        [this](const ::Record& r) { return confConfig_->Write##Op(r); }, toEngine, obj); \
  }
// Conv is the common tail of the two converter names: SysParam gives ToAppSysParam for the read
// and ToEngineSysParam for the write. The login and network sections use CFG_WRITE alone because
// their reads combine two results.
#define CFG_SECTION(Op, Record, Conv)     \
  CFG_READ(Op, Record, ToApp##Conv)       \
  CFG_WRITE(Op, Record, ToEngine##Conv)

// Sections whose object is named after the engine's record.
CFG_SECTION(CaptionParam, CaptionParam, CaptionParam)
CFG_SECTION(SysParam, SysParam, SysParam)
CFG_SECTION(AVParam, AVParam, AVParam)
CFG_SECTION(AudioParam, AudioParam, AudioParam)
CFG_SECTION(FileParam, FileParam, FileParam)
CFG_SECTION(RecordParam, RecordParam, RecordParam)
CFG_SECTION(LocalRecordParam, LocalRecordParam, LocalRecordParam)
CFG_SECTION(MediaShareParam, MediaShareParam, MediaShareParam)
CFG_SECTION(MsgNotifyParam, MsgNotifyParam, MsgNotifyParam)
CFG_SECTION(DocShareParam, DocShareParam, DocShareParam)
CFG_WRITE(LoginParam, LoginParam, ToEngineLoginParam)
CFG_WRITE(NetParam, NetworkParam, ToEngineNetworkParam)

#undef CFG_SECTION
#undef CFG_WRITE
#undef CFG_READ

bool ConfConfigAdaptor::isHardwareClient() { return confConfig_->IsHardwareClient(); }
// The engine answers with a number, and any nonzero value counts as success.
bool ConfConfigAdaptor::saveConfig() { return confConfig_->SaveConfig() != 0; }
bool ConfConfigAdaptor::loadClientConfig() { return confConfig_->LoadClientConfig() != 0; }
void ConfConfigAdaptor::SetDeviceID(const std::string& deviceId) { confConfig_->SetDeviceID(deviceId); }

void ConfConfigAdaptor::GetDefaultVideoParam(VideoParamObj* obj) {
  // No result reaches the caller. Fields the engine leaves alone arrive as the zeros of
  // EmptyRecord, so a device index of 0 here need not be a choice the engine made.
  ReadSection([this](::VideoParam* r) { return confConfig_->GetDefaultVideoParam(r); }, ToAppVideoParam, obj);
}

void ConfConfigAdaptor::GetDefaultAudioParam(AudioParamObj* obj) {
  ReadSection([this](::AudioParam* r) { return confConfig_->GetDefaultAudioParam(r); }, ToAppAudioParam, obj);
}

bool ConfConfigAdaptor::ReadClientConfig(ClientConfigObj* obj) {
  return ReadSection([this](::ClientConfig* r) { return confConfig_->ReadClientConfig(r); }, ToAppClientConfig, obj);
}

bool ConfConfigAdaptor::WriteClientConfig(const ClientConfigObj* obj) {
  // The conversion sets neither ClientEdition nor the room part's EnableWEB, so reading the stored
  // section first is what preserves them.
  return WriteSection([this](::ClientConfig* r) { return confConfig_->ReadClientConfig(r); },
                      [this](const ::ClientConfig& r) { return confConfig_->WriteClientConfig(r); },
                      ToEngineClientConfig, obj);
}

void ConfConfigAdaptor::AdjustByRoomConfig(const RoomConfigObj* obj) {
  ::RoomConfig record;
  // ToEngineRoomConfig does not set this field and no stored section is read first, so it gets its
  // value here.
  record.EnableWEB = 0;
  if (ToEngineRoomConfig(obj, &record)) confConfig_->AdjustByRoomConfig(record);
}

bool ConfConfigAdaptor::ReadLoginParam(LoginParamObj* obj) {
  ::LoginParam record;
  const bool ok = confConfig_->ReadLoginParam(&record) != 0;
  // The conversion stands first so that the object is filled even when the read failed; with the
  // operands swapped, a failed read would skip it. True needs both a non-null object and a
  // successful read.
  return ToAppLoginParam(record, obj) && ok;
}

bool ConfConfigAdaptor::ReadNetParam(NetworkParamObj* obj) {
  ::NetworkParam record;
  const bool ok = confConfig_->ReadNetParam(&record) != 0;
  // The operand order has the same purpose as in ReadLoginParam.
  return ToAppNetworkParam(record, obj) && ok;
}

// Fills the object with the values ReadNetParam obtains and drops the result, so the caller is not
// told whether the read succeeded.
void ConfConfigAdaptor::GetDefaultNetParam(NetworkParamObj* obj) { ReadNetParam(obj); }

// The sections kept once per video device, read and written by media id.
#define CFG_DEVICE_SECTION(Op)                                                                          \
  bool ConfConfigAdaptor::Read##Op(Op##Obj* obj, uint8_t mediaId) {                                     \
    return ReadSection([this, mediaId](::Op* r) { return confConfig_->Read##Op(r, mediaId); },          \
                       ToApp##Op, obj);                                                                 \
  }                                                                                                     \
  bool ConfConfigAdaptor::Write##Op(const Op##Obj* obj, uint8_t mediaId) {                              \
    return WriteSection([this, mediaId](::Op* r) { return confConfig_->Read##Op(r, mediaId); },         \
                        [this, mediaId](const ::Op& r) { return confConfig_->Write##Op(r, mediaId); }, \
                        ToEngine##Op, obj);                                                             \
  }

// Expands to ReadVideoParam and WriteVideoParam with a media id. A write captures one id for both
// its read and its write-back, so the values kept from the stored section belong to the same
// device.
CFG_DEVICE_SECTION(VideoParam)
CFG_DEVICE_SECTION(CameraParam)

#undef CFG_DEVICE_SECTION

void ConfConfigAdaptor::msgNotifyParam(const ::MsgNotifyParam& record, MsgNotifyParamObj* obj) {
  // Converts a record the caller already has; the engine is not asked.
  ToAppMsgNotifyParam(record, obj);
}

void ConfConfigAdaptor::GetDefaultMsgNotifyParam(MsgNotifyParamObj* obj) {
  ReadSection([this](::MsgNotifyParam* r) { return confConfig_->GetDefaultMsgNotifyParam(r); }, ToAppMsgNotifyParam,
              obj);
}

bool ConfConfigAdaptor::SearchP2PSoftware(std::map<uint64_t, std::string>* programs) {
  // The engine's answer carries no entries (only a count), so nothing goes
  // into the map.
  (void)programs;
  ::P2PSoftwareInfo info;
  return confConfig_->SearchP2PSoftware(&info) != 0;
}

void ConfConfigAdaptor::videoOSDParam(const ::OSDParam& record, VideoOSDParamObj* obj) {
  ToAppVideoOSDParam(record, obj);
}

void ConfConfigAdaptor::GetDefaultOSDParam(VideoOSDParamObj* obj) {
  ReadSection([this](::OSDParam* r) { return confConfig_->GetDefaultOSDParam(r); }, ToAppVideoOSDParam, obj);
}

bool ConfConfigAdaptor::WriteOSDParam(const VideoOSDParamObj* obj) {
  return WriteSection([this](::OSDParam* r) { return confConfig_->ReadOSDParam(r); },
                      [this](const ::OSDParam& r) { return confConfig_->WriteOSDParam(r); }, ToEngineVideoOSDParam,
                      obj);
}

bool ConfConfigAdaptor::ReadOSDParam(VideoOSDParamObj* obj) {
  return ReadSection([this](::OSDParam* r) { return confConfig_->ReadOSDParam(r); }, ToAppVideoOSDParam, obj);
}

bool ConfConfigAdaptor::WriteWaterMarkParam(int64_t timer) {
  // Only the low 32 bits are passed on: 4294967297 arrives as 1.
  return confConfig_->WriteWaterMarkParam(static_cast<uint32_t>(timer)) != 0;
}

bool ConfConfigAdaptor::ReadWaterMarkParam(int64_t* timer) {
  uint32_t value = 0;
  const bool ok = confConfig_->ReadWaterMarkParam(&value) != 0;
  // On failure the caller's value stays as it was. A null pointer turns the call into a plain test
  // of whether the setting can be read.
  if (ok && timer != nullptr) *timer = value;
  return ok;
}

void ConfConfigAdaptor::hotKeyParam(const ::HotKeyDefParam& record, HotKeyDefObj* obj) {
  ToAppHotKeyDefParam(record, obj);
}

bool ConfConfigAdaptor::GetDefaultHotKeyDefParam(HotKeyDefObj* obj) {
  return ReadSection([this](::HotKeyDefParam* r) { return confConfig_->GetDefaultHotKeyDefParam(r); },
                     ToAppHotKeyDefParam, obj);
}

bool ConfConfigAdaptor::WriteHotKeyDefParam(const HotKeyDefObj* obj) {
  return WriteSection([this](::HotKeyDefParam* r) { return confConfig_->ReadHotKeyDefParam(r); },
                      [this](const ::HotKeyDefParam& r) { return confConfig_->WriteHotKeyDefParam(r); },
                      ToEngineHotKeyDefParam, obj);
}

bool ConfConfigAdaptor::ReadHotKeyDefParam(HotKeyDefObj* obj) {
  return ReadSection([this](::HotKeyDefParam* r) { return confConfig_->ReadHotKeyDefParam(r); }, ToAppHotKeyDefParam,
                     obj);
}

// Has to stay static: WriteOEMInfoParam hands it to WriteSection as a plain function pointer,
// which a member function bound to an object would not fit.
bool ConfConfigAdaptor::octocpp_oemInfo(const tagOEMInfoObj* obj, ::OEMInfo* record) {
  return ToEngineOEMInfo(obj, record);
}

bool ConfConfigAdaptor::IsEqualOEMInfo(const tagOEMInfoObj* obj) {
  // The stored record is the base: its sub-switch, which the object does
  // not carry, then compares equal to itself.
  if (obj == nullptr) return false;
  ::OEMInfo record;
  confConfig_->ReadOEMInfoParam(&record);
  if (!octocpp_oemInfo(obj, &record)) return false;
  return confConfig_->IsEqualOEMInfo(record) != 0;
}

bool ConfConfigAdaptor::WriteOEMInfoParam(const tagOEMInfoObj* obj) {
  return WriteSection([this](::OEMInfo* r) { return confConfig_->ReadOEMInfoParam(r); },
                      [this](const ::OEMInfo& r) { return confConfig_->WriteOEMInfoParam(r); }, octocpp_oemInfo, obj);
}

bool ConfConfigAdaptor::ReadOEMInfoParam(tagOEMInfoObj* obj) {
  return ReadSection([this](::OEMInfo* r) { return confConfig_->ReadOEMInfoParam(r); }, ToAppOEMInfo, obj);
}

bool ConfConfigAdaptor::ReadAppCustomParam(const std::string& name, std::string* value) {
  std::string answer;
  const bool found = confConfig_->ReadAppCustomParam(name.c_str(), answer) != 0;
  if (value != nullptr) {
    // Cleared first so that nothing of the caller's earlier text is left, whatever ToAppString
    // does with the answer.
    value->clear();
    ToAppString(answer, value);
  }
  return found;
}

}  // namespace bridge
