// The room event hub: every event on the subject of its kind, once, with
// the values converted into its event object; the user list updated before
// a subject fires and a leaving user removed after it; the events without a
// subject (template code, watermark, largest video size); the local user's
// record; the run information and meeting marks kept through the hub.
#include "bridge/meetinginsidemanager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetingroomnotify.h"
#include "bridge/roomconvert.h"
#include "bridge/usermanageradaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/usermanager.h"
#include "platform/notificationcenter.h"
#include "platform/reactive/disposable.h"
#include "platform/userdefaults.h"
#include "testing/temphome.h"

namespace {

using bridge::BaseUser;
using bridge::ConfDataContainerAdaptor;
using bridge::MeetingInsideManager;
using bridge::RoomRunInfo;
using bridge::RoomUserInfoObj;
using bridge::UsersServiceStandIn;

// What each subject of one hub carried, in order, and how often each sent.
struct HubRecording {
// One vector per subject, named after it, so a check can write r.signalUserOnline[0]. A subject
// added to the hub's list gets its vector here without an edit.
#define HUB_RECORDED_VALUES(type, name) std::vector<type> name;
  KORVANA_ROOM_HUB_SUBJECTS(HUB_RECORDED_VALUES)
#undef HUB_RECORDED_VALUES
  std::map<std::string, int> sends;
  // A key appears when that subject's completion handler first runs, so the size of the map is the
  // number of distinct subjects that completed.
  std::map<std::string, int> completions;
  // The handlers capture this recorder and write into the members above. Declared last, the
  // subscriptions are destroyed first, before the vectors and maps the handlers use.
  platform::reactive::CompositeDisposable subscriptions;

