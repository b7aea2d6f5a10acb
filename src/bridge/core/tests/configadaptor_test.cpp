// The configuration adaptor against a real engine configuration on a fresh
// documents folder: each section read, changed, written and read back by a
// second configuration loaded from the files; the values an object has no
// field for surviving a write; and the operations with rules of their own.
#include "bridge/configadaptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "conference/confconfig.h"
#include "configties.h"
#include "testing/temphome.h"

namespace bridge {
namespace {

using configties::Tie;
using configties::Values;
using testing_support::TempHome;
using testing_support::WriteFile;

// Member order matters here: home_ is built first and destroyed last, so the folder is there for
// as long as the configurations are, and stored_ comes before adaptor_, which takes its address.
// Each test gets its own fixture and so starts from nothing but the config.xml written in SetUp.
class ConfConfigAdaptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file has to be there before Start, which demands that loading it answers 1. The Theme
    // entry is what the custom parameter lookup further down finds.
    ASSERT_TRUE(WriteFile(home_.path() + "config.xml",
                          "<root><DefaultServerList><Server>srv.example:1089</Server></DefaultServerList>"
                          "<AppCustomParam><Param Name=\"UserDataDirName\" Value=\"user\"/>"
                          "<Param Name=\"Theme\" Value=\"dark\"/></AppCustomParam></root>"));
    Start(stored_);
  }
  // Paths set, config.xml and configData.xml (when there is one) loaded.
  void Start(CConfConfig& config) {
    // The paths go first because both loads below depend on them. A failed ASSERT in here ends
    // only this helper; when SetUp was the caller, the test body is then skipped.
    config.SetConfigFilePath(home_.path() + "config.xml", home_.path() + "data");
    ASSERT_EQ(config.LoadClientConfig(), 1);
    config.LoadConfig();
  }

  // Reads a section, changes it, writes it, and reads it back through a
  // second configuration that loads the saved files.
  template <typename Obj>
  void RoundTrip(const char* section, const std::function<bool(ConfConfigAdaptor&, Obj*)>& read,
                 const std::function<bool(ConfConfigAdaptor&, const Obj*)>& write,
                 const std::function<void(Obj&)>& change) {
    // A failed ASSERT ends this round trip alone, so the sections after it still run, and the
    // trace tells which one failed.
    SCOPED_TRACE(section);
    Obj obj;
    ASSERT_TRUE(read(adaptor_, &obj));
    // Taken as values before change runs; anything still referring to obj would follow the change,
    // and the check below could not see it.
    const auto before = Values(Tie(obj));
    change(obj);
    // Without this, a change that happens to set what is already stored would let a write that
    // does nothing pass. One differing field is enough to satisfy it.
    ASSERT_NE(before, Values(Tie(obj))) << "the change must change something";
    ASSERT_TRUE(write(adaptor_, &obj));
    CConfConfig reloaded;
    // No separate save is called: the write itself has to reach the files, since reloaded shares
    // nothing with stored_ but the folder.
    Start(reloaded);
    ConfConfigAdaptor second(&reloaded);
    Obj back;
    ASSERT_TRUE(read(second, &back));
    EXPECT_EQ(Values(Tie(obj)), Values(Tie(back)));
  }

  TempHome home_;
  CConfConfig stored_;
  ConfConfigAdaptor adaptor_{&stored_};
};

// Expands to two arguments, parted by the comma between the lambdas, which fill read and write of
// RoundTrip. The object type comes from RoundTrip's explicit template argument, so auto* can serve
// different sections.
#define CFG_OPS(Read, Write)                                                  \
  [](ConfConfigAdaptor& a, auto* o) { return a.Read(o); },                    \
      [](ConfConfigAdaptor& a, const auto* o) { return a.Write(o); }

