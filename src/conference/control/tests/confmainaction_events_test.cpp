// Room events reaching the in-room action: what they do to the room's user
// list and the current room, which app notifications they cause, and which
// media side effects (audio reception, session closing) they ask for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conference/callusermanager.h"
#include "conference/confconfig.h"
#include "conference/confdatacontainer.h"
#include "conference/confmainaction.h"
#include "conference/usermanager.h"

namespace {

// Runs the action's event handlers by calling them directly and checks the results on two string
// lists: effects for calls into the room context and log for app notifications. The user list,
// call list and room record are real objects held by the fake context, so tests also read back the
// state an event left. Both lists keep call order, so where a whole list is compared, an extra,
// missing or reordered call fails. Lists also hold what the setup caused, so tests clear them just
// before the event they look at. User 100 is the local user and is already listed at the start, so
// user counts include it.
constexpr uint32_t kLocal = 100;

// The room data the action works on, with every side effect written down.
class FakeRoomContext : public IConfMainRoomContext {
 public:
  // No writer is supplied, so the events run here must get by without sending a message.
  IConfMsgWriter* Writer() override { return nullptr; }
  // Hands out the same list the tests reach as ctx.users, so a change made on either side is seen
  // by the other at once.
  IUserManager* Users() override { return &users; }
  IUserManager* KeptMainRoomUsers() override { return nullptr; }
  CCallUserManager* CallUsers() override { return &calls; }
  ConfRoomInfo& Room() override { return room; }
  uint16_t MainSessionID() override { return 7; }
  void CloseMainSession() override { effects.push_back("closeMain"); }
  void CloseLoginSession() override { effects.push_back("closeLogin"); }
  void ExitRoom() override { effects.push_back("exitRoom"); }
  // Switched off by a test to show that an entering user's open audio is then not asked for.
  bool HasMediaProcessor() override { return mediaProcessor; }
  void StartRecvUserAudio(uint32_t id) override { effects.push_back("start:" + std::to_string(id)); }
  void StopRecvUserAudio(uint32_t id) override { effects.push_back("stop:" + std::to_string(id)); }
  void AudioEnergyAddUser(const RoomUserInfo& u) override { effects.push_back("energy+:" + std::to_string(u.dwUserID)); }
  void AudioEnergyRemoveUser(uint32_t id) override { effects.push_back("energy-:" + std::to_string(id)); }
  void UpdateLocalWBRight() override { effects.push_back("wb"); }
  void AddGroupRoom(const std::vector<GroupRoomInfo>& rooms) override {
    effects.push_back("addGroup:" + std::to_string(rooms.size()));
  }
  // Only the number of ids goes into the entry: closing room 42 is written as "delGroup:1", not
  // "delGroup:42".
  void DelGroupRoom(const std::vector<uint32_t>& ids) override { effects.push_back("delGroup:" + std::to_string(ids.size())); }
  void UpdateGroupRoomInfo(const GroupRoomInfo& r) override { effects.push_back("updGroup:" + std::to_string(r.dwRoomID)); }
  // Copies the current value at each call, so a test can change ClientMode between two events on
  // the same action and the next read sees it.
  void ReadClientConfig(ClientConfig* config) override { *config = client; }
  // The parameter readers leave the caller's record as it was, so the action sees whatever values
  // it put there itself.
  void ReadAudioParam(AudioParam*) override {}
  void ReadVideoParam(VideoParam*, uint32_t) override {}
  void ReadCameraParam(CameraParam*, uint32_t) override {}
  void WriteOSDParam(const OSDParam& p) override { effects.push_back("osd:" + std::to_string(p.DateTimePos)); }
  void GetNetworkParam(NetworkParam* p) override { *p = net; }
  void SetNetworkParam(const NetworkParam& p) override { net = p; }
  IAudioDevice* GetAudioDevice() override { return nullptr; }
  // Zero agrees with the null returned by GetVideoCapture: a loop over the devices makes no pass
  // and never meets that null.
  int GetVideoDeviceCount() override { return 0; }
  IVideoDevice* GetVideoCapture(int) override { return nullptr; }
  void ApplyAudioParam(const AudioParam&, uint32_t) override { effects.push_back("applyAudio"); }
  void ApplyVideoParamByRemote(const VideoParam&, uint32_t) override { effects.push_back("applyVideo"); }
  void ApplyCameraParam(const DevParamItem&) override { effects.push_back("applyCamera"); }

