// The room callback object called directly, as the engine's in-room action
// and the file-list dispatcher call it: each engine call becomes the
// receiver's messages, converted, in order.
#include "bridge/meetingroomnotify.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meetingroomrecorder.h"

namespace {

using room_events_test::RecordingRoomReceiver;

// A GUID with every byte distinct, and its comma text written by hand.
const GUID kNotifyGuid = {0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}};
// The expected GUID form: the first field as eight lowercase hex digits, the next two as four
// each, then each of the eight trailing bytes as two, all joined by commas with no braces. Because
// no byte repeats, swapped or reordered bytes change the text.
const char kNotifyGuidText[] = "01020304,0506,0708,09,0a,0b,0c,0d,0e,0f,10";
// The second GUID covers what the first doesn't: fields with the high bit set, hex letters in the
// leading fields, and zero bytes, each of which must still print as two digits ("00"). It also
// differs from the first, so two GUIDs in one message can't be mixed up unnoticed.
const GUID kNotifyParentGuid = {0xa0b0c0d0, 0xe0f0, 0x1122, {0, 0, 0, 0, 0, 0, 0, 0xff}};
const char kNotifyParentGuidText[] = "a0b0c0d0,e0f0,1122,00,00,00,00,00,00,00,ff";

// Builds a user who shares nothing, so entering the room should give a single OnUserEnter line.
// The screen-share audio id is set to zero here because a nonzero one would add an
// OnUserVNCAudioState line; the other share fields keep their constructed values, and the table's
// plain users rely on those giving no extra lines.
RoomUserInfo NotifyUser(uint32_t id, const std::string& name) {
  RoomUserInfo user;
  user.dwUserID = id;
  user.strUserName = name;
  user.bVNCAudioID = 0;  // no screen-share audio
  return user;
}

// Builds a user whose share fields decide which messages follow OnUserEnter. A nonzero audio or
// video id brings OnUserMediaShare, a nonzero vnc brings OnUserVNCState, and a nonzero vncAudio
// brings OnUserVNCAudioState. The media state alone brings nothing: (0, 0, 1, 0, 0) expects only
// the enter line, while (0, 2, 1, 0, 0) adds "9 0 2 1".
RoomUserInfo SharingUser(uint32_t id, uint8_t audio, uint8_t video, uint8_t media, uint8_t vnc, uint8_t vncAudio) {
  RoomUserInfo user = NotifyUser(id, "sharer");
  user.bAudioShareID = audio;
  user.bVideoShareID = video;
  user.bMediaShareState = media;
  user.bVNCState = vnc;
  user.bVNCAudioID = vncAudio;
  return user;
}

// Sets only the screen number and the layout mode, which are the two fields the window state
// checks read back.
WndLayout ScreenLayout(uint8_t screen, uint32_t layoutMode) {
  WndLayout layout;
  layout.ScreenID = screen;
  layout.LayoutMode = layoutMode;
  return layout;
}

// Builds the record shared by the file, folder, rename and move cases. The file and parent GUIDs
// differ, so a conversion that swaps them fails the field checks.
FileListItem NotifyFileItem() {
  // The empty braces value-initialise the record, so members not assigned below don't hold
  // indeterminate values when the whole item is converted.
  FileListItem item{};
  item.guidFile = kNotifyGuid;
  item.guidParent = kNotifyParentGuid;
  // Copies four characters and the terminator into the record's own wide buffer. The converted
  // record is later expected to hold the same name as narrow text.
  std::wcscpy(item.strFileDisplayName, L"plan");
  item.wFileType = 1;
  return item;
}

// Only the number is given; a test that needs a nick name sets it on the returned record.
CallUserInfo NotifyCallee(const std::string& number) { return CallUserInfo(number); }

// Each test gets a fresh receiver and a fresh notify object, so no lines or stored records carry
// over between tests. The fixture holds the strong reference to the receiver, which lets a test
// destroy the receiver while the notify object lives on.
class MeetingRoomNotifyCalls : public ::testing::Test {
 protected:
  void SetUp() override { notify_.SetReceiver(receiver_); }
  std::shared_ptr<RecordingRoomReceiver> receiver_ = std::make_shared<RecordingRoomReceiver>();
  bridge::CMeetingRoomNotify notify_;
};