// The round trips share stored_ and its files, so a later section is saved next to the changes of
// the earlier ones. A flipped flag is sure to differ from the stored one, which a fixed value is
// not.
TEST_F(ConfConfigAdaptorTest, EachSectionSurvivesASaveAndAReload) {
  RoundTrip<SysParamObj>("sys", CFG_OPS(ReadSysParam, WriteSysParam), [](SysParamObj& o) {
    o.wLanguage = 2;
    o.bAutoRun = !o.bAutoRun;
    o.strUpgradeSilentVersion = "5.1.0";
  });
  RoundTrip<AVParamObj>("av", CFG_OPS(ReadAVParam, WriteAVParam), [](AVParamObj& o) {
    o.wVideoPollTime = 30;
    o.nVideoDispMode = 4;
    o.bOpenScreenDevice = !o.bOpenScreenDevice;
    o.strPhotoPath = "/tmp/fotos";
  });
  RoundTrip<AudioParamObj>("audio", CFG_OPS(ReadAudioParam, WriteAudioParam), [](AudioParamObj& o) {
    o.nCapDevIndex = 2;
    o.nPlayVolume = 35;
    o.nAEC = 1;
    o.strLastCapDevName = "Mikrofon ü";
  });
  RoundTrip<CaptionParamObj>("caption", CFG_OPS(ReadCaptionParam, WriteCaptionParam), [](CaptionParamObj& o) {
    o.dwColor = 0x00123456;
    o.nSize = 3;
    o.strContent = "Willkommen";
  });
  RoundTrip<FileParamObj>("file", CFG_OPS(ReadFileParam, WriteFileParam),
                          [](FileParamObj& o) { o.strDownloadFilePath = "/tmp/empfangen"; });
  RoundTrip<RecordParamObj>("record", CFG_OPS(ReadRecordParam, WriteRecordParam), [](RecordParamObj& o) {
    o.nRecordQuality = 1;
    o.bRecordChat = !o.bRecordChat;
    o.dwMaxFileSize = 900;
    o.strRecordPath = "/tmp/aufnahme";
  });
  RoundTrip<LocalRecordParamObj>("local record", CFG_OPS(ReadLocalRecordParam, WriteLocalRecordParam),
                                 [](LocalRecordParamObj& o) {
                                   o.bEnableLocalRecord = true;
                                   o.dwSaveDays = 30;
                                   o.strRecordPath = "/tmp/lokal";
                                 });
  RoundTrip<MediaShareParamObj>("media share", CFG_OPS(ReadMediaShareParam, WriteMediaShareParam),
                                [](MediaShareParamObj& o) {
                                  o.nVideoFrameRate = 25;
                                  o.bShareAudio = !o.bShareAudio;
                                  // Reading appends to this list, so the comparison relies on back
                                  // starting with an empty one. The assignment drops whatever the
                                  // first read put in.
                                  o.lsPlayList = {"/tmp/a.mp4", "/tmp/b.mp4"};
                                });
  RoundTrip<MsgNotifyParamObj>("notify", CFG_OPS(ReadMsgNotifyParam, WriteMsgNotifyParam), [](MsgNotifyParamObj& o) {
    o.bMsgPopupWindow = !o.bMsgPopupWindow;
    o.bSaveChatMsg = !o.bSaveChatMsg;
    o.strChatmsgSavePath = "/tmp/chat";
  });
  RoundTrip<VideoOSDParamObj>("osd", CFG_OPS(ReadOSDParam, WriteOSDParam), [](VideoOSDParamObj& o) {
    o.DateTime.nPos = 4;
    o.UserName.dwColor = 0x0000FF;
  });
  RoundTrip<DocShareParamObj>("doc share", CFG_OPS(ReadDocShareParam, WriteDocShareParam), [](DocShareParamObj& o) {
    o.nOutType = 1;
    o.bSaveInServer = !o.bSaveInServer;
  });
  RoundTrip<HotKeyDefObj>("hot keys", CFG_OPS(ReadHotKeyDefParam, WriteHotKeyDefParam), [](HotKeyDefObj& o) {
    o.bEnableHotKey = true;
    o.dwKeyMicMute = 0x4D;
    o.dwKeyQuit = 0x51;
  });
  RoundTrip<tagOEMInfoObj>("oem", CFG_OPS(ReadOEMInfoParam, WriteOEMInfoParam), [](tagOEMInfoObj& o) {
    o.sProductName = "Korvana";
    o.sHotLine = "+49 30 1234";
    o.sAboutInfo = "Über";
  });
  RoundTrip<LoginParamObj>("login", CFG_OPS(ReadLoginParam, WriteLoginParam), [](LoginParamObj& o) {
    o.strLastUserName = "ana";
    o.lsUserName = {"ana", "ben"};
    o.dwLoginRoomID = 77;
  });
  // strProxyAddr must stay unset here: the conversion does not carry it, so a value would not come
  // back in the second object.
  RoundTrip<NetworkParamObj>("network", CFG_OPS(ReadNetParam, WriteNetParam), [](NetworkParamObj& o) {
    o.bSetServerPort = true;
    o.dwServerPort = 2089;
    o.Proxy.wProxyPort = 3128;
    o.dwMTU = 1200;
  });
  // Video settings are kept per media id, which the macro has no place for. Read and write must
  // name the same id, or the values would land on one device and be looked for on another.
  RoundTrip<VideoParamObj>(
      "video 2", [](ConfConfigAdaptor& a, VideoParamObj* o) { return a.ReadVideoParam(o, 2); },
      [](ConfConfigAdaptor& a, const VideoParamObj* o) { return a.WriteVideoParam(o, 2); },
      [](VideoParamObj& o) {
        o.nFrameRate = 24;
        o.nWidth = 640;
        o.nHeigth = 480;
        o.bDenoise = !o.bDenoise;
      });
  RoundTrip<CameraParamObj>(
      "camera 1", [](ConfConfigAdaptor& a, CameraParamObj* o) { return a.ReadCameraParam(o, 1); },
      [](ConfConfigAdaptor& a, const CameraParamObj* o) { return a.WriteCameraParam(o, 1); },
      [](CameraParamObj& o) {
        o.nCameraType = 2;
        o.nBaudRate = 4800;
      });
}

