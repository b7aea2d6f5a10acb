// The meeting-room state adaptor end to end: the process's conference core
// in a room of the loopback conference server with a second participant
// the server plays, room events reaching a recording receiver through the
// adaptor's callback object, and each in-room command checked as the
// command the server received.
#include "bridge/meetingroomadaptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/videochannelmgradaptor.h"
#include "conference/filenotifydispatcher.h"
#include "conference/usermanager.h"
#include "meetingroomrecorder.h"
#include "stateadaptorfixture.h"

namespace {

using bridge_states_test::StateAdaptorFixture;
using bridge_states_test::StepRecorder;
using room_events_test::RecordingRoomReceiver;

// The expected logout command spells this id out as the text "910", so a new value here has to be
// made there too.
constexpr uint32_t kRoomAdaptorRoom = 910;
// The guest's id has to differ from anaId_, because the expected lines and commands tell the two
// participants apart by id alone.
constexpr uint32_t kRoomAdaptorGuest = 7001;

// Puts ana into the room through the real client core and starts the adaptor there, so that each
// test begins in a running room with the start's own traffic already behind it. Tests then measure
// from marks: a position in receiver_->lines for what the adaptor reported, or a position in the
// server's command list for what it sent.
class MeetingRoomAdaptorRoom : public StateAdaptorFixture {
 protected:
  // The order matters: the room must exist on the server before it is chosen and entered, and the
  // adaptor is started only once the entry has succeeded.
  void SetUp() override {
    // A fatal failure inside the base SetUp returns only from that function. The wrapper makes
    // this one stop as well, instead of going on with a half-built client.
    ASSERT_NO_FATAL_FAILURE(StateAdaptorFixture::SetUp());
    server_.AddRoom({kRoomAdaptorRoom, "Events", 16, false, ""});
    ChooseRoom(kRoomAdaptorRoom);
    // The comparison is with a whole list, so it demands exactly one entry result and that it be
    // 0; a second result fails it as well.
    ASSERT_EQ(std::vector<int32_t>{0}, EnterCurrentRoom());
    adaptor_ = std::make_unique<bridge::MeetingRoomStateAdaptor>(receiver_);
    adaptor_->startMeetingRoom();
    // The room's start sends its own commands; the last one is the
    // department tree request.
    ASSERT_TRUE(Pump([&] {
      // The server's list is fetched afresh on each poll and holds the room's commands from the
      // beginning, which is why later checks need a mark to cut off the old ones.
      const std::vector<std::string> sent = server_.RoomCommands(kRoomAdaptorRoom);
      return std::find(sent.begin(), sent.end(), "<cmd id=\"6528\" ver=\"1.4\" />") != sent.end();
    }));
    // Tests take their marks after this point, so work left over from the start has to be through
    // by now, or its lines and commands would be counted as the test's own.
    Drain();
    const std::vector<uint32_t> users = server_.RoomUsers(kRoomAdaptorRoom);
    // Checks the entry from the server's side too: anaId_ stands in the commands as the local
    // user, so it must be the id the server knows.
    ASSERT_NE(users.end(), std::find(users.begin(), users.end(), anaId_));
  }

  // GoogleTest runs this even when SetUp failed, and one test releases the adaptor itself, so
  // adaptor_ may be null here. The room is left first, then the adaptor is destroyed, then pending
  // work runs, all while the base fixture's client and server still exist.
  void TearDown() override {
    if (adaptor_) adaptor_->exitMeetingRoom();
    adaptor_.reset();
    Drain();
    StateAdaptorFixture::TearDown();
  }

