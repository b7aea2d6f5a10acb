// Room start-up end to end against the loopback conference server: the
// full front and room login, the room's refusals, the password round and the
// time limit of a room login that is never answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conference/avdevicemanager.h"
#include "conference/confdatacontainer.h"
#include "conference/confstate.h"
#include "conference/joinstage.h"
#include "conference/startuproomaction.h"
#include "testing/filemanagerstub.h"
#include "filetransfer/filemanager.h"
#include "framework/componentids.h"
#include "servers/conference/confserver.h"
#include "platform/mainloop.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/fakedevices.h"
#include "testing/servicefactory.h"
#include "testing/roomfixture.h"
#include "testing/temphome.h"

namespace {

using testing_support::MediaFactory;
using testing_support::RecordingStartupNotify;
using testing_support::RoomFixture;

class StartupRoomAction : public RoomFixture {};

// Keeps the join stages the action marks.
class StageRecorder : public IJoinStageRecorder {
 public:
  StageRecorder() { JoinStageTimer::SetRecorder(this); }
  ~StageRecorder() override { JoinStageTimer::SetRecorder(nullptr); }
  void Begin(int stage) override { begun.push_back(stage); }
  void End(int stage, int32_t result) override { ended.emplace_back(stage, result); }
  bool Ended(int stage, int32_t result) const {
    for (const auto& e : ended)
      if (e.first == stage && e.second == result) return true;
    return false;
  }
  std::vector<int> begun;
  std::vector<std::pair<int, int32_t>> ended;
};

// A room server that accepts sessions for the room application and never
// says a word.
class SilentRoomServer {
 public:
  explicit SilentRoomServer(IComponentFactory* factory) {
    mgr_ = new CWSessionManager(nullptr, nullptr);
    mgr_->NonDelegatingAddRef();
    ISessionManager2* m = Mgr();
    if (m->Start(factory, 0) != S_OK) return;
    for (int attempt = 0; attempt < 20 && listenId_ == 0; ++attempt) {
      port_ = servers::sessionhost::FreePort(SOCK_STREAM);
      if (port_ == 0) continue;
      const uint32_t id = m->StartTcpListen(servers::sessionhost::LoopbackIp(), port_, 1);
      if (id != 0 && id < 0x80000000u) listenId_ = id;
    }
    notify_.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify_, &SilentRoomServer::Ignore);
    notify_.msgId = 200;
    m->RegisterApplication(11, &notify_, 0);
  }
  ~SilentRoomServer() {
    Mgr()->Stop();
    mgr_->NonDelegatingRelease();
  }
  bool ok() const { return listenId_ != 0; }
  std::string Link() const { return "TCP:127.0.0.1:" + std::to_string(port_) + ";"; }

 private:
  static bool Ignore(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }
  ISessionManager2* Mgr() { return static_cast<ISessionManager2*>(mgr_); }
  CWSessionManager* mgr_ = nullptr;
  WBASE_NOTIFY notify_{};
  uint16_t port_ = 0;
  uint32_t listenId_ = 0;
};

// True when want appears in seen in this order (other stages may lie between).
bool InOrder(const std::vector<int32_t>& seen, const std::vector<int32_t>& want) {
  size_t i = 0;
  for (int32_t s : seen)
    if (i < want.size() && s == want[i]) ++i;
  return i == want.size();
}