  // Subscribes to the whole subject list at once. It has to run before the event under test is
  // fired, and the recorder must stay where it is, since the handlers hold its address.
  explicit HubRecording(MeetingInsideManager& hub) {
#define HUB_SUBSCRIBE(type, name)      \
  subscriptions += hub.name.Subscribe( \
      [this](const type& value) {      \
        name.push_back(value);         \
        ++sends[#name];                \
      },                               \
      [this] { ++completions[#name]; });
    // In the expansion hub.name is the subject, the bare name is this recorder's vector, and #name
    // turns the same word into the key for the two counters.
    KORVANA_ROOM_HUB_SUBJECTS(HUB_SUBSCRIBE)
#undef HUB_SUBSCRIBE
  }
};

// Fields other than the id and nickname keep their defaults, so a user made here counts as an
// ordinary, listable one.
RoomUserInfoObj HubUser(uint64_t id, const std::string& nick) {
  RoomUserInfoObj user;
  user.dwUserID = id;
  user.strNickName = nick;
  return user;
}

// One row of the event table: how to fire the event, which subject must answer, and how to read
// the value that arrived.
struct HubEventCase {
  const char* event;
  const char* subject;  // nullptr: the event publishes nothing
  // Takes the hub as an argument because the table is built before there is a hub; the loop makes
  // a new one for each row.
  std::function<void(MeetingInsideManager&)> fire;
  // Reads element 0 of a recorded vector, so it may run only after the loop has seen that exactly
  // one value arrived.
  std::function<void(const HubRecording&)> check;
};

// Runs the table with a new hub and recorder per row and compares the complete send counts, so a
// value on the wrong subject fails as surely as a missing one.
TEST(MeetingInsideManagerEvents, EachEventReachesItsSubjectOnceConverted) {
  // The vote events must hand on this very object; the checks compare shared pointers, so an equal
  // copy would fail.
  auto vote = std::make_shared<bridge::CVoteInfoObj>();
  vote->setDwSrcUserID(5);
  bridge::FileListItemObj file;
  file.guidFile = "0a0b0c0d,0001,0002,03,04,05,06,07,08,09,0a";
  file.strFileDisplayName = "plan.pdf";
  bridge::ChatMsgInfoObj chat;
  chat.msg = "hello";
  chat.src_user_id = 44;
  bridge::RoomWndStateObj wnd;
  wnd.layoutMode = 3;
  bridge::AudioParamObj audio;
  audio.nCapDevIndex = 2;
  bridge::VideoParamObj video;
  video.nFrameRate = 25;
  bridge::CallUserInfoObj caller;
  caller.dwID = 8;
  caller.strPhoneNumber = "5550100";
  bridge::VideoPollingStateObj polling;
  polling.interval = 30;
  polling.next_user = 61;

  // Some values are derived, not copied: group state 0 arrives as true, and reconnecting,
  // reconnected and closed share one subject as 0, 1 and -1, dropping their argument 9. Stopping
  // and closing a vote publish the second argument, 12 or 13. Lambdas with a reference capture use
  // the locals above, which therefore must outlive the table.
  const std::vector<HubEventCase> cases = {
      {"user online", "signalUserOnline", [](auto& hub) { hub.OnUserOnline(HubUser(41, "Ona")); },
       [](const HubRecording& r) {
         EXPECT_EQ(41u, r.signalUserOnline[0].dwUserID);
         EXPECT_EQ("Ona", r.signalUserOnline[0].strNickName);
       }},
      {"user enter", "signalUserEnter", [](auto& hub) { hub.OnUserEnter(HubUser(42, "Ena")); },
       [](const HubRecording& r) {
         EXPECT_EQ(42u, r.signalUserEnter[0].dwUserID);
         EXPECT_EQ("Ena", r.signalUserEnter[0].strNickName);
       }},
      {"user leave", "signalUserLeave", [](auto& hub) { hub.OnUserLeave(0xFFFFFFFFu); },
       [](const HubRecording& r) { EXPECT_EQ(0xFFFFFFFFu, r.signalUserLeave[0]); }},
      {"av info", "signalUserAVInfoState", [](auto& hub) { hub.OnUserAVInfoState(43); },
       [](const HubRecording& r) { EXPECT_EQ(43u, r.signalUserAVInfoState[0]); }},
      {"audio state", "signalUserAudioState", [](auto& hub) { hub.OnUserAudioState(44, 1, 2); },
       [](const HubRecording& r) {
         EXPECT_EQ(44, r.signalUserAudioState[0].dwStateUserID);
         // The audio event takes the media id before the state, while the video event below takes
         // the state before the id. Different numbers in each position make a swap visible.
         EXPECT_EQ(1, r.signalUserAudioState[0].bMediaID);
         EXPECT_EQ(2, r.signalUserAudioState[0].bAudioState);
       }},
      {"data state", "signalUserDataState", [](auto& hub) { hub.OnUserDataState(45, 2); },
       [](const HubRecording& r) {
         EXPECT_EQ(45, r.signalUserDataState[0].dwStateUserID);
         EXPECT_EQ(2, r.signalUserDataState[0].bDataState);
       }},
      {"video state", "signalUserVideoState", [](auto& hub) { hub.OnUserVideoState(46, 3, 4); },
       [](const HubRecording& r) {
         // OnUserVideoState(46, 3, 4) has to give state 3 and id 4, the reverse of the audio
         // event's argument order.
         EXPECT_EQ(46, r.signalUserVideoState[0].dwStateUserID);
         EXPECT_EQ(3, r.signalUserVideoState[0].bState);
         EXPECT_EQ(4, r.signalUserVideoState[0].bID);
       }},
      {"screen share", "signalUserVNCState", [](auto& hub) { hub.OnUserVNCState(47, 5); },
       [](const HubRecording& r) {
         EXPECT_EQ(47, r.signalUserVNCState[0].dwStateUserID);
         EXPECT_EQ(5, r.signalUserVNCState[0].bVNCState);
       }},
      {"screen share audio", "signalUserVNCAudioState", [](auto& hub) { hub.OnUserVNCAudioState(48, 6); },
       [](const HubRecording& r) {
         EXPECT_EQ(48, r.signalUserVNCAudioState[0].dwStateUserID);
         EXPECT_EQ(6, r.signalUserVNCAudioState[0].bAudioShareID);
       }},
      {"media share", "signalMediaShare", [](auto& hub) { hub.OnUserMediaShare(49, 0, 2, 1); },
       [](const HubRecording& r) {
         // Audio id 0 with video id 2 is a share without audio; the zero must be passed on like
         // any other id.
         EXPECT_EQ(49, r.signalMediaShare[0].dwStateUserID);
         EXPECT_EQ(0, r.signalMediaShare[0].bAudioShareID);
         EXPECT_EQ(2, r.signalMediaShare[0].bVideoShareID);
         EXPECT_EQ(1, r.signalMediaShare[0].bMediaShareState);
       }},
      {"update info", "signalUserUpdateInfo", [](auto& hub) { hub.OnUserUpdateInfo(HubUser(50, "Upa")); },
       [](const HubRecording& r) { EXPECT_EQ("Upa", r.signalUserUpdateInfo[0].strNickName); }},
      {"marking", "signalUserWBMarkState", [](auto& hub) { hub.OnUserWBMarkState(51, 2); },
       [](const HubRecording& r) {
         EXPECT_EQ(51, r.signalUserWBMarkState[0].dwStateUserID);
         EXPECT_EQ(2, r.signalUserWBMarkState[0].bWBMarkState);
       }},
      {"right", "signalUserRight", [](auto& hub) { hub.OnUserRight(52, 3); },
       [](const HubRecording& r) {
         EXPECT_EQ(52, r.signalUserRight[0].dwUserID);
         EXPECT_EQ(3, r.signalUserRight[0].bUserRight);
       }},
      {"chat permission", "signalUserEnableChat", [](auto& hub) { hub.OnUserEnableChat(53, true); },
       [](const HubRecording& r) {
         EXPECT_EQ(53, r.signalUserEnableChat[0].dwUserID);
         EXPECT_TRUE(r.signalUserEnableChat[0].bEnableChat);
       }},
      {"chat", "signalChatMsg", [&](auto& hub) { hub.OnChatMsg(chat); },
       [](const HubRecording& r) {
         EXPECT_EQ("hello", r.signalChatMsg[0].chatMsg.msg);
         EXPECT_EQ(44, r.signalChatMsg[0].chatMsg.src_user_id);
       }},
      {"window state", "signalWndState", [&](auto& hub) { hub.OnWndState(wnd, false, true); },
       [](const HubRecording& r) {
         EXPECT_EQ(3, r.signalWndState[0].state.layoutMode);
         // The two flags are given opposite values so that exchanging them would fail.
         EXPECT_FALSE(r.signalWndState[0].bValidFullMode);
         EXPECT_TRUE(r.signalWndState[0].isNewProtocol);
       }},
      {"remote audio", "signalSetAudioParamByRemote", [&](auto& hub) { hub.OnSetAudioParamByRemote(audio); },
       [](const HubRecording& r) { EXPECT_EQ(2, r.signalSetAudioParamByRemote[0].nCapDevIndex); }},
      {"remote video", "signalSetVideoParamByRemote", [&](auto& hub) { hub.OnSetVideoParamByRemote(video); },
       [](const HubRecording& r) { EXPECT_EQ(25, r.signalSetVideoParamByRemote[0].nFrameRate); }},
      {"roll call start", "singleStartQuickRollCall", [](auto& hub) { hub.OnStartQuickRollCall(54, "01,02", 60, 15); },
       [](const HubRecording& r) {
         // A start nests the user and guid in quickRollCall and puts the two times beside it. A
         // stop publishes the inner kind of object alone.
         EXPECT_EQ(54, r.singleStartQuickRollCall[0].quickRollCall.dwUserID);
         EXPECT_EQ("01,02", r.singleStartQuickRollCall[0].quickRollCall.guid);
         EXPECT_EQ(60, r.singleStartQuickRollCall[0].dwDuration);
         EXPECT_EQ(15, r.singleStartQuickRollCall[0].passTime);
       }},
      {"roll call stop", "singleStopQuickRollCall", [](auto& hub) { hub.OnStopQuickRollCall(55, "03,04"); },
       [](const HubRecording& r) {
         EXPECT_EQ(55, r.singleStopQuickRollCall[0].dwUserID);
         EXPECT_EQ("03,04", r.singleStopQuickRollCall[0].guid);
       }},
      {"private chat", "signalRoomEnableP2PChat", [](auto& hub) { hub.OnRoomEnableP2PChat(true); },
       [](const HubRecording& r) { EXPECT_TRUE(r.signalRoomEnableP2PChat[0]); }},
      {"public chat", "signalRoomEnablePubChat", [](auto& hub) { hub.OnRoomEnablePubChat(false); },
       [](const HubRecording& r) { EXPECT_FALSE(r.signalRoomEnablePubChat[0]); }},
      {"chat check", "signalRoomEnableChatCheck", [](auto& hub) { hub.OnRoomEnableChatCheck(true); },
       [](const HubRecording& r) { EXPECT_TRUE(r.signalRoomEnableChatCheck[0]); }},
      {"save whiteboard", "signalRoomEnableSaveWB", [](auto& hub) { hub.OnRoomEnableSaveWB(true); },
       [](const HubRecording& r) { EXPECT_TRUE(r.signalRoomEnableSaveWB[0]); }},
      {"kicked", "signalUserKicked", [](auto& hub) { hub.OnUserKicked(56); },
       [](const HubRecording& r) { EXPECT_EQ(56u, r.signalUserKicked[0]); }},
      {"close room", "signalCloseRoom", [](auto& hub) { hub.OnCloseRoom(-7); },
       [](const HubRecording& r) { EXPECT_EQ(-7, r.signalCloseRoom[0]); }},
      {"start vote", "signalStartVote", [&](auto& hub) { hub.OnStartVote(5, vote); },
       [&](const HubRecording& r) {
         // This compares the pointers themselves, which is why the check captures the vote from
         // the enclosing test.
         EXPECT_EQ(vote, r.signalStartVote[0]);
         EXPECT_EQ(5u, r.signalStartVote[0]->dwSrcUserID());
       }},
      {"stop vote", "signalStopVote", [](auto& hub) { hub.OnStopVote(5, 12); },
       [](const HubRecording& r) { EXPECT_EQ(12u, r.signalStopVote[0]); }},
      {"close vote", "signalCloseVote", [](auto& hub) { hub.OnCloseVote(5, 13); },
       [](const HubRecording& r) { EXPECT_EQ(13u, r.signalCloseVote[0]); }},
      {"vote result", "signalBrdVoteResult", [&](auto& hub) { hub.OnBrdVoteResult(5, vote); },
       [&](const HubRecording& r) { EXPECT_EQ(vote, r.signalBrdVoteResult[0]); }},
      {"add file", "signalAddFile", [&](auto& hub) { hub.OnAddFile(file); },
       [&](const HubRecording& r) {
         EXPECT_EQ(file.guidFile, r.signalAddFile[0].guidFile);
         EXPECT_EQ("plan.pdf", r.signalAddFile[0].strFileDisplayName);
       }},
      {"delete file", "signalDelFile", [](auto& hub) { hub.OnDelFile("0a,0b"); },
       [](const HubRecording& r) { EXPECT_EQ("0a,0b", r.signalDelFile[0]); }},
      {"delete file without guid", "signalDelFile", [](auto& hub) { hub.OnDelFile(""); },
       [](const HubRecording& r) { EXPECT_EQ("", r.signalDelFile[0]); }},
      {"add folder", "signalAddDir", [&](auto& hub) { hub.OnAddDir(file); },
       [&](const HubRecording& r) { EXPECT_EQ(file.guidFile, r.signalAddDir[0].guidFile); }},
      {"delete folder", "signalDelDir", [](auto& hub) { hub.OnDelDir("0c,0d"); },
       [](const HubRecording& r) { EXPECT_EQ("0c,0d", r.signalDelDir[0]); }},
      {"rename", "signalRename", [](auto& hub) { hub.OnRenameRep("0e,0f", "", 0xFFFF); },
       [](const HubRecording& r) {
         EXPECT_EQ("0e,0f", r.signalRename[0].guidFile);
         // An empty new name is published as it came, not dropped or replaced.
         EXPECT_EQ("", r.signalRename[0].wszFileDisaplayName);
         // The largest 16-bit result must stay 65535; carried in a signed 16-bit value it would
         // turn into -1.
         EXPECT_EQ(0xFFFF, r.signalRename[0].wResult);
       }},
      {"move", "signalMoveFile", [](auto& hub) { hub.OnMoveFileRep("10,11", "12,13", 3); },
       [](const HubRecording& r) {
         EXPECT_EQ("10,11", r.signalMoveFile[0].guidFile);
         EXPECT_EQ("12,13", r.signalMoveFile[0].guidParent);
         EXPECT_EQ(3, r.signalMoveFile[0].wResult);
       }},
      {"group state 0", "signalUserGroupState", [](auto& hub) { hub.OnUserGroupStateMsg(57, 0); },
       [](const HubRecording& r) { EXPECT_TRUE(r.signalUserGroupState[0]); }},
      {"reconnecting", "signalSession", [](auto& hub) { hub.OnSessionReconnecting(9); },
       [](const HubRecording& r) { EXPECT_EQ(0, r.signalSession[0]); }},
      {"reconnected", "signalSession", [](auto& hub) { hub.OnSessionReconnected(9); },
       [](const HubRecording& r) { EXPECT_EQ(1, r.signalSession[0]); }},
      {"session closed", "signalSession", [](auto& hub) { hub.OnSessionClosed(9); },
       [](const HubRecording& r) { EXPECT_EQ(-1, r.signalSession[0]); }},
      {"call invitation", "signalOnCallInvitationMsg",
       [&](auto& hub) {
         // Two callers go out in a single send, the second one with default fields, so the
         // recorded vector holds one list of two entries.
         hub.OnCallInvitationMsg({caller, bridge::CallUserInfoObj{}});
       },
       [](const HubRecording& r) {
         // Stops this check before the nested index is used on a list that is too short.
         ASSERT_EQ(2u, r.signalOnCallInvitationMsg[0].size());
         EXPECT_EQ("5550100", r.signalOnCallInvitationMsg[0][0].strPhoneNumber);
       }},
      {"hang up", "signalOnHangupMsg", [&](auto& hub) { hub.OnHangupMsg(caller); },
       [](const HubRecording& r) { EXPECT_EQ(8u, r.signalOnHangupMsg[0].dwID); }},
      {"call state", "signalOnStateMsg", [&](auto& hub) { hub.OnStateMsg(caller); },
       [](const HubRecording& r) { EXPECT_EQ(8u, r.signalOnStateMsg[0].dwID); }},
      {"call list", "signalOnCallListMsg", [&](auto& hub) { hub.OnCallListMsg(caller); },
       [](const HubRecording& r) { EXPECT_EQ("5550100", r.signalOnCallListMsg[0].strPhoneNumber); }},
      {"video polling", "signalVideoPollStateNotify", [&](auto& hub) { hub.OnVideoPollingStateNotify(polling); },
       [](const HubRecording& r) {
         EXPECT_EQ(30u, r.signalVideoPollStateNotify[0].interval);
         EXPECT_EQ(61u, r.signalVideoPollStateNotify[0].next_user);
       }},
      {"invitation code", "signalInvitationCodeReq", [](auto& hub) { hub.OnInvitationCodeReq("K7Q2"); },
       [](const HubRecording& r) { EXPECT_EQ("K7Q2", r.signalInvitationCodeReq[0]); }},
      {"online invitation", "signalEnableOnlineInvitation",
       [](auto& hub) { hub.OnEnableOnlineInvitation(0x80000001u, true); },
       [](const HubRecording& r) {
         // The id has its top bit set, so a trip through a signed 32-bit value followed by
         // widening would change it.
         EXPECT_EQ(0x80000001u, r.signalEnableOnlineInvitation[0].dwDstUserID);
         EXPECT_TRUE(r.signalEnableOnlineInvitation[0].bEnableOnlineInvitation);
       }},
      // Accepted and dropped.
      {"sync over", nullptr, [](auto& hub) { hub.OnSyncOver(true); }, nullptr},
      {"audio out mute", nullptr, [](auto& hub) { hub.OnUserAudioOutMute(58, 1); }, nullptr},
      {"private talk", nullptr, [](auto& hub) { hub.OnUserPrivateTalkState(1, 2, 3, 1, 0); }, nullptr},
      {"room mode", nullptr, [](auto& hub) { hub.OnSetRoomMode(1); }, nullptr},
      {"room chat", nullptr, [](auto& hub) { hub.OnRoomEnableChat(true); }, nullptr},
      {"system message", nullptr, [](auto& hub) { hub.OnSysMsg(1, "notice"); }, nullptr},
      {"silent", nullptr, [](auto& hub) { hub.OnSilentNotify(); }, nullptr},
      {"own vote result", nullptr, [](auto& hub) { hub.OnVoteResult(5, 12, true, {}); }, nullptr},
      {"main room user", nullptr, [](auto& hub) { hub.OnMainRoomUserEnter(HubUser(59, "Mia")); }, nullptr},
      {"media login", nullptr, [](auto& hub) { hub.OnAVMPLoginResult(-1); }, nullptr},
      {"template code", nullptr, [](auto& hub) { hub.OnTemplateCode(true); }, nullptr},
      {"watermark", nullptr, [](auto& hub) { hub.OnSetWaterMark(true, 5); }, nullptr},
  };
  // The core adaptor is shared by the whole process. Dropping its user manager makes the rows run
  // without one, whatever an earlier test left there.
  ConfDataContainerAdaptor::getInstance()->userMgr.reset();
  for (const HubEventCase& c : cases) {
    SCOPED_TRACE(c.event);
    MeetingInsideManager hub;
    // Created after the hub and so destroyed before it: the subscriptions go while their subjects
    // still exist.
    HubRecording recording(hub);
    c.fire(hub);
    // Stays empty for rows without a subject, which then demand that nothing at all was sent.
    std::map<std::string, int> expected;
    if (c.subject != nullptr) expected[c.subject] = 1;
    EXPECT_EQ(expected, recording.sends);
    // The count is tested first because the check indexes element 0. Looking it up with [] may add
    // a key, which does no harm after the maps were compared.
    if (c.check && c.subject != nullptr && recording.sends[c.subject] == 1) c.check(recording);
  }
}

// Repeated values must not be merged: the second reconnecting arrives as another 0, and the
// closing -1 comes last.
TEST(MeetingInsideManagerEvents, SessionEventsKeepTheEngineOrderOnOneSubject) {
  MeetingInsideManager hub;
  HubRecording recording(hub);
  hub.OnSessionReconnecting(1);
  hub.OnSessionReconnected(1);
  hub.OnSessionReconnecting(1);
  hub.OnSessionClosed(1);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 0, -1}), recording.signalSession);
}

// A subscriber learns of the hub's end through the completion handler, so this counts completions
// against the subject list.
TEST(MeetingInsideManagerEvents, AGoneHubCompletesEverySubject) {
  auto hub = std::make_unique<MeetingInsideManager>();
  HubRecording recording(*hub);
  // The hub goes first while the recorder lives on, so the completion handlers still have their
  // maps to write into.
  hub.reset();
  size_t subjects = 0;
// Each entry of the list becomes one increment, which gives the list's length at run time. The
// fixed 46 below must be changed along with the list.
#define HUB_COUNT_SUBJECT(type, name) ++subjects;
  KORVANA_ROOM_HUB_SUBJECTS(HUB_COUNT_SUBJECT)
#undef HUB_COUNT_SUBJECT
  EXPECT_EQ(46u, subjects);
  // As many keys as subjects means none was left out; the loop after it shows that none completed
  // twice.
  EXPECT_EQ(subjects, recording.completions.size());
  for (const auto& [name, count] : recording.completions) EXPECT_EQ(1, count) << name;
}

TEST(MeetingInsideManagerEvents, TheSharedHubIsOne) {
  // Comparing raw pointers from two calls shows that the second call did not make a new hub.
  const std::shared_ptr<MeetingInsideManager>& hub = MeetingInsideManager::instance();
  ASSERT_NE(nullptr, hub);
  EXPECT_EQ(hub.get(), MeetingInsideManager::instance().get());
}

// A user manager of the test's own behind the core adaptor, for the user
// list's refreshes and the local user.
class MeetingInsideManagerUsers : public ::testing::Test {
 protected:
  // The fixture has two user stores: engineUsers_, reached through the process-wide core adaptor,
  // and users_, the list the hub maintains. Tests change the first and watch when the second
  // follows.
  void SetUp() override {
    ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    hub_.setUsersService(users_);
  }
  // The adaptor was built on the address of engineUsers_. It is taken out of the process-wide core
  // here, before the fixture's members are destroyed, so later tests cannot reach a dead manager.
  void TearDown() override { ConfDataContainerAdaptor::getInstance()->userMgr.reset(); }

