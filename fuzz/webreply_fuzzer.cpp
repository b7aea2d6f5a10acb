// Feeds arbitrary bytes to every reader of the web API's replies, to the
// invitation envelope's and terminal-type text's readers, to the log masking
// and to the UTF-8 widening, and checks what each may answer.
//
// Input: the reply text, as it came from the network.
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "meetingmanager/respondparser.h"
#include "onlinemanager/jsonserialization.h"

using fuzz_support::Check;
using namespace meetingmanager;

namespace {

// A reader may only mark (-1) or leave the code the envelope check gave.
template <typename T, typename F>
void Run(const std::string& text, F read) {
  T record;
  record.nCode = 1;
  read(text, record);
  Check(record.nCode == 1 || record.nCode == -1);
}

bool SameInvite(const onlinemanager::InviteData& a, const onlinemanager::InviteData& b) {
  return a.inviteCode == b.inviteCode && a.roomCreateTime == b.roomCreateTime && a.roomCompanyId == b.roomCompanyId &&
         a.isForce == b.isForce && a.proxyUserId == b.proxyUserId && a.calloutType == b.calloutType &&
         a.meetingId == b.meetingId && a.inviter.userId == b.inviter.userId &&
         a.inviter.userName == b.inviter.userName && a.inviter.terminal == b.inviter.terminal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 50000) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  RespondInfo info{7, "before"};
  ParseRespondInfo(text, info);
  Check(info.nCode == -1 || info.strMessage != "before" || text.find("before") != std::string::npos);
  RespondErrorInfo error;
  ParseRespondErrorInfo(text, error);
  RespondTokenInfo token;
  ParseRespondTokenInfo(text, token);
  UserLevel level;
  ParseUserLevel(text, level);
  Check(level.nCode == 0);
  (void)HasErrorInfo(text);

  Run<RemindMessage>(text, [](const std::string& t, RemindMessage& r) { ParseRemindMessage(t, r); });
  Run<RoomList>(text, [](const std::string& t, RoomList& r) { ParseRoomList(t, r); });
  Run<RoomSampleInfo>(text, [](const std::string& t, RoomSampleInfo& r) { ParseRoomSampleInfo(t, r); });
  Run<RoomDetailInfo>(text, [](const std::string& t, RoomDetailInfo& r) { ParseRoomDetailInfo(t, r); });
  Run<DemoRoomInfo>(text, [](const std::string& t, DemoRoomInfo& r) { ParseDemoRoomInfo(t, r); });
  Run<UserInfo>(text, [](const std::string& t, UserInfo& r) { ParseUserInfo(t, r); });
  Run<BindInfo>(text, [](const std::string& t, BindInfo& r) {
    ParseBindInfo(t, r);
    Check(r.nCode == 1);  // never marks
  });
  Run<PaasAuthInfo>(text, [](const std::string& t, PaasAuthInfo& r) { ParsePaasAuthInfo(t, r); });
  Run<InstantRoomDetailInfo>(text,
                             [](const std::string& t, InstantRoomDetailInfo& r) { ParseInstantRoomDetailInfo(t, r); });
  Run<InstantRoomList>(text, [](const std::string& t, InstantRoomList& r) { ParseInstantRoomList(t, r); });
  Run<PageUserList>(text, [](const std::string& t, PageUserList& r) {
    ParsePageUserList(t, r);
    for (const auto& u : r.userList) Check(u.typeFlag == kUserTypeCompanyPage && u.status == 0);
  });
  Run<OnlineUserList>(text, [](const std::string& t, OnlineUserList& r) {
    ParseOnlineUserList(t, r, kUserTypeGroup);
    for (const auto& u : r.userList) Check(u.typeFlag == kUserTypeGroup && u.depId == 0);
  });
  Run<GroupList>(text, [](const std::string& t, GroupList& r) {
    ParseGroupList(t, r);
    for (const auto& g : r.groupList) Check(g.type >= kGroupTypeUnknown && g.type <= kGroupTypeExternal);
  });
  Run<DeptList>(text, [](const std::string& t, DeptList& r) { ParseDeptList(t, r); });

  std::wstring wide;
  Utf8ToWideString(std::string_view(text), &wide);
  Check(wide.size() <= text.size());
  (void)MaskJsonSecrets(text);

  // An invitation read and written again reads back the same.
  onlinemanager::JsonSerialization serializer;
  onlinemanager::InviteData invite;
  serializer.ParseInviteUser(text, invite);
  onlinemanager::InviteData again;
  serializer.ParseInviteUser(serializer.InviteUser(invite), again);
  Check(SameInvite(invite, again));
  (void)serializer.ParseTerminalType(text);
  return 0;
}