TEST_F(StartupRoomAction, FullStartupEntersRoomAndSeesTheOtherUser) {
  ASSERT_TRUE(server_.EnterScripted(kRoomId, {kBotId, "bot", "Bot", 2, true, 1, {0}, 1}));
  StageRecorder stages;
  RecordingStartupNotify notify;
  CStartupRoomAction* action = nullptr;
  ASSERT_EQ(0, StartRoom(&notify, &action));
  EXPECT_EQ(1u, notify.results.size());
  EXPECT_TRUE(InOrder(notify.states, {startupstage::kSessionRequested, startupstage::kFrontUserLoggedIn,
                                      startupstage::kFrontRoomLoggedIn, startupstage::kSessionRequested,
                                      startupstage::kMainSessionCreated, startupstage::kRoomLoginAccepted,
                                      startupstage::kRoomSetUp}));
  // The front login session is given up once the room is found.
  EXPECT_EQ(0, container_->GetLoginSessionID());
  EXPECT_NE(0, container_->GetMainSessionID());
  CUserManager* users = container_->GetUserManager();
  EXPECT_EQ(anaId_, users->GetLocalUserID());
  RoomUserInfo local, bot;
  ASSERT_NE(0, users->GetLocalUser(local));
  EXPECT_EQ("ana", local.strUserName);
  EXPECT_EQ("Ana", local.strNickName);
  EXPECT_EQ(1, local.bUserType);
  // The user list follows the login reply in its own packet.
  ASSERT_TRUE(Pump([&] { return users->GetUser(kBotId, bot) != 0; }));
  EXPECT_EQ("Bot", bot.strNickName);
  EXPECT_EQ("Daily", container_->GetCurrentRoomInfo().strRoomName);
  EXPECT_FALSE(container_->GetCurrentRoomInfo().strToken.empty());
  const std::vector<uint32_t> inRoom = server_.RoomUsers(kRoomId);
  EXPECT_NE(inRoom.end(), std::find(inRoom.begin(), inRoom.end(), anaId_));
  EXPECT_TRUE(stages.Ended(4, 0));  // front connection
  EXPECT_TRUE(stages.Ended(9, 0));  // main connection
  EXPECT_FALSE(action->IsTimeLimitArmed());
}

struct RefusalCase {
  const char* name;
  std::function<void(servers::conference::ConfServer&, CConfDataContainer&)> arrange;
  uint32_t roomId;
  const char* password;
  int32_t expected;
  bool refuseAtRoomLogin = false;  // the front logins pass, the room server refuses
};

TEST_F(StartupRoomAction, RefusalsReachTheUiWithTheServersCode) {
  server_.AddRoom({802, "Full", 1, false, ""});
  server_.AddRoom({803, "Locked", 16, true, ""});
  const RefusalCase cases[] = {
      {"room full",
       [](servers::conference::ConfServer& s, CConfDataContainer&) {
         ASSERT_TRUE(s.EnterScripted(802, {kBotId, "bot", "Bot", 2, false, 0, {}, 0}));
       },
       802, "pw-a", servers::conference::kResultRoomFull},
      {"room locked", [](servers::conference::ConfServer&, CConfDataContainer&) {}, 803, "pw-a", servers::conference::kResultRoomLocked},
      {"server refuses everything", [](servers::conference::ConfServer& s, CConfDataContainer&) { s.SetRefuseAll(true); },
       kRoomId, "pw-a", servers::conference::kResultRefused},
      {"wrong user password", [](servers::conference::ConfServer&, CConfDataContainer&) {}, kRoomId, "nope",
       servers::conference::kResultWrongPassword},
      {"unknown room", [](servers::conference::ConfServer&, CConfDataContainer&) {}, 999, "pw-a", servers::conference::kResultNoRoom},
      {"room server refuses the login", [](servers::conference::ConfServer&, CConfDataContainer&) {}, kRoomId, "pw-a",
       servers::conference::kResultRefused, true},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(server_, *container_);
    SetLogin("ana", c.password, "typed");
    ChooseRoom(c.roomId);
    RecordingStartupNotify notify;
    if (c.refuseAtRoomLogin)
      notify.onState = [this](int32_t stage) {
        if (stage == startupstage::kFrontRoomLoggedIn) server_.SetRefuseAll(true);
      };
    auto* action = MakeAction<CStartupRoomAction>(confstate::kStartupRoom, &notify);
    action->SetModeAndExcute(SS_VERIFYUSER | SS_VERIFYROOM | SS_LOGINROOM);
    ASSERT_TRUE(Pump([&] { return notify.Finished(); }));
    EXPECT_EQ(std::vector<int32_t>{c.expected}, notify.results);
    EXPECT_EQ(0, notify.passwordRequests);
    EXPECT_EQ(0, container_->GetMainSessionID());
    EXPECT_EQ(0, container_->GetLoginSessionID());
    EXPECT_FALSE(action->IsTimeLimitArmed());
    if (c.refuseAtRoomLogin) {
      // A refused room login forgets the typed room password.
      EXPECT_TRUE(notify.Saw(startupstage::kMainSessionCreated));
      LoginParam login;
      container_->GetLoginInfoFromCache(&login);
      EXPECT_TRUE(login.RoomPwd.empty());
    }
    server_.SetRefuseAll(false);
    server_.LeaveScripted(802, kBotId);
    action->Cancel();
  }
}