  CUserManager users;
  CCallUserManager calls;
  ConfRoomInfo room;
  ClientConfig client;
  NetworkParam net;
  bool mediaProcessor = true;
  // Entries are a word, a colon and a decimal number, such as "start:5", or the bare word when the
  // call carries nothing worth noting.
  std::vector<std::string> effects;
};

// Takes uint32_t so that uint8_t states and ids are widened and written as digits. Signed values,
// such as the watermark's second argument, go to std::to_string directly so that a negative one
// would keep its sign.
std::string S(uint32_t v) { return std::to_string(v); }

// Writes down every app notification the tests look at.
class RecordingNotify : public IConfMainNotify {
 public:
  using IConfMainNotify::OnUserMediaShare;
  void OnUserOnline(const RoomUserInfo& u) override { log.push_back("Online(" + S(u.dwUserID) + ")"); }
  void OnUserEnter(const RoomUserInfo& u) override { log.push_back("Enter(" + S(u.dwUserID) + ")"); }
  void OnUserLeave(uint32_t id) override { log.push_back("Leave(" + S(id) + ")"); }
  void OnUserAVInfoState(uint32_t id) override { log.push_back("AVInfo(" + S(id) + ")"); }
  void OnUserAudioState(uint32_t id, uint8_t m, uint8_t s) override {
    log.push_back("Audio(" + S(id) + "," + S(m) + "," + S(s) + ")");
  }
  void OnUserDataState(uint32_t id, uint8_t s) override { log.push_back("Data(" + S(id) + "," + S(s) + ")"); }
  void OnUserVideoState(uint32_t id, uint8_t s, uint32_t ch) override {
    log.push_back("Video(" + S(id) + "," + S(s) + "," + S(ch) + ")");
  }
  // Overriding this name would hide any other overloads of it in the base class; the using
  // declaration at the top of the class keeps them visible.
  void OnUserMediaShare(uint32_t r, uint32_t id, uint8_t a, uint8_t v, uint8_t s) override {
    log.push_back("Share(" + S(r) + "," + S(id) + "," + S(a) + "," + S(v) + "," + S(s) + ")");
  }
  // The entry reads asker, user, peer, new state, previous state. It is written before the hook
  // runs, so whatever the hook causes comes after it in the log.
  void OnUserPrivateTalkState(uint32_t r, uint32_t id, uint32_t peer, uint8_t s, uint8_t prev) override {
    log.push_back("Talk(" + S(r) + "," + S(id) + "," + S(peer) + "," + S(s) + "," + S(prev) + ")");
    if (onTalk) {
      auto f = onTalk;
      // Cleared before the call, because the hook delivers another private talk change that ends
      // up in this method again. If it were still set, each notification would cause the next one
      // without end. The local copy keeps the function alive while it runs.
      onTalk = nullptr;
      f();
    }
  }
  // Written for each change the action announces, even for a user it does not list; such a change
  // gets this entry but no "Talk" entry.
  void OnProcessUserPrivateTalkState(const PrivateTalkChange& c) override {
    log.push_back("TalkQueued(" + S(c.dwUserID) + "," + S(c.bState) + ")");
  }
  void OnUserUpdateInfo(const RoomUserInfo& u) override {
    log.push_back("Update(" + S(u.dwUserID) + "," + u.strNickName + ",t" + S(u.TerminalType) + ")");
  }
  void OnUserKicked(uint32_t id) override { log.push_back("Kicked(" + S(id) + ")"); }
  void OnUserRight(uint32_t id, uint8_t r) override { log.push_back("Right(" + S(id) + "," + S(r) + ")"); }
  void OnUserGroupStateMsg(uint32_t id, uint8_t s) override { log.push_back("Group(" + S(id) + "," + S(s) + ")"); }
  void OnSetRoomMode(uint8_t v) override { log.push_back("RoomMode(" + S(v) + ")"); }
  void OnSetRoomLock(uint8_t v) override { log.push_back("RoomLock(" + S(v) + ")"); }
  void OnSetRoomRecord(uint8_t v) override { log.push_back("RoomRecord(" + S(v) + ")"); }
  void OnRoomEnableChatCheck(uint8_t v) override { log.push_back("ChatCheck(" + S(v) + ")"); }
  void OnRoomEnableChat(uint8_t v) override { log.push_back("Chat(" + S(v) + ")"); }
  void OnRoomEnableP2PChat(uint8_t v) override { log.push_back("P2PChat(" + S(v) + ")"); }
  void OnRoomEnablePubChat(uint8_t v) override { log.push_back("PubChat(" + S(v) + ")"); }
  void OnRoomEnableSendFile(uint8_t v) override { log.push_back("SendFile(" + S(v) + ")"); }
  void OnRoomEnableSaveWB(uint8_t v) override { log.push_back("SaveWB(" + S(v) + ")"); }
  void OnRoomReservePresenterVideo(uint8_t v) override { log.push_back("KeepVideo(" + S(v) + ")"); }
  void OnRoomEnableVoiceMotivation(uint8_t v) override { log.push_back("Voice(" + S(v) + ")"); }
  void OnSetWaterMark(uint8_t s, int32_t t) override { log.push_back("WaterMark(" + S(s) + "," + std::to_string(t) + ")"); }
  void OnChatMsg(const ChatMsgInfo&) override { log.push_back("ChatMsg"); }
  // Only the text is logged; the three numbers are dropped, so the tests do not check them.
  void OnMeetingCharNotify(const std::string& text, int32_t, int32_t, int32_t) override {
    log.push_back("Char(" + text + ")");
  }
  void OnSysMsg(int32_t type, const char*) override { log.push_back("SysMsg(" + std::to_string(type) + ")"); }
  void OnUserEnableChat(uint32_t id, uint8_t e) override { log.push_back("UserChat(" + S(id) + "," + S(e) + ")"); }
  void OnCreateGroupRoom(const std::vector<GroupRoomInfo>& r) override { log.push_back("CreateGroup(" + S(r.size()) + ")"); }
  void OnCloseGroupRoom(const std::vector<uint32_t>& r) override { log.push_back("CloseGroup(" + S(r.size()) + ")"); }
  void OnOSDParam(const OSDParam&) override { log.push_back("OSD"); }
  void OnCallListMsg(const CallUserInfo& c) override { log.push_back("CallList(" + c.strPhoneNumber + ")"); }
  void OnCallInvitationRepEx(int32_t, const std::vector<CallUserInfo>&) override { log.push_back("InviteEx"); }

