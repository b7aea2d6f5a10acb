/*
 * Converts configuration sections between the engine's records and the app's objects, field by
 * field, with a ToApp and a ToEngine function for each section. A null object, or in the ToEngine
 * direction a null record, is refused with false before any field is touched. The ToEngine
 * functions set only what the object carries and leave the rest of the record alone, which the
 * read, overlay and write-back in ConfConfigAdaptor depends on. Numbers change type but are not
 * checked for range, and malformed texts in the sections using TakeText come out empty.
 */
#include "bridge/configconvert.h"

#include <cstring>

#include "bridge/convert.h"

namespace bridge {
namespace {

// Any nonzero byte reads as true, so a stored 2 becomes 1 once the section has gone through Flag
// and then Byte.
bool Flag(uint8_t value) { return value != 0; }
uint8_t Byte(bool value) { return value ? 1 : 0; }
// Takes values up to 64 bits wide and drops the upper half without notice, so 4294967297 becomes
// 1. A caller that needs a range check must make it before converting.
uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// The rule of the sections whose texts are taken whatever they hold: the
// record text up to its first zero, a malformed one as empty.
void TakeText(const std::string& text, std::string* out) {
  // Building from c_str() cuts the text at its first zero byte: "ab", a zero and "cd" give "ab".
  // The check then judges only the part that is kept, not the bytes behind the zero.
  const std::string bytes(text.c_str());
  // Both branches set the output, so no earlier text in the object survives, not even when the
  // source is empty.
  if (IsValidUtf8(bytes))
    *out = bytes;
  else
    out->clear();
}

// A fixed character field need not hold its terminator; never read past it.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // N is deduced from the array, so the bound follows the field's declared size: a 16-byte field
  // without a zero gives 16 characters, and one that starts with a zero gives an empty text.
  return std::string(field, strnlen(field, N));
}

// A list the object carries replaces the record's: the record may hold the
// stored section, whose entries must not come back twice.
void ReplaceList(const std::vector<std::string>& in, std::vector<std::string>* out) {
  // A write starts from the stored section: with two stored servers and the same two in the
  // object, the record would otherwise end up with four. An empty list in the object therefore
  // empties the record's list.
  out->clear();
  ToEngineStringList(&in, out);
}

}  // namespace

// Converts the room switches and limits, both on their own and as the nested part of the client
// settings. Apart from EnableVote the switches are assigned as they are, without being reduced to
// 0 or 1.
bool ToAppRoomConfig(const ::RoomConfig& record, RoomConfigObj* obj) {
  if (obj == nullptr) return false;
  obj->bEnableWB = record.EnableWB;
  // The two sides name this switch differently: EnableVNC pairs with bEnableApp, and
  // ToEngineRoomConfig must keep the same pairing.
  obj->bEnableApp = record.EnableVNC;
  obj->bEnableMedia = record.EnableMedia;
  obj->bEnableChat = record.EnableChat;
  obj->bEnableFile = record.EnableFile;
  obj->bEnableVote = Flag(record.EnableVote);
  obj->bEnableAudio = record.EnableAudio;
  obj->bEnableVideo = record.EnableVideo;
  obj->bEnableMultiVideo = record.SupportMultiVideoChannel;
  obj->bEnableDualDisp = record.SupportDualMode;
  obj->bEnableAVMix = record.EnableAVMix;
  obj->bWndMode = record.WndMode;
  // The limits are copied without a cast in this direction, while the way back cuts them to 32
  // bits.
  obj->dwAudioBrdCount = record.AudioBrdCount;
  obj->dwVideoBrdCount = record.VideoBrdCount;
  obj->dwVideoRcvCountChair = record.VideoRcvCountChair;
  obj->dwVideoRcvCountAttender = record.VideoRcvCountAttender;
  obj->dwVideoWidth = record.MaxVideoWidth;
  obj->dwVideoHeight = record.MaxVideoHeight;
  obj->dwVideoBitrate = record.MaxVideoBitrate;
  obj->dwVideoFrameRate = record.MaxFrameRate;
  obj->dwMediaBitrate = record.MaxMediaBitrate;
  return true;
}

// EnableWEB is not set here, so the record must already hold a value for it, either from the
// stored section or set by hand as AdjustByRoomConfig does.
bool ToEngineRoomConfig(const RoomConfigObj* obj, ::RoomConfig* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->EnableWB = obj->bEnableWB;
  record->EnableVNC = obj->bEnableApp;
  record->EnableMedia = obj->bEnableMedia;
  record->EnableChat = obj->bEnableChat;
  record->EnableFile = obj->bEnableFile;
  record->EnableVote = Byte(obj->bEnableVote);
  record->EnableAudio = obj->bEnableAudio;
  record->EnableVideo = obj->bEnableVideo;
  record->SupportMultiVideoChannel = obj->bEnableMultiVideo;
  record->SupportDualMode = obj->bEnableDualDisp;
  record->EnableAVMix = obj->bEnableAVMix;
  record->WndMode = obj->bWndMode;
  // The limits are not clamped: a count of 0 or a very large width goes into the record like any
  // other number.
  record->AudioBrdCount = Low32(obj->dwAudioBrdCount);
  record->VideoBrdCount = Low32(obj->dwVideoBrdCount);
  record->VideoRcvCountChair = Low32(obj->dwVideoRcvCountChair);
  record->VideoRcvCountAttender = Low32(obj->dwVideoRcvCountAttender);
  record->MaxVideoWidth = Low32(obj->dwVideoWidth);
  record->MaxVideoHeight = Low32(obj->dwVideoHeight);
  record->MaxVideoBitrate = Low32(obj->dwVideoBitrate);
  record->MaxFrameRate = Low32(obj->dwVideoFrameRate);
  record->MaxMediaBitrate = Low32(obj->dwMediaBitrate);
  return true;
}