  // Fills the engine side alone; the hub's list does not know the user until an event brings it
  // in.
  void AddEngineUser(uint32_t id, const std::string& nick) {
    RoomUserInfo record;
    record.dwUserID = id;
    record.strNickName = nick;
    engineUsers_.AddUser(record);
  }
  // Reads the whole record, changes the name and writes it back, so the other fields survive. Both
  // engine calls answer 1 for a user they found. A failed ASSERT ends this helper, not the test
  // that called it.
  void RenameEngineUser(uint32_t id, const std::string& nick) {
    RoomUserInfo record;
    ASSERT_EQ(1, engineUsers_.GetUser(id, record));
    record.strNickName = nick;
    ASSERT_EQ(1, engineUsers_.ModifyUser(id, record));
  }
  // Gives a fixed text for an unlisted user, so a handler can note presence and name in one string
  // and the order tests can compare plain lists.
  std::string ListedNick(uint64_t id) const {
    std::shared_ptr<const BaseUser> user = users_->findUser(id);
    return user ? user->userInfo.strNickName : "(absent)";
  }

  // Declared before the hub, so it is destroyed after it.
  CUserManager engineUsers_;
  std::shared_ptr<UsersServiceStandIn> users_ = std::make_shared<UsersServiceStandIn>();
  MeetingInsideManager hub_;
};

// The handlers look the user up in the list while the subject is running. Had the hub published
// first, they would note "(absent)" for Ana and Ben.
TEST_F(MeetingInsideManagerUsers, EnteringUsersAreListedBeforeTheirSubjectsFire) {
  std::vector<std::string> seen;
  auto online =
      hub_.signalUserOnline.Subscribe([&](const RoomUserInfoObj& u) { seen.push_back(ListedNick(u.dwUserID)); });
  auto enter =
      hub_.signalUserEnter.Subscribe([&](const RoomUserInfoObj& u) { seen.push_back(ListedNick(u.dwUserID)); });
  hub_.OnUserOnline(HubUser(7, "Ana"));
  hub_.OnUserEnter(HubUser(8, "Ben"));
  RoomUserInfoObj gateway = HubUser(9, "Gate");
  // This terminal type is what keeps the user off the list; with the default type the third lookup
  // would find "Gate".
  gateway.TerminalType = 16;
  hub_.OnUserEnter(gateway);  // published, never listed
  // Three entries against a list of two: leaving the gateway off the list does not hold back its
  // event.
  EXPECT_EQ((std::vector<std::string>{"Ana", "Ben", "(absent)"}), seen);
  ASSERT_EQ(2u, users_->users().size());
  // The list keeps the order of entering, which matters because its first entry is taken as the
  // local user.
  EXPECT_EQ(7u, users_->users()[0]->userInfo.dwUserID);
  EXPECT_EQ(8u, users_->users()[1]->userInfo.dwUserID);
}

// Both handlers write to one vector, which fixes the order between them: the leave subject runs
// with Ben still listed, then he is removed, then the list announces the deletion.
TEST_F(MeetingInsideManagerUsers, ALeavingUserIsFoundWhileTheSubjectRunsAndRemovedAfter) {
  hub_.OnUserEnter(HubUser(7, "Ana"));
  hub_.OnUserEnter(HubUser(8, "Ben"));
  std::vector<std::string> seenDuring;
  std::vector<uint64_t> deleted;
  auto leave = hub_.signalUserLeave.Subscribe([&](uint64_t id) { seenDuring.push_back(ListedNick(id)); });
  // Fires from the user list, not from the hub, and by then the lookup must already fail.
  auto gone = users_->userLeaveDataDeleteSubject.Subscribe([&](uint64_t id) {
    deleted.push_back(id);
    seenDuring.push_back(ListedNick(id));
  });
  hub_.OnUserLeave(8);
  EXPECT_EQ((std::vector<std::string>{"Ben", "(absent)"}), seenDuring);
  EXPECT_EQ(std::vector<uint64_t>{8}, deleted);
  ASSERT_EQ(1u, users_->users().size());
  EXPECT_EQ(7u, users_->users()[0]->userInfo.dwUserID);
}

// Each state change refreshes the user from the user manager before its
// subject fires.
TEST_F(MeetingInsideManagerUsers, StateChangesRefreshTheUserBeforeTheSubjectFires) {
  // Pairs an event with a way to watch its subject. The fixture test needs no payload, just the
  // moment at which the subject fires.
  struct RefreshCase {
    const char* event;
    std::function<void(MeetingInsideManager&, uint64_t)> fire;
    // The subjects carry different value types, so each row wraps the plain callback in a handler
    // of the right type and returns the subscription for the caller to hold.
    std::function<platform::reactive::Disposable(MeetingInsideManager&, std::function<void()>)> subscribe;
  };
  const std::vector<RefreshCase> cases = {
      {"av info", [](auto& hub, uint64_t id) { hub.OnUserAVInfoState(id); },
       [](auto& hub, auto seen) { return hub.signalUserAVInfoState.Subscribe([seen](auto&) { seen(); }); }},
      {"audio", [](auto& hub, uint64_t id) { hub.OnUserAudioState(id, 1, 1); },
       [](auto& hub, auto seen) { return hub.signalUserAudioState.Subscribe([seen](auto&) { seen(); }); }},
      {"data", [](auto& hub, uint64_t id) { hub.OnUserDataState(id, 2); },
       [](auto& hub, auto seen) { return hub.signalUserDataState.Subscribe([seen](auto&) { seen(); }); }},
      {"video", [](auto& hub, uint64_t id) { hub.OnUserVideoState(id, 1, 0); },
       [](auto& hub, auto seen) { return hub.signalUserVideoState.Subscribe([seen](auto&) { seen(); }); }},
      {"screen share", [](auto& hub, uint64_t id) { hub.OnUserVNCState(id, 1); },
       [](auto& hub, auto seen) { return hub.signalUserVNCState.Subscribe([seen](auto&) { seen(); }); }},
      {"screen share audio", [](auto& hub, uint64_t id) { hub.OnUserVNCAudioState(id, 1); },
       [](auto& hub, auto seen) { return hub.signalUserVNCAudioState.Subscribe([seen](auto&) { seen(); }); }},
      {"media share", [](auto& hub, uint64_t id) { hub.OnUserMediaShare(id, 1, 1, 1); },
       [](auto& hub, auto seen) { return hub.signalMediaShare.Subscribe([seen](auto&) { seen(); }); }},
      {"marking", [](auto& hub, uint64_t id) { hub.OnUserWBMarkState(id, 2); },
       [](auto& hub, auto seen) { return hub.signalUserWBMarkState.Subscribe([seen](auto&) { seen(); }); }},
      {"right", [](auto& hub, uint64_t id) { hub.OnUserRight(id, 3); },
       [](auto& hub, auto seen) { return hub.signalUserRight.Subscribe([seen](auto&) { seen(); }); }},
  };
  // The user has to be in both stores: the engine's record is the source of the refresh and the
  // list entry is its target.
  AddEngineUser(7, "Ana");
  hub_.OnUserEnter(HubUser(7, "Ana"));
  int round = 0;
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.event);
    // A new name per round, "Ana 1" to "Ana 9", so a name left from the round before cannot pass
    // for a refresh.
    const std::string nick = "Ana " + std::to_string(++round);
    // Changes the engine's record alone. The list still shows the former name until the event
    // makes the hub fetch the record.
    RenameEngineUser(7, nick);
    std::vector<std::string> seen;
    auto subscription = c.subscribe(hub_, [&] { seen.push_back(ListedNick(7)); });
    c.fire(hub_, 7);
    // One entry also proves that the subject fired once, and the new name that the refresh came
    // before it.
    EXPECT_EQ(std::vector<std::string>{nick}, seen);
  }
}