#undef CFG_OPS

// A write starts from the stored section: what the object cannot carry
// stays as stored, in memory and in the saved file.
TEST_F(ConfConfigAdaptorTest, AWriteKeepsStoredValuesTheObjectLacks) {
  ::NetworkParam net;
  // Values are planted through the engine's own calls, past the adaptor. Each section is read
  // first so that writing it back alters only the one field.
  stored_.ReadNetParam(&net);
  net.ProxyAddr = "proxy.example:8080";
  ASSERT_EQ(stored_.WriteNetParam(net), 1);
  ::MsgNotifyParam notify;
  stored_.ReadMsgNotifyParam(&notify);
  notify.AllowVoicePrompts = 1;
  ASSERT_EQ(stored_.WriteMsgNotifyParam(notify), 1);
  ::OEMInfo oem;
  stored_.ReadOEMInfoParam(&oem);
  oem.SubSwitch = "sub-on";
  ASSERT_EQ(stored_.WriteOEMInfoParam(oem), 1);
  stored_.SetDeviceID("device-7");

  NetworkParamObj netObj;
  ASSERT_TRUE(adaptor_.ReadNetParam(&netObj));
  netObj.dwMTU = 1300;
  ASSERT_TRUE(adaptor_.WriteNetParam(&netObj));
  MsgNotifyParamObj notifyObj;
  ASSERT_TRUE(adaptor_.ReadMsgNotifyParam(&notifyObj));
  notifyObj.bMsgHotShow = !notifyObj.bMsgHotShow;
  ASSERT_TRUE(adaptor_.WriteMsgNotifyParam(&notifyObj));
  // Not read first, unlike the two sections above: its other texts go out as a new object holds
  // them, and SubSwitch, for which it has no field, must still survive.
  tagOEMInfoObj oemObj;
  oemObj.sProductName = "Korvana";
  ASSERT_TRUE(adaptor_.WriteOEMInfoParam(&oemObj));
  ClientConfigObj client;
  ASSERT_TRUE(adaptor_.ReadClientConfig(&client));
  client.nMaxVideoSplitCount = 9;
  ASSERT_TRUE(adaptor_.WriteClientConfig(&client));

  // The first pass asks the configuration that was written to, the second a new one that has only
  // the saved files. A value changed in memory but never saved fails only in the second.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "in memory" : "reloaded from the files");
    CConfConfig reloaded;
    if (pass == 1) Start(reloaded);
    // The cast gives both branches the interface type, so c refers to the chosen object and
    // nothing is copied.
    IConfConfig& c = pass == 0 ? static_cast<IConfConfig&>(stored_) : reloaded;
    c.ReadNetParam(&net);
    EXPECT_EQ(net.ProxyAddr, "proxy.example:8080");
    EXPECT_EQ(net.MTU, 1300u);
    c.ReadMsgNotifyParam(&notify);
    EXPECT_EQ(notify.AllowVoicePrompts, 1);
    EXPECT_EQ(notify.MsgHotShow != 0, notifyObj.bMsgHotShow);
    c.ReadOEMInfoParam(&oem);
    EXPECT_EQ(oem.SubSwitch, "sub-on");
    EXPECT_EQ(oem.ProductName, "Korvana");
  }
  ::ClientConfig record;
  // Looked at in memory only, so this test promises nothing about the device ID or the split count
  // after a reload.
  stored_.ReadClientConfig(&record);
  EXPECT_EQ(record.DeviceID, "device-7");
  EXPECT_EQ(record.MaxVideoSplitCount, 9u);
  // The stored sub-switch compares equal to itself: only the object's texts decide.
  EXPECT_TRUE(adaptor_.IsEqualOEMInfo(&oemObj));
  oemObj.sHotLine = "0800";
  EXPECT_FALSE(adaptor_.IsEqualOEMInfo(&oemObj));
}