// Each row holds a trace name, one engine call and the exact lines the receiver should record. An
// empty list is a real expectation: the call must produce no message. To cover a new callback, add
// a row; a call that fans out into several messages lists them in sending order.
TEST_F(MeetingRoomNotifyCalls, EachEngineCallBecomesItsMessagesInOrder) {
  // The recorder's lines show text in single quotes, so the GUID texts are wrapped once here and
  // spliced into the expected lines.
  const std::string g = std::string("'") + kNotifyGuidText + "'";
  const std::string parent = std::string("'") + kNotifyParentGuidText + "'";
  struct Case {
    const char* name;
    // The rows' generic lambdas take their argument type from this signature. They capture
    // nothing, so they can use the file's constants and helpers but not g or parent, which appear
    // only in the expected lines.
    std::function<void(bridge::CMeetingRoomNotify&)> call;
    std::vector<std::string> lines;
  } cases[] = {
      // Ids arrive widened without sign.
      {"user online",
       [](auto& n) { n.OnUserOnline(NotifyUser(0xFFFFFFFFu, "ana")); },
       {"OnUserOnline 4294967295 'ana'"}},
      {"user enters sharing video 2",
       [](auto& n) { n.OnUserEnter(SharingUser(9, 0, 2, 1, 0, 0)); },
       {"OnUserEnter 9 'sharer'", "OnUserMediaShare 9 0 2 1"}},
      {"user enters sharing nothing",
       [](auto& n) { n.OnUserEnter(SharingUser(9, 0, 0, 1, 0, 0)); },
       {"OnUserEnter 9 'sharer'"}},
      {"user enters sharing everything",
       [](auto& n) { n.OnUserEnter(SharingUser(9, 3, 0, 2, 2, 5)); },
       {"OnUserEnter 9 'sharer'", "OnUserMediaShare 9 3 0 2", "OnUserVNCState 9 2", "OnUserVNCAudioState 9 5"}},
      {"screen share alone",
       [](auto& n) { n.OnUserEnter(SharingUser(9, 0, 0, 0, 2, 0)); },
       {"OnUserEnter 9 'sharer'", "OnUserVNCState 9 2"}},
      {"user list of three",
       [](auto& n) {
         // Each user is finished before the next begins: the share message of user 2 comes between
         // the entries of 2 and 3, not after the whole list. An empty list, in the next row, gives
         // no message at all.
         n.OnUserListEnter({NotifyUser(1, "a"), SharingUser(2, 1, 0, 1, 0, 0), NotifyUser(3, "c")});
       },
       {"OnUserEnter 1 'a'", "OnUserEnter 2 'sharer'", "OnUserMediaShare 2 1 0 1", "OnUserEnter 3 'c'"}},
      {"empty user list", [](auto& n) { n.OnUserListEnter({}); }, {}},
      {"user leaves", [](auto& n) { n.OnUserLeave(7); }, {"OnUserLeave 7"}},
      {"sync over", [](auto& n) { n.OnSyncOver(); }, {"OnSyncOver true"}},
      {"av info", [](auto& n) { n.OnUserAVInfoState(8); }, {"OnUserAVInfoState 8"}},
      {"audio state", [](auto& n) { n.OnUserAudioState(5, 1, 2); }, {"OnUserAudioState 5 1 2"}},
      {"data state", [](auto& n) { n.OnUserDataState(5, 2); }, {"OnUserDataState 5 2"}},
      {"video state", [](auto& n) { n.OnUserVideoState(5, 1, 3); }, {"OnUserVideoState 5 1 3"}},
      {"screen share state", [](auto& n) { n.OnUserVNCState(5, 2); }, {"OnUserVNCState 5 2"}},
      {"screen share audio", [](auto& n) { n.OnUserVNCAudioState(5, 4); }, {"OnUserVNCAudioState 5 4"}},
      // The operator (7) is not passed on.
      {"media share by an operator", [](auto& n) { n.OnUserMediaShare(7, 9, 1, 2, 3); }, {"OnUserMediaShare 9 1 2 3"}},
      {"media share", [](auto& n) { n.OnUserMediaShare(9, 4, 5, 6); }, {"OnUserMediaShare 9 4 5 6"}},
      {"audio out mute", [](auto& n) { n.OnUserAudioOutMute(5, 1); }, {"OnUserAudioOutMute 5 1"}},
      {"private talk", [](auto& n) { n.OnUserPrivateTalkState(1, 2, 3, 4, 5); }, {"OnUserPrivateTalkState 1 2 3 4 5"}},
      {"private talk change",
       [](auto& n) {
         // The record is filled by position, 1 to 4, so four different values show whether each
         // member lands in its own place in the message.
         n.OnProcessUserPrivateTalkState(PrivateTalkChange{1, 2, 3, 4});
       },
       {"OnProprcessUserPrivateTalkState 1 2 3 4"}},
      {"user update", [](auto& n) { n.OnUserUpdateInfo(NotifyUser(6, "dee")); }, {"OnUserUpdateInfo 6 'dee'"}},
      {"marking", [](auto& n) { n.OnUserWBMarkState(5, 2); }, {"OnUserWBMarkState 5 2"}},
      {"room mode", [](auto& n) { n.OnSetRoomMode(3); }, {"OnSetRoomMode 3"}},
      {"room lock", [](auto& n) { n.OnSetRoomLock(1); }, {"OnSetRoomLock 1"}},
      {"room record", [](auto& n) { n.OnSetRoomRecord(2); }, {"OnSetRoomRecord 2"}},
      {"window state of screens 1 and 0",
       [](auto& n) {
         // Screen 0 comes second in the list on purpose: the message depends on finding that
         // screen, not on taking the first entry. The layout picked is checked in
         // ConvertedRecordsCarryTheirFields, as the recorded line shows only the two flags.
         n.OnWndState({ScreenLayout(1, 4), ScreenLayout(0, 9)}, true, 1);
       },
       {"OnWndState true true"}},
      {"window state without screen 0",
       [](auto& n) {
         // With only screens 1 and 2 present the call sends nothing; it doesn't fall back to
         // another screen's layout.
         n.OnWndState({ScreenLayout(1, 4), ScreenLayout(2, 9)}, true, 1);
       },
       {}},
      {"no window state", [](auto& n) { n.OnWndState({}, false, 0); }, {}},
      {"old window state form",
       [](auto& n) { n.OnWndState({ScreenLayout(0, 2)}, false, 0); },
       {"OnWndState false false"}},
      {"chat",
       [](auto& n) {
         ChatMsgInfo msg;
         // An id with the top bit set: widened without sign it is 2147483649, whereas a trip
         // through a signed 32-bit value would give -2147483647.
         msg.SrcUserID = 0x80000001u;
         msg.Text = "hello";
         n.OnChatMsg(msg);
       },
       {"OnChatMsg 2147483649 'hello'"}},
      {"screen control", [](auto& n) { n.OnVNCControlState(1, 2, 3); }, {"OnVNCControlState 1 2 3"}},
      {"audio set by remote",
       [](auto& n) { EXPECT_NE(0, n.OnSetAudioParamByRemote(AudioParam(), 1, 2)); },
       {"OnSetAudioParamByRemote"}},
      {"video set by remote",
       [](auto& n) { EXPECT_NE(0, n.OnSetVideoParamByRemote(VideoParam())); },
       {"OnSetVideoParamByRemote"}},
      // The nick name is not passed on.
      {"knock", [](auto& n) { n.OnKnockUserNotify(3, "Cy", "cy-nick", true); }, {"OnKnockUserNotify 3 'Cy' true"}},
      {"knock without name",
       [](auto& n) { n.OnKnockUserNotify(3, nullptr, nullptr, false); },
       {"OnKnockUserNotify 3 '' false"}},
      // Types widen with their sign; malformed text arrives empty.
      {"system message", [](auto& n) { n.OnSysMsg(-2, "hi"); }, {"OnSysMsg -2 'hi'"}},
      {"malformed system message", [](auto& n) { n.OnSysMsg(1, "a\xff"); }, {"OnSysMsg 1 ''"}},
      {"roll call start",
       [](auto& n) { n.OnStartQuickRollCall(4, kNotifyGuid, 60, 5); },
       {"OnStartQuickRollCall 4 " + g + " 60 5"}},
      {"roll call stop", [](auto& n) { n.OnStopQuickRollCall(4, kNotifyGuid); }, {"OnStopQuickRollCall 4 " + g}},
      {"user right", [](auto& n) { n.OnUserRight(5, 3); }, {"OnUserRight 5 3"}},
      {"chair right refused", [](auto& n) { n.OnReqChairRightRet(3, -1); }, {"OnReqChairRightRet 3 -1"}},
      {"chat check on", [](auto& n) { n.OnRoomEnableChatCheck(2); }, {"OnRoomEnableChatCheck true"}},
      {"chat off", [](auto& n) { n.OnRoomEnableChat(0); }, {"OnRoomEnableChat false"}},
      {"template code", [](auto& n) { n.OnTemplateCode(1); }, {"OnTemplateCode true"}},
      {"private chat", [](auto& n) { n.OnRoomEnableP2PChat(1); }, {"OnRoomEnableP2PChat true"}},
      {"public chat", [](auto& n) { n.OnRoomEnablePubChat(0); }, {"OnRoomEnablePubChat false"}},
      {"send file", [](auto& n) { n.OnRoomEnableSendFile(1); }, {"OnRoomEnableSendFile true"}},
      {"save whiteboard", [](auto& n) { n.OnRoomEnableSaveWB(1); }, {"OnRoomEnableSaveWB true"}},
      {"keep presenter video", [](auto& n) { n.OnRoomReservePresenterVideo(1); }, {"OnRoomReservePresenterVideo true"}},
      {"voice motivation", [](auto& n) { n.OnRoomEnableVoiceMotivation(0); }, {"OnRoomEnableVoiceMotivation false"}},
      {"user chat", [](auto& n) { n.OnUserEnableChat(5, 2); }, {"OnUserEnableChat 5 true"}},
      {"video poll notice", [](auto& n) { n.OnVideoPollPreNotify(1, 2, 3, 30); }, {"OnVideoPollPreNotify 1 2 3 30"}},
      {"silent", [](auto& n) { n.OnSilentNotify(); }, {"OnSilentNotify"}},
      {"kicked", [](auto& n) { n.OnUserKicked(5); }, {"OnUserKicked 5"}},
      {"room closed", [](auto& n) { n.OnCloseRoom(-5); }, {"OnCloseRoom -5"}},
      {"vote stopped", [](auto& n) { n.OnStopVote(1, 0xFFFFFFFEu); }, {"OnStopVote 1 4294967294"}},
      {"vote closed", [](auto& n) { n.OnCloseVote(1, 2); }, {"OnCloseVote 1 2"}},
      {"vote result given up", [](auto& n) { n.OnVoteResult(1, 2, true, {}); }, {"OnVoteResult 1 2 true 0"}},
      {"file added", [](auto& n) { n.OnAddFile(NotifyFileItem()); }, {"OnAddFile"}},
      {"folder added", [](auto& n) { n.OnAddDir(NotifyFileItem()); }, {"OnAddDir"}},
      {"file deleted", [](auto& n) { n.OnDeleteFile(kNotifyGuid); }, {"OnDelFile " + g}},
      {"folder deleted", [](auto& n) { n.OnDeleteDir(kNotifyGuid); }, {"OnDelDir " + g}},
      {"file deleted by the room", [](auto& n) { n.OnDelFile(NotifyFileItem()); }, {"OnDelFile " + g}},
      {"folder deleted by the room", [](auto& n) { n.OnDelDir(NotifyFileItem()); }, {"OnDelDir " + g}},
      {"renamed", [](auto& n) { n.OnRenameFile(kNotifyGuid, L"新しい", 0); }, {"OnRenameRep " + g + " '新しい' 0"}},
      {"renamed to nothing", [](auto& n) { n.OnRenameFile(kNotifyGuid, L"", 3); }, {"OnRenameRep " + g + " '' 3"}},
      {"renamed without a name",
       [](auto& n) { n.OnRenameFile(kNotifyGuid, nullptr, 65535); },
       {"OnRenameRep " + g + " '' 65535"}},
      {"renamed by the room",
       [](auto& n) { n.OnRenameRep(NotifyFileItem(), "neu", 0); },
       {"OnRenameRep " + g + " 'neu' 0"}},
      {"moved",
       [](auto& n) { n.OnMoveFile(kNotifyGuid, kNotifyParentGuid, 1); },
       {"OnMoveFileRep " + g + " " + parent + " 1"}},
      {"moved by the room",
       [](auto& n) {
         FileListItem target = NotifyFileItem();
         // Both records come from the same helper, so without this line the target would carry the
         // same file GUID as the item being moved.
         target.guidFile = kNotifyParentGuid;
         n.OnMoveFileRep(NotifyFileItem(), target, 0);
       },
       {"OnMoveFileRep " + g + " " + parent + " 0"}},
      {"group state", [](auto& n) { n.OnUserGroupStateMsg(5, 2); }, {"OnUserGroupStateMsg 5 2"}},
      {"back in the main room", [](auto& n) { n.OnUserEnterMainRoomRep(5); }, {"OnUserEnterMainRoomRep 5"}},
      {"reconnecting", [](auto& n) { n.OnSessionReconnecting(0xFFFF); }, {"OnSessionReconnecting 65535"}},
      {"reconnected", [](auto& n) { n.OnSessionReconnected(3); }, {"OnSessionReconnected 3"}},
      {"session closed", [](auto& n) { n.OnSessionClosed(3); }, {"OnSessionClosed 3"}},
      {"media login", [](auto& n) { n.OnAVMPLoginResult(-1); }, {"OnAVMPLoginResult -1"}},
      {"main room user online",
       [](auto& n) { n.OnMainRoomUserOnline(NotifyUser(11, "m")); },
       {"OnMainRoomUserOnline 11 'm'"}},
      // No share messages follow a main-room entry.
      {"main room user enters",
       [](auto& n) { n.OnMainRoomUserEnter(SharingUser(12, 1, 1, 1, 2, 3)); },
       {"OnMainRoomUserEnter 12 'sharer'"}},
      {"main room user leaves", [](auto& n) { n.OnMainRoomUserLeave(13); }, {"OnMainRoomUserLeave 13"}},
      {"main room av info", [](auto& n) { n.OnMainRoomUserAVInfoState(14); }, {"OnMainRoomUserAVInfoState 14"}},
      {"watermark", [](auto& n) { n.OnSetWaterMark(1, 30); }, {"OnSetWaterMark true 30"}},
      {"watermark off", [](auto& n) { n.OnSetWaterMark(0, -1); }, {"OnSetWaterMark false -1"}},
      {"call invitation",
       [](auto& n) {
         // The whole list travels in one message, whose line shows only the count; names and order
         // are checked in a later test. Unlike an empty user list, an empty invitation is still
         // delivered, with count 0.
         n.OnCallInvitationMsg({NotifyCallee("5551"), NotifyCallee("5552")});
       },
       {"OnCallInvitationMsg 2"}},
      {"empty call invitation", [](auto& n) { n.OnCallInvitationMsg({}); }, {"OnCallInvitationMsg 0"}},
      {"hang-up", [](auto& n) { n.OnHangupMsg(NotifyCallee("5551")); }, {"OnHangupMsg '5551'"}},
      {"call state", [](auto& n) { n.OnStateMsg(NotifyCallee("5552")); }, {"OnStateMsg '5552'"}},
      {"call list", [](auto& n) { n.OnCallListMsg(NotifyCallee("5553")); }, {"OnCallListMsg '5553'"}},
      {"video polling",
       [](auto& n) {
         VideoPollingState state;
         state.Operation = 1;
         // Another id above the signed range: 0xFFFFFFF0 must arrive as 4294967280, not -16.
         state.CurrentUserID = 0xFFFFFFF0u;
         n.OnVideoPollingStateNotify(state);
       },
       {"OnVideoPollingStateNotify 4294967280"}},
      {"invitation code", [](auto& n) { n.OnInvitationCodeReq("K7-2"); }, {"OnInvitationCodeReq 'K7-2'"}},
      {"online invitation", [](auto& n) { n.OnEnableOnlineInvitation(5, 0); }, {"OnEnableOnlineInvitation 5 false"}},
      // What the receiver has no message for is dropped.
      {"action result", [](auto& n) { n.OnActionResult(3); }, {}},
      {"chat check reply", [](auto& n) { n.OnChatCheckRep(1, 2, true); }, {}},
      {"scrolling text", [](auto& n) { n.OnMeetingCharNotify("x", 1, 2, 3); }, {}},
      {"file server login", [](auto& n) { n.OnLoginResult(1, 2, true, 0); }, {}},
      {"step notification", [](auto& n) { n.OnStateStep4(HandlerMsg{}); }, {}},
  };
  // All rows run against the same notify object and receiver, so a row mustn't depend on what an
  // earlier one did.
  for (const Case& c : cases) {
    // Adds the row's name to any failure in this pass, including those from the EXPECT checks
    // inside the lambdas.
    SCOPED_TRACE(c.name);
    // The recorder appends to its lines, so without clearing them each row would also be compared
    // with the messages of the rows before it.
    receiver_->lines.clear();
    c.call(notify_);
    // Compares the whole vector, so a missing, additional or reordered message fails just as a
    // wrong value does.
    EXPECT_EQ(c.lines, receiver_->lines);
  }
}