// Converts the client settings with their nested capability and room parts. The custom parameters
// are merged into the object's map, so names already there but absent from the record stay.
bool ToAppClientConfig(const ::ClientConfig& record, ClientConfigObj* obj) {
  if (obj == nullptr) return false;
  ToAppString(record.Version, &obj->strClientVersion);
  ToAppString(record.GroupName, &obj->strGroupName);
  ToAppString(record.ProductName, &obj->strProductName);
  ToAppString(record.ProductID, &obj->strProductID);
  obj->wFrontSrvAppID = record.FrontSrvAppID;
  obj->wRoomAppID = record.RoomAppID;
  // From here on, numbers pass from unsigned record fields to signed object fields with their bit
  // pattern kept: 4294967295 shows up as -1, and ToEngineClientConfig turns -1 back into
  // 4294967295.
  obj->Series = static_cast<int32_t>(record.ProductSeries);
  obj->ClientType = static_cast<int32_t>(record.ClientType);
  obj->TerminalType = static_cast<int32_t>(record.TerminalType);
  obj->ClientCapa.nDownloadBitrate = static_cast<int32_t>(record.DownloadBitrate);
  obj->ClientCapa.nClientMode = static_cast<int32_t>(record.ClientMode);
  obj->bUseVirtualChannel = Flag(record.UseVirtualChannel);
  obj->bSupportScreenDevice = Flag(record.SupportScreenDevice);
  obj->bShowUserListTree = Flag(record.ShowUserListTree);
  obj->bOverlayNameOnLocal = Flag(record.OverlayNameOnLocalVideo);
  obj->bOverlayNameOnRemote = Flag(record.OverlayNameOnRemoteVideo);
  obj->nInitWndMode = static_cast<int32_t>(record.InitWndMode);
  obj->nInitWndVideoRelayID = static_cast<int32_t>(record.InitWndVideoRelayID);
  obj->nInitWndDataActive = static_cast<int32_t>(record.InitWndDataActive);
  obj->nMaxVideoSplitCount = static_cast<int32_t>(record.MaxVideoSplitCount);
  obj->bDataFullMode = Flag(record.DataFullMode);
  // This one goes in a single direction: ToEngineClientConfig does not write it, so a change the
  // app makes to edition is not stored.
  obj->edition = static_cast<int32_t>(record.ClientEdition);
  ToAppString(record.AdConfig, &obj->strAdConfigLink);
  ToAppStringList(record.DefaultServerList, &obj->lsDefServer);
  for (const auto& [name, value] : record.AppCustomParam) {
    // A dictionary entry needs a readable name and value; a malformed one is
    // left out rather than stored under a mangled key.
    if (name.empty() || !IsValidUtf8(name) || !IsValidUtf8(value)) continue;
    obj->mapAppCustomParam[name] = value;
  }
  // The nested object is a member, so its address is not null and the result is true.
  return ToAppRoomConfig(record.Room, &obj->config);
}

// Lays the object's values over a record that should already hold the stored section; with a fresh
// record, ClientEdition would keep whatever initial value the record has.
bool ToEngineClientConfig(const ClientConfigObj* obj, ::ClientConfig* record) {
  if (obj == nullptr || record == nullptr) return false;
  ToEngineString(&obj->strClientVersion, &record->Version);
  ToEngineString(&obj->strGroupName, &record->GroupName);
  ToEngineString(&obj->strProductName, &record->ProductName);
  ToEngineString(&obj->strProductID, &record->ProductID);
  record->FrontSrvAppID = obj->wFrontSrvAppID;
  record->RoomAppID = obj->wRoomAppID;
  record->ProductSeries = static_cast<uint32_t>(obj->Series);
  record->ClientType = static_cast<uint32_t>(obj->ClientType);
  record->TerminalType = static_cast<uint32_t>(obj->TerminalType);
  record->DownloadBitrate = static_cast<uint32_t>(obj->ClientCapa.nDownloadBitrate);
  record->ClientMode = static_cast<uint32_t>(obj->ClientCapa.nClientMode);
  record->UseVirtualChannel = Byte(obj->bUseVirtualChannel);
  record->SupportScreenDevice = Byte(obj->bSupportScreenDevice);
  record->ShowUserListTree = Byte(obj->bShowUserListTree);
  record->OverlayNameOnLocalVideo = Byte(obj->bOverlayNameOnLocal);
  record->OverlayNameOnRemoteVideo = Byte(obj->bOverlayNameOnRemote);
  record->InitWndMode = static_cast<uint32_t>(obj->nInitWndMode);
  record->InitWndVideoRelayID = static_cast<uint32_t>(obj->nInitWndVideoRelayID);
  record->InitWndDataActive = static_cast<uint32_t>(obj->nInitWndDataActive);
  record->MaxVideoSplitCount = static_cast<uint32_t>(obj->nMaxVideoSplitCount);
  record->DataFullMode = Byte(obj->bDataFullMode);
  ToEngineString(&obj->strAdConfigLink, &record->AdConfig);
  // The object's list is taken as complete, in contrast to the custom parameters below.
  ReplaceList(obj->lsDefServer, &record->DefaultServerList);
  // Adds or overwrites by name and removes nothing: with "a" = "1" and "b" = "2" stored, an object
  // holding only "b" = "3" gives "a" = "1" and "b" = "3". This also keeps the stored entries that
  // ToAppClientConfig skipped as malformed, which replacing the whole map would lose.
  for (const auto& [name, value] : obj->mapAppCustomParam) record->AppCustomParam[name] = value;
  // The room part is overlaid in place inside the client record, so its EnableWEB keeps the stored
  // value.
  return ToEngineRoomConfig(&obj->config, &record->Room);
}