// The engine's manager is left empty here, so the new name can come from nowhere but the record
// passed with the event.
TEST_F(MeetingInsideManagerUsers, UpdatedInfoReplacesTheEntryBeforeTheSubjectFires) {
  hub_.OnUserEnter(HubUser(7, "Ana"));
  std::vector<std::string> seen;
  auto update =
      hub_.signalUserUpdateInfo.Subscribe([&](const RoomUserInfoObj& u) { seen.push_back(ListedNick(u.dwUserID)); });
  hub_.OnUserUpdateInfo(HubUser(7, "Anna"));
  EXPECT_EQ(std::vector<std::string>{"Anna"}, seen);
  // User 7 is the sole entry and therefore the first, which makes it the local user.
  EXPECT_EQ("Anna", users_->localUser()->userInfo.strNickName);
}

// The last audio and data states are the local user's (the list's first
// entry) and are stored after the subscribers ran.
TEST_F(MeetingInsideManagerUsers, TheLocalUsersLastStatesAreStoredAfterTheSubject) {
  // The order of entering decides the outcome: user 7 comes first and is the local user, user 8 is
  // not.
  AddEngineUser(7, "Ana");
  AddEngineUser(8, "Ben");
  hub_.OnUserEnter(HubUser(7, "Ana"));
  hub_.OnUserEnter(HubUser(8, "Ben"));
  // 9 is a marker that none of the events below sends, so an untouched value can be told from a
  // stored one.
  users_->setLastAudioState(9);
  users_->setLastDataState(9);
  std::vector<uint64_t> audioDuring;
  std::vector<uint64_t> dataDuring;
  // Reads the stored state from inside the subject, which shows the value as it was before the hub
  // stored the new one.
  auto audio = hub_.signalUserAudioState.Subscribe([&](auto&) { audioDuring.push_back(users_->lastAudioState()); });
  auto data = hub_.signalUserDataState.Subscribe([&](auto&) { dataDuring.push_back(users_->lastDataState()); });

  hub_.OnUserAudioState(8, 0, 2);  // not the local user
  hub_.OnUserDataState(8, 2);
  // User 8's states were published but left both markers in place.
  EXPECT_EQ(9u, users_->lastAudioState());
  EXPECT_EQ(9u, users_->lastDataState());

  hub_.OnUserAudioState(7, 0, 2);
  hub_.OnUserDataState(7, 1);
  // The first 9 was noted for user 8, whose state is never stored; the second for user 7, whose
  // new state 2 had not been stored yet.
  EXPECT_EQ((std::vector<uint64_t>{9, 9}), audioDuring);
  EXPECT_EQ((std::vector<uint64_t>{9, 9}), dataDuring);
  // Once the calls have returned, user 7's audio state 2 and data state 1 have replaced the
  // markers.
  EXPECT_EQ(2u, users_->lastAudioState());
  EXPECT_EQ(1u, users_->lastDataState());
}

