// The container's direct services against the process's real conference
// data container, without a room: the login caches and their saving into
// the client configuration, the room's configuration and file list, and
// the refusals of the media and device services.
#include "bridge/containerservices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/convert.h"
#include "bridge/roomstateadaptors.h"
#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "containerhome.h"
#include "filetransfer/filelistrecords.h"
#include "stateadaptorfixture.h"
#include "testing/temphome.h"

namespace bridge {
namespace {

using testing_support::TempHome;
using testing_support::WriteFile;

// The container is one object for the whole process, so what a test puts in it outlasts the test.
// Each test loads it afresh from its own temporary home, and services_ then works on that same
// container.
class ContainerServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
    // container still loaded from an earlier home.
    ASSERT_TRUE(bridge_test::LoadContainerHome(home_.path()));
  }
  // Only the two login caches are reset here. A test that changes the current room or the file
  // list has to put that back itself.
  void TearDown() override {
    // The caches go back to their start values for the tests that follow.
    Box()->SetLoginInfoToCache(::LoginParam{});
    Box()->SetLoginNetworkParamToCache(::NetworkParam{});
  }
  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  // This path and DataDir must match those LoadContainerHome uses, or SavedLogin would read other
  // files than the container writes.
  std::string ConfigXml() const { return home_.path() + "config.xml"; }
  std::string DataDir() const { return home_.path() + "data"; }
  // The login section as a second configuration loads it from the files.
  ::LoginParam SavedLogin() const {
    // A separate object shares no memory with the container's configuration, so a value found
    // through it must have reached the disk. The paths are set before the two loads, and the
    // section is read only after both.
    CConfConfig saved;
    saved.SetConfigFilePath(ConfigXml(), DataDir());
    saved.LoadClientConfig();
    saved.LoadConfig();
    ::LoginParam login;
    saved.ReadLoginParam(&login);
    return login;
  }

  TempHome home_;
  ContainerServices services_;
};

TEST_F(ContainerServicesTest, LoginCachesCrossBothWays) {
  LoginParamObj login;
  login.strLastUserName = "ana";
  login.lsServerAddr = {"srv.example:1089"};
  login.bLoginWithUnRegister = true;
  login.dwLoginRoomID = 4711;
  services_.setLoginParamToCache(&login);
  LoginParamObj back;
  services_.getLoginParamFromCache(&back);
  EXPECT_EQ(back.strLastUserName, "ana");
  EXPECT_EQ(back.lsServerAddr, login.lsServerAddr);
  EXPECT_TRUE(back.bLoginWithUnRegister);
  EXPECT_EQ(back.dwLoginRoomID, 4711u);

  NetworkParamObj net;
  // The parameters are read first, so the store below changes just the port and the MTU and hands
  // back the other values as they were.
  services_.getNetworkParamFromCache(&net);
  net.dwServerPort = 2089;
  net.dwMTU = 1100;
  services_.setLoginNetworkParamToCache(&net);
  NetworkParamObj netBack;
  services_.getNetworkParamFromCache(&netBack);
  EXPECT_EQ(netBack.dwServerPort, 2089u);
  EXPECT_EQ(netBack.dwMTU, 1100u);

  // A missing object stores the default record.
  services_.setLoginParamToCache(nullptr);
  services_.getLoginParamFromCache(&back);
  ::LoginParam cached;
  // Reads the record straight from the container, past the services' own conversion, so the
  // defaults are seen where they are stored. Room 4711 and "ana" from above must be gone.
  Box()->GetLoginInfoFromCache(&cached);
  EXPECT_EQ(cached.LoginRoomID, 0u);
  EXPECT_EQ(cached.LastUserName, "");
}