// The recorded lines leave out most of a record's fields, so this test reads the converted records
// the receiver kept from its latest calls.
TEST_F(MeetingRoomNotifyCalls, ConvertedRecordsCarryTheirFields) {
  // Screen 1 has mode 4 and screen 0 has mode 9; reading back 0 and 9 proves that the entry for
  // screen 0 was converted, though it isn't first.
  notify_.OnWndState({ScreenLayout(1, 4), ScreenLayout(0, 9)}, false, 1);
  EXPECT_EQ(0, receiver_->wndState.screenID);
  EXPECT_EQ(9, receiver_->wndState.layoutMode);

  notify_.OnAddFile(NotifyFileItem());
  // The stored GUIDs are the bare comma text; the quotes in the table belong only to the recorded
  // lines.
  EXPECT_EQ(kNotifyGuidText, receiver_->file.guidFile);
  EXPECT_EQ(kNotifyParentGuidText, receiver_->file.guidParent);
  EXPECT_EQ("plan", receiver_->file.strFileDisplayName);

  CallUserInfo callee = NotifyCallee("5551");
  callee.strNickName = "Bo";
  // Only the second callee has a nick name, so the checks below show both that the order is kept
  // and that each entry keeps its own fields.
  notify_.OnCallInvitationMsg({NotifyCallee("5550"), callee});
  ASSERT_EQ(2u, receiver_->calls.size());
  EXPECT_EQ("5550", receiver_->calls[0].strPhoneNumber);
  EXPECT_EQ("Bo", receiver_->calls[1].strNickName);

  ChatMsgInfo msg;
  msg.Text = "hi";
  // The three low bytes differ, so a colour whose channels were reordered on the way wouldn't
  // compare equal.
  msg.Color = 0x00112233;
  msg.DstUserID = 42;
  notify_.OnChatMsg(msg);
  EXPECT_EQ(0x00112233, receiver_->chat.color);
  EXPECT_EQ(42, receiver_->chat.dst_user_id);
}