// The whole road from the engine's call: the room's callback object converts
// each entering user and the shares the record shows; the hub lists the user
// before its entry fires and refreshes it from the user manager before each
// share fires; a leaving user is still listed while its subject runs.
TEST_F(MeetingInsideManagerUsers, EngineCallsReachTheSubjectsThroughTheCallbackInOrder) {
  // The callback object takes its receiver as a shared pointer, so this test makes its own hub and
  // joins it to the fixture's user list.
  auto hub = std::make_shared<MeetingInsideManager>();
  hub->setUsersService(users_);
  bridge::CMeetingRoomNotify notify;
  notify.SetReceiver(hub);
  std::vector<std::string> seen;
  // Four subjects write through this one helper, so the resulting list shows their order relative
  // to each other as well as the name listed at that moment.
  auto note = [&](const std::string& what, uint64_t id) { seen.push_back(what + " " + ListedNick(id)); };
  auto enter = hub->signalUserEnter.Subscribe([&](const RoomUserInfoObj& u) { note("enter", u.dwUserID); });
  auto media = hub->signalMediaShare.Subscribe(
      [&](const bridge::insideOnMediaShareState& m) { note("media", static_cast<uint64_t>(m.dwStateUserID)); });
  auto vnc = hub->signalUserVNCState.Subscribe(
      [&](const bridge::insideOnVNCState& v) { note("vnc", static_cast<uint64_t>(v.dwStateUserID)); });
  auto leave = hub->signalUserLeave.Subscribe([&](uint64_t id) { note("leave", id); });

  std::vector<RoomUserInfo> records(2);
  records[0].dwUserID = 7;
  records[0].strNickName = "Ana";
  records[1].dwUserID = 8;
  records[1].strNickName = "Ben";
  // Ben's record alone shows shares: a video share with state 1 and a screen share. Ana's has
  // neither, so her entry must produce no share event.
  records[1].bVideoShareID = 2;
  records[1].bMediaShareState = 1;
  records[1].bVNCState = 1;
  for (const RoomUserInfo& record : records) engineUsers_.AddUser(record);
  // The records handed over below still say "Ben", so the two names tell where the list took its
  // entry from: the record on entry, the manager on a refresh.
  RenameEngineUser(8, "Ben shares");  // what the refreshes must find
  notify.OnUserListEnter(records);
  notify.OnUserLeave(7);

  // Ben enters under the record's name; his media share then refreshes him to "Ben shares", and
  // the screen share finds the same. Ana is still listed when her leave is published.
  EXPECT_EQ((std::vector<std::string>{"enter Ana", "enter Ben", "media Ben shares", "vnc Ben shares", "leave Ana"}),
            seen);
  // After the leave call has returned Ana is gone, and Ben remains.
  ASSERT_EQ(1u, users_->users().size());
  EXPECT_EQ(8u, users_->users()[0]->userInfo.dwUserID);
}