// The login screens save registered logins, the room start-up anonymous ones.
TEST_F(ContainerServicesTest, TheLoginCacheIsSavedOnlyForItsKindOfLogin) {
  // saved is the expected outcome, true exactly when onLoginAction and unregistered differ. A
  // login action with an anonymous login, {true, true}, must leave "before" and 1000 in place.
  struct Case {
    bool onLoginAction;
    bool unregistered;
    bool saved;
  };
  const Case cases[] = {{true, false, true}, {true, true, false}, {false, true, true}, {false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "login action " << c.onLoginAction << ", unregistered " << c.unregistered);
    ::LoginParam stored;
    // Each round writes known old values first, because a round that saved has left "cached" and
    // 1400 behind, which would hide a missing or an unwanted save in the next.
    Box()->GetConfConfig()->ReadLoginParam(&stored);
    stored.LastUserName = "before";
    ASSERT_EQ(Box()->GetConfConfig()->WriteLoginParam(stored), 1);
    ::NetworkParam storedNet;
    Box()->GetConfConfig()->ReadNetParam(&storedNet);
    storedNet.MTU = 1000;
    ASSERT_EQ(Box()->GetConfConfig()->WriteNetParam(storedNet), 1);

    LoginParamObj login;
    login.strLastUserName = "cached";
    login.bLoginWithUnRegister = c.unregistered;
    services_.setLoginParamToCache(&login);
    NetworkParamObj net;
    services_.getNetworkParamFromCache(&net);
    net.dwMTU = 1400;
    services_.setLoginNetworkParamToCache(&net);

    if (c.onLoginAction) {
      services_.saveLoginInfoCacheToConfigOnLoginAction();
    } else {
      services_.saveLoginInfoCacheToConfigOnStartupAction();
    }
    ::LoginParam now;
    Box()->GetConfConfig()->ReadLoginParam(&now);
    EXPECT_EQ(now.LastUserName, c.saved ? "cached" : "before");
    // The name is checked in the container's configuration and again from the files, so a save
    // that changed only the memory would fail here. The network parameters go along with the login
    // ones, under the same condition.
    EXPECT_EQ(SavedLogin().LastUserName, c.saved ? "cached" : "before");
    ::NetworkParam nowNet;
    Box()->GetConfConfig()->ReadNetParam(&nowNet);
    EXPECT_EQ(nowNet.MTU, c.saved ? 1400u : 1000u);
  }
}

TEST_F(ContainerServicesTest, AVideoParameterSetWithoutASizeIsRefusedAfterClearingAutoAdjust) {
  // The first round tries 0 by 240 and the second 320 by 0, so one missing dimension is enough for
  // a refusal. The flag starts true, which makes its clearing visible although the call fails.
  for (int zero = 0; zero < 2; ++zero) {
    VideoParamObj param;
    param.nWidth = zero == 0 ? 0 : 320;
    param.nHeigth = zero == 0 ? 240 : 0;
    param.bAutoAdjust = true;
    EXPECT_FALSE(services_.applyVideoParam(&param));
    EXPECT_FALSE(param.bAutoAdjust);
  }
  EXPECT_FALSE(services_.applyVideoParam(nullptr));
}

TEST_F(ContainerServicesTest, TheRoomFileListIsAppendedInOrder) {
  FileListItem items[2];
  // Clears the fields the test does not set, so the container is never given undefined values.
  std::memset(items, 0, sizeof(items));
  const wchar_t* names[2] = {L"Agenda.pdf", L"Notizen.txt"};
  for (int i = 0; i < 2; ++i) {
    items[i].guidFile.Data1 = 0xC0FFEE00u + static_cast<uint32_t>(i);
    std::wcscpy(items[i].strFileDisplayName, names[i]);
    items[i].dwFileSize = 100u + static_cast<uint32_t>(i);
    items[i].wFileType = 1;
    Box()->AddRoomFile(items[i]);
  }
  // One entry stands in the list beforehand, so a size of 3 shows that the two files were added
  // behind it and that the list was not cleared.
  std::vector<FileListItemObj> list(1);
  list[0].strFileDisplayName = "already there";
  services_.getRooFilemList(&list);
  // The files are removed before the first ASSERT, which would leave the function on failure and
  // keep them in the container for later tests.
  for (const FileListItem& item : items) Box()->DelRoomFile(item.guidFile);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].strFileDisplayName, "already there");
  EXPECT_EQ(list[1].strFileDisplayName, "Agenda.pdf");
  EXPECT_EQ(list[1].dwFileSize, 100u);
  EXPECT_EQ(list[2].strFileDisplayName, "Notizen.txt");
  EXPECT_EQ(list[2].guidFile, GuidText(items[1].guidFile));
  services_.getRooFilemList(nullptr);  // nothing to fill
}