// Converts the login section, its history lists included. SavePwd is carried as plain data: it
// does not decide here whether the password texts are copied.
bool ToAppLoginParam(const ::LoginParam& record, LoginParamObj* obj) {
  if (obj == nullptr) return false;
  obj->bSetServerAddr = Flag(record.SetServerAddr);
  ToAppStringList(record.ServerAddrList, &obj->lsServerAddr);
  ToAppString(record.LastServerAddr, &obj->strLastServerAddr);
  ToAppStringList(record.UserNameList, &obj->lsUserName);
  ToAppStringList(record.NickNameList, &obj->lsNickName);
  ToAppString(record.LastUserName, &obj->strLastUserName);
  ToAppString(record.LastNickName, &obj->strLastNickName);
  ToAppString(record.UserPwd, &obj->strUserPassword);
  ToAppString(record.RoomPwd, &obj->strRoomPassword);
  obj->bLoginWithUnRegister = Flag(record.UnRegister);
  obj->bSaveUserPassword = Flag(record.SavePwd);
  obj->nUserLoginType = static_cast<int32_t>(record.UserLoginType);
  ToAppString(record.LoginAddrLink, &obj->strLoginAddrLink);
  obj->dwLoginRoomID = record.LoginRoomID;
  obj->bAutoLogin = Flag(record.AutoLogin);
  obj->bRunFromCmdLine = Flag(record.RunFromCmdLine);
  ToAppString(record.RunSequence, &obj->strRunSeq);
  obj->dwMeetingModel = record.MeetingModel;
  ToAppString(record.LastLoginRoomName, &obj->strLastLoginRoomName);
  obj->bExitNormalOnMeetingRoom = Flag(record.ExitNormalOnMeetingRoom);
  obj->bMainSpeakerWhenException = Flag(record.MainSpeakerWhenException);
  return true;
}

// Sets the same fields that ToAppLoginParam reads. A field added to one function needs its partner
// in the other, or the app's change to it would be lost on the way back.
bool ToEngineLoginParam(const LoginParamObj* obj, ::LoginParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->SetServerAddr = Byte(obj->bSetServerAddr);
  // The server, user name and nickname lists are each replaced as a whole, so an entry the app
  // removed is gone from the record too. The lists are converted separately and not matched up by
  // position.
  ReplaceList(obj->lsServerAddr, &record->ServerAddrList);
  ToEngineString(&obj->strLastServerAddr, &record->LastServerAddr);
  ReplaceList(obj->lsUserName, &record->UserNameList);
  ReplaceList(obj->lsNickName, &record->NickNameList);
  ToEngineString(&obj->strLastUserName, &record->LastUserName);
  ToEngineString(&obj->strLastNickName, &record->LastNickName);
  ToEngineString(&obj->strUserPassword, &record->UserPwd);
  ToEngineString(&obj->strRoomPassword, &record->RoomPwd);
  record->UnRegister = Byte(obj->bLoginWithUnRegister);
  record->SavePwd = Byte(obj->bSaveUserPassword);
  record->UserLoginType = static_cast<uint32_t>(obj->nUserLoginType);
  ToEngineString(&obj->strLoginAddrLink, &record->LoginAddrLink);
  // The room id is cut to 32 bits, so a larger one would come to name a different room.
  record->LoginRoomID = Low32(obj->dwLoginRoomID);
  record->AutoLogin = Byte(obj->bAutoLogin);
  record->RunFromCmdLine = Byte(obj->bRunFromCmdLine);
  ToEngineString(&obj->strRunSeq, &record->RunSequence);
  record->MeetingModel = Low32(obj->dwMeetingModel);
  ToEngineString(&obj->strLastLoginRoomName, &record->LastLoginRoomName);
  record->ExitNormalOnMeetingRoom = Byte(obj->bExitNormalOnMeetingRoom);
  record->MainSpeakerWhenException = Byte(obj->bMainSpeakerWhenException);
  return true;
}

// The proxy settings lie flat in the record and in a nested Proxy on the object's side. They are
// copied even when UseProxy is off, so the app still sees what was entered earlier.
bool ToAppNetworkParam(const ::NetworkParam& record, NetworkParamObj* obj) {
  if (obj == nullptr) return false;
  obj->bSetServerPort = Flag(record.SetServerPort);
  obj->dwServerPort = record.ServerPort;
  obj->bUserProxy = Flag(record.UseProxy);
  obj->Proxy.nProxyType = static_cast<int32_t>(record.ProxyType);
  // The proxy texts are fixed character arrays, so they pass through FieldText first; read as an
  // ordinary C string, a completely filled array would be overrun.
  ToAppString(FieldText(record.ProxyIP), &obj->Proxy.strProxyIP);
  obj->Proxy.wProxyPort = record.ProxyPort;
  ToAppString(FieldText(record.ProxyUserName), &obj->Proxy.strUserName);
  ToAppString(FieldText(record.ProxyUserPassword), &obj->Proxy.strPassword);
  obj->bEnableQos = Flag(record.QOS);
  obj->bPreferLoginIP = Flag(record.PreferLoginIP);
  obj->bReuseUdpPort = Flag(record.ReusePort);
  obj->dwMTU = record.MTU;
  return true;
}

bool ToEngineNetworkParam(const NetworkParamObj* obj, ::NetworkParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->SetServerPort = Byte(obj->bSetServerPort);
  // No port range is enforced: 70000 passes through Low32 unchanged.
  record->ServerPort = Low32(obj->dwServerPort);
  record->UseProxy = Byte(obj->bUserProxy);
  record->ProxyType = static_cast<uint32_t>(obj->Proxy.nProxyType);
  // The array is passed by name, not by address as the std::string fields are, which selects
  // another ToEngineString overload. A text longer than the field cannot be kept in full, so it
  // may read back different from what the app supplied.
  ToEngineString(&obj->Proxy.strProxyIP, record->ProxyIP);
  record->ProxyPort = obj->Proxy.wProxyPort;
  ToEngineString(&obj->Proxy.strUserName, record->ProxyUserName);
  ToEngineString(&obj->Proxy.strPassword, record->ProxyUserPassword);
  record->QOS = Byte(obj->bEnableQos);
  record->PreferLoginIP = Byte(obj->bPreferLoginIP);
  record->ReusePort = Byte(obj->bReuseUdpPort);
  record->MTU = Low32(obj->dwMTU);
  return true;
}