TEST_F(StartupRoomAction, RoomPasswordIsAskedForThenTheLoginIsRunAgain) {
  server_.AddRoom({801, "Secret", 8, false, "s3cret"});
  ChooseRoom(801);
  SetLogin("ana", "pw-a", "wrong");
  RecordingStartupNotify notify;
  auto* action = MakeAction<CStartupRoomAction>(confstate::kStartupRoom, &notify);
  notify.onState = [this](int32_t stage) {
    if (stage == startupstage::kRoomSetUp) PostJoinResult(0);
  };
  action->SetModeAndExcute(SS_VERIFYUSER | SS_VERIFYROOM | SS_LOGINROOM);
  ASSERT_TRUE(Pump([&] { return notify.Finished(); }));
  // Only the password request: no result, the main session is gone and the
  // cached password is left as it was.
  EXPECT_EQ(1, notify.passwordRequests);
  EXPECT_TRUE(notify.results.empty());
  EXPECT_EQ(0, container_->GetMainSessionID());
  LoginParam login;
  container_->GetLoginInfoFromCache(&login);
  EXPECT_EQ("wrong", login.RoomPwd);
  EXPECT_FALSE(action->IsTimeLimitArmed());

  SetLogin("ana", "pw-a", "s3cret");
  action->SetModeAndExcute(SS_LOGINROOM);
  ASSERT_TRUE(Pump([&] { return !notify.results.empty(); }));
  EXPECT_EQ(std::vector<int32_t>{0}, notify.results);
  const std::vector<uint32_t> inRoom = server_.RoomUsers(801);
  EXPECT_NE(inRoom.end(), std::find(inRoom.begin(), inRoom.end(), anaId_));
}

TEST_F(StartupRoomAction, RoomLoginNeverAnsweredFailsWithTheTimeLimitCode) {
  SilentRoomServer silent(&factory_);
  ASSERT_TRUE(silent.ok());
  ConfRoomInfo& room = container_->GetCurrentRoomInfo();
  room.lsService = {RoomServiceEntry{silent.Link(), "silent"}};
  room.strToken = "tok-none";
  RecordingStartupNotify notify;
  auto* action = MakeAction<CStartupRoomAction>(confstate::kStartupRoom, &notify);
  // A short limit once the session is up, so only the login's wait is cut.
  notify.onState = [action](int32_t stage) {
    if (stage == startupstage::kMainSessionCreated) action->SetTimeLimitMs(300);
  };
  action->SetModeAndExcute(SS_LOGINROOM);
  ASSERT_TRUE(Pump([&] { return notify.Finished(); }));
  EXPECT_TRUE(notify.Saw(startupstage::kMainSessionCreated));  // the login was sent on a live session
  EXPECT_EQ(std::vector<int32_t>{startupresult::kTimeout}, notify.results);
  EXPECT_EQ(0, container_->GetMainSessionID());
  // A late re-run starts cleanly (and again runs into the limit).
  notify.results.clear();
  room.lsService = {RoomServiceEntry{silent.Link(), "silent"}};
  action->SetModeAndExcute(SS_LOGINROOM);
  ASSERT_TRUE(Pump([&] { return !notify.results.empty(); }));
  EXPECT_EQ(std::vector<int32_t>{startupresult::kTimeout}, notify.results);
}

