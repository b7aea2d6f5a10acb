/*
 * Pairs each configuration object with the engine record it is converted to or from, through Tie
 * overloads that list the fields in one shared order. Position, not name, links a field to its
 * partner, so an entry that is moved has to move in both overloads. Except for the network
 * record's, the tuples hold references into their argument, which must outlive them; Values turns
 * such a tuple into one that owns its contents. The tests that compare or check whole objects see
 * only what is listed here, so a new field that is not added goes unchecked without any failure.
 */
#pragma once
// Every field of the configuration objects, and every field of the engine's
// section records that an object carries, as one comparable tuple per type:
// the tests compare whole objects and records with them, so a field that a
// conversion forgets or swaps shows by name in the failure.
#include <tuple>
#include <type_traits>

#include "bridge/configconvert.h"

namespace bridge::configties {

// A tuple of references as a tuple of values: failures print the values,
// not their addresses.
template <typename... T>
std::tuple<std::remove_cvref_t<T>...> Values(const std::tuple<T...>& fields) {
  // The return converts entry by entry, copying what each reference points to. The result no
  // longer depends on the object that was tied, so a later change to that object does not reach
  // it.
  return fields;
}

// Has 23 entries against the record's 21, because bEnableWEB and bEnablePhoneInvite have no
// partner there. The two tuples therefore cannot be compared directly with each other, only each
// with another of its own type.
inline auto Tie(const RoomConfigObj& o) {
  return std::tie(o.bEnableWB, o.bEnableWEB, o.bEnableApp, o.bEnableMedia, o.bEnableChat, o.bEnableFile,
                  o.bEnableVote, o.bEnablePhoneInvite, o.bEnableAudio, o.bEnableVideo, o.bEnableMultiVideo,
                  o.bEnableDualDisp, o.bEnableAVMix, o.bWndMode, o.dwAudioBrdCount, o.dwVideoBrdCount,
                  o.dwVideoRcvCountChair, o.dwVideoRcvCountAttender, o.dwVideoWidth, o.dwVideoHeight,
                  o.dwVideoBitrate, o.dwVideoFrameRate, o.dwMediaBitrate);
}
// The web switch is not carried.
inline auto Tie(const ::RoomConfig& r) {
  // EnableVNC stands where the object has bEnableApp. From EnableAudio on, the entries sit two
  // places earlier than in the object's tuple.
  return std::tie(r.EnableWB, r.EnableVNC, r.EnableMedia, r.EnableChat, r.EnableFile, r.EnableVote, r.EnableAudio,
                  r.EnableVideo, r.SupportMultiVideoChannel, r.SupportDualMode, r.EnableAVMix, r.WndMode,
                  r.AudioBrdCount, r.VideoBrdCount, r.VideoRcvCountChair, r.VideoRcvCountAttender, r.MaxVideoWidth,
                  r.MaxVideoHeight, r.MaxVideoBitrate, r.MaxFrameRate, r.MaxMediaBitrate);
}

// The nested room switches are appended by the RoomConfigObj overload, which must stay above this
// one: its return type is deduced, so its body has to be seen before it can be called. That makes
// 25 entries of the client's own and 23 of the room, with the edition as the last of its own.
inline auto Tie(const ClientConfigObj& o) {
  return std::tuple_cat(
      std::tie(o.strClientVersion, o.strGroupName, o.strProductName, o.strProductID, o.wFrontSrvAppID, o.wRoomAppID,
               o.Series, o.ClientType, o.TerminalType, o.ClientCapa.nDownloadBitrate, o.ClientCapa.nClientMode,
               o.bUseVirtualChannel, o.bSupportScreenDevice, o.bShowUserListTree, o.bOverlayNameOnLocal,
               o.bOverlayNameOnRemote, o.nInitWndMode, o.nInitWndVideoRelayID, o.nInitWndDataActive,
               o.nMaxVideoSplitCount, o.bDataFullMode, o.strAdConfigLink, o.lsDefServer, o.mapAppCustomParam,
               o.edition),
      Tie(o.config));
}
// Not carried: the entrance application id, the camera mode, the edition
// (read, never written) and the device id.
inline auto Tie(const ::ClientConfig& r) {
  // Keeps the object's order without the edition: 24 entries of its own, then the 21 of the room
  // record, whose overload must likewise stand above.
  return std::tuple_cat(
      std::tie(r.Version, r.GroupName, r.ProductName, r.ProductID, r.FrontSrvAppID, r.RoomAppID, r.ProductSeries,
               r.ClientType, r.TerminalType, r.DownloadBitrate, r.ClientMode, r.UseVirtualChannel,
               r.SupportScreenDevice, r.ShowUserListTree, r.OverlayNameOnLocalVideo, r.OverlayNameOnRemoteVideo,
               r.InitWndMode, r.InitWndVideoRelayID, r.InitWndDataActive, r.MaxVideoSplitCount, r.DataFullMode,
               r.AdConfig, r.DefaultServerList, r.AppCustomParam),
      Tie(r.Room));
}

// The meeting model and the two exit marks are listed although copyFrom does not take them over. A
// test that compares a copy with its source must therefore first set these three in the value it
// expects.
inline auto Tie(const LoginParamObj& o) {
  return std::tie(o.bSetServerAddr, o.lsServerAddr, o.strLastServerAddr, o.lsUserName, o.lsNickName,
                  o.strLastUserName, o.strLastNickName, o.strUserPassword, o.strRoomPassword,
                  o.bLoginWithUnRegister, o.bSaveUserPassword, o.nUserLoginType, o.strLoginAddrLink,
                  o.dwLoginRoomID, o.bAutoLogin, o.bRunFromCmdLine, o.strRunSeq, o.dwMeetingModel,
                  o.strLastLoginRoomName, o.bExitNormalOnMeetingRoom, o.bMainSpeakerWhenException);
}
inline auto Tie(const ::LoginParam& r) {
  // The same 21 entries in the same order as the object's. Several neighbours are texts, such as
  // UserPwd and RoomPwd, so an exchange in one overload would still compile.
  return std::tie(r.SetServerAddr, r.ServerAddrList, r.LastServerAddr, r.UserNameList, r.NickNameList,
                  r.LastUserName, r.LastNickName, r.UserPwd, r.RoomPwd, r.UnRegister, r.SavePwd, r.UserLoginType,
                  r.LoginAddrLink, r.LoginRoomID, r.AutoLogin, r.RunFromCmdLine, r.RunSequence, r.MeetingModel,
                  r.LastLoginRoomName, r.ExitNormalOnMeetingRoom, r.MainSpeakerWhenException);
}

// The nested proxy is spread out into five entries, so a difference in one of them is seen by
// itself. strProxyAddr, the ninth entry, is the one without a partner in the record's tuple, which
// has 12 entries against these 13.
inline auto Tie(const NetworkParamObj& o) {
  return std::tie(o.bSetServerPort, o.dwServerPort, o.bUserProxy, o.Proxy.nProxyType, o.Proxy.strProxyIP,
                  o.Proxy.wProxyPort, o.Proxy.strUserName, o.Proxy.strPassword, o.strProxyAddr, o.bEnableQos,
                  o.bPreferLoginIP, o.bReuseUdpPort, o.dwMTU);
}
// The proxy texts as texts; the stored proxy address text is not carried.
inline auto Tie(const ::NetworkParam& r) {
  // The strings are temporaries, which std::tie cannot bind to, so make_tuple stores them by
  // value. They compare by their characters, and this tuple stays valid after the record is gone.
  return std::make_tuple(r.SetServerPort, r.ServerPort, r.UseProxy, r.ProxyType, std::string(r.ProxyIP),
                         r.ProxyPort, std::string(r.ProxyUserName), std::string(r.ProxyUserPassword), r.QOS,
                         r.PreferLoginIP, r.ReusePort, r.MTU);
}

inline auto Tie(const SysParamObj& o) {
  return std::tie(o.wLanguage, o.bNotifyP2PSoftware, o.strUpgradeSilentVersion, o.bAutoRun, o.bShowDept);
}
inline auto Tie(const ::SysParam& r) {
  // Five entries in the object's order, with NotifyP2PSW standing for bNotifyP2PSoftware.
  return std::tie(r.Language, r.NotifyP2PSW, r.UpgradeSilentVersion, r.AutoRun, r.ShowDept);
}

// All 19 entries have a partner in the record. Width comes before height in both overloads;
// exchanging them in only one would make a correct conversion look swapped.
inline auto Tie(const VideoParamObj& o) {
  return std::tie(o.nEncoderID, o.nEncoderMode, o.nFrameRate, o.nVBRQuality, o.nBitrate, o.nKeyFrameInterval,
                  o.nCapDevIndex, o.nWidth, o.nHeigth, o.nVideoInput, o.nVideoStandand, o.bAutoAdjust, o.bDenoise,
                  o.bShowSysTime, o.bShowUserName, o.bVSlip, o.nVideoCsp, o.rotationAngle, o.videoModel);
}
// The default-camera byte is not carried.
inline auto Tie(const ::VideoParam& r) {
  // VideoCapture is seventh, in the place of the object's nCapDevIndex, and not beside the encoder
  // as its name might suggest.
  return std::tie(r.VideoEncoder, r.EncoderMode, r.FrameRate, r.VBRQuality, r.Bitrate, r.KeyFrameInterval,
                  r.VideoCapture, r.VideoWidth, r.VideoHeight, r.VideoInput, r.VideoStandand, r.AutoAdjust,
                  r.Denoise, r.ShowSysTime, r.ShowUserName, r.VSlip, r.VideoCsp, r.RotationAngle, r.VideoModel);
}

// Capture comes before playback in each pair: the device indexes, the volumes and the last device
// names. Keeping that order in both overloads is what lets a mix-up of microphone and speaker
// show.
inline auto Tie(const AudioParamObj& o) {
  return std::tie(o.nCapDevIndex, o.nPlayDevIndex, o.nCapInput, o.nCapVolume, o.nPlayVolume,
                  o.bCapVolumeAutoAdjust, o.nEncoderID, o.nAEC, o.nANS, o.nFEC, o.nAGC, o.nVAD, o.bAutoAdjust,
                  o.bAudioEngine, o.strLastCapDevName, o.strLastPlayDevName);
}
inline auto Tie(const ::AudioParam& r) {
  // AudioCapture and AudioPlayer are the partners of the two device indexes, and AudioInput that
  // of nCapInput.
  return std::tie(r.AudioCapture, r.AudioPlayer, r.AudioInput, r.CaptureVolume, r.PlayerVolume,
                  r.CapVolumeAutoAdjust, r.AudioEncoder, r.AEC, r.ANS, r.FEC, r.AGC, r.VAD, r.AutoAdjust,
                  r.AudioEngine, r.LastCapDevName, r.LastPlayDevName);
}

inline auto Tie(const CaptionParamObj& o) { return std::tie(o.dwColor, o.nSize, o.nShowType, o.strContent); }
inline auto Tie(const ::CaptionParam& r) { return std::tie(r.Color, r.Size, r.ShowType, r.Content); }

// DevIndex, the first entry, and the four after it have partners in the same order below.
inline auto Tie(const CameraParamObj& o) {
  return std::tie(o.nDevIndex, o.nCameraType, o.nControlPort, o.nBaudRate, o.nAddrCode);
}
inline auto Tie(const ::CameraParam& r) {
  return std::tie(r.DevIndex, r.CameraType, r.ControlPort, r.BaudRate, r.AddrCode);
}

// The two stop switches and the two device counts are neighbours of like kind, so only their
// position tells them apart.
inline auto Tie(const AVParamObj& o) {
  return std::tie(o.wVideoPollTime, o.nVideoDispMode, o.bOpenScreenDevice, o.bVNCShareStopVideoBrd,
                  o.bMediaShareStopVideoBrd, o.nLastAudioCapDevCount, o.nLastAudioPlayDevCount, o.strPhotoPath,
                  o.strTestSoundAudioPath);
}
inline auto Tie(const ::AVParam& r) {
  return std::tie(r.VideoPollTime, r.VideoDispMode, r.OpenScreenDevice, r.VNCShareStopVideoBrd,
                  r.MediaShareStopVideoBrd, r.LastAudioCapDevCount, r.LastAudioPlayDevCount, r.PhotoSavePath,
                  r.TestSoundAudioPath);
}

inline auto Tie(const FileParamObj& o) { return std::tie(o.strDownloadFilePath, o.strFileFixedFolder); }
inline auto Tie(const ::FileParam& r) { return std::tie(r.DownloadPath, r.FileFixedFolder); }

// The four numbers of the recording area follow nRecordRect as left, top, width and height, and
// the record's tuple repeats that order.
inline auto Tie(const RecordParamObj& o) {
  return std::tie(o.nRecordType, o.nRecordQuality, o.nRecordProfile, o.nRecordRect, o.nRecordLeft, o.nRecordTop,
                  o.nRecordWidth, o.nRecordHeight, o.bClipUponWnd, o.bRecordAudio, o.bRecordVideo, o.bRecordChat,
                  o.bRecordWB, o.bRecordWE, o.bRecordVNC, o.dwMaxFileSize, o.strRecordPath);
}
inline auto Tie(const ::RecordParam& r) {
  return std::tie(r.RecordType, r.RecordQuality, r.RecordProfile, r.RecordRect, r.RecordLeft, r.RecordTop,
                  r.RecordWidth, r.RecordHeight, r.ClipUponWnd, r.RecordAudio, r.RecordVideo, r.RecordChat,
                  r.RecordWB, r.RecordWE, r.RecordVNC, r.MaxFileSize, r.RecordPath);
}

// The path is fourth, between the switches and the two limits, unlike in RecordParamObj, where it
// is last.
inline auto Tie(const LocalRecordParamObj& o) {
  return std::tie(o.bEnableLocalRecord, o.bRecordAudio, o.bRecordVideo, o.strRecordPath, o.dwSaveDays,
                  o.dwMaxFileSize);
}
inline auto Tie(const ::LocalRecordParam& r) {
  return std::tie(r.Enable, r.RecordAudio, r.RecordVideo, r.RecordPath, r.SaveDays, r.MaxFileSize);
}

// The audio settings come first, then the video ones. The play list is a single entry, so it is
// compared as a whole.
inline auto Tie(const MediaShareParamObj& o) {
  return std::tie(o.nAudioEncoderID, o.nAudioFEC, o.nVideoEncoderID, o.nVideoFrameRate, o.nVideoBitrate,
                  o.bShareAudio, o.bShareVideo, o.bUserRawVideSize, o.bAutoAdjust, o.bShowPlayList, o.lsPlayList);
}
inline auto Tie(const ::MediaShareParam& r) {
  return std::tie(r.AudioCodec, r.AudioFEC, r.VideoCodec, r.VideoFrameRate, r.VideoBitrate, r.ShareAudio,
                  r.ShareVideo, r.UseRawVideoSize, r.AutoAdjust, r.ShowPlayList, r.PlayList);
}

// The two sound paths are the fifth and the eighth entry, each after the switches it belongs with.
// Both are texts, so an exchange would be caught by the comparison and not by the compiler.
inline auto Tie(const MsgNotifyParamObj& o) {
  return std::tie(o.bMsgFlashWindow, o.bMsgAudioNotify, o.bMsgPopupWindow, o.bMsgHotShow, o.strMsgNotifyAudioPath,
                  o.bKnockWndNotify, o.bKnockAudioNotify, o.strKnockNotifyAudioPath, o.bShowUserTips,
                  o.bSaveChatMsg, o.strChatmsgSavePath);
}
// The voice-prompt switch is not carried.
inline auto Tie(const ::MsgNotifyParam& r) {
  return std::tie(r.MsgFlashWnd, r.MsgAudioNotify, r.MsgPopupWindow, r.MsgHotShow, r.MsgAudioPath,
                  r.KnockWndNotify, r.KnockAudioNotify, r.KnockAudioPath, r.ShowUserTips, r.SaveChatMsg,
                  r.ChatMsgSavePath);
}

// Both groups have the same three fields, so a conversion that mixes up the time and the user name
// shows only because the time's position, size and colour come first in both overloads.
inline auto Tie(const VideoOSDParamObj& o) {
  return std::tie(o.DateTime.nPos, o.DateTime.nSize, o.DateTime.dwColor, o.UserName.nPos, o.UserName.nSize,
                  o.UserName.dwColor);
}
inline auto Tie(const ::OSDParam& r) {
  return std::tie(r.DateTimePos, r.DateTimeSize, r.DateTimeColor, r.UserNamePos, r.UserNameSize, r.UserNameColor);
}

inline auto Tie(const DocShareParamObj& o) { return std::tie(o.nOutType, o.bSaveNotify, o.bSaveInServer); }
inline auto Tie(const ::DocShareParam& r) { return std::tie(r.OutType, r.SaveNotify, r.SaveInServer); }

// The enabling switch comes first, then ten keys. The keys are alike in kind, so their order is
// the only link to the record, where FullScreen stands for dwKeyFullWnd.
inline auto Tie(const HotKeyDefObj& o) {
  return std::tie(o.bEnableHotKey, o.dwKeyMicMute, o.dwKeySoundMute, o.dwKeyFullWnd, o.dwKeyCycleVideoLayout,
                  o.dwKeyIncVolume, o.dwKeyDecVolume, o.dwKeySpeak, o.dwKeyDataControl, o.dwKeyRecord, o.dwKeyQuit);
}
inline auto Tie(const ::HotKeyDefParam& r) {
  return std::tie(r.Enable, r.MicMute, r.SoundMute, r.FullScreen, r.CycleVideoLayout, r.IncVolume, r.DecVolume,
                  r.Speak, r.DataControl, r.Record, r.Quit);
}

// All 17 entries are paired with the record's in the same order; the five for error reports stand
// together before the version.
inline auto Tie(const tagOEMInfoObj& o) {
  return std::tie(o.sProductName, o.sCopyRight, o.sCopyRightURL, o.sMsgBoxTitle, o.sMainTitle, o.sHotLine,
                  o.sServiceLink, o.sManualFile, o.sTutorialLink, o.sFAQLink, o.sErrSrvAddr, o.sErrUserName,
                  o.sErrUserPwd, o.sErrSrvPath, o.sErrReportExe, o.sVersion, o.sAboutInfo);
}
// The sub-switch is not carried.
inline auto Tie(const ::OEMInfo& r) {
  return std::tie(r.ProductName, r.CopyRight, r.CopyRightURL, r.MsgBoxTitle, r.MainTitle, r.HotLine, r.ServiceLink,
                  r.ManualFile, r.TutorialLink, r.FAQLink, r.ErrSrvAddr, r.ErrUserName, r.ErrUserPwd, r.ErrSrvPath,
                  r.ErrReportExe, r.Version, r.AboutInfo);
}

}  // namespace bridge::configties