bool ToAppSysParam(const ::SysParam& record, SysParamObj* obj) {
  if (obj == nullptr) return false;
  obj->wLanguage = record.Language;
  obj->bNotifyP2PSoftware = Flag(record.NotifyP2PSW);
  // TakeText overwrites the object's text, so a section that comes back empty also clears the
  // version the object held before.
  TakeText(record.UpgradeSilentVersion, &obj->strUpgradeSilentVersion);
  obj->bAutoRun = Flag(record.AutoRun);
  obj->bShowDept = Flag(record.ShowDept);
  return true;
}

// Sets the five fields the object carries; anything else in the record stays as the caller handed
// it in.
bool ToEngineSysParam(const SysParamObj* obj, ::SysParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->Language = obj->wLanguage;
  record->NotifyP2PSW = Byte(obj->bNotifyP2PSoftware);
  ToEngineString(&obj->strUpgradeSilentVersion, &record->UpgradeSilentVersion);
  record->AutoRun = Byte(obj->bAutoRun);
  record->ShowDept = Byte(obj->bShowDept);
  return true;
}

// Serves both the section stored under a media id and the engine's default values. It copies
// without judging, so fields the engine did not fill reach the app as the zeros of EmptyRecord.
bool ToAppVideoParam(const ::VideoParam& record, VideoParamObj* obj) {
  if (obj == nullptr) return false;
  obj->nEncoderID = static_cast<int32_t>(record.VideoEncoder);
  obj->nEncoderMode = static_cast<int32_t>(record.EncoderMode);
  obj->nFrameRate = static_cast<int32_t>(record.FrameRate);
  obj->nVBRQuality = static_cast<int32_t>(record.VBRQuality);
  obj->nBitrate = static_cast<int32_t>(record.Bitrate);
  obj->nKeyFrameInterval = static_cast<int32_t>(record.KeyFrameInterval);
  obj->nCapDevIndex = static_cast<int32_t>(record.VideoCapture);
  obj->nWidth = static_cast<int32_t>(record.VideoWidth);
  // The object spells this nHeigth; it pairs with VideoHeight. Neither dimension is checked, so a
  // size of 0 by 0 can reach the app.
  obj->nHeigth = static_cast<int32_t>(record.VideoHeight);
  obj->nVideoInput = static_cast<int32_t>(record.VideoInput);
  obj->nVideoStandand = static_cast<int32_t>(record.VideoStandand);
  obj->bAutoAdjust = Flag(record.AutoAdjust);
  obj->bDenoise = Flag(record.Denoise);
  obj->bShowSysTime = Flag(record.ShowSysTime);
  obj->bShowUserName = Flag(record.ShowUserName);
  obj->bVSlip = Flag(record.VSlip);
  obj->nVideoCsp = static_cast<int32_t>(record.VideoCsp);
  obj->rotationAngle = static_cast<int32_t>(record.RotationAngle);
  obj->videoModel = static_cast<int32_t>(record.VideoModel);
  return true;
}

// DefCamera is not set here and keeps the value the record came with, which for a regular write is
// the stored one.
bool ToEngineVideoParam(const VideoParamObj* obj, ::VideoParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->VideoEncoder = static_cast<uint32_t>(obj->nEncoderID);
  record->EncoderMode = static_cast<uint32_t>(obj->nEncoderMode);
  record->FrameRate = static_cast<uint32_t>(obj->nFrameRate);
  record->VBRQuality = static_cast<uint32_t>(obj->nVBRQuality);
  record->Bitrate = static_cast<uint32_t>(obj->nBitrate);
  record->KeyFrameInterval = static_cast<uint32_t>(obj->nKeyFrameInterval);
  // A negative index is not refused: -1 goes into the record as 4294967295 and reads back as -1.
  record->VideoCapture = static_cast<uint32_t>(obj->nCapDevIndex);
  record->VideoWidth = static_cast<uint32_t>(obj->nWidth);
  record->VideoHeight = static_cast<uint32_t>(obj->nHeigth);
  record->VideoInput = static_cast<uint32_t>(obj->nVideoInput);
  record->VideoStandand = static_cast<uint32_t>(obj->nVideoStandand);
  record->AutoAdjust = Byte(obj->bAutoAdjust);
  record->Denoise = Byte(obj->bDenoise);
  record->ShowSysTime = Byte(obj->bShowSysTime);
  record->ShowUserName = Byte(obj->bShowUserName);
  record->VSlip = Byte(obj->bVSlip);
  record->VideoCsp = static_cast<uint32_t>(obj->nVideoCsp);
  // A negative angle keeps its bit pattern: -90 is stored as 4294967206 and comes back as -90, but
  // code that calculates with the record's own value sees the large number.
  record->RotationAngle = static_cast<uint32_t>(obj->rotationAngle);
  record->VideoModel = static_cast<uint32_t>(obj->videoModel);
  return true;
}