TEST_F(StartupRoomAction, MeetingJoinThatNeverReportsEndsWithModuleFailure) {
  RecordingStartupNotify notify;
  auto* action = MakeAction<CStartupRoomAction>(confstate::kStartupRoom, &notify);
  // Short limit only for the module wait, so the logins are not hurried.
  notify.onState = [action](int32_t stage) {
    if (stage == startupstage::kRoomLoginAccepted) action->SetTimeLimitMs(200);
  };
  action->SetModeAndExcute(SS_VERIFYUSER | SS_VERIFYROOM | SS_LOGINROOM);
  ASSERT_TRUE(Pump([&] { return notify.Finished(); }));
  EXPECT_EQ(std::vector<int32_t>{startupresult::kModuleFailed}, notify.results);
  // No platform client here: the join could not even be requested, and then
  // its missing result ran out of time.
  const std::vector<std::pair<int32_t, int32_t>> modules = {
      {startupmodule::kMeetingJoin, -1}, {startupmodule::kMeetingJoin, startupresult::kTimeout}};
  EXPECT_EQ(modules, notify.modules);
  // The room itself is entered.
  EXPECT_NE(0, container_->GetMainSessionID());
}

TEST_F(StartupRoomAction, UnawaitedMediaReportDoesNotEndTheStartupEarly) {
  StageRecorder stages;
  RecordingStartupNotify notify;
  auto* action = MakeAction<CStartupRoomAction>(confstate::kStartupRoom, &notify);
  action->SetModeAndExcute(SS_VERIFYUSER | SS_VERIFYROOM | SS_LOGINROOM);
  ASSERT_TRUE(Pump([&] { return notify.Saw(startupstage::kRoomSetUp); }));
  ASSERT_EQ(1, action->GetModuleCount());  // the meeting join
  // A media-processor report arrives (it was not counted).
  container_->GetHub()->Post(hubmsg::kAVMPLogin, 1, 0, nullptr);
  ASSERT_TRUE(Pump([&] { return stages.Ended(12, 0); }));
  EXPECT_TRUE(notify.results.empty());
  EXPECT_EQ(1, action->GetModuleCount());
  PostJoinResult(0);
  ASSERT_TRUE(Pump([&] { return !notify.results.empty(); }));
  EXPECT_EQ(std::vector<int32_t>{0}, notify.results);
  // A second report of the same module changes nothing.
  PostJoinResult(0);
  container_->GetHub()->Post(hubmsg::kAVMPLogin, 1, 0, nullptr);
  ASSERT_TRUE(Pump([&] { return stages.ended.size() >= 2 && stages.Ended(12, 0) &&
                                std::count(stages.ended.begin(), stages.ended.end(), std::make_pair(12, 0)) == 2; }));
  EXPECT_EQ(1u, notify.results.size());
}

TEST_F(StartupRoomAction, NoServerListFailsTheMainSession) {
  RecordingStartupNotify notify;
  auto* action = MakeAction<CStartupRoomAction>(confstate::kStartupRoom, &notify);
  container_->GetCurrentRoomInfo().lsService.clear();
  action->SetModeAndExcute(SS_LOGINROOM);
  EXPECT_EQ(1, notify.sessionCreateFailed);
  EXPECT_TRUE(notify.results.empty());
  EXPECT_FALSE(action->IsTimeLimitArmed());
}

TEST_F(StartupRoomAction, WithoutUiCallbackNothingHappens) {
  auto* action = MakeAction<CStartupRoomAction>(confstate::kStartupRoom, nullptr);
  EXPECT_EQ(0, action->SetModeAndExcute(SS_VERIFYUSER | SS_VERIFYROOM | SS_LOGINROOM));
  EXPECT_EQ(0, container_->GetLoginSessionID());
  EXPECT_EQ(0, container_->GetMainSessionID());
}

// The same start-up with two cameras, a microphone and a media processor.
class StartupRoomActionMedia : public StartupRoomAction {
 protected:
  StartupRoomActionMedia() {
    media_.cameras.cameras = {{0, L"Cam A"}, {1, L"Cam B"}};
    media_.audioTemplate.capNames = {L"Mic"};
    media_.audioTemplate.playNames = {L"Speaker"};
  }
  IComponentFactory* Components() override { return &media_; }
  MediaFactory media_{&factory_};
};