  // Looks through the receiver's whole history, not from a mark. A line that was already heard
  // once satisfies it at once, so it tells something new only for a line that has not occurred
  // before in the test.
  bool WaitFor(const std::string& line) {
    return Pump([&] { return receiver_->Count(line) > 0; });
  }
  // The receiver's lines from mark on.
  std::vector<std::string> LinesFrom(size_t mark) const {
    const auto& all = receiver_->lines;
    // The clamp keeps the start iterator within the vector if mark is larger than its size. A mark
    // equal to the size gives an empty list, meaning nothing was heard since.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }

  // The number of commands so far is the index of the next one: with 5 recorded, the mark is 5 and
  // the next command lands at index 5.
  size_t CommandMark() const { return server_.RoomCommands(kRoomAdaptorRoom).size(); }
  // The commands the server received after mark, once one equal to wanted
  // is among them (all of them when it never comes).
  std::vector<std::string> CommandsUntil(size_t mark, const std::string& wanted) {
    // Filled again from scratch on each poll, so it ends as the latest view. Pump's result is not
    // looked at: on a timeout the caller still gets what did arrive, and its comparison fails
    // showing that list.
    std::vector<std::string> seen;
    Pump([&] {
      std::vector<std::string> all = server_.RoomCommands(kRoomAdaptorRoom);
      // With mark 5 and 7 commands recorded, this keeps those at index 5 and 6. The clamp gives an
      // empty list rather than an invalid range when the mark lies past the end.
      seen.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
      // The match is on the whole command text, so a command that merely contains the wanted one
      // does not end the wait.
      return std::find(seen.begin(), seen.end(), wanted) != seen.end();
    });
    return seen;
  }
  // A command sent beside the adaptor, so that a test can tell when the
  // server has seen everything sent before it.
  static constexpr char kMarkerCommand[] = "<cmd id=\"6550\" />";
  // Goes through the container's own message writer and not through adaptor_, so it still reaches
  // the server when the adaptor has been reset. It proves silence because commands arrive in the
  // order sent: if the marker is the first thing after a mark, nothing was sent before it. No
  // command under test may have this same text.
  void SendMarker() { Box()->GetConfMsgWriter()->WriteRoomCmd6550(); }

  // Returns once the server has taken the guest in, which is before the client need have heard of
  // it. A test that relies on the client knowing the guest must still wait for the entry to come
  // through.
  bool EnterGuest() {
    servers::conference::ScriptedUser guest;
    guest.userId = kRoomAdaptorGuest;
    guest.name = "guest";
    return server_.EnterScripted(kRoomAdaptorRoom, guest);
  }

  // Shared with the adaptor, so the test can go on reading the recorded lines after adaptor_ has
  // been destroyed. Each test gets a new receiver with its fixture object.
  std::shared_ptr<RecordingRoomReceiver> receiver_ = std::make_shared<RecordingRoomReceiver>();
  std::unique_ptr<bridge::MeetingRoomStateAdaptor> adaptor_;
};

// What the second participant does, and what the room's own commands come
// back as, each reaching the receiver once, in order, converted.
TEST_F(MeetingRoomAdaptorRoom, RoomEventsReachTheReceiverOnceInOrder) {
  const std::string guest = std::to_string(kRoomAdaptorGuest);
  const std::string ana = std::to_string(anaId_);
  // One action and the exact lines it must cause. The steps share one room and build on each
  // other: the guest has to enter before it can act and leaves last. Note the number order in the
  // lines: the same arguments 0, 2 come out as "0 2" for audio but as "2 0" for video.
  struct Step {
    const char* name;
    std::function<bool()> act;
    std::vector<std::string> lines;
  } steps[] = {
      // The record's screen-share audio id 255 (none) is not 0, so it is
      // passed on after the entry.
      {"guest enters",
       [&] { return EnterGuest(); },
       {"OnUserEnter " + guest + " 'guest'", "OnUserVNCAudioState " + guest + " 255"}},
      {"guest mutes",
       [&] { return server_.ScriptedAudioState(kRoomAdaptorRoom, kRoomAdaptorGuest, 0, 2); },
       {"OnUserAudioState " + guest + " 0 2"}},
      {"guest camera",
       [&] { return server_.ScriptedVideoState(kRoomAdaptorRoom, kRoomAdaptorGuest, 0, 2); },
       {"OnUserVideoState " + guest + " 2 0"}},
      {"guest shares the screen",
       [&] { return server_.ScriptedVNCState(kRoomAdaptorRoom, kRoomAdaptorGuest, 2); },
       {"OnUserVNCState " + guest + " 2", "OnUserVNCAudioState " + guest + " 253"}},
      {"guest chats",
       [&] { return server_.ScriptedChat(kRoomAdaptorRoom, kRoomAdaptorGuest, "hello room"); },
       {"OnChatMsg " + guest + " 'hello room'"}},
      {"guest becomes chair",
       [&] { return server_.SetUserRight(kRoomAdaptorRoom, kRoomAdaptorGuest, 3); },
       {"OnUserRight " + guest + " 3"}},
      {"room locked",
       [&] {
         // The adaptor's commands return nothing, so the step reports success by itself. Whether
         // the command worked shows only in the line that comes back from the room.
         adaptor_->RoomLock(1);
         return true;
       },
       {"OnSetRoomLock 1"}},
      {"room chat off",
       [&] {
         adaptor_->RoomEnableChat(0);
         return true;
       },
       {"OnRoomEnableChat false"}},
      {"presenting",
       [&] {
         adaptor_->UserDataState(anaId_, 2);
         return true;
       },
       {"OnUserDataState " + ana + " 2"}},
      {"guest leaves",
       [&] { return server_.LeaveScripted(kRoomAdaptorRoom, kRoomAdaptorGuest); },
       {"OnUserLeave " + guest}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Taken before the action, so that a line delivered while the action is still running is
    // counted too.
    const size_t mark = receiver_->lines.size();
    ASSERT_TRUE(step.act());
    // Waiting for the last expected line is enough, since the earlier ones must precede it for the
    // comparison below to hold.
    ASSERT_TRUE(WaitFor(step.lines.back()));
    // Gives a duplicate or an unexpected extra line the chance to arrive before the comparison;
    // without it such a line would slip into the next step or go unnoticed.
    Drain();
    EXPECT_EQ(step.lines, LinesFrom(mark));
  }
  // Calling back() on an empty vector is undefined, so the test has to stop here when no user was
  // recorded.
  ASSERT_FALSE(receiver_->users.empty());
  EXPECT_EQ("guest", receiver_->users.back().strUserName);
}

// Each command reaches the server as the command it names, with the
// arguments converted; the chat always goes in the fixed chat font and the
// scrolling text with colour 0 and size 0.
TEST_F(MeetingRoomAdaptorRoom, EachCommandReachesTheServerAsNamed) {
  ASSERT_TRUE(EnterGuest());
  // The commands below name the guest as target, so the client must have processed its entry
  // first, not just the server.
  ASSERT_TRUE(WaitFor("OnUserEnter " + std::to_string(kRoomAdaptorGuest) + " 'guest'"));
  const std::string ana = std::to_string(anaId_);
  const std::string guest = std::to_string(kRoomAdaptorGuest);
  // In the chat command this becomes 255: the red part 1 scales to 255 and sits in the lowest
  // byte, while green and blue add 0. The alpha of 1 leaves no trace in the number. The scrolling
  // text gets the same colour and still sends 0.
  const bridge::Color red{1, 0, 0, 1};

  bridge::RoomWndStateObj layout;
  // The one field set here. Its 3 appears twice in the expected command, as Mode and as
  // LayoutMode; the remaining fields keep their defaults.
  layout.layoutMode = 3;
  // Of this channel only the id and the name show up in the expected command; the state and the
  // has-audio flag are not sent with it.
  bridge::AudioChannelObj mic;
  mic.bID = 0;
  mic.bState = 2;
  mic.bHasAudio = 1;
  mic.strName = "mic";
  bridge::VideoChannelMap cameras;
  // The key and bID carry the same id. As with the microphone, the state set here does not appear
  // in the command; the 1 passed beside the map comes out as DefVideoDevID.
  cameras[1].bID = 1;
  cameras[1].bState = 1;
  cameras[1].strName = "cam";
  // The user name and the right are filled in but must not show up: the expected update carries
  // just the sex and the four contact fields, which are left at their defaults.
  bridge::RoomUserInfoObj me;
  me.dwUserID = anaId_;
  me.strUserName = "ana";
  me.bUserRight = 3;

  // The cases run in one room without a reset between them, so what one changes stays in force for
  // the next. Closing the room is therefore kept at the end of the table.
  struct Case {
    const char* name;
    // Several arguments change on the way. The scrolling text's 0x100000030 is cut to its low 32
    // bits, 0x30, hence duration 48. The kick's first argument, 12345, is not sent. The poll
    // notice goes to user 0, with the guest named inside the message. The roll call's
    // comma-separated id becomes the braced form with dashes: "01020304,0506,0708,09,0a,0b,..."
    // turns into "{01020304-0506-0708-090a-0b...}".
    std::function<void()> call;
    // Compared as text, so the order of elements, the spacing and the quoting count as much as the
    // values.
    std::string wire;
  } cases[] = {
      {"scrolling text", [&] { adaptor_->CmdMeetingChar(0x100000030ull, "notice", 7, &red, 40); },
       "<cmd id=\"6515\"><Duration val=\"48\" /><Data><Content val=\"notice\" /><RollTime val=\"7\" /><FontColor "
       "val=\"0\" /><FontSize val=\"0\" /></Data></cmd>"},
      {"silence", [&] { adaptor_->CmdSilent(); }, "<cmd id=\"6514\" />"},
      {"screen control", [&] { adaptor_->VNCControlState(anaId_, kRoomAdaptorGuest, 2); },
       "<cmd id=\"6700\"><SrcUserID val=\"" + ana + "\" /><DstUserID val=\"" + guest +
           "\" /><msg id=\"6701\"><state val=\"2\" /></msg></cmd>"},
      {"camera control", [&] { adaptor_->ControlCamera(anaId_, kRoomAdaptorGuest, 4, 1); },
       "<cmd id=\"6700\"><SrcUserID val=\"" + ana + "\" /><DstUserID val=\"" + guest +
           "\" /><msg id=\"6702\"><cmd val=\"4\" /><ID val=\"1\" /></msg></cmd>"},
      {"audio parameters", [&] { adaptor_->AudioParamReq(anaId_, kRoomAdaptorGuest); },
       "<cmd id=\"6700\"><SrcUserID val=\"" + ana + "\" /><DstUserID val=\"" + guest +
           "\" /><msg id=\"6718\" /></cmd>"},
      {"video parameters", [&] { adaptor_->VideoParamReq(anaId_, kRoomAdaptorGuest); },
       "<cmd id=\"6700\"><SrcUserID val=\"" + ana + "\" /><DstUserID val=\"" + guest +
           "\" /><msg id=\"6737\" /></cmd>"},
      {"virtual video device", [&] { adaptor_->SetVVDev(anaId_, kRoomAdaptorGuest, -1); },
       "<cmd id=\"6700\"><SrcUserID val=\"" + ana + "\" /><DstUserID val=\"" + guest +
           "\" /><msg id=\"6707\"><VVDev val=\"-1\" /></msg></cmd>"},
      {"camera parameters", [&] { adaptor_->CameraParamReq(anaId_, kRoomAdaptorGuest); },
       "<cmd id=\"6700\"><SrcUserID val=\"" + ana + "\" /><DstUserID val=\"" + guest +
           "\" /><msg id=\"6708\" /></cmd>"},
      {"window state", [&] { adaptor_->OnWndState(&layout, true, false); },
       "<cmd id=\"6513\"><Mode val=\"3\" /><Full val=\"0\" /><DataActive val=\"1\" /><VideoRelayID val=\"0\" "
       "/><FullVideoID val=\"0\" /><FullVideoMediaID val=\"0\" /><ValidFullMode val=\"1\" /><V3><ScreenID val=\"0\" "
       "/><LayoutMode val=\"3\" /><FullDataType val=\"6\" /><FullDataID val=\"0\" /><FullUserData val=\"0\" "
       "/><ValidFullMode val=\"1\" /><DataArea><ID val=\"1\" /><ScreenID val=\"0\" /><Style val=\"1\" /><UserData "
       "val=\"0\" /></DataArea><DataArea><ID val=\"2\" /><ScreenID val=\"0\" /><Style val=\"2\" /><UserData val=\"0\" "
       "/></DataArea></V3></cmd>"},
      {"chat", [&] { adaptor_->ChatMsg(anaId_, 0, &red, "hi all"); },
       "<cmd id=\"6512\"><SrcUserID val=\"" + ana +
           "\" /><DstUserID val=\"0\" /><Color val=\"255\" /><Text val=\"hi all\" /><Font Name=\"微软雅黑\" "
           "Width=\"0\" Height=\"14\" Weight=\"400\" Underline=\"0\" StrikeOut=\"0\" CharSet=\"1\" Italic=\"0\" "
           "/><SrcUserType val=\"0\" /><SrcLiveUserId val=\"0\" /><SrcLiveUserName val=\"\" /><DstUserType val=\"0\" "
           "/><DstLiveUserId val=\"0\" /></cmd>"},
      {"lock", [&] { adaptor_->RoomLock(1); }, "<cmd id=\"6510\"><Lock val=\"1\" /></cmd>"},
      {"mode", [&] { adaptor_->RoomMode(2); }, "<cmd id=\"6510\"><Mode val=\"2\" /></cmd>"},
      {"record", [&] { adaptor_->RoomRecord(1); }, "<cmd id=\"6510\"><EnableRecord val=\"1\" /></cmd>"},
      {"data state", [&] { adaptor_->UserDataState(kRoomAdaptorGuest, 1); },
       "<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><DataState val=\"1\" /></cmd>"},
      {"screen share state", [&] { adaptor_->UserVNCState(anaId_, 2); },
       "<cmd id=\"6509\"><UserID val=\"" + ana + "\" /><VNCState val=\"2\" /><VNCAudioID val=\"253\" /></cmd>"},
      {"media share", [&] { adaptor_->UserMediaShare(anaId_, 1, 2, 3); },
       "<cmd id=\"6509\"><UserID val=\"" + ana +
           "\" /><MediaShareState val=\"3\" /><AudioShareID val=\"1\" /><VideoShareID val=\"2\" /></cmd>"},
      {"audio out mute", [&] { adaptor_->UserAudioOutMute(anaId_, 1); },
       "<cmd id=\"6509\"><UserID val=\"" + ana + "\" /><AudioOutMute val=\"1\" /></cmd>"},
      {"private talk", [&] { adaptor_->UserPrivateTalkState(anaId_, kRoomAdaptorGuest, 1); },
       "<cmd id=\"6509\"><UserID val=\"" + ana + "\" /><PrivateTalk><DstUserID val=\"" + guest +
           "\" /><State val=\"1\" /></PrivateTalk></cmd>"},
      {"video state", [&] { adaptor_->UserVideoState(anaId_, 1, 2); },
       "<cmd id=\"6509\"><UserID val=\"" + ana + "\" /><Video><ID val=\"1\" /><State val=\"2\" /></Video></cmd>"},
      {"audio state", [&] { adaptor_->UserAudioState(anaId_, 0, 2); },
       "<cmd id=\"6509\"><UserID val=\"" + ana + "\" /><Audio><ID val=\"0\" /><State val=\"2\" /></Audio></cmd>"},
      {"av info", [&] { adaptor_->UserAvInfo(anaId_, &mic, 1, &cameras); },
       "<cmd id=\"6508\"><UserID val=\"" + ana +
           "\" /><Audio><Operation val=\"0\" /><ID val=\"0\" /><Name val=\"mic\" /></Audio><DefVideoDevID val=\"1\" "
           "/><Video><Operation val=\"0\" /><ID val=\"1\" /><Name val=\"cam\" /></Video></cmd>"},
      {"user update", [&] { adaptor_->UserUpdateInfo(&me); },
       "<cmd id=\"6509\"><UserID val=\"" + ana +
           "\" /><Info><Sex val=\"0\" /><DisplayName val=\"\" /><Tel val=\"\" /><Mobile val=\"\" /><EMail val=\"\" "
           "/></Info></cmd>"},
      {"marking", [&] { adaptor_->UserWBMarkState(kRoomAdaptorGuest, 2); },
       "<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><WBMarkState val=\"2\" /></cmd>"},
      {"kick", [&] { adaptor_->KickUser(12345, kRoomAdaptorGuest); },
       "<cmd id=\"6506\"><UserID val=\"" + guest + "\" /></cmd>"},
      {"init complete", [&] { adaptor_->InitComplete(); }, "<cmd id=\"6517\" />"},
      {"offline users", [&] { adaptor_->ReqOfflines(); }, "<cmd id=\"6503\" />"},
      {"mix parameters", [&] { adaptor_->AVMixParamReq(); }, "<cmd id=\"6520\" />"},
      {"roll call answer",
       [&] { adaptor_->AckQuickRollCall(anaId_, kRoomAdaptorGuest, "01020304,0506,0708,09,0a,0b,0c,0d,0e,0f,10"); },
       "<cmd id=\"6700\"><SrcUserID val=\"" + ana + "\" /><DstUserID val=\"" + guest +
           "\" /><msg id=\"6723\"><GUID val=\"{01020304-0506-0708-090a-0b0c0d0e0f10}\" /></msg></cmd>"},
      {"chair right", [&] { adaptor_->ReqChairRight(3, "pw"); },
       "<cmd id=\"6511\"><ChairRight val=\"3\" /><ChairPwd val=\"pw\" /></cmd>"},
      {"room chat", [&] { adaptor_->RoomEnableChat(1); }, "<cmd id=\"6510\"><EnableChat val=\"1\" /></cmd>"},
      {"private chat", [&] { adaptor_->RoomEnableP2PChat(0); }, "<cmd id=\"6510\"><EnableP2PChat val=\"0\" /></cmd>"},
      {"public chat", [&] { adaptor_->RoomEnablePubChat(1); }, "<cmd id=\"6510\"><EnablePubChat val=\"1\" /></cmd>"},
      {"send file", [&] { adaptor_->RoomEnableSendFile(0); }, "<cmd id=\"6510\"><EnableSendFile val=\"0\" /></cmd>"},
      {"save whiteboard", [&] { adaptor_->RoomEnableSaveWB(1); }, "<cmd id=\"6510\"><EnableSaveWB val=\"1\" /></cmd>"},
      {"keep presenter video", [&] { adaptor_->RoomReservePresenterVideo(1); },
       "<cmd id=\"6510\"><EnableKeepVideo val=\"1\" /></cmd>"},
      {"user chat", [&] { adaptor_->UserEnableChat(kRoomAdaptorGuest, 0); },
       "<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><EnableChat val=\"0\" /></cmd>"},
      {"video poll notice", [&] { adaptor_->VideoPollPreNotify(anaId_, kRoomAdaptorGuest, 1, 15); },
       "<cmd id=\"6700\"><SrcUserID val=\"" + ana + "\" /><DstUserID val=\"0\" /><msg id=\"6738\"><UserID val=\"" +
           guest + "\" /><MediaID val=\"1\" /><RemainTime val=\"15\" /></msg></cmd>"},
      {"invitation code", [&] { adaptor_->SendInvitationCodeCmd(); }, "<cmd id=\"6534\"><InviteCode val=\"\" /></cmd>"},
      {"close", [&] { adaptor_->CloseRoom(3, "bye"); },
       "<cmd id=\"6507\"><Reason val=\"3\" /><Description val=\"bye\" /></cmd>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = CommandMark();
    c.call();
    SendMarker();
    // Requires the command and then the marker, with nothing else between. A call that sends too
    // much fails here, and one that sends nothing fails without waiting for a timeout, because the
    // marker still arrives.
    EXPECT_EQ((std::vector<std::string>{c.wire, kMarkerCommand}), CommandsUntil(mark, kMarkerCommand));
  }
  // The logout takes the client out of the room: nothing after it is kept.
  const size_t mark = CommandMark();
  // The logout itself is what is waited for here. A marker sent after it would not be recorded,
  // and waiting for one would only run into the timeout.
  adaptor_->LogoutReq(anaId_, kRoomAdaptorRoom, "room-srv-1");
  const std::string logout =
      "<cmd id=\"6505\"><UserID val=\"" + ana + "\" /><RoomID val=\"910\" /><RoomSrvNodeID val=\"room-srv-1\" /></cmd>";
  EXPECT_EQ(std::vector<std::string>{logout}, CommandsUntil(mark, logout));
}

// A user's cameras that are on are each turned off on the wire, through the
// room's message writer; cameras that are off send nothing.
TEST_F(MeetingRoomAdaptorRoom, ClearStateDoneTurnsOffEachCameraThatIsOn) {
  // Built by hand and separate from the room's own channels, so that the test decides exactly
  // which cameras exist. The adaptor takes ownership of the manager it is given.
  bridge::VideoChannelMgrAdaptor cameras;
  cameras.setVideoChannelManager(std::make_unique<CVideoChannelManager>());
  // Pairs of id and state. Cameras 1 and 3 have state 2 and are the ones that count as on; camera
  // 2 with state 0 and camera 4 with state 1 do not. Only the first pair spells out its type, and
  // the others take it from there.
  for (const auto& [id, state] : {std::pair<uint8_t, uint8_t>{1, 2}, {2, 0}, {3, 2}, {4, 1}}) {
    bridge::VideoChannelObj channel;
    channel.bID = id;
    channel.bState = state;
    channel.bHasVideo = 1;
    cameras.addChannel(&channel);
  }
  const std::string ana = std::to_string(anaId_);
  const size_t mark = CommandMark();
  cameras.clearStateDone(anaId_);
  SendMarker();
  // The order is part of the check: camera 1, camera 3, then the marker. Seeing the marker right
  // after camera 3 shows that camera 4 sent nothing.
  EXPECT_EQ((std::vector<std::string>{
                "<cmd id=\"6509\"><UserID val=\"" + ana + "\" /><Video><ID val=\"1\" /><State val=\"0\" /></Video></cmd>",
                "<cmd id=\"6509\"><UserID val=\"" + ana + "\" /><Video><ID val=\"3\" /><State val=\"0\" /></Video></cmd>",
                kMarkerCommand}),
            CommandsUntil(mark, kMarkerCommand));
}

// Released while the room runs and the file list still reports, and
// released after leaving the room but before the exit step ran (the step
// names the callback object it reports to): the engine never calls a
// deleted callback object.
TEST_F(MeetingRoomAdaptorRoom, ReleasedAdaptorLeavesNoCallbackBehind) {
  FileNotifyDispatcher* files = Box()->GetFileNotifyDispatcher();
  ASSERT_NE(nullptr, files);
  // Counted while the adaptor is still registered, so releasing it must lower the number by
  // exactly one. An unchanged number would mean that the dispatcher still holds a callback of a
  // deleted object.
  const size_t registered = files->NotifyCount();
  const size_t heard = receiver_->lines.size();
  // Released on purpose without leaving the room first, so the engine goes on producing events
  // with nobody left to take them.
  adaptor_.reset();
  EXPECT_EQ(registered - 1, files->NotifyCount());

  // Room events the running room reports: seen processed once the
  // container's user list has them.
  ASSERT_TRUE(EnterGuest());
  ASSERT_TRUE(server_.ScriptedAudioState(kRoomAdaptorRoom, kRoomAdaptorGuest, 0, 2));
  // WaitFor is of no use here, since the receiver no longer hears anything. The client's own user
  // list is polled instead. The mute came after the entry, so once the guest's audio state reads
  // 2, both events have been processed.
  ASSERT_TRUE(Pump([&] {
    RoomUserInfo user;
    return Box()->GetUserManager()->GetUser(kRoomAdaptorGuest, user) != 0 && user.audioChannel.bState == 2;
  }));
  FileListItem item{};
  std::wcscpy(item.strFileDisplayName, L"left over");
  // Calls the dispatcher directly, as the running file list would, to reach any callback still
  // registered there.
  files->OnAddFile(item);
  files->OnDeleteFile(item.guidFile);
  // Covers the guest's entry, the mute and both file events together: none of them may have added
  // a line.
  EXPECT_EQ(heard, receiver_->lines.size());

  auto later = std::make_shared<RecordingRoomReceiver>();
  auto again = std::make_unique<bridge::MeetingRoomStateAdaptor>(later);
  // Has to exist before the exit, so that the step posted by it is recorded.
  StepRecorder steps;
  again->exitMeetingRoom();
  // Destroyed between posting the exit step and running it. The step is still waiting in the queue
  // and names a callback object whose adaptor is now gone.
  again.reset();
  // Waits until the step has been seen, which also makes reading steps[0] below valid.
  ASSERT_TRUE(Pump([&] { return !steps.steps.empty(); }));
  Drain();
  // 22 is the number of the exit step, the same one that a plain exit posts.
  EXPECT_EQ(22u, steps.steps[0].first);
  EXPECT_TRUE(later->lines.empty());
}

// Setting the receiver a second time must not register the adaptor with the file dispatcher again,
// or each file event would be reported twice. The events are fired straight at the dispatcher, and
// the lines are compared right after without pumping, so delivery has to happen within the call.
TEST_F(MeetingRoomAdaptorRoom, FileListEventsReachTheReceiverOncePerAdaptor) {
  FileNotifyDispatcher* files = Box()->GetFileNotifyDispatcher();
  // Taken after SetUp, so the adaptor's own registration is already included.
  const size_t registered = files->NotifyCount();
  adaptor_->setUICallback(receiver_);
  EXPECT_EQ(registered, files->NotifyCount());
  FileListItem item{};
  // The fields have different widths to show the padding in the text form: 1 becomes "0001" as a
  // 16-bit part, while 3 becomes "03" and 10 becomes "0a" as single bytes.
  item.guidFile = GUID{0x0a0b0c0d, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  std::wcscpy(item.strFileDisplayName, L"agenda");
  const size_t mark = receiver_->lines.size();
  files->OnAddFile(item);
  files->OnRenameFile(item.guidFile, L"agenda 2", 0);
  files->OnDeleteFile(item.guidFile);
  const std::string g = "'0a0b0c0d,0001,0002,03,04,05,06,07,08,09,0a'";
  // The id is lower-case hex with commas, in the same form that the roll call answer accepts. The
  // trailing 0 of the rename line is the call's last argument.
  EXPECT_EQ((std::vector<std::string>{"OnAddFile", "OnRenameRep " + g + " 'agenda 2' 0", "OnDelFile " + g}),
            LinesFrom(mark));
  // The recorded add line carries no details, so the converted name is checked on the file the
  // receiver kept.
  EXPECT_EQ("agenda", receiver_->file.strFileDisplayName);
}

// After a reset the adaptor has no state, so every command is dropped while
// the room runs on: the next thing the server sees is a command sent beside
// the adaptor.
TEST_F(MeetingRoomAdaptorRoom, CommandsWithoutARunningRoomSendNothing) {
  bridge::RoomWndStateObj layout;
  // Each command takes the adaptor as a parameter, so the same list can be run again in each
  // phase.
  const std::vector<std::function<void(bridge::MeetingRoomStateAdaptor&)>> commands = {
      [](auto& a) { a.CmdSilent(); },
      [&](auto& a) { a.OnWndState(&layout, true, true); },
      [&](auto& a) { a.UserAudioState(anaId_, 0, 2); },
      [&](auto& a) { a.ChatMsg(anaId_, 0, nullptr, "nobody hears"); },
      [](auto& a) { a.RoomLock(1); },
      [](auto& a) { a.SendInvitationCodeCmd(); },
  };
  // The phases build on each other: the second runs on the adaptor that the first one reset. It
  // shows that setting the receiver again does not bring the state back.
  struct Phase {
    const char* name;
    std::function<void()> before;
  } phases[] = {
      {"reset", [&] { adaptor_->resetMeetingRoom(); }},
      {"receiver set again after the reset", [&] { adaptor_->setUICallback(receiver_); }},
  };
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    phase.before();
    const size_t mark = CommandMark();
    for (const auto& command : commands) command(*adaptor_);
    SendMarker();
    // One marker covers the whole list of commands: if any of them had been sent, it would stand
    // before the marker.
    EXPECT_EQ(std::vector<std::string>{kMarkerCommand}, CommandsUntil(mark, kMarkerCommand));
  }
}

// A command whose object is missing is dropped while the room runs.
TEST_F(MeetingRoomAdaptorRoom, MissingObjectsDropTheirCommand) {
  // Real but empty objects, so that in each UserAvInfo call just one of the two pointers is null
  // and each missing one is tested by itself.
  bridge::AudioChannelObj mic;
  bridge::VideoChannelMap cameras;
  const size_t mark = CommandMark();
  adaptor_->OnWndState(nullptr, true, true);
  adaptor_->UserUpdateInfo(nullptr);
  adaptor_->UserAvInfo(anaId_, &mic, 0, nullptr);
  adaptor_->UserAvInfo(anaId_, nullptr, 0, &cameras);
  SendMarker();
  EXPECT_EQ(std::vector<std::string>{kMarkerCommand}, CommandsUntil(mark, kMarkerCommand));
}

// The commands kept for completeness send nothing while the room runs: the
// next thing the server sees after all of them is a command sent beside
// the adaptor, and no step is posted and the receiver hears nothing.
TEST_F(MeetingRoomAdaptorRoom, IgnoredCommandsSendNothing) {
  const bridge::GuidAdaptor guid{0x0102030405060708ull, 9, 10, {1, 2, 3, 4, 5, 6, 7, 8}};
  const std::vector<uint64_t> users{anaId_, kRoomAdaptorGuest};
  bridge::RemoteAudioParamObj audio;
  bridge::RemoteVideoParamObj video;
  bridge::RemoteCameraParamObj camera;
  bridge::AudioMixParamObj audioMix;
  bridge::VideoMixParamObj videoMix;
  bridge::VideoOSDParamObj osd;
  bridge::CVoteInfoObj vote;
  bridge::GroupRoomInfoObj group;
  group.dwRoomID = 5;
  bridge::CallUserInfoObj callee;
  callee.strPhoneNumber = "100";
  using Adaptor = bridge::MeetingRoomStateAdaptor;
  // The name goes into the failure trace, since the loop's checks are the same for each case and
  // would not tell which command failed.
  struct Case {
    const char* name;
    std::function<void(Adaptor&)> call;
  } cases[] = {
      {"SendFileInfo", [&](Adaptor& a) { a.SendFileInfo(anaId_, guid, "a.txt", 10, 7, 4, "srv"); }},
      {"TransDataReceiveInfo", [&](Adaptor& a) { a.TransDataReceiveInfo(anaId_, kRoomAdaptorGuest, guid, 1); }},
      {"AllowKnockNotify", [&](Adaptor& a) { a.AllowKnockNotify(anaId_, 1); }},
      {"AudioParamRep", [&](Adaptor& a) { a.AudioParamRep(anaId_, kRoomAdaptorGuest, &audio); }},
      {"SetAudioParam", [&](Adaptor& a) { a.SetAudioParam(anaId_, kRoomAdaptorGuest, &audio); }},
      {"VideoParamRep", [&](Adaptor& a) { a.VideoParamRep(anaId_, kRoomAdaptorGuest, &video); }},
      {"SetVideoParam", [&](Adaptor& a) { a.SetVideoParam(anaId_, kRoomAdaptorGuest, &video, 1); }},
      {"CameraParamRep", [&](Adaptor& a) { a.CameraParamRep(anaId_, kRoomAdaptorGuest, {camera}); }},
      {"SetCameraParam", [&](Adaptor& a) { a.SetCameraParam(anaId_, kRoomAdaptorGuest, &camera); }},
      {"LoginReq", [&](Adaptor& a) { a.LoginReq(anaId_, kRoomAdaptorRoom, anaId_, "ana", 1, "tok", 0, "pw"); }},
      {"SetAVMixParam", [&](Adaptor& a) { a.SetAVMixParam(anaId_, &audioMix, &videoMix); }},
      {"SetOSDParam", [&](Adaptor& a) { a.SetOSDParam(&osd); }},
      {"StartQuickRollCall", [&](Adaptor& a) { a.StartQuickRollCall(anaId_, users, guid, 30); }},
      {"StopQuickRollCall", [&](Adaptor& a) { a.StopQuickRollCall(anaId_, users, guid); }},
      {"StartVote", [&](Adaptor& a) { a.StartVote(anaId_, users, &vote); }},
      {"StopVote", [&](Adaptor& a) { a.StopVote(anaId_, 3); }},
      {"CloseVote", [&](Adaptor& a) { a.CloseVote(anaId_, 3); }},
      {"BrdVoteResult", [&](Adaptor& a) { a.BrdVoteResult(anaId_, users, &vote); }},
      {"VoteResult", [&](Adaptor& a) { a.VoteResult(anaId_, kRoomAdaptorGuest, 3, 0, {}); }},
      {"CreateGroupRoom", [&](Adaptor& a) { a.CreateGroupRoom({group}); }},
      {"EnterGroupRoomReq", [&](Adaptor& a) { a.EnterGroupRoomReq(5, {{anaId_, {anaId_, 1}}}); }},
      {"EnterMainRoomReq", [&](Adaptor& a) { a.EnterMainRoomReq(5); }},
      {"UserGroupState", [&](Adaptor& a) { a.UserGroupState(anaId_, 1); }},
      {"CloseGroupRoom", [&](Adaptor& a) { a.CloseGroupRoom(5, 2); }},
      {"ClientWaterMark", [&](Adaptor& a) { a.ClientWaterMark(anaId_); }},
      {"ClientWaterMarkRet", [&](Adaptor& a) { a.ClientWaterMarkRet(1, anaId_); }},
      {"WaterMarkStat", [&](Adaptor& a) { a.WaterMarkStat(anaId_, 60); }},
      {"CallInvitation", [&](Adaptor& a) { a.CallInvitation(&callee); }},
      {"CallInvitationByList", [&](Adaptor& a) { a.CallInvitationByList({callee}); }},
      {"Hangup", [&](Adaptor& a) { a.Hangup(&callee); }},
      {"HangupByList", [&](Adaptor& a) { a.HangupByList({callee}); }},
      {"GetInvitationList", [&](Adaptor& a) { a.GetInvitationList(anaId_, kRoomAdaptorRoom); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = CommandMark();
    const size_t heard = receiver_->lines.size();
    // Made anew for each case, so a step posted by one command cannot be blamed on the next.
    StepRecorder steps;
    c.call(*adaptor_);
    SendMarker();
    EXPECT_EQ(std::vector<std::string>{kMarkerCommand}, CommandsUntil(mark, kMarkerCommand));
    // The marker proves only that the server received nothing more. Steps and receiver lines arise
    // on the client, so pending work has to run before they are checked.
    Drain();
    EXPECT_TRUE(steps.steps.empty());
    EXPECT_EQ(heard, receiver_->lines.size());
  }
}

// Leaving posts the exit step once; leaving again posts nothing.
TEST_F(MeetingRoomAdaptorRoom, LeavingTwicePostsOneExitStep) {
  // Must be in place before the first exit, or its step would be missed.
  StepRecorder steps;
  adaptor_->exitMeetingRoom();
  adaptor_->exitMeetingRoom();
  ASSERT_TRUE(Pump([&] { return !steps.steps.empty(); }));
  // The wait above ends at the first step. This gives a second one the chance to show up before
  // the count is checked. TearDown leaves a third time, after the recorder is gone.
  Drain();
  ASSERT_EQ(1u, steps.steps.size());
  EXPECT_EQ(22u, steps.steps[0].first);
}

// The level: 0 without an established room session, 1 with one but no
// media processor, otherwise from the loss figures.
TEST_F(MeetingRoomAdaptorRoom, NetStateFollowsTheRoomSession) {
  // The expected value depends on whether the client has a media processor: 1 without one, and 5,
  // the best level, with one, as no loss has been measured in this room.
  EXPECT_EQ(Box()->GetMultiAVMP() == nullptr ? 1 : 5, adaptor_->checkNetState());
  // Without the session the level must drop to 0 whether or not there is a media processor, so the
  // second check needs no such distinction.
  Box()->CloseMainSession();
  EXPECT_EQ(0, adaptor_->checkNetState());
}

TEST(MeetingRoomNetLevel, LossFiguresGiveTheLevel) {
  // The rows fit one rule: the larger of the two figures decides. 0 gives 5, 1 to 2 give 4, 3 to 4
  // give 3, 5 to 6 give 2, and 7 or more gives 1. It is not the sum: 1 and 6 give 2, while 7 and 0
  // give 1. The extreme rows make sure that neither end of the 32-bit range overflows. The lowest
  // value is written as a subtraction because 2147483648 does not fit an int.
  struct Case {
    int32_t upMax;
    int32_t downMin;
    int32_t level;
  } cases[] = {
      {0, 0, 5},
      {1, 0, 4},
      {2, 0, 4},
      {3, 0, 3},
      {0, 4, 3},
      {5, 1, 2},
      {1, 6, 2},
      {7, 0, 1},
      {8, 8, 1},
      {100, 0, 1},
      {0, 2147483647, 1},
      // Figures below 0 count as no loss.
      {-1, 0, 5},
      {-2147483647 - 1, -7, 5},
      {-5, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.upMax) + "/" + std::to_string(c.downMin));
    EXPECT_EQ(c.level, bridge::NetStateLevel(c.upMax, c.downMin));
  }
}

// The chat font record in the Windows logical-font layout, byte for byte.
TEST(MeetingRoomChatFont, RecordMatchesTheLogicalFontBytes) {
  // Numbers are little-endian: 0x90, 1 is 0x0190, which is 144 + 256 = 400. The layout adds up to
  // five 4-byte fields, eight single bytes and a 32-byte name, 60 in all. The name takes 12 bytes,
  // three for each character, and 20 zeros follow. Height 14, weight 400 and character set 1 are
  // the values the chat command carries as well.
  const uint8_t expected[60] = {14, 0, 0, 0,    // height
                                0, 0, 0, 0,     // width
                                0, 0, 0, 0,     // escapement
                                0, 0, 0, 0,     // orientation
                                0x90, 1, 0, 0,  // weight 400
                                0, 0, 0,        // italic, underline, strike-out
                                1,              // character set
                                0, 0,           // output and clip precision
                                2,              // quality
                                1,              // pitch and family
                                // "微软雅黑" in UTF-8, then zeros to 32 bytes
                                0xe5, 0xbe, 0xae, 0xe8, 0xbd, 0xaf, 0xe9, 0x9b, 0x85, 0xe9, 0xbb, 0x91, 0, 0, 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Stops the build when the record changes size, so the copy and the comparison below cover the
  // same 60 bytes.
  static_assert(sizeof(ChatFont) == sizeof(expected), "the logical-font layout is 60 bytes");
  uint8_t actual[sizeof(ChatFont)];
  std::memcpy(actual, &bridge::ChatFontRecord(), sizeof(actual));
  EXPECT_EQ(0, std::memcmp(expected, actual, sizeof(expected)));
  // Two calls must give the same address: there is one shared record, not a new one for each call.
  EXPECT_EQ(&bridge::ChatFontRecord(), &bridge::ChatFontRecord());
}

}  // namespace