TEST_F(ContainerServicesTest, TheRoomConfigurationComesFromTheCurrentRoom) {
  ::RoomConfig& room = Box()->GetCurrentRoomInfo().roomConfig;
  // room refers to the container's live record, so a copy is kept. It is put back before
  // ASSERT_TRUE can end the test, which is why the answer is held in read.
  const ::RoomConfig kept = room;
  room.EnableChat = 0;
  room.MaxVideoWidth = 800;
  RoomConfigObj config;
  const bool read = services_.getRoomConfig(&config);
  room = kept;
  ASSERT_TRUE(read);
  EXPECT_FALSE(config.bEnableChat);
  EXPECT_EQ(config.dwVideoWidth, 800u);
  EXPECT_FALSE(services_.getRoomConfig(nullptr));
}

TEST_F(ContainerServicesTest, VideoIsNotReceivedWithoutAMediaProcessor) {
  EXPECT_FALSE(services_.startRecvVideo(7, 1, 0));
  services_.stopRecvVideo(7, 0);  // nothing to stop
}

// Without an audio device a chosen microphone cannot start, and the start
// says so; with no device chosen there is nothing to fail.
TEST_F(ContainerServicesTest, AnAudioDeviceThatCannotStartIsReported) {
  // An index of -1 means that no device is chosen; the cast below turns it into 4294967295 for the
  // record. The first case chooses only a capture device, the second nothing at all.
  struct Case {
    int32_t capture;
    int32_t player;
    bool started;
  };
  for (const Case& c : {Case{0, -1, false}, Case{-1, -1, true}}) {
    SCOPED_TRACE(c.capture);
    ::AudioParam audio;
    Box()->GetConfConfig()->ReadAudioParam(&audio);
    audio.AudioCapture = static_cast<uint32_t>(c.capture);
    audio.AudioPlayer = static_cast<uint32_t>(c.player);
    // startAudioDevices takes no arguments, so the choice has to be in the configuration before
    // the call.
    ASSERT_EQ(Box()->GetConfConfig()->WriteAudioParam(audio), 1);
    EXPECT_EQ(services_.startAudioDevices(), c.started);
  }
}

// Answers the start-up's questions and, once the room is set up, the
// platform's meeting join as the online manager would.
class ServicesStartupReceiver : public StartupRoomStateDelegate {
 public:
  void OnState(int32_t state) override {
    // Posts only at the stage where the room is set up; other states pass without an answer.
    if (state == startupstage::kRoomSetUp) MsgMgr::GetInstance()->Post(hubmsg::kJoinMeeting, 0, 0, nullptr);
  }
  // Results are collected and not overwritten, so the test can wait for the first and also see
  // whether more than one came.
  void OnActionResult(int32_t result) override { results.push_back(result); }
  std::vector<int32_t> results;
};

class ContainerServicesInRoom : public bridge_states_test::StateAdaptorFixture {
 protected:
  static constexpr uint32_t kServicesRoom = 820;
  void SetUp() override {
    // An ASSERT in the base SetUp returns only from that function. The wrapper stops this one as
    // well, so the room is not added after a failed start.
    ASSERT_NO_FATAL_FAILURE(StateAdaptorFixture::SetUp());
    server_.AddRoom({kServicesRoom, "Services", 16, false, ""});
  }
};

// The room's switches as the room login filled them.
TEST_F(ContainerServicesInRoom, TheRoomConfigurationIsTheEnteredRoomsOwn) {
  ContainerServices services;
  // Chat is switched off beforehand, so finding it on at the end shows that entering the room
  // replaced the old switches.
  Box()->GetCurrentRoomInfo().roomConfig.EnableChat = 0;
  ChooseRoom(kServicesRoom);
  auto receiver = std::make_shared<ServicesStartupReceiver>();
  StartUpRoomStateAdaptor adaptor(receiver);
  adaptor.StartupMeetingRoom();
  ASSERT_TRUE(Pump([&] { return !receiver->results.empty(); }));
  // Comparing the whole vector asks for exactly one result, and that it is 0. StartupSuccess is
  // called only after this has held.
  ASSERT_EQ(receiver->results, std::vector<int32_t>{0});
  adaptor.StartupSuccess();
  Drain();

  RoomConfigObj config;
  ASSERT_TRUE(services.getRoomConfig(&config));
  EXPECT_TRUE(config.bEnableChat);
  EXPECT_TRUE(config.bEnableAudio);
  EXPECT_TRUE(config.bEnableVideo);
}

}  // namespace
}  // namespace bridge