  std::vector<std::string> log;
  // A one-shot hook that lets a test call back into the action from inside a notification, as an
  // app might.
  std::function<void()> onTalk;
};

// Builds a user with one audio channel, closed unless a state is given. The tests pass 2 for open
// audio; video channels have to be added by the caller.
RoomUserInfo User(uint32_t id, uint8_t audioState = 0) {
  RoomUserInfo u;
  u.dwUserID = id;
  u.strNickName = "user" + std::to_string(id);
  u.audioChannel.bHasAudio = 1;
  u.audioChannel.bState = audioState;
  u.audioChannel.bID = 1;
  return u;
}

class MainActionEventsTest : public ::testing::Test {
 protected:
  // The local user is put straight into the list instead of through OnUserEnter, so both lists are
  // still empty when a test begins.
  MainActionEventsTest() : action(&ctx, &hub) {
    ctx.users.SetLocalUserID(kLocal);
    ctx.users.AddUser(User(kLocal));
    action.SetUICallback(&ui);
  }
  // Returns a copy, so a changed record must be written back with ModifyUser. For an unlisted id
  // it records a failure and returns a default record instead of stopping the test.
  RoomUserInfo Get(uint32_t id) {
    RoomUserInfo u;
    EXPECT_NE(ctx.users.GetUser(id, u), 0) << "user " << id;
    return u;
  }
  // The same lookup as Get, but an absent user is a valid answer here and not a failure.
  bool Has(uint32_t id) {
    RoomUserInfo u;
    return ctx.users.GetUser(id, u) != 0;
  }