// With an empty list there is no first entry, and the hub then compares against id 0: user 5
// changes nothing, while user 0 has its state 2 stored.
TEST(MeetingInsideManagerUsersAlone, WithoutALocalUserOnlyUserZeroCounts) {
  MeetingInsideManager hub;
  auto users = std::make_shared<UsersServiceStandIn>();
  hub.setUsersService(users);
  // Without a user manager the event cannot bring a user into the list, so the list stays without
  // a local user.
  ConfDataContainerAdaptor::getInstance()->userMgr.reset();
  users->setLastAudioState(9);
  hub.OnUserAudioState(5, 0, 2);
  EXPECT_EQ(9u, users->lastAudioState());
  hub.OnUserAudioState(0, 0, 2);
  EXPECT_EQ(2u, users->lastAudioState());
}

TEST_F(MeetingInsideManagerUsers, TheLocalUsersRecordComesFromTheUserManager) {
  // No local id has been set in the manager, so the answer is an empty optional and not a record
  // with zeros.
  EXPECT_FALSE(hub_.getLocalUser().has_value());  // not known yet
  AddEngineUser(4500, "Lea");
  engineUsers_.SetLocalUserID(4500);
  std::optional<RoomUserInfoObj> local = hub_.getLocalUser();
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(4500u, local->dwUserID);
  EXPECT_EQ("Lea", local->strNickName);
  // Taking the manager away afterwards must give an empty answer again; the hub may not serve the
  // record it returned before.
  ConfDataContainerAdaptor::getInstance()->userMgr.reset();
  EXPECT_FALSE(hub_.getLocalUser().has_value());
}