TEST_F(StartupRoomActionMedia, DevicesGiveTheLocalUserItsChannelsAndFreshVideoParameters) {
  // The last room used was another one: every camera's parameters are
  // computed again for this room and the last-use record follows.
  CConfConfig* config = container_->GetConfConfig();
  ASSERT_NE(nullptr, config);
  config->WriteUserLastConfigInfo({anaId_, 555, "earlier"});
  VideoParam stale;
  stale.VideoWidth = 99;
  stale.VideoHeight = 77;
  config->WriteVideoParam(stale, 0);
  config->WriteVideoParam(stale, 1);

  RecordingStartupNotify notify;
  CStartupRoomAction* action = nullptr;
  ASSERT_EQ(0, StartRoom(&notify, &action));
  EXPECT_TRUE(InOrder(notify.states, {startupstage::kRoomLoginAccepted, startupstage::kAudioInit,
                                      startupstage::kVideoInit, startupstage::kRoomSetUp}));
  ASSERT_NE(nullptr, container_->GetMultiAVMP());
  RoomUserInfo local;
  ASSERT_NE(0, container_->GetUserManager()->GetLocalUser(local));
  EXPECT_EQ(1, local.audioChannel.bHasAudio);
  // One channel per capture device (the room allows one camera here).
  const int devices = container_->GetDeviceManager()->GetVideoDeviceCount();
  ASSERT_GE(devices, 1);
  ASSERT_EQ(static_cast<uint32_t>(devices), local.vclMgr.GetChannelCount());
  VideoChannel cam;
  ASSERT_NE(0, local.vclMgr.GetChannel(0, cam));
  EXPECT_EQ("Cam A", cam.strName);

  UserLastConfigInfo last;
  config->ReadUserLastConfigInfo(&last);
  EXPECT_EQ(anaId_, last.UserID);
  EXPECT_EQ(kRoomId, last.RoomID);
  EXPECT_EQ("earlier", last.LastTime);
  ClientConfig client;
  config->ReadClientConfig(&client);
  for (uint32_t i = 0; i < static_cast<uint32_t>(devices); ++i) {
    SCOPED_TRACE(i);
    VideoParam now;
    config->ReadVideoParam(&now, i);
    EXPECT_NE(99u, now.VideoWidth);
    EXPECT_GE(now.VideoWidth, now.VideoHeight);
    EXPECT_LE(now.VideoWidth, client.Room.MaxVideoWidth);
    EXPECT_EQ(client.Room.MaxVideoBitrate * 1000, now.Bitrate);
  }
}

TEST_F(StartupRoomActionMedia, SameRoomAgainKeepsTheStoredVideoParameters) {
  CConfConfig* config = container_->GetConfConfig();
  config->WriteUserLastConfigInfo({anaId_, kRoomId, "earlier"});
  VideoParam mine;
  mine.VideoWidth = 640;
  mine.VideoHeight = 360;
  mine.Bitrate = 1234;
  config->WriteVideoParam(mine, 0);
  RecordingStartupNotify notify;
  ASSERT_EQ(0, StartRoom(&notify));
  VideoParam now;
  config->ReadVideoParam(&now, 0);
  EXPECT_EQ(640u, now.VideoWidth);
  EXPECT_EQ(1234u, now.Bitrate);
}

TEST_F(StartupRoomActionMedia, MediaProcessorFailureMarksTheStartupFailed) {
  StageRecorder stages;
  RecordingStartupNotify notify;
  auto* action = MakeAction<CStartupRoomAction>(confstate::kStartupRoom, &notify);
  action->SetModeAndExcute(SS_VERIFYUSER | SS_VERIFYROOM | SS_LOGINROOM);
  ASSERT_TRUE(Pump([&] { return notify.Saw(startupstage::kRoomSetUp); }));
  // The media processor's report is not awaited, but a failure it reports
  // before the end counts.
  container_->GetHub()->Post(hubmsg::kAVMPLogin, 0, 0, nullptr);
  ASSERT_TRUE(Pump([&] { return stages.Ended(12, 4097); }));
  EXPECT_TRUE(notify.results.empty());
  PostJoinResult(0);
  ASSERT_TRUE(Pump([&] { return !notify.results.empty(); }));
  EXPECT_EQ(std::vector<int32_t>{startupresult::kModuleFailed}, notify.results);
  // (No platform client here: the join could not be requested at once.)
  const std::vector<std::pair<int32_t, int32_t>> modules = {{startupmodule::kMeetingJoin, -1},
                                                            {startupmodule::kMediaProcessor, 4097}};
  EXPECT_EQ(modules, notify.modules);
}

