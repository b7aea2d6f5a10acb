#pragma once
// The crossings between the configuration objects and the engine's records
// of the configuration sections, one pair per section.
//
// Shape as for every converter: ToApp(record, object), ToEngine(object,
// record); a missing object (or record) answers false and touches nothing.
// Numbers take the width of the receiving field; truth values arrive as
// 0 or 1 in Boolean properties, bytes unchanged in byte properties.
//
// Texts to the app: the client description, the login, network, video,
// audio and caption sections and the OEM texts never let an empty (or
// malformed) engine text clear the object's text; the other sections take
// the engine's text whatever it holds, a malformed one as empty.
//
// To the engine only the fields the object carries are written: a record
// read from the engine first and then filled from the object keeps the
// stored values the object has no field for (the network section's proxy
// address text, the voice-prompt switch of the notifications, the OEM
// sub-switch, the client's device id, the room's web switch, ...). A list
// the object carries replaces the record's list, so writing such a record
// back never doubles the stored entries.
#include "bridge/configclient.h"
#include "bridge/configmedia.h"
#include "bridge/configother.h"
#include "conference/confconfigrecords.h"

namespace bridge {

// Room switches and limits; the web and telephone-invitation switches do
// not cross. To the app the vote switch becomes 0 or 1.
bool ToAppRoomConfig(const ::RoomConfig& record, RoomConfigObj* obj);
bool ToEngineRoomConfig(const RoomConfigObj* obj, ::RoomConfig* record);

// The client description. To the app the default servers replace the
// object's list, the custom parameters are set into the dictionary (other
// entries stay), the room part goes through ToAppRoomConfig. To the engine
// the edition is not written, and each custom parameter is set in the
// record's map (other stored names stay).
bool ToAppClientConfig(const ::ClientConfig& record, ClientConfigObj* obj);
bool ToEngineClientConfig(const ClientConfigObj* obj, ::ClientConfig* record);

// The login section with its memory-only values.
bool ToAppLoginParam(const ::LoginParam& record, LoginParamObj* obj);
bool ToEngineLoginParam(const LoginParamObj* obj, ::LoginParam* record);

// The network section. The proxy address, user name and password fill
// fixed fields of 32, 64 and 64 bytes: cut to fit, always terminated.
// strProxyAddr does not cross.
bool ToAppNetworkParam(const ::NetworkParam& record, NetworkParamObj* obj);
bool ToEngineNetworkParam(const NetworkParamObj* obj, ::NetworkParam* record);

bool ToAppSysParam(const ::SysParam& record, SysParamObj* obj);
bool ToEngineSysParam(const SysParamObj* obj, ::SysParam* record);

// One video section; the record's default-camera byte does not cross.
bool ToAppVideoParam(const ::VideoParam& record, VideoParamObj* obj);
bool ToEngineVideoParam(const VideoParamObj* obj, ::VideoParam* record);

bool ToAppAudioParam(const ::AudioParam& record, AudioParamObj* obj);
bool ToEngineAudioParam(const AudioParamObj* obj, ::AudioParam* record);

bool ToAppCaptionParam(const ::CaptionParam& record, CaptionParamObj* obj);
bool ToEngineCaptionParam(const CaptionParamObj* obj, ::CaptionParam* record);

bool ToAppCameraParam(const ::CameraParam& record, CameraParamObj* obj);
bool ToEngineCameraParam(const CameraParamObj* obj, ::CameraParam* record);

bool ToAppAVParam(const ::AVParam& record, AVParamObj* obj);
bool ToEngineAVParam(const AVParamObj* obj, ::AVParam* record);

bool ToAppFileParam(const ::FileParam& record, FileParamObj* obj);
bool ToEngineFileParam(const FileParamObj* obj, ::FileParam* record);

bool ToAppRecordParam(const ::RecordParam& record, RecordParamObj* obj);
bool ToEngineRecordParam(const RecordParamObj* obj, ::RecordParam* record);

bool ToAppLocalRecordParam(const ::LocalRecordParam& record, LocalRecordParamObj* obj);
bool ToEngineLocalRecordParam(const LocalRecordParamObj* obj, ::LocalRecordParam* record);

// To the app the engine's play-list items are appended behind the object's.
bool ToAppMediaShareParam(const ::MediaShareParam& record, MediaShareParamObj* obj);
bool ToEngineMediaShareParam(const MediaShareParamObj* obj, ::MediaShareParam* record);

// The voice-prompt switch does not cross.
bool ToAppMsgNotifyParam(const ::MsgNotifyParam& record, MsgNotifyParamObj* obj);
bool ToEngineMsgNotifyParam(const MsgNotifyParamObj* obj, ::MsgNotifyParam* record);

bool ToAppVideoOSDParam(const ::OSDParam& record, VideoOSDParamObj* obj);
bool ToEngineVideoOSDParam(const VideoOSDParamObj* obj, ::OSDParam* record);

bool ToAppDocShareParam(const ::DocShareParam& record, DocShareParamObj* obj);
bool ToEngineDocShareParam(const DocShareParamObj* obj, ::DocShareParam* record);

bool ToAppHotKeyDefParam(const ::HotKeyDefParam& record, HotKeyDefObj* obj);
bool ToEngineHotKeyDefParam(const HotKeyDefObj* obj, ::HotKeyDefParam* record);

// The seventeen OEM texts; the sub-switch does not cross.
bool ToAppOEMInfo(const ::OEMInfo& record, tagOEMInfoObj* obj);
bool ToEngineOEMInfo(const tagOEMInfoObj* obj, ::OEMInfo* record);

}  // namespace bridge