// The recorded line gives only the number of answers, so the nested choices are checked on the
// stored result.
TEST_F(MeetingRoomNotifyCalls, VoteResultKeepsItemsAndChoicesInOrder) {
  VoteAnswer first;
  first.item = 0;
  first.options = {1, 3};
  // An answer with no options chosen must stay in the result as an entry with an empty selection;
  // dropping it would make the count 1 instead of 2.
  VoteAnswer second;
  second.item = 1;
  notify_.OnVoteResult(7, 8, true, {first, second});
  EXPECT_EQ(std::vector<std::string>{"OnVoteResult 7 8 true 2"}, receiver_->lines);
  ASSERT_EQ(2u, receiver_->voteResult.size());
  EXPECT_EQ(0, receiver_->voteResult[0].nItem);
  EXPECT_EQ((std::vector<int32_t>{1, 3}), receiver_->voteResult[0].lsSel);
  EXPECT_EQ(1, receiver_->voteResult[1].nItem);
  EXPECT_TRUE(receiver_->voteResult[1].lsSel.empty());
}

// Each vote event owns a full copy of the engine's record, which the
// engine may change or drop right after the call.
TEST_F(MeetingRoomNotifyCalls, VoteEventsOwnAFullCopyOfTheRecord) {
  // Text, numbers and lists are all filled with recognisable values, so a member left out of the
  // copy shows up in the checks below.
  CVoteInfo vote;
  vote.VoteID = 77;
  vote.Name = "Lunch";
  vote.Desc = "where";
  vote.RememName = 1;
  vote.Items.resize(2);
  vote.Voting = 1;
  vote.VoteUserCount = 2;
  vote.VotedUsers = {5, 6};
  vote.GiveupUsers = {9};
  // The same record goes through two different calls, which must each make a copy of their own.
  notify_.OnStartVote(3, vote);
  notify_.OnBrdVoteResult(4, vote);
  // Changes the source only after both calls. An event that still referred to this record would
  // now show "changed", no items and no voted users, and fail below.
  vote.Name = "changed";
  vote.Items.clear();
  vote.VotedUsers.clear();

  EXPECT_EQ((std::vector<std::string>{"OnStartVote 3 3", "OnBrdVoteResult 4 4"}), receiver_->lines);
  ASSERT_EQ(2u, receiver_->votes.size());
  // Compares the pointers, not the contents: two equal copies are expected, but the events mustn't
  // share one object.
  ASSERT_NE(receiver_->votes[0], receiver_->votes[1]);
  for (const auto& info : receiver_->votes) {
    // The fatal form of the check ends the test here, since the next line would dereference a null
    // pointer.
    ASSERT_NE(nullptr, info);
    const CVoteInfo* copy = info->voteInfo();
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(&vote, copy);
    EXPECT_EQ(77u, copy->VoteID);
    EXPECT_EQ("Lunch", copy->Name);
    EXPECT_EQ("where", copy->Desc);
    EXPECT_EQ(1, copy->RememName);
    // Two items are still there although the source list was cleared after the calls.
    EXPECT_EQ(2u, copy->Items.size());
    EXPECT_EQ(1, copy->Voting);
    EXPECT_EQ(2u, copy->VoteUserCount);
    // List equality also compares order, so the voters must be kept as 5, then 6.
    EXPECT_EQ((std::list<uint32_t>{5, 6}), copy->VotedUsers);
    EXPECT_EQ((std::list<uint32_t>{9}), copy->GiveupUsers);
  }
}