TEST(MeetingInsideManagerSideEvents, TemplateCodeIsPostedWithItsSwitch) {
  MeetingInsideManager hub;
  std::vector<platform::Value> posted;
  platform::NotificationCenter& center = platform::NotificationCenter::Default();
  // The notification centre is shared by the process and the handler captures this test's locals,
  // so the observer has to be removed before the test ends.
  const uint64_t observer = center.AddObserver("TemplateCodeNotify", [&](const platform::Notification& n) {
    // A missing key is noted as an empty value, so the final comparison reports it and the end
    // iterator is never read.
    auto it = n.userInfo.find("TemplateCode");
    posted.push_back(it == n.userInfo.end() ? platform::Value() : it->second);
    EXPECT_EQ(1u, n.userInfo.size());
  });
  hub.OnTemplateCode(false);
  hub.OnTemplateCode(true);
  center.RemoveObserver(observer);
  // Both switch positions are posted, so false is sent as a value and not expressed by silence.
  EXPECT_EQ((std::vector<platform::Value>{platform::Value(false), platform::Value(true)}), posted);
}

TEST(MeetingInsideManagerSideEvents, LargestVideoSizeComesFromTheAudioVideoService) {
  MeetingInsideManager hub;
  auto av = std::make_shared<bridge::AVServiceStandIn>();
  hub.setAVService(av);
  // The service holds 64-bit sizes and the engine's out parameters are 32-bit. 0x100000500 keeps
  // its low half, 0x500 or 1280, and 0xFFFFFFFF reads as -1.
  const struct {
    uint64_t width, height;
    int32_t wantWidth, wantHeight;
  } cases[] = {
      {1280, 720, 1280, 720},
      {0, 0, 0, 0},
      // Cut to the engine's 32 bits.
      {0x100000500ull, 0xFFFFFFFFull, 0x500, -1},
  };
  for (const auto& c : cases) {
    av->maxWidth = c.width;
    av->maxHeight = c.height;
    // Starting sizes that no row expects, so the row with zeros proves that zeros were written.
    int32_t width = 640;
    int32_t height = 480;
    hub.GetMaxVideoWidth(&width, &height);
    EXPECT_EQ(c.wantWidth, width);
    EXPECT_EQ(c.wantHeight, height);
  }
  hub.GetMaxVideoWidth(nullptr, nullptr);  // nothing to write into
}

