/*
 * Maps settings fields to the keys of configData.xml, one key list per section for both
 * directions. Each list is a template over IO: a KeyReader fills the fields and a KeyWriter writes
 * them out, so both types must offer the same method names with compatible arguments. Neither
 * opens a section; the caller selects it on the CXmlPersist first and closes it afterwards.
 * Numbers travel as decimal text. Methods ending in W act only in the writer, those ending in R
 * only in the reader.
 */
#pragma once
// The keys of each section of "configData.xml" and the reader and writer
// they run with. Internal to the module.
#include <cstdint>
#include <string>

#include "conference/confconfig.h"
#include "conference/xmlpersist.h"
#include "confconfig_internal.h"

namespace confcfg {

// Reads keys of the current section of configData.xml. A key that is missing
// or has no text leaves its field as it is.
struct KeyReader {
  // Borrowed, not owned: it must outlive the reader and already stand on the right section, since
  // the methods pass only a key.
  CXmlPersist& p;
  static constexpr bool kReading = true;

  // The value goes into a local string first, so text is untouched when the result is false.
  // Missing and empty look the same to callers, which lets a number field keep its value instead
  // of turning into 0.
  bool Get(const char* key, std::string& text) {
    std::string v;
    if (!p.ReadString(key, v) || v.empty()) return false;
    text = std::move(v);
    return true;
  }
  // The number is parsed as 64 bits and cut to 32, so both "4294967295" and the "-1" that
  // KeyWriter::U32 writes for it load as 4294967295. Text with no leading number, such as "abc",
  // still counts as a value and sets the field to 0.
  void U32(const char* key, uint32_t& f) {
    std::string t;
    if (Get(key, t)) f = static_cast<uint32_t>(LeadingInt(t.c_str()));
  }
  // Keeps the low 16 bits: "65535" loads unchanged, and "-1" gives 65535 as well.
  void U16(const char* key, uint16_t& f) {
    std::string t;
    if (Get(key, t)) f = static_cast<uint16_t>(LeadingInt(t.c_str()) & 0xFFFF);
  }
  // Reduces the value to 0 or 1: "2" gives 1, while "true" has no leading number and gives 0.
  void Flag(const char* key, uint8_t& f) {
    std::string t;
    if (Get(key, t)) f = LeadingInt(t.c_str()) != 0 ? 1 : 0;
  }
  void Text(const char* key, std::string& f, size_t maxLen = kConfMaxTextLen) {
    std::string t;
    if (!Get(key, t)) return;
    CutUtf8(t, maxLen);
    f = std::move(t);
  }
  template <size_t N>
  void Chars(const char* key, char (&f)[N]) {
    std::string t;
    if (!Get(key, t)) return;
    // Leaves one byte for the terminator. The cut has to come before CopyChars, which shortens at
    // a plain byte count: for an array of 4, two 2-byte characters are reduced here to one whole
    // character, not to three bytes.
    CutUtf8(t, N - 1);
    CopyChars(f, N, t);
  }
  // Keys written only: nothing to read.
  void U32W(const char*, uint32_t) {}
  void FlagW(const char*, uint8_t) {}
  // Keys read only.
  void U32R(const char* key, uint32_t& f) { U32(key, f); }
  void TextR(const char* key, std::string& f) { Text(key, f); }
};

// Writes keys into the current section, in call order.
struct KeyWriter {
  CXmlPersist& p;
  static constexpr bool kReading = false;