// Device indices and the names of the last used devices are copied independently; nothing here
// checks that they belong to each other.
bool ToAppAudioParam(const ::AudioParam& record, AudioParamObj* obj) {
  if (obj == nullptr) return false;
  obj->nCapDevIndex = static_cast<int32_t>(record.AudioCapture);
  obj->nPlayDevIndex = static_cast<int32_t>(record.AudioPlayer);
  obj->nCapInput = static_cast<int32_t>(record.AudioInput);
  obj->nCapVolume = static_cast<int32_t>(record.CaptureVolume);
  obj->nPlayVolume = static_cast<int32_t>(record.PlayerVolume);
  obj->bCapVolumeAutoAdjust = Flag(record.CapVolumeAutoAdjust);
  obj->nEncoderID = static_cast<int32_t>(record.AudioEncoder);
  obj->nAEC = static_cast<int32_t>(record.AEC);
  obj->nANS = static_cast<int32_t>(record.ANS);
  obj->nFEC = static_cast<int32_t>(record.FEC);
  obj->nAGC = static_cast<int32_t>(record.AGC);
  obj->nVAD = static_cast<int32_t>(record.VAD);
  obj->bAutoAdjust = Flag(record.AutoAdjust);
  // Treated as a number in spite of its b prefix: the value is cast, so 2 stays 2, where Flag
  // would have reduced it to true.
  obj->bAudioEngine = static_cast<int32_t>(record.AudioEngine);
  ToAppString(record.LastCapDevName, &obj->strLastCapDevName);
  ToAppString(record.LastPlayDevName, &obj->strLastPlayDevName);
  return true;
}

bool ToEngineAudioParam(const AudioParamObj* obj, ::AudioParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->AudioCapture = static_cast<uint32_t>(obj->nCapDevIndex);
  record->AudioPlayer = static_cast<uint32_t>(obj->nPlayDevIndex);
  record->AudioInput = static_cast<uint32_t>(obj->nCapInput);
  // Volumes are not clamped, so -1 would enter the record as 4294967295 and not as silence.
  record->CaptureVolume = static_cast<uint32_t>(obj->nCapVolume);
  record->PlayerVolume = static_cast<uint32_t>(obj->nPlayVolume);
  record->CapVolumeAutoAdjust = Byte(obj->bCapVolumeAutoAdjust);
  record->AudioEncoder = static_cast<uint32_t>(obj->nEncoderID);
  record->AEC = static_cast<uint32_t>(obj->nAEC);
  record->ANS = static_cast<uint32_t>(obj->nANS);
  record->FEC = static_cast<uint32_t>(obj->nFEC);
  record->AGC = static_cast<uint32_t>(obj->nAGC);
  record->VAD = static_cast<uint32_t>(obj->nVAD);
  record->AutoAdjust = Byte(obj->bAutoAdjust);
  // Cast to match the reading side. Byte would fold the values above 1 into 1 and lose which
  // number was stored.
  record->AudioEngine = static_cast<uint32_t>(obj->bAudioEngine);
  ToEngineString(&obj->strLastCapDevName, &record->LastCapDevName);
  ToEngineString(&obj->strLastPlayDevName, &record->LastPlayDevName);
  return true;
}

bool ToAppCaptionParam(const ::CaptionParam& record, CaptionParamObj* obj) {
  if (obj == nullptr) return false;
  obj->nSize = static_cast<int32_t>(record.Size);
  // The colour is handled as one number; no channel order is assumed or changed in either
  // direction.
  obj->dwColor = record.Color;
  obj->nShowType = static_cast<int32_t>(record.ShowType);
  ToAppString(record.Content, &obj->strContent);
  return true;
}

bool ToEngineCaptionParam(const CaptionParamObj* obj, ::CaptionParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->Size = static_cast<uint32_t>(obj->nSize);
  // Keeping the low 32 bits leaves a colour of four bytes whole; anything above them is dropped.
  record->Color = Low32(obj->dwColor);
  record->ShowType = static_cast<uint32_t>(obj->nShowType);
  ToEngineString(&obj->strContent, &record->Content);
  return true;
}

// If the engine refuses the media id and leaves the record alone, the five zeros set by
// EmptyRecord arrive here and overwrite what the object held.
bool ToAppCameraParam(const ::CameraParam& record, CameraParamObj* obj) {
  if (obj == nullptr) return false;
  obj->nDevIndex = static_cast<int32_t>(record.DevIndex);
  obj->nCameraType = static_cast<int32_t>(record.CameraType);
  obj->nControlPort = static_cast<int32_t>(record.ControlPort);
  obj->nBaudRate = static_cast<int32_t>(record.BaudRate);
  obj->nAddrCode = static_cast<int32_t>(record.AddrCode);
  return true;
}

bool ToEngineCameraParam(const CameraParamObj* obj, ::CameraParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  // This index comes from the object and is separate from the media id that selects the section in
  // WriteCameraParam; the two are not compared.
  record->DevIndex = static_cast<uint32_t>(obj->nDevIndex);
  record->CameraType = static_cast<uint32_t>(obj->nCameraType);
  record->ControlPort = static_cast<uint32_t>(obj->nControlPort);
  record->BaudRate = static_cast<uint32_t>(obj->nBaudRate);
  record->AddrCode = static_cast<uint32_t>(obj->nAddrCode);
  return true;
}

bool ToAppAVParam(const ::AVParam& record, AVParamObj* obj) {
  if (obj == nullptr) return false;
  // Handled as a signed 32-bit number in both directions, whatever the w prefix suggests.
  obj->wVideoPollTime = static_cast<int32_t>(record.VideoPollTime);
  obj->nVideoDispMode = static_cast<int32_t>(record.VideoDispMode);
  obj->bOpenScreenDevice = Flag(record.OpenScreenDevice);
  obj->bVNCShareStopVideoBrd = Flag(record.VNCShareStopVideoBrd);
  obj->bMediaShareStopVideoBrd = Flag(record.MediaShareStopVideoBrd);
  obj->nLastAudioCapDevCount = static_cast<int32_t>(record.LastAudioCapDevCount);
  obj->nLastAudioPlayDevCount = static_cast<int32_t>(record.LastAudioPlayDevCount);
  // A path that is not valid UTF-8 arrives empty instead of being altered into some other path.
  // Whether the folder or file exists is not tested here.
  TakeText(record.PhotoSavePath, &obj->strPhotoPath);
  TakeText(record.TestSoundAudioPath, &obj->strTestSoundAudioPath);
  return true;
}