// The good write of language 3 comes first, so that the reload can tell a refused write from one
// that cleared the section. For the other sections only the false answer is checked.
TEST_F(ConfConfigAdaptorTest, AMissingObjectWritesNothing) {
  SysParamObj sys;
  ASSERT_TRUE(adaptor_.ReadSysParam(&sys));
  sys.wLanguage = 3;
  ASSERT_TRUE(adaptor_.WriteSysParam(&sys));
  EXPECT_FALSE(adaptor_.WriteSysParam(nullptr));
  EXPECT_FALSE(adaptor_.WriteNetParam(nullptr));
  EXPECT_FALSE(adaptor_.WriteLoginParam(nullptr));
  EXPECT_FALSE(adaptor_.WriteOEMInfoParam(nullptr));
  EXPECT_FALSE(adaptor_.IsEqualOEMInfo(nullptr));
  CConfConfig reloaded;
  Start(reloaded);
  ::SysParam record;
  reloaded.ReadSysParam(&record);
  EXPECT_EQ(record.Language, 3);
}

TEST_F(ConfConfigAdaptorTest, TheWaterMarkTimerReachesTheCaller) {
  // The timer is cut to its low 32 bits: 0x100000000 + 42 needs 33 bits, and dropping the highest
  // leaves 42, in memory and after a reload.
  ASSERT_TRUE(adaptor_.WriteWaterMarkParam(0x100000000LL + 42));
  // A start of -1 exposes a read that answers true without filling the target.
  int64_t timer = -1;
  ASSERT_TRUE(adaptor_.ReadWaterMarkParam(&timer));
  EXPECT_EQ(timer, 42);
  CConfConfig reloaded;
  Start(reloaded);
  ConfConfigAdaptor second(&reloaded);
  timer = -1;
  ASSERT_TRUE(second.ReadWaterMarkParam(&timer));
  EXPECT_EQ(timer, 42);
  // A missing target is no error for this read, whereas the writes tested above answer false to a
  // missing object.
  EXPECT_TRUE(second.ReadWaterMarkParam(nullptr));
}

// Video and camera treat an id past the end differently: a video read at 9 falls back to device 5
// and a write at 9 is refused, while a camera read at 6 is itself refused and resets the object.
TEST_F(ConfConfigAdaptorTest, MediaIdsAboveTheLastDeviceReadTheLastAndWriteNothing) {
  VideoParamObj five;
  ASSERT_TRUE(adaptor_.ReadVideoParam(&five, 5));
  // The rate of 7 marks device 5, so that the read at 9 can be recognised as having landed there.
  five.nFrameRate = 7;
  ASSERT_TRUE(adaptor_.WriteVideoParam(&five, 5));
  VideoParamObj nine;
  ASSERT_TRUE(adaptor_.ReadVideoParam(&nine, 9));
  EXPECT_EQ(nine.nCapDevIndex, 5);
  EXPECT_EQ(nine.nFrameRate, 7);
  nine.nFrameRate = 12;
  EXPECT_FALSE(adaptor_.WriteVideoParam(&nine, 9));
  ASSERT_TRUE(adaptor_.ReadVideoParam(&five, 5));
  EXPECT_EQ(five.nFrameRate, 7);

  CameraParamObj camera;
  // Set to 9 throughout so that the reset shows: after a failed read the caller must not find the
  // old values.
  camera.nDevIndex = camera.nCameraType = camera.nControlPort = camera.nBaudRate = camera.nAddrCode = 9;
  EXPECT_FALSE(adaptor_.ReadCameraParam(&camera, 6));
  EXPECT_EQ(Values(Tie(camera)), Values(Tie(CameraParamObj{})));
}