  MsgMgr hub;
  FakeRoomContext ctx;
  RecordingNotify ui;
  // Declared last because it is given pointers to ctx, hub and ui: members are built in order of
  // declaration and destroyed in reverse, so all three outlive it.
  CConfMainAction action;
};

using Log = std::vector<std::string>;

// The second entry of a listed id is reported as "Online" instead of "Enter" and must not add a
// second record: the count of 2 is the local user plus user 5.
TEST_F(MainActionEventsTest, EnteringTwiceReplacesTheRecordAndReportsOnline) {
  action.OnUserEnter({User(5)});
  RoomUserInfo again = User(5);
  again.strNickName = "renamed";
  action.OnUserEnter({again});
  EXPECT_EQ(ui.log, (Log{"Enter(5)", "Online(5)"}));
  EXPECT_EQ(Get(5).strNickName, "renamed");
  EXPECT_EQ(ctx.users.GetUserCount(), 2u);
}

// Reception starts only when four things hold together: another user, audio state 2, client mode 1
// and a media processor. Each case after the first breaks exactly one of them.
TEST_F(MainActionEventsTest, EnteringUsersAudioIsTakenOnlyWhenTheClientMixesItself) {
  struct Case {
    const char* name;
    uint32_t id;
    uint8_t audioState;
    uint32_t clientMode;
    bool media;
    std::vector<std::string> effects;
  };
  const std::vector<Case> cases = {
      {"other, open, own mixing", 5, 2, 1, true, {"start:5"}},
      {"server mixes (2)", 5, 2, 2, true, {}},
      {"server mixes (3)", 5, 2, 3, true, {}},
      {"no media processor", 5, 2, 1, false, {}},
      {"audio closed", 5, 0, 1, true, {}},
      {"local user", kLocal, 2, 1, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.effects.clear();
    // Makes user 5 a newcomer in each case; otherwise the later cases would test the replacement
    // of a listed user.
    ctx.users.RemoveUser(5);
    ctx.client.ClientMode = c.clientMode;
    ctx.mediaProcessor = c.media;
    action.OnUserEnter({User(c.id, c.audioState)});
    EXPECT_EQ(ctx.effects, c.effects);
  }
}

// Both users get the notification and the stop, but the record of type 1 stays in the list, marked
// offline, while the other is erased.
TEST_F(MainActionEventsTest, LeavingUserIsRemovedUnlessOfTypeOne) {
  RoomUserInfo keep = User(6, 2);
  keep.bUserType = 1;
  action.OnUserEnter({User(5, 2), keep});
  ui.log.clear();
  ctx.effects.clear();
  ctx.client.ClientMode = 2;  // leaving stops the stream even when the server mixes

  action.OnUserLeave(5);
  action.OnUserLeave(6);
  action.OnUserLeave(77);  // never listed: ignored

  EXPECT_EQ(ui.log, (Log{"Leave(5)", "Leave(6)"}));
  EXPECT_EQ(ctx.effects, (Log{"stop:5", "stop:6"}));
  EXPECT_FALSE(Has(5));
  ASSERT_TRUE(Has(6));
  EXPECT_EQ(Get(6).bUserState, roomuser::kStateOffline);
}

// The notification goes out for any listed user. The sessions are closed only when the kicked id
// is 100, the main session before the login session, and an unlisted id causes neither.
TEST_F(MainActionEventsTest, KickClosesTheSessionsOnlyForTheLocalUser) {
  struct Case {
    const char* name;
    uint32_t kicked;
    Log effects;
    Log notes;
  };
  const std::vector<Case> cases = {
      {"another user", 5, {}, {"Kicked(5)"}},
      {"this client", kLocal, {"closeMain", "closeLogin"}, {"Kicked(100)"}},
      {"not listed", 77, {}, {}},
  };
  action.OnUserEnter({User(5)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.log.clear();
    ctx.effects.clear();
    action.OnUserKicked(1, c.kicked);
    EXPECT_EQ(ctx.effects, c.effects);
    EXPECT_EQ(ui.log, c.notes);
  }
}

// The new state is stored and reported in every case; only the media call differs. Another user
// opening (0 to 2) in mode 1 gives "start:5", while mode 3 or a local private talk state of 2
// gives none. The local user's own audio is never received, so it goes to the energy list instead,
// and its closing does so in mode 3 too.
TEST_F(MainActionEventsTest, AudioStateStartsAndStopsReception) {
  struct Case {
    const char* name;
    uint32_t id;
    uint8_t before;
    uint8_t state;
    uint32_t clientMode;
    uint8_t localTalk;
    Log effects;
  };
  const std::vector<Case> cases = {
      {"other opens", 5, 0, 2, 1, 0, {"start:5"}},
      {"other closes", 5, 2, 0, 1, 0, {"stop:5"}},
      {"other stays closed", 5, 0, 0, 1, 0, {}},
      {"server mixes", 5, 0, 2, 3, 0, {}},
      {"local opens", kLocal, 0, 2, 1, 0, {"energy+:100"}},
      {"local closes", kLocal, 2, 0, 3, 0, {"energy-:100"}},
      {"private talk running", 5, 0, 2, 1, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.users.RemoveUser(5);
    // The state before the event decides the outcome: closing from 2 gives "stop:5", while closing
    // from 0 gives nothing.
    ctx.users.AddUser(User(5, c.before));
    RoomUserInfo local = Get(kLocal);
    local.audioChannel.bState = c.id == kLocal ? c.before : 0;
    // Written in every case, 0 included, so a private talk state does not carry over from one case
    // to the next.
    local.bPrivateTalkState = c.localTalk;
    ctx.users.ModifyUser(kLocal, local);
    ctx.client.ClientMode = c.clientMode;
    ctx.effects.clear();
    ui.log.clear();

    action.OnUserAudioState(c.id, 1, c.state);

    EXPECT_EQ(ctx.effects, c.effects);
    EXPECT_EQ(Get(c.id).audioChannel.bState, c.state);
    EXPECT_EQ(ui.log, (Log{"Audio(" + S(c.id) + ",1," + S(c.state) + ")"}));
  }
}

TEST_F(MainActionEventsTest, PrivateTalkChangesAreAppliedOneAtATimeInArrivalOrder) {
  action.OnUserEnter({User(5, 2), User(6, 2)});
  ui.log.clear();
  // The app reacts to the first change by delivering a second one.
  ui.onTalk = [&] { action.OnUserPrivateTalkState(kLocal, 6, 5, 1); };

  // Both changes are finished when this outer call returns, the one delivered from inside the
  // notification included, so the results can be checked at once without running a message loop.
  action.OnUserPrivateTalkState(kLocal, kLocal, 5, 1);

  EXPECT_EQ(ui.log, (Log{"TalkQueued(100,1)", "Talk(100,100,5,1,0)", "TalkQueued(6,1)", "Talk(100,6,5,1,0)"}));
  EXPECT_EQ(Get(kLocal).bPrivateTalkState, 1);
  EXPECT_EQ(Get(kLocal).dwPrivateTalkDstUserID, 5u);
  // The local user's request marks the peer too.
  EXPECT_EQ(Get(5).bPrivateTalkState, 1);
  // The second change names user 5 as the peer of user 6 and must leave this at 100.
  EXPECT_EQ(Get(5).dwPrivateTalkDstUserID, kLocal);
}

// The peer's stream is stopped first, then every listed user with open audio is started again in
// list order, the peer included. User 7 is closed and gets no start.
TEST_F(MainActionEventsTest, EndOfPrivateTalkBringsBackTheRoomsAudio) {
  action.OnUserEnter({User(5, 2), User(6, 2), User(7, 0)});
  action.OnUserPrivateTalkState(kLocal, kLocal, 5, 2);
  ctx.effects.clear();
  ui.log.clear();

  action.OnUserPrivateTalkState(kLocal, kLocal, 5, 0);

  EXPECT_EQ(ctx.effects, (Log{"stop:5", "start:5", "start:6"}));
  // Only the last entry is compared because the announcement of the change comes before it. The
  // final 2 is the state stored by the first call.
  EXPECT_EQ(ui.log.back(), "Talk(100,100,5,0,2)");
}

// The first argument is the asker. When it is the local id, the event neither stores nor reports
// anything. Asker 6 is not in the user list, yet the change to user 5 is taken: only the target
// needs to be listed.
TEST_F(MainActionEventsTest, MediaShareAskedByThisClientChangesNothing) {
  action.OnUserEnter({User(5)});
  ui.log.clear();
  action.OnUserMediaShare(kLocal, 5, 3, 4, 2);
  EXPECT_TRUE(ui.log.empty());
  EXPECT_EQ(Get(5).bMediaShareState, 0);

  action.OnUserMediaShare(6, 5, 3, 4, 2);
  EXPECT_EQ(ui.log, (Log{"Share(6,5,3,4,2)"}));
  EXPECT_EQ(Get(5).bAudioShareID, 3);
  EXPECT_EQ(Get(5).bVideoShareID, 4);
  EXPECT_EQ(Get(5).bMediaShareState, 2);
}

// The event carries changes, not the full state: operation 1 adds a channel and 3 removes one.
// Channel 1 goes, channel 2 comes, the audio is removed, and one single notification covers it
// all.
TEST_F(MainActionEventsTest, AvInfoChangesAudioAndVideoChannels) {
  RoomUserInfo u = User(5, 2);
  VideoChannel cam;
  cam.bID = 1;
  cam.bState = 2;
  cam.strName = "cam1";
  u.vclMgr.AddChannel(cam);
  action.OnUserEnter({u});
  ctx.effects.clear();
  ui.log.clear();

  // The same container type serves here as a list of changes, each entry telling by its nOperation
  // what to do with the channel of that id.
  CVideoChannelManager changes;
  VideoChannel added;
  added.bID = 2;
  added.bState = 2;
  added.nOperation = 1;
  added.strName = "cam2";
  changes.AddChannel(added);
  VideoChannel removed;
  removed.bID = 1;
  removed.nOperation = 3;
  changes.AddChannel(removed);
  AudioChannel audio;
  // Removing the audio of a user whose state is 2 also has to end the running reception, hence the
  // "stop:5" below.
  audio.nOperation = 3;
  action.OnUserAVInfoState(5, true, true, true, audio, 2, changes);

  RoomUserInfo after = Get(5);
  EXPECT_EQ(ctx.effects, (Log{"stop:5"}));
  EXPECT_EQ(after.audioChannel.bHasAudio, 0);
  EXPECT_EQ(after.nDefVideoDevID, 2u);
  VideoChannel out;
  EXPECT_EQ(after.vclMgr.GetChannel(1, out), 0);
  ASSERT_NE(after.vclMgr.GetChannel(2, out), 0);
  EXPECT_EQ(out.bState, 0);  // a new channel starts closed
  EXPECT_EQ(out.strName, "cam2");
  EXPECT_EQ(ui.log, (Log{"AVInfo(5)"}));
}

// Ids 1 and 3 leave a gap on purpose: a lookup by position instead of by channel id would give
// wrong states. The entry order is user, state, channel.
TEST_F(MainActionEventsTest, VideoStateReportsEveryChannelOfTheEvent) {
  RoomUserInfo u = User(5);
  VideoChannel cam;
  cam.bID = 1;
  u.vclMgr.AddChannel(cam);
  cam.bID = 3;
  u.vclMgr.AddChannel(cam);
  action.OnUserEnter({u});
  ui.log.clear();

  CVideoChannelManager states;
  VideoChannel s;
  s.bID = 1;
  s.bState = 2;
  states.AddChannel(s);
  s.bID = 3;
  s.bState = 1;
  states.AddChannel(s);
  action.OnUserVideoState(5, states);

  EXPECT_EQ(Get(5).vclMgr.GetChannelState(1), 2);
  EXPECT_EQ(Get(5).vclMgr.GetChannelState(3), 1);
  EXPECT_EQ(ui.log, (Log{"Video(5,2,1)", "Video(5,1,3)"}));
}

// User 9 is not in the user list. With the local terminal type at 6 and 9 set as the linked user,
// the state is stored on user 100, and the app is told id 100, not 9.
TEST_F(MainActionEventsTest, DataStateOfTheLinkedUserIsTheLocalUsers) {
  RoomUserInfo local = Get(kLocal);
  local.TerminalType = 6;
  ctx.users.ModifyUser(kLocal, local);
  ctx.users.SetLinkedUserID(9);

  action.OnUserDataState(9, 2);

  EXPECT_EQ(Get(kLocal).bDataState, 2);
  EXPECT_EQ(ctx.effects, (Log{"wb"}));
  EXPECT_EQ(ui.log, (Log{"Data(100,2)"}));
}

TEST_F(MainActionEventsTest, RoomSwitchesAreStoredAndReported) {
  struct Case {
    const char* name;
    std::function<void()> event;
    // A function instead of a value, so that the field is read after the event has run and not
    // when the table is built.
    std::function<uint8_t()> stored;
    uint8_t expected;
    std::string note;
  };
  // A reference to the same record the action gets from Room(); a copy would never show the
  // changes.
  ConfRoomInfo& r = ctx.room;
  const std::vector<Case> cases = {
      {"mode", [&] { action.OnRoomMode(3); }, [&] { return r.bRoomMode; }, 3, "RoomMode(3)"},
      {"lock", [&] { action.OnRoomLock(1); }, [&] { return r.bRoomLock; }, 1, "RoomLock(1)"},
      {"record", [&] { action.OnRoomRecord(1); }, [&] { return r.bEnableRecord; }, 1, "RoomRecord(1)"},
      {"chat check on", [&] { action.OnRoomEnableChatMsgCheck(true); }, [&] { return r.bChatCheckMode; }, 2,
       "ChatCheck(1)"},
      {"chat check off", [&] { action.OnRoomEnableChatMsgCheck(false); }, [&] { return r.bChatCheckMode; }, 1,
       "ChatCheck(0)"},
      {"chat", [&] { action.OnRoomEnableChat(false); }, [&] { return r.bEnableChat; }, 0, "Chat(0)"},
      {"p2p chat", [&] { action.OnRoomEnableP2PChat(true); }, [&] { return r.bEnableP2PChat; }, 1, "P2PChat(1)"},
      {"public chat", [&] { action.OnRoomEnablePubChat(true); }, [&] { return r.bEnablePubChat; }, 1, "PubChat(1)"},
      {"send file", [&] { action.OnRoomEnableSendFile(true); }, [&] { return r.bEnableSendFile; }, 1, "SendFile(1)"},
      {"keep video", [&] { action.OnRoomEnableKeepVideo(true); }, [&] { return r.bReservePresenterVideo; }, 1,
       "KeepVideo(1)"},
      {"voice", [&] { action.OnRoomEnableVoiceMotivation(true); }, [&] { return r.bEnableVoiceMotivation; }, 1,
       "Voice(1)"},
      {"watermark", [&] { action.OnWaterMarkStat(true, 30); }, [&] { return r.bWaterMarkState; }, 1,
       "WaterMark(1,30)"},
  };
  // Stored value and reported value can differ: the chat check is kept as 2 for on and 1 for off,
  // but the app hears 1 and 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.log.clear();
    c.event();
    EXPECT_EQ(c.stored(), c.expected);
    EXPECT_EQ(ui.log, (Log{c.note}));
  }
  // This switch stands outside the table because it also has a side effect to check, which the
  // loop does not look at.
  ctx.effects.clear();
  action.OnRoomEnableSaveWB(true);
  EXPECT_EQ(r.bEnableSaveWB, 1);
  EXPECT_EQ(ctx.effects, (Log{"wb"}));  // the whiteboard rights follow the switch
}

// Having no callback is a valid state: the action must check for it before each notification, and
// storing the change must not depend on it.
TEST_F(MainActionEventsTest, WithoutUiCallbackStateStillChangesAndNothingIsForwarded) {
  action.SetUICallback(nullptr);
  action.OnUserEnter({User(5)});
  action.OnUserRight(5, 3);
  action.OnRoomLock(1);
  ChatMsgInfo msg;
  action.OnChatMsg(msg);
  action.OnMeetingCharNotify("hello", 1, 2, 3);
  EXPECT_TRUE(ui.log.empty());
  EXPECT_EQ(Get(5).bUserRight, 3);
  EXPECT_EQ(ctx.room.bRoomLock, 1);
}

TEST_F(MainActionEventsTest, ForwardedAndIgnoredEvents) {
  ChatMsgInfo msg;
  action.OnChatMsg(msg);
  std::string text = "scrolling";
  action.OnMeetingCharNotify(text.c_str(), 1, 2, 3);
  // A null text arrives as an empty string. It has to be replaced before the std::string is built,
  // since building one from a null pointer is undefined.
  action.OnMeetingCharNotify(nullptr, 1, 2, 3);
  action.OnSysMsg(4, "x");
  // Forwarded although the result list is empty.
  action.OnCallInvitationRepEx(0, {});
  // These three never reach the app.
  action.OnSetVVDev(1, 2, 3);
  action.OnAllowKnockNotify(5, true);
  action.OnCallListRepEx(0, {CallUserInfo("123")});
  EXPECT_EQ(ui.log, (Log{"ChatMsg", "Char(scrolling)", "Char()", "SysMsg(4)", "InviteEx"}));
}

// Each handler looks the user up first and gives up when it is absent. Private talk differs in one
// point: the change is announced before the lookup, which leaves the single "TalkQueued" entry.
TEST_F(MainActionEventsTest, EventsForUnlistedUsersAreIgnored) {
  CVideoChannelManager none;
  AudioChannel audio;
  action.OnUserAudioState(77, 1, 2);
  action.OnUserDataState(77, 2);
  action.OnUserVideoState(77, none);
  action.OnUserAVInfoState(77, true, false, false, audio, 0, none);
  action.OnUserRight(77, 3);
  action.OnUserEnableChat(77, false);
  action.OnUserGroupStateMsg(77, 2);
  action.OnUserPrivateTalkState(kLocal, 77, 5, 1);
  RoomUserInfo info = User(77);
  action.OnUserUpdateInfo(info);
  action.OnClientWaterMarkRet(77);
  EXPECT_EQ(ui.log, (Log{"TalkQueued(77,1)"}));
  EXPECT_TRUE(ctx.effects.empty());
  EXPECT_FALSE(Has(77));
  // Still only the local user: an update for an unknown id must not create a record.
  EXPECT_EQ(ctx.users.GetUserCount(), 1u);
}

// The stop is asked for even in client mode 2, where entering users' audio is not started, just as
// when a user leaves.
TEST_F(MainActionEventsTest, GroupStateTwoStopsTheUsersAudio) {
  action.OnUserEnter({User(5, 2)});
  ctx.client.ClientMode = 2;
  ctx.effects.clear();
  ui.log.clear();
  action.OnUserGroupStateMsg(5, 2);
  EXPECT_EQ(ctx.effects, (Log{"stop:5"}));
  EXPECT_EQ(Get(5).bGroupState, 2);
  EXPECT_EQ(ui.log, (Log{"Group(5,2)"}));
}

// Creating and closing are passed to the room context and reported to the app; the request to
// enter a group room only updates the stored record and gives no notification.
TEST_F(MainActionEventsTest, GroupRoomRecordsGoToTheContainer) {
  GroupRoomInfo g;
  g.dwRoomID = 42;
  action.OnCreateGroupRoom({g});
  action.OnEnterGroupRoomReq(5, g, 2);
  action.OnCloseGroupRoom({42});
  EXPECT_EQ(ctx.effects, (Log{"addGroup:1", "updGroup:42", "delGroup:1"}));
  EXPECT_EQ(ui.log, (Log{"CreateGroup(1)", "CloseGroup(1)"}));
}

// User 5 is tied to call 9 through dwUserID, so the app sees terminal type 4 and the new name and
// sex are copied into the call record as well. User 6 has no call and keeps type 1.
TEST_F(MainActionEventsTest, UpdateInfoOfATelephoneUserIsShownAsTelephone) {
  action.OnUserEnter({User(5), User(6)});
  CallUserInfo call("5551234");
  call.dwID = 9;
  call.dwUserID = 5;
  call.callStatus = callstatus::kConnected;
  ctx.calls.AddCallUser(call);
  ui.log.clear();

  RoomUserInfo info = User(5);
  info.strNickName = "Phone Ann";
  info.bSex = 1;
  action.OnUserUpdateInfo(info);
  info = User(6);
  info.strNickName = "Bob";
  action.OnUserUpdateInfo(info);

  EXPECT_EQ(ui.log, (Log{"Update(5,Phone Ann,t4)", "Update(6,Bob,t1)"}));
  EXPECT_EQ(Get(5).strNickName, "Phone Ann");
  CallUserInfo stored;
  ASSERT_NE(ctx.calls.GetCallUserByID(9, stored), 0);
  EXPECT_EQ(stored.strNickName, "Phone Ann");
  EXPECT_EQ(stored.bSex, 1);
}

TEST_F(MainActionEventsTest, WatermarkReplyMarksTheUser) {
  action.OnUserEnter({User(5)});
  action.OnClientWaterMarkRet(5);
  EXPECT_EQ(Get(5).bEnableWaterMark, 1);
}

// A call is added only if its user is in the room, because its name comes from the room record:
// call 3 belongs to user 5 and becomes "user5", while call 4 names user 66 and is skipped.
TEST_F(MainActionEventsTest, CallListAddsRoomUsersWithTheirNames) {
  action.OnUserEnter({User(5)});
  ui.log.clear();
  CallUserInfo listed("777");
  listed.dwID = 3;
  listed.dwUserID = 5;
  listed.callStatus = callstatus::kConnected;
  CallUserInfo stranger("888");
  stranger.dwID = 4;
  stranger.dwUserID = 66;
  action.OnCallListRep(1, {listed});  // a failed reply changes nothing
  // Result 0 marks a good reply. The single log entry covers both calls, so the failed one
  // reported nothing.
  action.OnCallListRep(0, {listed, stranger});
  EXPECT_EQ(ui.log, (Log{"CallList(777)"}));
  CallUserInfo stored;
  ASSERT_NE(ctx.calls.GetCallUserByID(3, stored), 0);
  EXPECT_EQ(stored.strNickName, "user5");
  EXPECT_EQ(stored.bOp, 2);
  EXPECT_EQ(ctx.calls.GetCallUserByID(4, stored), 0);
}

}  // namespace