  // The key is written even when text is empty. Get treats that as missing on the next load, so
  // the field then keeps the value it had before reading.
  void Put(const char* key, const std::string& text) { p.WriteString(key, text.c_str()); }
  // Goes through a signed number, so 4294967295 is written as "-1"; KeyReader::U32 turns that back
  // into the same bits.
  void U32(const char* key, uint32_t f) { Put(key, IntText(static_cast<int32_t>(f))); }
  void U16(const char* key, uint16_t f) { Put(key, IntText(f)); }
  void Flag(const char* key, uint8_t f) { Put(key, f != 0 ? "1" : "0"); }
  // The unnamed size only keeps calls compatible with the reader's Text. Nothing is cut on
  // writing; a longer value is shortened when it is next loaded.
  void Text(const char* key, const std::string& f, size_t = kConfMaxTextLen) { Put(key, f); }
  template <size_t N>
  void Chars(const char* key, const char (&f)[N]) {
    // strnlen stops at the end of the array, so a field filled to its last byte without a
    // terminator is not read past.
    Put(key, std::string(f, strnlen(f, N)));
  }
  void U32W(const char* key, uint32_t f) { U32(key, f); }
  void FlagW(const char* key, uint8_t f) { Flag(key, f); }
  void U32R(const char*, uint32_t) {}
  void TextR(const char*, const std::string&) {}
};

// One list per section of the keys of configData.xml, shared by reading and
// writing so both keep the same keys in the same order.
template <class IO, class R>
void SystemKeys(IO& io, R& s) {
  io.U16("Language", s.Language);
  io.Flag("NotifyP2PSW", s.NotifyP2PSW);
  io.Text("UpgradeSilentVersion", s.UpgradeSilentVersion);
  io.Flag("AutoRun", s.AutoRun);
  io.Flag("ShowDept", s.ShowDept);
}

// The login keys after the three lists; UserPwd is handled by the caller.
template <class IO, class R>
void LoginHeadKeys(IO& io, R& s) {
  io.Text("LastNickName", s.LastNickName);
  io.Text("LastServerAddr", s.LastServerAddr);
  io.Text("LastUserName", s.LastUserName);
  // LoadSecrets checks this flag before fetching the stored password, and StoreUserPwd before
  // keeping one, so it must be loaded ahead of both.
  io.Flag("SavePwd", s.SavePwd);
  io.U32("UserLoginType", s.UserLoginType);
  io.U32("LoginRoomID", s.LoginRoomID);
  io.Flag("UnRegister", s.UnRegister);
  io.Flag("AutoLogin", s.AutoLogin);
}

// Split from the head keys so that the caller can place UserPwd between the two groups.
template <class IO, class R>
void LoginTailKeys(IO& io, R& s) {
  io.Flag("SetServerAddr", s.SetServerAddr);
  io.U32("MeetingModel", s.MeetingModel);
  io.Flag("ExitNormalOnMeetingRoom", s.ExitNormalOnMeetingRoom);
  io.Flag("MainSpeakerWhenException", s.MainSpeakerWhenException);
  io.Text("LastLoginRoomName", s.LastLoginRoomName);
}

template <class IO, class R>
void AudioKeys(IO& io, R& s) {
  io.U32("AudioCapture", s.AudioCapture);
  io.U32("AudioPlayer", s.AudioPlayer);
  io.U32("AudioInput", s.AudioInput);
  io.U32("CaptureVolume", s.CaptureVolume);
  io.U32("PlayerVolume", s.PlayerVolume);
  io.Flag("CapVolumeAutoAdjust", s.CapVolumeAutoAdjust);
  io.U32("AudioEncoder", s.AudioEncoder);
  io.U32("AEC", s.AEC);
  io.U32("ANS", s.ANS);
  io.U32("AGC", s.AGC);
  io.U32("FEC", s.FEC);
  io.U32("VAD", s.VAD);
  // Written but not loaded: the reader's FlagW and U32W are empty, so after a read this field and
  // AudioEngine still hold what they had before.
  io.FlagW("AutoAdjust", s.AutoAdjust);
  io.U32W("AudioEngine", s.AudioEngine);
  io.Text("LastCapDevName", s.LastCapDevName);
  io.Text("LastPlayDevName", s.LastPlayDevName);
}

template <class IO, class R>
void VideoKeys(IO& io, R& s) {
  io.U32("VideoCapture", s.VideoCapture);
  io.U32("VideoEncoder", s.VideoEncoder);
  io.U32("EncoderMode", s.EncoderMode);
  io.U32("FrameRate", s.FrameRate);
  io.U32("VBRQuality", s.VBRQuality);
  io.U32("Bitrate", s.Bitrate);
  io.U32("KeyFrameInterval", s.KeyFrameInterval);
  io.U32("VideoWidth", s.VideoWidth);
  io.U32("VideoHeight", s.VideoHeight);
  io.U32("VideoInput", s.VideoInput);
  // The key text is part of the file format. With another spelling here, a value already saved
  // under this key would no longer be found.
  io.U32("VideoStandand", s.VideoStandand);
  io.FlagW("AutoAdjust", s.AutoAdjust);
  io.Flag("Denoise", s.Denoise);
  io.Flag("VSlip", s.VSlip);
  io.Flag("ShowSysTime", s.ShowSysTime);
  io.Flag("ShowUserName", s.ShowUserName);
}

template <class IO, class R>
void CameraKeys(IO& io, R& s) {
  io.U32("DevIndex", s.DevIndex);
  io.U32("CameraType", s.CameraType);
  io.U32("ControlPort", s.ControlPort);
  io.U32("BaudRate", s.BaudRate);
  io.U32("AddrCode", s.AddrCode);
}

template <class IO, class R>
void RecordKeys(IO& io, R& s) {
  io.U32("RecordType", s.RecordType);
  io.U32("RecordQuality", s.RecordQuality);
  io.U32("RecordProfile", s.RecordProfile);
  io.U32("RecordRect", s.RecordRect);
  io.U32("RecordLeft", s.RecordLeft);
  io.U32("RecordTop", s.RecordTop);
  io.U32("RecordWidth", s.RecordWidth);
  io.U32("RecordHeight", s.RecordHeight);
  io.Flag("ClipUponWnd", s.ClipUponWnd);
  io.Flag("RecordAudio", s.RecordAudio);
  io.Flag("RecordVideo", s.RecordVideo);
  io.Flag("RecordChat", s.RecordChat);
  io.Flag("RecordWB", s.RecordWB);
  io.Flag("RecordWE", s.RecordWE);
  io.Flag("RecordVNC", s.RecordVNC);
  io.U32("MaxFileSize", s.MaxFileSize);
  io.Text("RecordPath", s.RecordPath);
}

template <class IO, class R>
void CaptionKeys(IO& io, R& s) {
  io.Text("Content", s.Content);
  io.U32("Color", s.Color);
  io.U32("Size", s.Size);
  io.U32("ShowType", s.ShowType);
}

// ProxyUserPassword is handled by the caller.
template <class IO, class R>
void NetworkHeadKeys(IO& io, R& s) {
  io.Flag("SetServerPort", s.SetServerPort);
  io.U32("ServerPort", s.ServerPort);
  io.Flag("UseProxy", s.UseProxy);
  io.U32("ProxyType", s.ProxyType);
  io.U16("ProxyPort", s.ProxyPort);
  io.Text("ProxyAddr", s.ProxyAddr);
  io.Chars("ProxyUserName", s.ProxyUserName);
}

template <class IO, class R>
void NetworkTailKeys(IO& io, R& s) {
  io.Flag("QOS", s.QOS);
  io.Flag("PreferLoginIP", s.PreferLoginIP);
  io.Flag("ReusePort", s.ReusePort);
  io.U32("MTU", s.MTU);
}

template <class IO, class R>
void AVKeys(IO& io, R& s) {
  io.Text("PhotoSavePath", s.PhotoSavePath);
  io.U32("VideoPollTime", s.VideoPollTime);
  io.U32("VideoDispMode", s.VideoDispMode);
  io.Flag("OpenScreenDevice", s.OpenScreenDevice);
  io.Flag("VNCShareStopVideoBrd", s.VNCShareStopVideoBrd);
  io.Flag("MediaShareStopVideoBrd", s.MediaShareStopVideoBrd);
  io.U32("LastAudioCapDevCount", s.LastAudioCapDevCount);
  io.U32("LastAudioPlayDevCount", s.LastAudioPlayDevCount);
  // Loaded but not written: the writer's TextR does nothing, so a change made in memory is not
  // saved by this list.
  io.TextR("TestSoundAudioPath", s.TestSoundAudioPath);
}

template <class IO, class R>
void LocalRecordKeys(IO& io, R& s) {
  io.Flag("Enable", s.Enable);
  io.Flag("RecordAudio", s.RecordAudio);
  io.Flag("RecordVideo", s.RecordVideo);
  io.Text("RecordPath", s.RecordPath);
  io.U32("SaveDays", s.SaveDays);
  io.U32("MaxFileSize", s.MaxFileSize);
}

// The play list is not included because its keys are numbered and vary in count; ReadMediaShare
// and WriteMediaShare handle it after these keys.
template <class IO, class R>
void MediaShareKeys(IO& io, R& s) {
  io.U32("AudioCodec", s.AudioCodec);
  io.U32("AudioFEC", s.AudioFEC);
  io.U32("VideoCodec", s.VideoCodec);
  io.U32("VideoFrameRate", s.VideoFrameRate);
  io.U32("VideoBitrate", s.VideoBitrate);
  io.Flag("ShareAudio", s.ShareAudio);
  io.Flag("ShareVideo", s.ShareVideo);
  io.Flag("UseRawVideoSize", s.UseRawVideoSize);
  io.Flag("AutoAdjust", s.AutoAdjust);
  io.Flag("ShowPlayList", s.ShowPlayList);
}

template <class IO, class R>
void OSDKeys(IO& io, R& s) {
  io.U32("DateTimePos", s.DateTimePos);
  io.U32("DateTimeSize", s.DateTimeSize);
  io.U32("DateTimeColor", s.DateTimeColor);
  io.U32("UserNamePos", s.UserNamePos);
  io.U32("UserNameSize", s.UserNameSize);
  io.U32("UserNameColor", s.UserNameColor);
}

template <class IO, class R>
void DocShareKeys(IO& io, R& s) {
  io.U32("OutType", s.OutType);
  io.Flag("SaveInServer", s.SaveInServer);
  io.Flag("SaveNotify", s.SaveNotify);
}

template <class IO, class R>
void HotKeyKeys(IO& io, R& s) {
  io.Flag("Enable", s.Enable);
  io.U32("Quit", s.Quit);
  io.U32("Speak", s.Speak);
  io.U32("DataControl", s.DataControl);
  io.U32("Record", s.Record);
  io.U32("FullScreen", s.FullScreen);
  io.U32("CycleVideoLayout", s.CycleVideoLayout);
  io.U32("MicMute", s.MicMute);
  io.U32("SoundMute", s.SoundMute);
  io.U32("DecVolume", s.DecVolume);
  io.U32("IncVolume", s.IncVolume);
}

template <class IO, class R>
void OEMKeys(IO& io, R& s) {
  io.Text("ProductName", s.ProductName);
  io.Text("CopyRight", s.CopyRight);
  io.Text("CopyRightURL", s.CopyRightURL);
  io.Text("MsgBoxTitle", s.MsgBoxTitle);
  io.Text("MainTitle", s.MainTitle);
  io.Text("HotLine", s.HotLine);
  io.Text("SubSwitch", s.SubSwitch);
  io.Text("ServiceLink", s.ServiceLink);
  io.Text("ManualFile", s.ManualFile);
  io.Text("TutorialLink", s.TutorialLink);
  io.Text("FAQLink", s.FAQLink);
  io.Text("ErrSrvAddr", s.ErrSrvAddr);
  io.Text("ErrUserName", s.ErrUserName);
  io.Text("ErrUserPwd", s.ErrUserPwd);
  io.Text("ErrSrvPath", s.ErrSrvPath);
  io.Text("ErrReportExe", s.ErrReportExe);
  io.Text("Version", s.Version);
  io.Text("AboutInfo", s.AboutInfo);
}

template <class IO, class R>
void UpdateKeys(IO& io, R& s) {
  io.U32("Timer", s.Timer);
  // WriteUpdate leaves this key out, because the writer's U32R does nothing; a new value set in
  // memory does not reach the file this way.
  io.U32R("LastUpdate", s.LastUpdate);
}

template <class IO, class R>
void UserLastKeys(IO& io, R& s) {
  io.U32("UserID", s.UserID);
  io.U32("RoomID", s.RoomID);
  io.Text("LastTime", s.LastTime);
}

template <class IO, class R>
void AppShareKeys(IO& io, R& s) {
  io.U32("QualityBias", s.QualityBias);
  io.Flag("ShareSound", s.ShareSound);
  io.Flag("UseDriver", s.UseDriver);
}

}  // namespace confcfg