TEST_F(ConfConfigAdaptorTest, DefaultsLeaveWhatTheEngineDoesNotSetAtZero) {
  VideoParamObj video;
  // Non-zero values go in first; otherwise a call that skipped these fields would look the same as
  // one that cleared them.
  video.nCapDevIndex = video.nVideoInput = video.rotationAngle = 4;
  adaptor_.GetDefaultVideoParam(&video);
  EXPECT_EQ(video.nWidth, 320);
  EXPECT_EQ(video.nCapDevIndex, 0);
  EXPECT_EQ(video.nVideoInput, 0);
  EXPECT_EQ(video.rotationAngle, 0);

  AudioParamObj audio;
  audio.nCapVolume = audio.nPlayDevIndex = 4;
  audio.strLastCapDevName = "USB";
  adaptor_.GetDefaultAudioParam(&audio);
  EXPECT_EQ(audio.nEncoderID, 6);
  EXPECT_EQ(audio.nCapVolume, 0);
  EXPECT_EQ(audio.nPlayDevIndex, 0);
  // A text is not treated like the numbers: the device name already in the object stays.
  EXPECT_EQ(audio.strLastCapDevName, "USB");

  HotKeyDefObj keys;
  keys.bEnableHotKey = true;
  keys.dwKeyQuit = 5;
  EXPECT_TRUE(adaptor_.GetDefaultHotKeyDefParam(&keys));
  EXPECT_EQ(Values(Tie(keys)), Values(Tie(HotKeyDefObj{})));
}

TEST_F(ConfConfigAdaptorTest, OperationsWithRulesOfTheirOwn) {
  MediaShareParamObj share;
  share.lsPlayList = {"/tmp/a.mp4"};
  ASSERT_TRUE(adaptor_.WriteMediaShareParam(&share));
  MediaShareParamObj twice;
  ASSERT_TRUE(adaptor_.ReadMediaShareParam(&twice));
  // The second read into the same object appends the stored play list again, so one item becomes
  // two. A caller that reuses an object has to empty the list first.
  ASSERT_TRUE(adaptor_.ReadMediaShareParam(&twice));
  EXPECT_EQ(twice.lsPlayList, (std::vector<std::string>{"/tmp/a.mp4", "/tmp/a.mp4"}));

  DocShareParamObj doc;
  doc.nOutType = 2;
  doc.bSaveNotify = true;
  doc.bSaveInServer = false;
  ASSERT_TRUE(adaptor_.WriteDocShareParam(&doc));
  DocShareParamObj docBack;
  // The opposite of what was stored, so a read that sets flags but does not clear them is caught.
  docBack.bSaveInServer = true;
  ASSERT_TRUE(adaptor_.ReadDocShareParam(&docBack));
  EXPECT_EQ(Values(Tie(doc)), Values(Tie(docBack)));

  std::string value = "stale";
  // A miss answers false and also empties the target, so the old text cannot be mistaken for a
  // value.
  EXPECT_FALSE(adaptor_.ReadAppCustomParam("NoSuchName", &value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(adaptor_.ReadAppCustomParam("Theme", &value));
  EXPECT_EQ(value, "dark");

  LocalRecordParamObj local;
  ASSERT_TRUE(adaptor_.ReadLocalRecordParam(&local));
  ::LocalRecordParam record;
  // Compared with the engine's own record rather than with fixed numbers, so the test holds
  // whatever the defaults are.
  stored_.ReadLocalRecordParam(&record);
  EXPECT_EQ(local.dwSaveDays, record.SaveDays);
  EXPECT_EQ(local.strRecordPath, record.RecordPath);

  adaptor_.SetDeviceID("dev-1");
  ::ClientConfig client;
  stored_.ReadClientConfig(&client);
  EXPECT_EQ(client.DeviceID, "dev-1");
}

TEST_F(ConfConfigAdaptorTest, TheRoomNarrowsTheSwitchesWithTheWebSwitchOff) {
  RoomConfigObj room;
  // Starting from a converted default record leaves the chat switch and the width as the only
  // values this test chooses itself.
  ASSERT_TRUE(ToAppRoomConfig(::RoomConfig{}, &room));
  room.bEnableChat = false;
  room.dwVideoWidth = 640;
  adaptor_.AdjustByRoomConfig(&room);
  ::ClientConfig client;
  stored_.ReadClientConfig(&client);
  EXPECT_EQ(client.Room.EnableChat, 0);
  // Off although this test sets no web switch in the room object.
  EXPECT_EQ(client.Room.EnableWEB, 0);
  EXPECT_EQ(client.Room.MaxVideoWidth, 640u);
  adaptor_.AdjustByRoomConfig(nullptr);  // nothing to narrow by
  stored_.ReadClientConfig(&client);
  EXPECT_EQ(client.Room.MaxVideoWidth, 640u);
}

}  // namespace
}  // namespace bridge