bool ToEngineAVParam(const AVParamObj* obj, ::AVParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  // A negative poll time is not refused; -1 would be stored as 4294967295.
  record->VideoPollTime = static_cast<uint32_t>(obj->wVideoPollTime);
  record->VideoDispMode = static_cast<uint32_t>(obj->nVideoDispMode);
  record->OpenScreenDevice = Byte(obj->bOpenScreenDevice);
  record->VNCShareStopVideoBrd = Byte(obj->bVNCShareStopVideoBrd);
  record->MediaShareStopVideoBrd = Byte(obj->bMediaShareStopVideoBrd);
  record->LastAudioCapDevCount = static_cast<uint32_t>(obj->nLastAudioCapDevCount);
  record->LastAudioPlayDevCount = static_cast<uint32_t>(obj->nLastAudioPlayDevCount);
  ToEngineString(&obj->strPhotoPath, &record->PhotoSavePath);
  ToEngineString(&obj->strTestSoundAudioPath, &record->TestSoundAudioPath);
  return true;
}

bool ToAppFileParam(const ::FileParam& record, FileParamObj* obj) {
  if (obj == nullptr) return false;
  // An empty result can stem from an empty path or from a malformed one, and the app cannot tell
  // the two apart.
  TakeText(record.DownloadPath, &obj->strDownloadFilePath);
  TakeText(record.FileFixedFolder, &obj->strFileFixedFolder);
  return true;
}

bool ToEngineFileParam(const FileParamObj* obj, ::FileParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  ToEngineString(&obj->strDownloadFilePath, &record->DownloadPath);
  ToEngineString(&obj->strFileFixedFolder, &record->FileFixedFolder);
  return true;
}

// Converts the recording settings. The switches for the single kinds of content are copied one by
// one, and no combination of them is refused, not even all of them off.
bool ToAppRecordParam(const ::RecordParam& record, RecordParamObj* obj) {
  if (obj == nullptr) return false;
  obj->nRecordType = static_cast<int32_t>(record.RecordType);
  obj->nRecordQuality = static_cast<int32_t>(record.RecordQuality);
  obj->nRecordProfile = static_cast<int32_t>(record.RecordProfile);
  obj->nRecordRect = static_cast<int32_t>(record.RecordRect);
  // The area is signed on the object's side, so a position left of or above the origin can be
  // expressed: a stored 4294967196 comes out as -100.
  obj->nRecordLeft = static_cast<int32_t>(record.RecordLeft);
  obj->nRecordTop = static_cast<int32_t>(record.RecordTop);
  obj->nRecordWidth = static_cast<int32_t>(record.RecordWidth);
  obj->nRecordHeight = static_cast<int32_t>(record.RecordHeight);
  obj->bClipUponWnd = Flag(record.ClipUponWnd);
  obj->bRecordAudio = Flag(record.RecordAudio);
  obj->bRecordVideo = Flag(record.RecordVideo);
  obj->bRecordChat = Flag(record.RecordChat);
  obj->bRecordWB = Flag(record.RecordWB);
  obj->bRecordWE = Flag(record.RecordWE);
  obj->bRecordVNC = Flag(record.RecordVNC);
  obj->dwMaxFileSize = record.MaxFileSize;
  TakeText(record.RecordPath, &obj->strRecordPath);
  return true;
}

// Fields the app left at their initial values are written like any others. To change a single
// setting, read the section into the object first and then write that object back.
bool ToEngineRecordParam(const RecordParamObj* obj, ::RecordParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->RecordType = static_cast<uint32_t>(obj->nRecordType);
  record->RecordQuality = static_cast<uint32_t>(obj->nRecordQuality);
  record->RecordProfile = static_cast<uint32_t>(obj->nRecordProfile);
  record->RecordRect = static_cast<uint32_t>(obj->nRecordRect);
  record->RecordLeft = static_cast<uint32_t>(obj->nRecordLeft);
  record->RecordTop = static_cast<uint32_t>(obj->nRecordTop);
  record->RecordWidth = static_cast<uint32_t>(obj->nRecordWidth);
  record->RecordHeight = static_cast<uint32_t>(obj->nRecordHeight);
  record->ClipUponWnd = Byte(obj->bClipUponWnd);
  record->RecordAudio = Byte(obj->bRecordAudio);
  record->RecordVideo = Byte(obj->bRecordVideo);
  record->RecordChat = Byte(obj->bRecordChat);
  record->RecordWB = Byte(obj->bRecordWB);
  record->RecordWE = Byte(obj->bRecordWE);
  record->RecordVNC = Byte(obj->bRecordVNC);
  // The limit has to fit in 32 bits: 5368709120 would be stored as 1073741824.
  record->MaxFileSize = Low32(obj->dwMaxFileSize);
  ToEngineString(&obj->strRecordPath, &record->RecordPath);
  return true;
}

// Shares several field names with RecordParam but belongs to a separate section, so the path and
// size limit converted here do not affect the other one.
bool ToAppLocalRecordParam(const ::LocalRecordParam& record, LocalRecordParamObj* obj) {
  if (obj == nullptr) return false;
  obj->bEnableLocalRecord = Flag(record.Enable);
  obj->bRecordAudio = Flag(record.RecordAudio);
  obj->bRecordVideo = Flag(record.RecordVideo);
  TakeText(record.RecordPath, &obj->strRecordPath);
  obj->dwSaveDays = record.SaveDays;
  obj->dwMaxFileSize = record.MaxFileSize;
  return true;
}

bool ToEngineLocalRecordParam(const LocalRecordParamObj* obj, ::LocalRecordParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->Enable = Byte(obj->bEnableLocalRecord);
  record->RecordAudio = Byte(obj->bRecordAudio);
  record->RecordVideo = Byte(obj->bRecordVideo);
  ToEngineString(&obj->strRecordPath, &record->RecordPath);
  // A value of 0 is given no special meaning here; it is stored like any other number of days.
  record->SaveDays = Low32(obj->dwSaveDays);
  record->MaxFileSize = Low32(obj->dwMaxFileSize);
  return true;
}

