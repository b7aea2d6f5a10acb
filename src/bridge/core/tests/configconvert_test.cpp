// The configuration sections crossing between the engine's records and the
// app's objects: every carried field both ways, the values a record keeps
// when the object has no field for them, fixed fields cut and terminated,
// and the text and list rules of each section.
#include "bridge/configconvert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

#include "configties.h"

namespace bridge {
namespace {

using configties::Tie;
using configties::Values;

// Changes one field so that it differs from what it held.
template <typename T>
void CfgPerturbField(T& field) {
  // bool counts as an integral type too, so it is tested first. The branches are chosen at compile
  // time, which lets one body hold operations that some of the field types do not support.
  if constexpr (std::is_same_v<T, bool>) {
    field = !field;
  } else if constexpr (std::is_integral_v<T>) {
    // Flipping the lowest bit is sure to change the value and cannot overflow: 12 becomes 13, 13
    // becomes 12, 0xFFFFFFFF becomes 0xFFFFFFFE. The cast is needed because ^ widens narrow types
    // to int.
    field = static_cast<T>(field ^ 1);
  } else if constexpr (std::is_same_v<T, std::string>) {
    field += "~";
  } else {
    // Clearing rather than adding an entry matters for the play list and the custom parameters:
    // reading adds to what the object holds, so an extra entry would stay and the comparison would
    // fail.
    field.clear();  // lists and dictionaries: the conversion must fill them
  }
}

// Every field that Tie names differs afterwards: a conversion into the
// object or record must write each of them to match again.
template <typename T>
void CfgPerturb(T& value) {
  // The fold walks through the tied fields. The lambda sees them as const, but value itself is not
  // const, so the const_cast may write. This works only where Tie refers to the fields themselves;
  // a change made to a copy would be lost, hence the overload below.
  std::apply([](const auto&... f) { (CfgPerturbField(const_cast<std::remove_cvref_t<decltype(f)>&>(f)), ...); },
             Tie(value));
}
// Chosen over the template for this record because a non-template overload wins on an equal match.
// A newly carried field has to be added here by hand, or its way back into the record goes
// unproven.
void CfgPerturb(::NetworkParam& r) {  // its Tie copies the fixed fields
  r.SetServerPort ^= 1, r.ServerPort ^= 1, r.UseProxy ^= 1, r.ProxyType ^= 1, r.ProxyPort ^= 1;
  r.ProxyIP[0] ^= 1, r.ProxyUserName[0] ^= 1, r.ProxyUserPassword[0] ^= 1;
  // ProxyAddr is left out, since the conversion into the record does not write it and nothing
  // would put it back.
  r.QOS ^= 1, r.PreferLoginIP ^= 1, r.ReusePort ^= 1, r.MTU ^= 1;
}

// filled (every carried field set) crosses to the app as expected and back
// to the same record; keep copies, into the wanted object, the fields the
// conversion must leave as they were. A missing object answers false and
// leaves the record as it was.
template <typename Rec, typename Obj>
void CfgExpectCrossesBothWays(const Rec& filled, const Obj& expected, bool (*toApp)(const Rec&, Obj*),
                              bool (*toEngine)(const Obj*, Rec*),
                              const std::function<void(const Obj&, Obj*)>& keep = nullptr) {
  // Starting from a wrong value in each tied field means that toApp must write it to pass. From a
  // new object, a forgotten field whose default equals the expected value would go unseen.
  Obj obj = expected;
  CfgPerturb(obj);
  Obj want = expected;
  // The fields not carried are expected with their perturbed values, which proves that toApp left
  // them alone rather than resetting them.
  if (keep) keep(obj, &want);
  ASSERT_TRUE(toApp(filled, &obj));
  EXPECT_EQ(Values(Tie(obj)), Values(Tie(want)));

  // The way back uses the obj that toApp has just filled. The record is perturbed first for the
  // same reason as the object, and the texts in it have to be replaced, not extended.
  Rec back = filled;
  CfgPerturb(back);
  ASSERT_TRUE(toEngine(&obj, &back));
  EXPECT_EQ(Values(Tie(back)), Values(Tie(filled)));

  // Null arguments are refused on both sides. The record is compared afterwards because a false
  // answer must also mean that nothing was half written.
  Rec untouched = filled;
  EXPECT_FALSE(toEngine(nullptr, &untouched));
  EXPECT_EQ(Values(Tie(untouched)), Values(Tie(filled)));
  EXPECT_FALSE(toEngine(&obj, nullptr));
  EXPECT_FALSE(toApp(filled, nullptr));
}

::RoomConfig CfgFilledRoom() {
  ::RoomConfig r;
  // The switches hold different numbers, so two of them crossed over by mistake show up.
  // EnableVote has to be 1: its object field is a bool, and another non-zero value would come back
  // as 1 and differ from what was filled in.
  r.EnableWB = 2, r.EnableWEB = 0, r.EnableVNC = 3, r.EnableMedia = 4, r.EnableChat = 5, r.EnableFile = 6;
  r.EnableVote = 1, r.EnableAudio = 7, r.EnableVideo = 8, r.SupportMultiVideoChannel = 9, r.SupportDualMode = 10;
  r.EnableAVMix = 11, r.WndMode = 12;
  r.AudioBrdCount = 101, r.VideoBrdCount = 102, r.VideoRcvCountChair = 103, r.VideoRcvCountAttender = 104;
  // 0xFFFFFFF0 has its top bit set, so a widening that copies the sign would not give the same
  // number.
  r.MaxVideoWidth = 1920, r.MaxVideoHeight = 1080, r.MaxVideoBitrate = 0xFFFFFFF0u, r.MaxFrameRate = 30;
  r.MaxMediaBitrate = 105;
  return r;
}

// The names do not match one to one: the 3 in EnableVNC arrives in bEnableApp. bEnableWEB and
// bEnablePhoneInvite get no value here because CfgKeepRoomSwitches supplies them.
RoomConfigObj CfgExpectedRoom() {
  RoomConfigObj o;
  o.bEnableWB = 2, o.bEnableApp = 3, o.bEnableMedia = 4, o.bEnableChat = 5, o.bEnableFile = 6;
  o.bEnableVote = true, o.bEnableAudio = 7, o.bEnableVideo = 8, o.bEnableMultiVideo = 9, o.bEnableDualDisp = 10;
  o.bEnableAVMix = 11, o.bWndMode = 12;
  o.dwAudioBrdCount = 101, o.dwVideoBrdCount = 102, o.dwVideoRcvCountChair = 103, o.dwVideoRcvCountAttender = 104;
  o.dwVideoWidth = 1920, o.dwVideoHeight = 1080, o.dwVideoBitrate = 0xFFFFFFF0u, o.dwVideoFrameRate = 30;
  o.dwMediaBitrate = 105;
  return o;
}

// Reading a room leaves these two object fields as they were, so what is wanted is whatever the
// perturbed object held. It serves a room on its own and, through a lambda, the room inside the
// client description.
void CfgKeepRoomSwitches(const RoomConfigObj& before, RoomConfigObj* want) {
  want->bEnableWEB = before.bEnableWEB;
  want->bEnablePhoneInvite = before.bEnablePhoneInvite;
}

TEST(ConfigSectionCrossing, ClientDescriptionAndRoomSwitches) {
  // The template arguments are spelled out because they cannot be deduced through the
  // std::function parameter from a plain function or a lambda.
  CfgExpectCrossesBothWays<::RoomConfig, RoomConfigObj>(CfgFilledRoom(), CfgExpectedRoom(), ToAppRoomConfig,
                                                        ToEngineRoomConfig, CfgKeepRoomSwitches);

  ::ClientConfig r;
  r.Version = "5.1.2.3", r.GroupName = "Gr\xC3\xBCppe", r.ProductName = "Prod", r.ProductID = "P-9";
  r.FrontSrvAppID = 21, r.RoomAppID = 12, r.ProductSeries = 4, r.ClientType = 5, r.TerminalType = 2;
  r.DownloadBitrate = 256000, r.ClientMode = 3, r.UseVirtualChannel = 1, r.SupportScreenDevice = 1;
  r.ShowUserListTree = 0, r.OverlayNameOnLocalVideo = 0, r.OverlayNameOnRemoteVideo = 1, r.InitWndMode = 6;
  r.InitWndVideoRelayID = 7, r.InitWndDataActive = 0, r.MaxVideoSplitCount = 25, r.DataFullMode = 0;
  // The empty server in the middle must keep its place, as dropping it would shift the one behind
  // it. ClientEdition crosses toward the app only; a later test shows that it is not written back.
  r.ClientEdition = 3, r.AdConfig = "http://ad/", r.DefaultServerList = {"a:1089", "", "b:1089"};
  r.AppCustomParam = {{"k1", "v1"}, {"k2", ""}};
  r.Room = CfgFilledRoom();
  ClientConfigObj o;
  o.strClientVersion = "5.1.2.3", o.strGroupName = "Gr\xC3\xBCppe", o.strProductName = "Prod";
  o.strProductID = "P-9", o.wFrontSrvAppID = 21, o.wRoomAppID = 12, o.Series = 4, o.ClientType = 5;
  o.TerminalType = 2, o.ClientCapa.nDownloadBitrate = 256000, o.ClientCapa.nClientMode = 3;
  o.bUseVirtualChannel = true, o.bSupportScreenDevice = true, o.bShowUserListTree = false;
  o.bOverlayNameOnLocal = false, o.bOverlayNameOnRemote = true, o.nInitWndMode = 6, o.nInitWndVideoRelayID = 7;
  o.nInitWndDataActive = 0, o.nMaxVideoSplitCount = 25, o.bDataFullMode = false, o.edition = 3;
  o.strAdConfigLink = "http://ad/", o.lsDefServer = {"a:1089", "", "b:1089"};
  o.mapAppCustomParam = {{"k1", "v1"}, {"k2", ""}};
  o.config = CfgExpectedRoom();
  // The two switches that are not carried sit in the nested config, so the room's rule is applied
  // one level down.
  CfgExpectCrossesBothWays<::ClientConfig, ClientConfigObj>(
      r, o, ToAppClientConfig, ToEngineClientConfig,
      [](const ClientConfigObj& before, ClientConfigObj* want) { CfgKeepRoomSwitches(before.config, &want->config); });
}

TEST(ConfigSectionCrossing, LoginNetworkAndSystem) {
  ::LoginParam l;
  // Lists of one, two and three entries, with an empty one among the servers, have to arrive in
  // full and in order.
  l.SetServerAddr = 1, l.ServerAddrList = {"s1", "", "s3"}, l.LastServerAddr = "s1", l.UserNameList = {"u1", "u2"};
  l.NickNameList = {"N\xC3\xA9"}, l.LastUserName = "u2", l.LastNickName = "nick", l.UserPwd = "pw";
  l.RoomPwd = "rpw", l.UnRegister = 1, l.SavePwd = 0, l.UserLoginType = 4, l.LoginAddrLink = "link";
  l.LoginRoomID = 0xFFFFFFFFu, l.AutoLogin = 1, l.RunFromCmdLine = 1, l.RunSequence = "seq", l.MeetingModel = 9;
  l.LastLoginRoomName = "room", l.ExitNormalOnMeetingRoom = 0, l.MainSpeakerWhenException = 1;
  LoginParamObj lo;
  lo.bSetServerAddr = true, lo.lsServerAddr = {"s1", "", "s3"}, lo.strLastServerAddr = "s1";
  lo.lsUserName = {"u1", "u2"}, lo.lsNickName = {"N\xC3\xA9"}, lo.strLastUserName = "u2";
  lo.strLastNickName = "nick", lo.strUserPassword = "pw", lo.strRoomPassword = "rpw";
  lo.bLoginWithUnRegister = true, lo.bSaveUserPassword = false, lo.nUserLoginType = 4, lo.strLoginAddrLink = "link";
  lo.dwLoginRoomID = 0xFFFFFFFFu, lo.bAutoLogin = true, lo.bRunFromCmdLine = true, lo.strRunSeq = "seq";
  lo.dwMeetingModel = 9, lo.strLastLoginRoomName = "room", lo.bExitNormalOnMeetingRoom = false;
  lo.bMainSpeakerWhenException = true;
  // No keep function is passed, so for the login section each tied field has to cross in both
  // directions.
  CfgExpectCrossesBothWays<::LoginParam, LoginParamObj>(l, lo, ToAppLoginParam, ToEngineLoginParam);

  ::NetworkParam n;
  n.SetServerPort = 1, n.ServerPort = 8443, n.UseProxy = 1, n.ProxyType = 2;
  // The texts must fit their fields together with a terminator, or strcpy would write past them;
  // this one takes 9 of 32 bytes.
  std::strcpy(n.ProxyIP, "10.0.0.1"), n.ProxyPort = 3128;
  std::strcpy(n.ProxyUserName, "proxy-user"), std::strcpy(n.ProxyUserPassword, "proxy-pw");
  n.QOS = 1, n.PreferLoginIP = 0, n.ReusePort = 0, n.MTU = 1400;
  NetworkParamObj no;
  no.bSetServerPort = true, no.dwServerPort = 8443, no.bUserProxy = true, no.Proxy.nProxyType = 2;
  no.Proxy.strProxyIP = "10.0.0.1", no.Proxy.wProxyPort = 3128, no.Proxy.strUserName = "proxy-user";
  no.Proxy.strPassword = "proxy-pw", no.bEnableQos = true, no.bPreferLoginIP = false, no.bReuseUdpPort = false;
  no.dwMTU = 1400;
  // strProxyAddr has no part in the crossing: the value it held before the read is the one
  // expected after it.
  CfgExpectCrossesBothWays<::NetworkParam, NetworkParamObj>(
      n, no, ToAppNetworkParam, ToEngineNetworkParam,
      [](const NetworkParamObj& before, NetworkParamObj* want) { want->strProxyAddr = before.strProxyAddr; });

  ::SysParam s;
  s.Language = 3, s.NotifyP2PSW = 0, s.UpgradeSilentVersion = "2.0", s.AutoRun = 1, s.ShowDept = 1;
  SysParamObj so;
  so.wLanguage = 3, so.bNotifyP2PSoftware = false, so.strUpgradeSilentVersion = "2.0", so.bAutoRun = true;
  so.bShowDept = true;
  CfgExpectCrossesBothWays<::SysParam, SysParamObj>(s, so, ToAppSysParam, ToEngineSysParam);
}

TEST(ConfigSectionCrossing, VideoAudioCaptionAndCamera) {
  ::VideoParam v;
  // The numbers are distinct so that an exchange of two fields fails. The flags are only 0 or 1,
  // because another truth byte would come back as 1. DefCamera is not set, as the object has no
  // field for it.
  v.VideoEncoder = 11, v.EncoderMode = 12, v.FrameRate = 13, v.VBRQuality = 14, v.Bitrate = 15;
  v.KeyFrameInterval = 16, v.VideoCapture = 4, v.VideoWidth = 640, v.VideoHeight = 480, v.VideoInput = 17;
  v.VideoStandand = 18, v.AutoAdjust = 1, v.Denoise = 0, v.ShowSysTime = 1, v.ShowUserName = 0, v.VSlip = 1;
  v.VideoCsp = 19, v.RotationAngle = 90, v.VideoModel = 20;
  VideoParamObj vo;
  vo.nEncoderID = 11, vo.nEncoderMode = 12, vo.nFrameRate = 13, vo.nVBRQuality = 14, vo.nBitrate = 15;
  vo.nKeyFrameInterval = 16, vo.nCapDevIndex = 4, vo.nWidth = 640, vo.nHeigth = 480, vo.nVideoInput = 17;
  vo.nVideoStandand = 18, vo.bAutoAdjust = true, vo.bDenoise = false, vo.bShowSysTime = true;
  vo.bShowUserName = false, vo.bVSlip = true, vo.nVideoCsp = 19, vo.rotationAngle = 90, vo.videoModel = 20;
  CfgExpectCrossesBothWays<::VideoParam, VideoParamObj>(v, vo, ToAppVideoParam, ToEngineVideoParam);

  ::AudioParam a;
  a.AudioCapture = 2, a.AudioPlayer = 3, a.AudioInput = 4, a.CaptureVolume = 55, a.PlayerVolume = 66;
  a.CapVolumeAutoAdjust = 0, a.AudioEncoder = 7, a.AEC = 8, a.ANS = 9, a.FEC = 10, a.AGC = 11, a.VAD = 12;
  // The dash in the device name is a three-byte UTF-8 character, which must pass through
  // unchanged.
  a.AutoAdjust = 0, a.AudioEngine = 13, a.LastCapDevName = "Mic \xE2\x80\x93 USB", a.LastPlayDevName = "Speaker";
  AudioParamObj ao;
  ao.nCapDevIndex = 2, ao.nPlayDevIndex = 3, ao.nCapInput = 4, ao.nCapVolume = 55, ao.nPlayVolume = 66;
  // bAudioEngine carries 13 through unchanged: despite its prefix it is a number, unlike
  // bAutoAdjust beside it.
  ao.bCapVolumeAutoAdjust = false, ao.nEncoderID = 7, ao.nAEC = 8, ao.nANS = 9, ao.nFEC = 10, ao.nAGC = 11;
  ao.nVAD = 12, ao.bAutoAdjust = false, ao.bAudioEngine = 13, ao.strLastCapDevName = "Mic \xE2\x80\x93 USB";
  ao.strLastPlayDevName = "Speaker";
  CfgExpectCrossesBothWays<::AudioParam, AudioParamObj>(a, ao, ToAppAudioParam, ToEngineAudioParam);

  ::CaptionParam c;
  c.Content = "Welcome", c.Color = 0x00FF00FFu, c.Size = 5, c.ShowType = 3;
  CaptionParamObj co;
  co.strContent = "Welcome", co.dwColor = 0x00FF00FFu, co.nSize = 5, co.nShowType = 3;
  CfgExpectCrossesBothWays<::CaptionParam, CaptionParamObj>(c, co, ToAppCaptionParam, ToEngineCaptionParam);

  ::CameraParam cam;
  cam.DevIndex = 3, cam.CameraType = 2, cam.ControlPort = 4, cam.BaudRate = 19200, cam.AddrCode = 7;
  CameraParamObj camo;
  camo.nDevIndex = 3, camo.nCameraType = 2, camo.nControlPort = 4, camo.nBaudRate = 19200, camo.nAddrCode = 7;
  CfgExpectCrossesBothWays<::CameraParam, CameraParamObj>(cam, camo, ToAppCameraParam, ToEngineCameraParam);
}

TEST(ConfigSectionCrossing, AudioVideoSettingsFileAndRecording) {
  ::AVParam av;
  av.VideoPollTime = 30, av.VideoDispMode = 3, av.OpenScreenDevice = 1, av.VNCShareStopVideoBrd = 0;
  av.MediaShareStopVideoBrd = 0, av.LastAudioCapDevCount = 2, av.LastAudioPlayDevCount = 3;
  // The mixed separators must come through as they are: the conversion carries a path as text and
  // does not turn the backslash round.
  av.PhotoSavePath = "/p/Photo", av.TestSoundAudioPath = "/p/Sound\\Loop.wav";
  AVParamObj avo;
  avo.wVideoPollTime = 30, avo.nVideoDispMode = 3, avo.bOpenScreenDevice = true, avo.bVNCShareStopVideoBrd = false;
  avo.bMediaShareStopVideoBrd = false, avo.nLastAudioCapDevCount = 2, avo.nLastAudioPlayDevCount = 3;
  avo.strPhotoPath = "/p/Photo", avo.strTestSoundAudioPath = "/p/Sound\\Loop.wav";
  CfgExpectCrossesBothWays<::AVParam, AVParamObj>(av, avo, ToAppAVParam, ToEngineAVParam);

  ::FileParam f;
  f.DownloadPath = "/p/RecvFiles", f.FileFixedFolder = "/p/Fixed";
  FileParamObj fo;
  fo.strDownloadFilePath = "/p/RecvFiles", fo.strFileFixedFolder = "/p/Fixed";
  CfgExpectCrossesBothWays<::FileParam, FileParamObj>(f, fo, ToAppFileParam, ToEngineFileParam);

  ::RecordParam r;
  r.RecordType = 5, r.RecordQuality = 6, r.RecordProfile = 7, r.RecordRect = 8, r.RecordLeft = 9, r.RecordTop = 10;
  r.RecordWidth = 800, r.RecordHeight = 600, r.ClipUponWnd = 1, r.RecordAudio = 0, r.RecordVideo = 1;
  r.RecordChat = 0, r.RecordWB = 1, r.RecordWE = 0, r.RecordVNC = 0, r.MaxFileSize = 2048, r.RecordPath = "/rec";
  RecordParamObj ro;
  ro.nRecordType = 5, ro.nRecordQuality = 6, ro.nRecordProfile = 7, ro.nRecordRect = 8, ro.nRecordLeft = 9;
  ro.nRecordTop = 10, ro.nRecordWidth = 800, ro.nRecordHeight = 600, ro.bClipUponWnd = true;
  ro.bRecordAudio = false, ro.bRecordVideo = true, ro.bRecordChat = false, ro.bRecordWB = true;
  ro.bRecordWE = false, ro.bRecordVNC = false, ro.dwMaxFileSize = 2048, ro.strRecordPath = "/rec";
  CfgExpectCrossesBothWays<::RecordParam, RecordParamObj>(r, ro, ToAppRecordParam, ToEngineRecordParam);

  ::LocalRecordParam lr;
  lr.Enable = 1, lr.RecordAudio = 0, lr.RecordVideo = 1, lr.RecordPath = "/local", lr.SaveDays = 30;
  lr.MaxFileSize = 100;
  LocalRecordParamObj lro;
  lro.bEnableLocalRecord = true, lro.bRecordAudio = false, lro.bRecordVideo = true, lro.strRecordPath = "/local";
  lro.dwSaveDays = 30, lro.dwMaxFileSize = 100;
  CfgExpectCrossesBothWays<::LocalRecordParam, LocalRecordParamObj>(lr, lro, ToAppLocalRecordParam,
                                                                    ToEngineLocalRecordParam);

  ::MediaShareParam m;
  m.AudioCodec = 8, m.AudioFEC = 0, m.VideoCodec = 4, m.VideoFrameRate = 25, m.VideoBitrate = 512000;
  m.ShareAudio = 0, m.ShareVideo = 1, m.UseRawVideoSize = 0, m.AutoAdjust = 1, m.ShowPlayList = 0;
  // Three entries are expected in the object because its list was cleared before the read; in a
  // filled list they would go behind the old ones. The way back replaces the record's list.
  m.PlayList = {"/a.mp4", "", "/b.mp4"};
  MediaShareParamObj mo;
  mo.nAudioEncoderID = 8, mo.nAudioFEC = 0, mo.nVideoEncoderID = 4, mo.nVideoFrameRate = 25;
  mo.nVideoBitrate = 512000, mo.bShareAudio = false, mo.bShareVideo = true, mo.bUserRawVideSize = false;
  mo.bAutoAdjust = true, mo.bShowPlayList = false, mo.lsPlayList = {"/a.mp4", "", "/b.mp4"};
  CfgExpectCrossesBothWays<::MediaShareParam, MediaShareParamObj>(m, mo, ToAppMediaShareParam,
                                                                  ToEngineMediaShareParam);
}

TEST(ConfigSectionCrossing, NotificationOverlayDocumentsHotKeysAndOem) {
  ::MsgNotifyParam n;
  // AllowVoicePrompts is not set here, having no field in the object; that it survives a write is
  // tested separately below.
  n.MsgFlashWnd = 0, n.MsgAudioNotify = 1, n.MsgPopupWindow = 1, n.MsgHotShow = 0, n.MsgAudioPath = "ding.wav";
  n.KnockWndNotify = 0, n.KnockAudioNotify = 1, n.KnockAudioPath = "/k.wav", n.ShowUserTips = 1;
  n.SaveChatMsg = 1, n.ChatMsgSavePath = "/chat";
  MsgNotifyParamObj no;
  no.bMsgFlashWindow = false, no.bMsgAudioNotify = true, no.bMsgPopupWindow = true, no.bMsgHotShow = false;
  no.strMsgNotifyAudioPath = "ding.wav", no.bKnockWndNotify = false, no.bKnockAudioNotify = true;
  no.strKnockNotifyAudioPath = "/k.wav", no.bShowUserTips = true, no.bSaveChatMsg = true;
  no.strChatmsgSavePath = "/chat";
  CfgExpectCrossesBothWays<::MsgNotifyParam, MsgNotifyParamObj>(n, no, ToAppMsgNotifyParam, ToEngineMsgNotifyParam);

  ::OSDParam osd;
  osd.DateTimePos = 4, osd.DateTimeSize = 5, osd.DateTimeColor = 0x0000FF, osd.UserNamePos = 6;
  osd.UserNameSize = 7, osd.UserNameColor = 0xFFFFFFFFu;
  VideoOSDParamObj osdo;
  // The braces fill position, size and colour in that order. The values differ between the two
  // overlays, so one read into the other's place shows.
  osdo.DateTime = {4, 5, 0x0000FF}, osdo.UserName = {6, 7, 0xFFFFFFFFu};
  CfgExpectCrossesBothWays<::OSDParam, VideoOSDParamObj>(osd, osdo, ToAppVideoOSDParam, ToEngineVideoOSDParam);

  ::DocShareParam d;
  // The two flags are opposite, so swapping them is noticed.
  d.OutType = 5, d.SaveNotify = 0, d.SaveInServer = 1;
  DocShareParamObj dobj;
  dobj.nOutType = 5, dobj.bSaveNotify = false, dobj.bSaveInServer = true;
  CfgExpectCrossesBothWays<::DocShareParam, DocShareParamObj>(d, dobj, ToAppDocShareParam, ToEngineDocShareParam);

  ::HotKeyDefParam h;
  // The codes run from 101 to 109 so that a mixed-up pair shows. Quit holds the largest 32-bit
  // value, which must not gain set bits in the upper half of the wider object field.
  h.Enable = 1, h.MicMute = 101, h.SoundMute = 102, h.FullScreen = 103, h.CycleVideoLayout = 104;
  h.IncVolume = 105, h.DecVolume = 106, h.Speak = 107, h.DataControl = 108, h.Record = 109, h.Quit = 0xFFFFFFFFu;
  HotKeyDefObj ho;
  ho.bEnableHotKey = true, ho.dwKeyMicMute = 101, ho.dwKeySoundMute = 102, ho.dwKeyFullWnd = 103;
  ho.dwKeyCycleVideoLayout = 104, ho.dwKeyIncVolume = 105, ho.dwKeyDecVolume = 106, ho.dwKeySpeak = 107;
  ho.dwKeyDataControl = 108, ho.dwKeyRecord = 109, ho.dwKeyQuit = 0xFFFFFFFFu;
  CfgExpectCrossesBothWays<::HotKeyDefParam, HotKeyDefObj>(h, ho, ToAppHotKeyDefParam, ToEngineHotKeyDefParam);

  ::OEMInfo e{"Product", "(c)", "http://c", "Box", "Main", "800", "sub", "http://svc", "manual.pdf",
              "http://tut", "http://faq", "err.host", "erruser", "errpw", "/err", "report", "9.9", "About"};
  // Both lists are filled by position, so the order of the members counts. The record's seventh
  // text, "sub", has no place in the object, which from there on runs one position ahead. A member
  // inserted into either type shifts the texts behind it.
  tagOEMInfoObj eo{"Product", "(c)", "http://c", "Box", "Main", "800", "http://svc", "manual.pdf",
                   "http://tut", "http://faq", "err.host", "erruser", "errpw", "/err", "report", "9.9", "About"};
  CfgExpectCrossesBothWays<::OEMInfo, tagOEMInfoObj>(e, eo, ToAppOEMInfo, ToEngineOEMInfo);
}

// A section is written by reading the stored one and filling it from the
// object: what the object has no field for must survive.
TEST(ConfigSectionCrossing, WritingKeepsStoredValuesTheObjectLacks) {
  ::NetworkParam net;
  net.ProxyAddr = "stored-proxy:8080";
  NetworkParamObj netObj;
  // The object gets a text of its own too, to show that the stored address is neither replaced nor
  // cleared.
  netObj.strProxyAddr = "not carried";
  ASSERT_TRUE(ToEngineNetworkParam(&netObj, &net));
  EXPECT_EQ(net.ProxyAddr, "stored-proxy:8080");
  EXPECT_EQ(net.MTU, 0u);  // a carried value did cross

  ::MsgNotifyParam notify;
  notify.AllowVoicePrompts = 1;
  // make_unique value-initialises the object, unlike a plain local declaration: in a type with no
  // constructor of its own, a simple member without an initialiser is then zero rather than
  // undetermined.
  ASSERT_TRUE(ToEngineMsgNotifyParam(std::make_unique<MsgNotifyParamObj>().get(), &notify));
  EXPECT_EQ(notify.AllowVoicePrompts, 1);
  // A carried flag did arrive, so the value kept above is not the result of a conversion that did
  // nothing.
  EXPECT_EQ(notify.MsgFlashWnd, 0);

  ::OEMInfo oem;
  oem.SubSwitch = "stored-sub";
  tagOEMInfoObj oemObj;
  oemObj.sProductName = "P";
  ASSERT_TRUE(ToEngineOEMInfo(&oemObj, &oem));
  EXPECT_EQ(oem.SubSwitch, "stored-sub");
  EXPECT_EQ(oem.ProductName, "P");

  ::ClientConfig client;
  client.EntranceSrvAppID = 33, client.CameraVerticalMode = 1, client.DeviceID = "device-7";
  client.ClientEdition = 4, client.Room.EnableWEB = 0;
  // "stored" is known only to the record and "shared" to both sides. Writing merges by name, so
  // the first stays and the second takes the app's value.
  client.AppCustomParam = {{"stored", "s"}, {"shared", "old"}};
  ClientConfigObj clientObj;  // edition 1 and a web switch on: neither may cross
  clientObj.config.bEnableWEB = 1;
  clientObj.mapAppCustomParam = {{"shared", "new"}};
  ASSERT_TRUE(ToEngineClientConfig(&clientObj, &client));
  EXPECT_EQ(client.EntranceSrvAppID, 33);
  EXPECT_EQ(client.CameraVerticalMode, 1);
  EXPECT_EQ(client.DeviceID, "device-7");
  // Still 4, not the object's 1: the edition is taken from the engine and not written back.
  EXPECT_EQ(client.ClientEdition, 4u);
  EXPECT_EQ(client.Room.EnableWEB, 0);
  EXPECT_EQ(client.Version, "");
  EXPECT_EQ(client.AppCustomParam, (std::map<std::string, std::string>{{"stored", "s"}, {"shared", "new"}}));

  ::VideoParam video;
  video.DefCamera = 1;
  ASSERT_TRUE(ToEngineVideoParam(std::make_unique<VideoParamObj>().get(), &video));
  EXPECT_EQ(video.DefCamera, 1);
  EXPECT_EQ(video.VideoEncoder, 0u);

  // Lists the object carries replace the stored ones instead of doubling them.
  ::LoginParam login;
  login.ServerAddrList = {"s1", "s2"}, login.UserNameList = {"u1"}, login.NickNameList = {"n1"};
  LoginParamObj loginObj;
  // The lists go out and come straight back into a record that still holds them. Adding instead of
  // replacing would give s1, s2, s1, s2, and each further save would lengthen the list.
  ASSERT_TRUE(ToAppLoginParam(login, &loginObj));
  ASSERT_TRUE(ToEngineLoginParam(&loginObj, &login));
  EXPECT_EQ(login.ServerAddrList, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(login.UserNameList, (std::vector<std::string>{"u1"}));
  EXPECT_EQ(login.NickNameList, (std::vector<std::string>{"n1"}));
  ::MediaShareParam share;
  share.PlayList = {"/a", "/b"};
  MediaShareParamObj shareObj;
  ASSERT_TRUE(ToAppMediaShareParam(share, &shareObj));
  // This direction replaces, although reading the play list adds. If it added as well, a read
  // followed by a write would double the stored list.
  ASSERT_TRUE(ToEngineMediaShareParam(&shareObj, &share));
  EXPECT_EQ(share.PlayList, (std::vector<std::string>{"/a", "/b"}));
  // Both sides already hold d1, so an entry added instead of replaced would show as a second one.
  client.DefaultServerList = {"d1"};
  clientObj.lsDefServer = {"d1"};
  ASSERT_TRUE(ToEngineClientConfig(&clientObj, &client));
  EXPECT_EQ(client.DefaultServerList, (std::vector<std::string>{"d1"}));
}

TEST(ConfigSectionCrossing, ProxyTextsAreCutToTheirFieldsAndStayTerminated) {
  // The address keeps at most 31 bytes of text and the names 63, the last byte being the
  // terminator's. So 32 b's lose one in the address and fit whole in a name. After 30 d's a
  // two-byte character would need byte 32, one too many, and goes entirely; the same happens in
  // the names after 62 e's.
  struct Case {
    std::string text;
    std::string ip;    // what 32 bytes keep
    std::string name;  // what 64 bytes keep
  } cases[] = {
      {"", "", ""},
      {std::string(31, 'a'), std::string(31, 'a'), std::string(31, 'a')},
      {std::string(32, 'b'), std::string(31, 'b'), std::string(32, 'b')},
      {std::string(100, 'c'), std::string(31, 'c'), std::string(63, 'c')},
      // A two-byte character across the last place is left out whole.
      {std::string(30, 'd') + "\xC3\xA9", std::string(30, 'd'), std::string(30, 'd') + "\xC3\xA9"},
      {std::string(62, 'e') + "\xC3\xA9", std::string(31, 'e'), std::string(62, 'e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ::NetworkParam r;
    // Filled with x so that a terminator that was not written shows; a zeroed record would hide
    // it.
    std::memset(r.ProxyIP, 'x', sizeof r.ProxyIP);
    std::memset(r.ProxyUserName, 'x', sizeof r.ProxyUserName);
    std::memset(r.ProxyUserPassword, 'x', sizeof r.ProxyUserPassword);
    NetworkParamObj o;
    o.Proxy.strProxyIP = o.Proxy.strUserName = o.Proxy.strPassword = c.text;
    ASSERT_TRUE(ToEngineNetworkParam(&o, &r));
    // The last byte must be zero for a short text too, although the string itself ends long before
    // it.
    EXPECT_EQ(r.ProxyIP[sizeof r.ProxyIP - 1], '\0');
    EXPECT_EQ(r.ProxyUserName[sizeof r.ProxyUserName - 1], '\0');
    EXPECT_EQ(std::string(r.ProxyIP), c.ip);
    EXPECT_EQ(std::string(r.ProxyUserName), c.name);
    EXPECT_EQ(std::string(r.ProxyUserPassword), c.name);
  }

  // A field the engine filled to the last byte is read up to its end, no further.
  ::NetworkParam full;
  // These fields hold no terminator at all. The read must stop at the size of the field, giving 32
  // and 64 characters, and must not run on into the memory behind it.
  std::memset(full.ProxyIP, 'f', sizeof full.ProxyIP);
  std::memset(full.ProxyUserName, 'g', sizeof full.ProxyUserName);
  std::memset(full.ProxyUserPassword, 'h', sizeof full.ProxyUserPassword);
  NetworkParamObj read;
  ASSERT_TRUE(ToAppNetworkParam(full, &read));
  EXPECT_EQ(read.Proxy.strProxyIP, std::string(32, 'f'));
  EXPECT_EQ(read.Proxy.strUserName, std::string(64, 'g'));
  EXPECT_EQ(read.Proxy.strPassword, std::string(64, 'h'));
}

TEST(ConfigSectionCrossing, NumbersTakeTheWidthOfTheReceivingField) {
  // Truth bytes other than 1 read as true and go back as 1; a byte switch
  // keeps its value.
  ::RoomConfig room;
  // The same 7 goes into two kinds of switch. The vote becomes a bool and returns as 1, while
  // EnableWB is a number on both sides and returns as 7. A read followed by a write can therefore
  // alter a stored truth byte.
  room.EnableVote = 7, room.EnableWB = 7;
  RoomConfigObj roomObj;
  ASSERT_TRUE(ToAppRoomConfig(room, &roomObj));
  EXPECT_TRUE(roomObj.bEnableVote);
  EXPECT_EQ(roomObj.bEnableWB, 7);
  ASSERT_TRUE(ToEngineRoomConfig(&roomObj, &room));
  EXPECT_EQ(room.EnableVote, 1);
  EXPECT_EQ(room.EnableWB, 7);

  ::RecordParam rec;
  // 0x80 has its lowest bit clear, so a test of that bit alone would read it as false; being
  // non-zero is what counts.
  rec.RecordAudio = 0x80;
  RecordParamObj recObj;
  ASSERT_TRUE(ToAppRecordParam(rec, &recObj));
  EXPECT_TRUE(recObj.bRecordAudio);

  // 64-bit counters keep their low 32 bits; records' 32-bit values widen
  // without sign, and signed properties keep the bits.
  NetworkParamObj net;
  // 0x100000050 has bit 32 set and, cut to 32 bits, becomes 0x50. All ones become 0xFFFFFFFF. A
  // value that is too large is neither clamped nor refused.
  net.dwServerPort = 0x100000050ull, net.dwMTU = 0xFFFFFFFFFFFFFFFFull;
  ::NetworkParam netRecord;
  ASSERT_TRUE(ToEngineNetworkParam(&net, &netRecord));
  EXPECT_EQ(netRecord.ServerPort, 0x50u);
  EXPECT_EQ(netRecord.MTU, 0xFFFFFFFFu);
  ::HotKeyDefParam keys;
  // Widened with its sign, this value would become 0xFFFFFFFF80000000.
  keys.Quit = 0x80000000u;
  HotKeyDefObj keysObj;
  ASSERT_TRUE(ToAppHotKeyDefParam(keys, &keysObj));
  EXPECT_EQ(keysObj.dwKeyQuit, 0x80000000ull);
  ::VideoParam video;
  // The object's angle is signed, so the bits of 0xFFFFFFFF read as -1 there.
  video.RotationAngle = 0xFFFFFFFFu;
  VideoParamObj videoObj;
  ASSERT_TRUE(ToAppVideoParam(video, &videoObj));
  EXPECT_EQ(videoObj.rotationAngle, -1);
}

// One text of a section read from a record whose text is engineText into
// an object whose text held "old"; answers what the object holds then.
template <typename Rec, typename Obj>
std::function<std::string(const std::string&)> CfgTextRead(std::string Rec::*recordText, std::string Obj::*objText,
                                                           bool (*toApp)(const Rec&, Obj*)) {
  // The lambda copies the member pointers and the function pointer, so the returned function can
  // be used after this call has ended.
  return [=](const std::string& engineText) {
    // Record and object are new at each call, so an "old" found at the end can only be the one set
    // here, not a rest from an earlier text.
    Rec record;
    record.*recordText = engineText;
    Obj obj;
    obj.*objText = "old";
    // The answer is not looked at, as only the text left in the object matters here.
    toApp(record, &obj);
    return obj.*objText;
  };
}

TEST(ConfigSectionCrossing, EachSectionKeepsOrTakesAnEmptyEngineText) {
  // The client description, login, network, audio and caption sections and
  // the OEM texts never let an empty or malformed engine text clear a text;
  // the other sections take the engine's text whatever it holds.
  struct Case {
    // keeps names the rule expected of the section: true leaves the object's text in place when
    // the engine's is empty or malformed, false puts an empty text there.
    const char* name;
    std::function<std::string(const std::string&)> read;
    bool keeps;
  } cases[] = {
      {"client", CfgTextRead(&::ClientConfig::AdConfig, &ClientConfigObj::strAdConfigLink, ToAppClientConfig), true},
      {"login", CfgTextRead(&::LoginParam::LastUserName, &LoginParamObj::strLastUserName, ToAppLoginParam), true},
      {"audio", CfgTextRead(&::AudioParam::LastCapDevName, &AudioParamObj::strLastCapDevName, ToAppAudioParam), true},
      {"caption", CfgTextRead(&::CaptionParam::Content, &CaptionParamObj::strContent, ToAppCaptionParam), true},
      {"oem", CfgTextRead(&::OEMInfo::HotLine, &tagOEMInfoObj::sHotLine, ToAppOEMInfo), true},
      {"network",
       [](const std::string& engineText) {
         ::NetworkParam record;
         // ProxyIP is a byte array and not a std::string, so CfgTextRead cannot address it. The
         // copy brings no terminator and relies on the new record's bytes being zero; the texts
         // used here have at most 4 bytes, and the field has 32.
         std::memcpy(record.ProxyIP, engineText.data(), engineText.size());
         NetworkParamObj obj;
         obj.Proxy.strProxyIP = "old";
         ToAppNetworkParam(record, &obj);
         return obj.Proxy.strProxyIP;
       },
       true},
      {"system", CfgTextRead(&::SysParam::UpgradeSilentVersion, &SysParamObj::strUpgradeSilentVersion, ToAppSysParam),
       false},
      {"av", CfgTextRead(&::AVParam::PhotoSavePath, &AVParamObj::strPhotoPath, ToAppAVParam), false},
      {"file", CfgTextRead(&::FileParam::DownloadPath, &FileParamObj::strDownloadFilePath, ToAppFileParam), false},
      {"record", CfgTextRead(&::RecordParam::RecordPath, &RecordParamObj::strRecordPath, ToAppRecordParam), false},
      {"local record",
       CfgTextRead(&::LocalRecordParam::RecordPath, &LocalRecordParamObj::strRecordPath, ToAppLocalRecordParam), false},
      {"notify",
       CfgTextRead(&::MsgNotifyParam::ChatMsgSavePath, &MsgNotifyParamObj::strChatmsgSavePath, ToAppMsgNotifyParam),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good text replaces the old one under either rule. Without this check, a conversion that
    // did not touch the text would pass for one that keeps it.
    EXPECT_EQ(c.read("new"), "new");
    // The second text ends in the first byte of a two-byte character whose other byte is absent.
    // It counts as no text at all: the readable part "bad" is not handed over. The size, 0 or 4,
    // tells the two apart in a failure.
    for (const std::string& engine : {std::string(), std::string("bad\xC3")})
      EXPECT_EQ(c.read(engine), c.keeps ? "old" : "") << engine.size();
  }

  // A list entry is one entry whatever its text.
  ::LoginParam login;
  // The keeping rule of the login texts does not hold inside a list. The malformed address becomes
  // an empty entry instead of being dropped, so three go in and three come out at their old
  // positions, and "old" is gone.
  login.ServerAddrList = {"", "bad\xC3", "s"};
  LoginParamObj loginObj;
  loginObj.lsServerAddr = {"old"};
  ToAppLoginParam(login, &loginObj);
  EXPECT_EQ(loginObj.lsServerAddr, (std::vector<std::string>{"", "", "s"}));
}

TEST(ConfigSectionCrossing, ListsAndDictionariesFollowTheirOwnRules) {
  // The default servers are replaced; custom parameters are added, other
  // entries staying and one of the same name taking the engine's value; a
  // malformed name is left out.
  ::ClientConfig client;
  client.DefaultServerList = {"x", ""};
  // The byte 0xFF cannot occur in UTF-8, which makes the third name malformed. In contrast to a
  // list entry, this one is not kept with an empty text in its place.
  client.AppCustomParam = {{"a", "engine"}, {"b", "2"}, {"bad\xFF", "v"}};
  ClientConfigObj obj;
  // Three old servers stand against two new ones, so a replacement that only overwrote from the
  // front would leave old3 behind.
  obj.lsDefServer = {"old1", "old2", "old3"};
  obj.mapAppCustomParam = {{"a", "app"}, {"z", "26"}};
  ASSERT_TRUE(ToAppClientConfig(client, &obj));
  EXPECT_EQ(obj.lsDefServer, (std::vector<std::string>{"x", ""}));
  // The name a is known to both and takes the engine's text, b is new, and z, which the engine
  // does not have, stays. A parameter the engine no longer has therefore remains in a reused
  // object.
  EXPECT_EQ(obj.mapAppCustomParam, (std::map<std::string, std::string>{{"a", "engine"}, {"b", "2"}, {"z", "26"}}));

  // The play list read twice is doubled: the engine's items go behind the
  // object's.
  ::MediaShareParam share;
  share.PlayList = {"/1", "/2"};
  MediaShareParamObj shareObj;
  shareObj.lsPlayList = {"/0"};
  // From /0, the first read gives /0, /1, /2 and the second adds /1, /2 again, five in all.
  // Duplicates are not filtered, so a caller that wants exactly the engine's list must start with
  // an empty one.
  ASSERT_TRUE(ToAppMediaShareParam(share, &shareObj));
  ASSERT_TRUE(ToAppMediaShareParam(share, &shareObj));
  EXPECT_EQ(shareObj.lsPlayList, (std::vector<std::string>{"/0", "/1", "/2", "/1", "/2"}));
}

}  // namespace
}  // namespace bridge