// This call runs the other way: the receiver's answer comes back through the two reference
// arguments. They start at 640 and 480, different from the answer, so a call that wrote nothing
// would fail.
TEST_F(MeetingRoomNotifyCalls, ReceiverAnswersTheLargestVideoSize) {
  int32_t width = 640;
  int32_t height = 480;
  receiver_->maxWidth = 1280;
  receiver_->maxHeight = 720;
  notify_.GetMaxVideoWidth(width, height);
  EXPECT_EQ(1280, width);
  EXPECT_EQ(720, height);
}

// Once the receiver is gone every call still runs (converting what it
// converts) and reaches nobody; the video size stays as the caller set it
// and remote parameters are still accepted.
TEST_F(MeetingRoomNotifyCalls, GoneReceiverGetsNothing) {
  // Watches the receiver without keeping it alive. If the notify object held a strong reference,
  // the reset below wouldn't destroy the receiver and the expiry check would stop the test before
  // it ran against a live one.
  std::weak_ptr<RecordingRoomReceiver> watch = receiver_;
  receiver_.reset();
  ASSERT_TRUE(watch.expired());
  int32_t width = 640;
  int32_t height = 480;
  // With no receiver to answer, the arguments must be left alone, so the caller's starting values
  // act as the fallback and should be set before the call.
  notify_.GetMaxVideoWidth(width, height);
  EXPECT_EQ(640, width);
  EXPECT_EQ(480, height);
  // The nonzero return doesn't depend on a receiver being there; the table expects the same with
  // one attached.
  EXPECT_NE(0, notify_.OnSetAudioParamByRemote(AudioParam(), 1, 2));
  EXPECT_NE(0, notify_.OnSetVideoParamByRemote(VideoParam()));
  // Every share field is nonzero, so this one user would bring all the follow-up messages. These
  // last calls have no value to check: the test passes if they return normally with nobody to
  // deliver to.
  notify_.OnUserListEnter({SharingUser(1, 1, 1, 1, 1, 1)});
  notify_.OnStartVote(1, CVoteInfo());
  notify_.OnRenameFile(kNotifyGuid, L"x", 0);
}

}  // namespace