// Converts the media sharing settings. The numeric fields and switches are overwritten, while the
// play list is appended to.
bool ToAppMediaShareParam(const ::MediaShareParam& record, MediaShareParamObj* obj) {
  if (obj == nullptr) return false;
  obj->nAudioEncoderID = static_cast<int32_t>(record.AudioCodec);
  obj->nAudioFEC = static_cast<int32_t>(record.AudioFEC);
  obj->nVideoEncoderID = static_cast<int32_t>(record.VideoCodec);
  obj->nVideoFrameRate = static_cast<int32_t>(record.VideoFrameRate);
  obj->nVideoBitrate = static_cast<int32_t>(record.VideoBitrate);
  obj->bShareAudio = Flag(record.ShareAudio);
  obj->bShareVideo = Flag(record.ShareVideo);
  // bUserRawVideSize is the object's spelling of UseRawVideoSize. The frame rate and bitrate above
  // are copied whatever this switch says.
  obj->bUserRawVideSize = Flag(record.UseRawVideoSize);
  obj->bAutoAdjust = Flag(record.AutoAdjust);
  obj->bShowPlayList = Flag(record.ShowPlayList);
  // TakeText writes into the entry just appended, so the list gains one entry per record item. A
  // malformed item becomes an empty entry, and the items after it keep their order and distance.
  for (const std::string& item : record.PlayList) TakeText(item, &obj->lsPlayList.emplace_back());
  return true;
}

bool ToEngineMediaShareParam(const MediaShareParamObj* obj, ::MediaShareParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->AudioCodec = static_cast<uint32_t>(obj->nAudioEncoderID);
  record->AudioFEC = static_cast<uint32_t>(obj->nAudioFEC);
  record->VideoCodec = static_cast<uint32_t>(obj->nVideoEncoderID);
  record->VideoFrameRate = static_cast<uint32_t>(obj->nVideoFrameRate);
  record->VideoBitrate = static_cast<uint32_t>(obj->nVideoBitrate);
  record->ShareAudio = Byte(obj->bShareAudio);
  record->ShareVideo = Byte(obj->bShareVideo);
  record->UseRawVideoSize = Byte(obj->bUserRawVideSize);
  record->AutoAdjust = Byte(obj->bAutoAdjust);
  record->ShowPlayList = Byte(obj->bShowPlayList);
  // Appending instead would double the stored list as soon as an object that was just read is
  // written back.
  ReplaceList(obj->lsPlayList, &record->PlayList);
  return true;
}

// Used for the stored section, for the defaults and, through msgNotifyParam, for a record the
// caller already has, so it relies on nothing but its two arguments.
bool ToAppMsgNotifyParam(const ::MsgNotifyParam& record, MsgNotifyParamObj* obj) {
  if (obj == nullptr) return false;
  obj->bMsgFlashWindow = Flag(record.MsgFlashWnd);
  obj->bMsgAudioNotify = Flag(record.MsgAudioNotify);
  obj->bMsgPopupWindow = Flag(record.MsgPopupWindow);
  obj->bMsgHotShow = Flag(record.MsgHotShow);
  // The path is converted apart from its switch, so a notification sound can be switched on while
  // its path is empty; the two are not reconciled here.
  TakeText(record.MsgAudioPath, &obj->strMsgNotifyAudioPath);
  obj->bKnockWndNotify = Flag(record.KnockWndNotify);
  obj->bKnockAudioNotify = Flag(record.KnockAudioNotify);
  TakeText(record.KnockAudioPath, &obj->strKnockNotifyAudioPath);
  obj->bShowUserTips = Flag(record.ShowUserTips);
  obj->bSaveChatMsg = Flag(record.SaveChatMsg);
  TakeText(record.ChatMsgSavePath, &obj->strChatmsgSavePath);
  return true;
}

// The paths are taken over even when their switches are off, so disabling a sound does not by
// itself discard the chosen file.
bool ToEngineMsgNotifyParam(const MsgNotifyParamObj* obj, ::MsgNotifyParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->MsgFlashWnd = Byte(obj->bMsgFlashWindow);
  record->MsgAudioNotify = Byte(obj->bMsgAudioNotify);
  record->MsgPopupWindow = Byte(obj->bMsgPopupWindow);
  record->MsgHotShow = Byte(obj->bMsgHotShow);
  ToEngineString(&obj->strMsgNotifyAudioPath, &record->MsgAudioPath);
  record->KnockWndNotify = Byte(obj->bKnockWndNotify);
  record->KnockAudioNotify = Byte(obj->bKnockAudioNotify);
  ToEngineString(&obj->strKnockNotifyAudioPath, &record->KnockAudioPath);
  record->ShowUserTips = Byte(obj->bShowUserTips);
  record->SaveChatMsg = Byte(obj->bSaveChatMsg);
  ToEngineString(&obj->strChatmsgSavePath, &record->ChatMsgSavePath);
  return true;
}

// The record keeps the two overlays flat, with prefixed names, while the object nests them as
// DateTime and UserName of the same shape. When changing this, take care not to cross the two
// groups: their types match, so the compiler would not notice.
bool ToAppVideoOSDParam(const ::OSDParam& record, VideoOSDParamObj* obj) {
  if (obj == nullptr) return false;
  obj->DateTime.nPos = static_cast<int32_t>(record.DateTimePos);
  obj->DateTime.nSize = static_cast<int32_t>(record.DateTimeSize);
  obj->DateTime.dwColor = record.DateTimeColor;
  obj->UserName.nPos = static_cast<int32_t>(record.UserNamePos);
  obj->UserName.nSize = static_cast<int32_t>(record.UserNameSize);
  obj->UserName.dwColor = record.UserNameColor;
  return true;
}