// A file list whose start and login are scripted: a login it accepts is
// answered only when the test posts the result.
class ScriptedFileManager : public FileManagerStub {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IFileManager) {
      AddRef();
      *out = static_cast<IFileManager*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT Initialize(IUnknown*, const char*, const char*) override { return initResult; }
  HRESULT Login(uint16_t, const char*, const char*, int32_t, int32_t, int32_t, const char*, const wchar_t*,
                const char*, const char*, IFileListNotify*) override {
    ++logins;
    return S_OK;
  }
  HRESULT Logout() override { return S_OK; }

  HRESULT initResult = S_OK;
  uint32_t refs = 1;
  int logins = 0;
};

class FileFactory : public testing_support::MediaFactory {
 public:
  FileFactory(IComponentFactory* services, ScriptedFileManager* files) : MediaFactory(services), files_(files) {}
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** out) override {
    if (clsid == CLSID_FileManager2) return files_->QueryInterface(iid, out);
    return MediaFactory::CreateComponent(clsid, iid, outer, out);
  }

 private:
  ScriptedFileManager* files_;
};

// A file list that cannot start, or a room that names no file server, is not
// waited for: the start-up ends as soon as the other modules have reported.
class StartupRoomActionFiles : public StartupRoomAction {
 protected:
  IComponentFactory* Components() override { return &files_; }

  // Runs the start-up with a time limit far beyond the wait, answering the
  // meeting join; the results seen within the wait are returned.
  std::vector<int32_t> Start(RecordingStartupNotify* notify) {
    auto* action = MakeAction<CStartupRoomAction>(confstate::kStartupRoom, notify);
    action->SetTimeLimitMs(600000);
    notify->onState = [this](int32_t stage) {
      if (stage == startupstage::kRoomSetUp) PostJoinResult(0);
    };
    action->SetModeAndExcute(SS_VERIFYUSER | SS_VERIFYROOM | SS_LOGINROOM);
    Pump([&] { return notify->Finished(); });
    return notify->results;
  }

  ScriptedFileManager fileList_;
  FileFactory files_{&factory_, &fileList_};
};

TEST_F(StartupRoomActionFiles, AFileListThatCannotStartIsNotWaitedFor) {
  fileList_.initResult = E_FAIL;
  RecordingStartupNotify notify;
  EXPECT_EQ(Start(&notify), (std::vector<int32_t>{startupresult::kOk}));
  EXPECT_EQ(fileList_.logins, 0);
}

TEST_F(StartupRoomActionFiles, ARoomWithoutAFileServerIsNotWaitedFor) {
  servers::conference::ConfServer::Options options;
  options.omitServerEntries = true;
  ASSERT_TRUE(server_.Start(options));
  SetLogin("ana", "pw-a");
  RecordingStartupNotify notify;
  EXPECT_EQ(Start(&notify), (std::vector<int32_t>{startupresult::kOk}));
  EXPECT_EQ(fileList_.logins, 0);
}

// The counterpart: a file server the room names is logged in to, and the
// start-up waits for its result.
TEST_F(StartupRoomActionFiles, AFileServerLoginIsWaitedFor) {
  RecordingStartupNotify notify;
  auto* action = MakeAction<CStartupRoomAction>(confstate::kStartupRoom, &notify);
  action->SetTimeLimitMs(600000);
  notify.onState = [this](int32_t stage) {
    if (stage == startupstage::kRoomSetUp) PostJoinResult(0);
  };
  action->SetModeAndExcute(SS_VERIFYUSER | SS_VERIFYROOM | SS_LOGINROOM);
  ASSERT_TRUE(Pump([&] { return notify.Saw(startupstage::kRoomSetUp); }));
  EXPECT_EQ(fileList_.logins, 1);
  // Everything else has reported; only the file server is outstanding.
  platform::MainLoop::Main().RunFor(50);
  EXPECT_TRUE(notify.results.empty());
  container_->GetHub()->Post(hubmsg::kFileServerLogin, 0, 0, nullptr);
  ASSERT_TRUE(Pump([&] { return notify.Finished(); }));
  EXPECT_EQ(notify.results, (std::vector<int32_t>{startupresult::kOk}));
}

}  // namespace