// The hub passes the switch and the period on unchanged. Even -3 together with "off" arrives as
// given, so any limit on the period is up to the receiver.
TEST(MeetingInsideManagerSideEvents, WatermarkCommandsReachTheWatermarkManager) {
  MeetingInsideManager hub;
  auto waterMark = std::make_shared<bridge::WaterMarkManagerStandIn>();
  hub.setWaterMarkManager(waterMark);
  hub.OnSetWaterMark(true, 15);
  EXPECT_TRUE(waterMark->on);
  EXPECT_EQ(15, waterMark->periodMinutes);
  hub.OnSetWaterMark(false, -3);
  EXPECT_FALSE(waterMark->on);
  EXPECT_EQ(-3, waterMark->periodMinutes);
  // Two calls, two commands: switching off is sent on like switching on.
  EXPECT_EQ(2, waterMark->commands);
}

// The standard user defaults keep the documents folder of their first use;
// writes need that folder to exist.
platform::UserDefaults& HubRunInfoDefaults() {
  platform::UserDefaults& defaults = platform::UserDefaults::Standard();
  // Choosing the error_code overload keeps create_directories from throwing. A failure to make the
  // folder would show later, when the values read back are missing.
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(defaults.Path()).parent_path(), error);
  return defaults;
}

// Plays one stay in a room from entry to exit against the process-wide settings, current room and
// core adaptor, and puts the last two back at the end.
TEST(MeetingInsideManagerRunInfo, EnteringWritesTheRunInformationAndLeavingClearsIt) {
  // The settings bind to this folder unless an earlier test bound them.
  testing_support::TempHome home;
  // Fetched after the temporary home is in place, because the first use decides the folder.
  platform::UserDefaults& defaults = HubRunInfoDefaults();
  // Starts from cleared keys, so values written by an earlier test cannot satisfy the checks.
  RoomRunInfo::resetRunInfo();
  CUserManager engineUsers;
  RoomUserInfo local;
  // The data state 2 and user right 3 are read through the user manager as the local user's, so
  // the id set below must match this one.
  local.dwUserID = 4600;
  local.bDataState = 2;
  local.bUserRight = 3;
  engineUsers.AddUser(local);
  engineUsers.SetLocalUserID(4600);
  ConfDataContainerAdaptor* core = ConfDataContainerAdaptor::getInstance();
  core->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers);
  // A reference to the room record of the whole process. The assignment further down changes it
  // for everyone, hence the copy kept for the end.
  ConfRoomInfo& current = CConfDataContainer::GetInstance()->GetCurrentRoomInfo();
  const ConfRoomInfo kept = current;
  bridge::RoomInfoObj room;
  room.dwRoomID = 4021;
  room.strRoomName = "Atrium";
  bridge::RoomServiceInfoObj tcp;
  tcp.strSrvAddr = "TCP:a:1;";
  bridge::RoomServiceInfoObj udp;
  udp.strSrvAddr = "UDP:b:2;";
  // Two services in a fixed order, so the stored address text shows both the joining and the
  // sequence.
  room.lsService = {tcp, udp};
  ConfRoomInfo record;  // a fresh record: the conversion appends services
  ASSERT_TRUE(bridge::ToEngineRoomInfo(&room, &record));
  current = record;

  MeetingInsideManager hub;
  auto front = std::make_shared<bridge::MeetingLoginFrontStandIn>();
  front->publicLogin = true;
  // Set to the opposite of what entering must leave, so the later false proves a write.
  front->configParam.bExitNormalOnMeetingRoom = true;
  // Decides where leaving leads: with this flag the meeting step goes back to 0.
  front->cachedParam.bLoginWithUnRegister = true;
  // The second login service is null, and both entering and leaving have to work without it.
  hub.setLoginServices(front, nullptr);

  hub.saveRunInfo();
  hub.writeLoginState();
  // Numbers are stored as text, so state 2 reads back as "2".
  EXPECT_EQ(std::optional<std::string>("2"), defaults.GetString(RoomRunInfo::kDataStateKey));
  EXPECT_EQ(std::optional<std::string>("3"), defaults.GetString(RoomRunInfo::kUserRightKey));
  EXPECT_EQ(std::optional<std::string>("4021"), defaults.GetString(RoomRunInfo::kRoomIdKey));
  EXPECT_EQ(std::optional<std::string>("Atrium"), defaults.GetString(RoomRunInfo::kRoomNameKey));
  // The addresses are joined in service order, each bringing its own semicolon; nothing is added
  // between them.
  EXPECT_EQ(std::optional<std::string>("TCP:a:1;UDP:b:2;"), defaults.GetString(RoomRunInfo::kRoomSrvAddrKey));
  EXPECT_EQ(2, front->meetingStep);
  // The mark for a normal exit is off while the user is in the room and comes back on leaving, so
  // a run that ends in between leaves it off.
  EXPECT_FALSE(front->configParam.bExitNormalOnMeetingRoom);
  EXPECT_EQ("Atrium", front->configParam.strLastLoginRoomName);

  // Leaving: the room screen resets the run information, then the hub
  // clears the marks.
  RoomRunInfo::resetRunInfo();
  hub.deleteLoginState();
  // Clearing keeps the keys and writes blank values that differ by key: an empty text here, "0"
  // for the room id and a lone ";" for the addresses. A reader cannot take a present key as a sign
  // of a running room.
  EXPECT_EQ(std::optional<std::string>(""), defaults.GetString(RoomRunInfo::kDataStateKey));
  EXPECT_EQ(std::optional<std::string>("0"), defaults.GetString(RoomRunInfo::kRoomIdKey));
  EXPECT_EQ(std::optional<std::string>(";"), defaults.GetString(RoomRunInfo::kRoomSrvAddrKey));
  EXPECT_EQ(0, front->meetingStep);  // an unregistered login
  EXPECT_TRUE(front->configParam.bExitNormalOnMeetingRoom);
  EXPECT_EQ("", front->configParam.strLastLoginRoomName);

  // The adaptor was built on the address of this test's own user manager, so it must leave the
  // shared core before that local is destroyed.
  core->userMgr.reset();
  // Gives later tests the room record they would have found without this one.
  current = kept;
}

}  // namespace