bool ToEngineVideoOSDParam(const VideoOSDParamObj* obj, ::OSDParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  // Position and size are cast from signed numbers, so -1 becomes 4294967295, while the colours go
  // through Low32.
  record->DateTimePos = static_cast<uint32_t>(obj->DateTime.nPos);
  record->DateTimeSize = static_cast<uint32_t>(obj->DateTime.nSize);
  record->DateTimeColor = Low32(obj->DateTime.dwColor);
  record->UserNamePos = static_cast<uint32_t>(obj->UserName.nPos);
  record->UserNameSize = static_cast<uint32_t>(obj->UserName.nSize);
  record->UserNameColor = Low32(obj->UserName.dwColor);
  return true;
}

bool ToAppDocShareParam(const ::DocShareParam& record, DocShareParamObj* obj) {
  if (obj == nullptr) return false;
  // The type is passed on as a number without checking that it is one the app knows.
  obj->nOutType = static_cast<int32_t>(record.OutType);
  obj->bSaveNotify = Flag(record.SaveNotify);
  obj->bSaveInServer = Flag(record.SaveInServer);
  return true;
}

bool ToEngineDocShareParam(const DocShareParamObj* obj, ::DocShareParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  // The two save switches are written whatever the output type is; no dependency between them is
  // enforced here.
  record->OutType = static_cast<uint32_t>(obj->nOutType);
  record->SaveNotify = Byte(obj->bSaveNotify);
  record->SaveInServer = Byte(obj->bSaveInServer);
  return true;
}

// Serves both the stored hot keys and the engine's defaults, which come in the same kind of
// record.
bool ToAppHotKeyDefParam(const ::HotKeyDefParam& record, HotKeyDefObj* obj) {
  if (obj == nullptr) return false;
  obj->bEnableHotKey = Flag(record.Enable);
  // Key values are opaque numbers here. They are neither taken apart nor checked for two actions
  // sharing the same key.
  obj->dwKeyMicMute = record.MicMute;
  obj->dwKeySoundMute = record.SoundMute;
  obj->dwKeyFullWnd = record.FullScreen;
  obj->dwKeyCycleVideoLayout = record.CycleVideoLayout;
  obj->dwKeyIncVolume = record.IncVolume;
  obj->dwKeyDecVolume = record.DecVolume;
  obj->dwKeySpeak = record.Speak;
  obj->dwKeyDataControl = record.DataControl;
  obj->dwKeyRecord = record.Record;
  obj->dwKeyQuit = record.Quit;
  return true;
}

// The keys are written even when bEnableHotKey is false, so switching the feature off does not
// lose the assignments.
bool ToEngineHotKeyDefParam(const HotKeyDefObj* obj, ::HotKeyDefParam* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->Enable = Byte(obj->bEnableHotKey);
  // The keys are cut to 32 bits; information placed above that would not reach the record.
  record->MicMute = Low32(obj->dwKeyMicMute);
  record->SoundMute = Low32(obj->dwKeySoundMute);
  record->FullScreen = Low32(obj->dwKeyFullWnd);
  record->CycleVideoLayout = Low32(obj->dwKeyCycleVideoLayout);
  record->IncVolume = Low32(obj->dwKeyIncVolume);
  record->DecVolume = Low32(obj->dwKeyDecVolume);
  record->Speak = Low32(obj->dwKeySpeak);
  record->DataControl = Low32(obj->dwKeyDataControl);
  record->Record = Low32(obj->dwKeyRecord);
  record->Quit = Low32(obj->dwKeyQuit);
  return true;
}

namespace {

// The seventeen OEM texts the object carries, paired with their record
// fields (the sub-switch is not among them); either side may be the const one.
template <typename Record, typename Obj, typename Fn>
void ForEachOEMText(Record& record, Obj& obj, Fn&& fn) {
  // The record's text comes first and the object's second, an order both callers rely on. A text
  // added to this list is converted in both directions at once, so the two cannot drift apart.
  fn(record.ProductName, obj.sProductName);
  fn(record.CopyRight, obj.sCopyRight);
  fn(record.CopyRightURL, obj.sCopyRightURL);
  fn(record.MsgBoxTitle, obj.sMsgBoxTitle);
  fn(record.MainTitle, obj.sMainTitle);
  fn(record.HotLine, obj.sHotLine);
  fn(record.ServiceLink, obj.sServiceLink);
  fn(record.ManualFile, obj.sManualFile);
  fn(record.TutorialLink, obj.sTutorialLink);
  fn(record.FAQLink, obj.sFAQLink);
  fn(record.ErrSrvAddr, obj.sErrSrvAddr);
  fn(record.ErrUserName, obj.sErrUserName);
  fn(record.ErrUserPwd, obj.sErrUserPwd);
  fn(record.ErrSrvPath, obj.sErrSrvPath);
  fn(record.ErrReportExe, obj.sErrReportExe);
  fn(record.Version, obj.sVersion);
  fn(record.AboutInfo, obj.sAboutInfo);
}

}  // namespace

bool ToAppOEMInfo(const ::OEMInfo& record, tagOEMInfoObj* obj) {
  if (obj == nullptr) return false;
  // The record is const here and Record is deduced as such, so a lambda with its directions mixed
  // up would not compile.
  ForEachOEMText(record, *obj, [](const std::string& text, std::string& field) { ToAppString(text, &field); });
  return true;
}

// The sub-switch is left as it was in the record. WriteOEMInfoParam depends on this to send the
// stored switch back unchanged.
bool ToEngineOEMInfo(const tagOEMInfoObj* obj, ::OEMInfo* record) {
  if (obj == nullptr || record == nullptr) return false;
  // The arguments arrive in the same order as in ToAppOEMInfo, but now the object is the const
  // side and the copy runs from the second to the first.
  ForEachOEMText(*record, *obj, [](std::string& field, const std::string& text) { ToEngineString(&text, &field); });
  return true;
}

}  // namespace bridge
