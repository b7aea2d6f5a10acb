// The web requests other than sign-in and the room list: each passes its
// gates, builds the engine's record, sends it with a callable bound to the
// callback object and registers its block under the task id.
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/convert.h"
#include "bridge/meetingfrontmanager.h"
#include "bridge/webconvert.h"

namespace bridge {

namespace {

// The app text as the engine's UTF-8 text.
std::string EngineText(const std::string& text) {
  // Starts empty, so a conversion that writes nothing yields an empty text.
  std::string out;
  ToEngineString(&text, &out);
  return out;
}

// User ids as the engine's 32-bit ids (each cut to 32 bits).
std::vector<uint32_t> EngineIds(const std::vector<int64_t>& ids) {
  // The detour through signed ids keeps the bits: 3000000000 becomes -1294967296 and turns back
  // into 3000000000, while 4294967297 is cut to 1.
  std::vector<int32_t> signedIds;
  ToEngineIntVector(&ids, &signedIds);
  return std::vector<uint32_t>(signedIds.begin(), signedIds.end());
}

// The group kinds the engine knows; any other kind asks without one (a
// wide kind must not wrap onto a known one).
int GroupKind(uint64_t kind) { return kind >= 1 && kind <= 3 ? static_cast<int>(kind) : 0; }

// What a missing argument object sends: empty texts and zeros.
const EditRoomInfoParamObj& NoRoom() {
  // Built once and shared by the create and edit requests, which only read it.
  static const EditRoomInfoParamObj none = [] {
    EditRoomInfoParamObj room;
    // Set explicitly, so the request carries 0 here whatever a new EditRoomInfoParamObj starts
    // with.
    room.verifyModel = 0;
    return room;
  }();
  return none;
}

}  // namespace

// Shows the steps the other requests share. A refused gate returns 0 before a body is built, so no
// task exists. BindReply gets the converter that turns the engine's record into the object the
// block expects, so converter and block type must belong together. The block is moved only in the
// last step, because the gate needs it first.
int64_t MeetingFrontManager::queryMobileCode(const std::string& mobile, int32_t type,
                                             RequestBlock<tagRespondInfoObj> block) {
  if (!PassGates(true, block)) return 0;
  meetingmanager::RequestContent content;
  meetingmanager::FormatQueryMobileCodeBody(content, EngineText(mobile), type);
  unsigned int id = pMeetingMgr_->QueryMobileCode(content, BindReply(&ToTagRespondInfoObj));
  return Register(id, std::move(block));
}

// The reply is a bare result: nCode 1 means the code was accepted, and any other value comes with
// a message.
int64_t MeetingFrontManager::checkMobileCode(const std::string& mobile, const std::string& code,
                                             RequestBlock<tagRespondInfoObj> block) {
  if (!PassGates(true, block)) return 0;
  meetingmanager::RequestContent content;
  meetingmanager::FormatCheckMobileCodeBody(content, EngineText(mobile), EngineText(code));
  unsigned int id = pMeetingMgr_->CheckMobileCode(content, BindReply(&ToTagRespondInfoObj));
  return Register(id, std::move(block));
}

int64_t MeetingFrontManager::regUser(const std::string& user, const std::string& password, const std::string& nickName,
                                     const std::string& mobile, const std::string& company,
                                     RequestBlock<tagRespondInfoObj> block) {
  if (!PassGates(true, block)) return 0;
  meetingmanager::RequestContent content;
  // Five texts in a row, so the compiler cannot notice two that are swapped. Keep the order user,
  // password, nickname, mobile, company.
  meetingmanager::FormatRegUserBody(content, EngineText(user), EngineText(password), EngineText(nickName),
                                    EngineText(mobile), EngineText(company));
  unsigned int id = pMeetingMgr_->RegUser(content, BindReply(&ToTagRespondInfoObj));
  return Register(id, std::move(block));
}

int64_t MeetingFrontManager::regUserV2(const std::string& nickName, const std::string& company,
                                       const std::string& phoneNum, const std::string& verifyCode,
                                       RequestBlock<tagRespondInfoObj> block) {
  if (!PassGates(true, block)) return 0;
  meetingmanager::RequestContent content;
  // The body takes phone number and verify code first, whereas this method's own parameters begin
  // with nickname and company. All four are texts, so a mix-up would still compile.
  meetingmanager::FormatRegUserV2Body(content, EngineText(phoneNum), EngineText(verifyCode), EngineText(nickName),
                                      EngineText(company));
  // The one request in this file that gives BindReply a second argument; the others use its
  // default.
  unsigned int id = pMeetingMgr_->RegUserV2(content, BindReply(&ToTagRespondInfoObj, true));
  return Register(id, std::move(block));
}

int64_t MeetingFrontManager::bindUser(int32_t userId, const std::string& bindInfo, int32_t type,
                                      const std::string& thirdToken, RequestBlock<tagRespondInfoObj> block) {
  if (!PassGates(true, block)) return 0;
  meetingmanager::RequestContent content;
  // The user id and the type go out as plain numbers, and only the two texts are converted. The
  // type stands between them here, as in the parameter list.
  meetingmanager::FormatBindUserBody(content, userId, EngineText(bindInfo), type, EngineText(thirdToken));
  unsigned int id = pMeetingMgr_->BindUser(content, BindReply(&ToTagRespondInfoObj));
  return Register(id, std::move(block));
}

// The engine answers with an id and a bool instead of a record, so this request uses BindAccess
// and RegisterAccess. Without public login it returns 0 and the block is not called; when the
// engine queues nothing, RegisterAccess calls it with false.
int64_t MeetingFrontManager::accessUser(const std::string& userId, const std::string& token, int32_t thridPartyType,
                                        AccessBlock block) {
  // No internet check: the sign-in goes out whatever the reachability says.
  if (!WebClientServices()->bPublicLogin()) return 0;
  meetingmanager::RequestContent content;
  // The type comes first in the body although it is the last value in the parameter list. The cast
  // wraps a negative one: -1 is sent as 4294967295.
  meetingmanager::FormatAccessUserThirdPartyBody(content, static_cast<uint32_t>(thridPartyType), EngineText(userId),
                                                 EngineText(token));
  unsigned int id = pMeetingMgr_->AccessUser(content, BindAccess());
  return RegisterAccess(id, std::move(block));
}

// The request has no body, so the gate, the converter and the block are all there is to it. A
// reply that names no level reaches the block as 255, not 0.
int64_t MeetingFrontManager::queryUserRight(RequestBlock<tagUserLevelObj> block) {
  if (!PassGates(true, block)) return 0;
  unsigned int id = pMeetingMgr_->QueryUserRight(BindReply(&ToTagUserLevelObj));
  return Register(id, std::move(block));
}

int64_t MeetingFrontManager::queryRemindMessage(RequestBlock<tagRemindMessageObj> block) {
  if (!PassGates(true, block)) return 0;
  unsigned int id = pMeetingMgr_->QueryRemindMessage(BindReply(&ToTagRemindMessageObj));
  return Register(id, std::move(block));
}

// The gate's first argument is false here but true for editUserInfo. It is chosen per request, so
// do not carry it over when copying a method.
int64_t MeetingFrontManager::queryUserInfo(RequestBlock<tagUserInfoObj> block) {
  if (!PassGates(false, block)) return 0;
  unsigned int id = pMeetingMgr_->QueryUserInfo(BindReply(&ToTagUserInfoObj));
  return Register(id, std::move(block));
}

// All seven values are handed over on every call and none can be marked as unchanged, so the
// caller fills in the current ones as well.
int64_t MeetingFrontManager::editUserInfo(const std::string& user, int32_t sex, const std::string& nickName,
                                          const std::string& tel, const std::string& mobile, const std::string& email,
                                          const std::string& address, RequestBlock<tagRespondInfoObj> block) {
  if (!PassGates(true, block)) return 0;
  meetingmanager::RequestContent content;
  // Telephone, mobile, email and address follow each other as texts, so only their order tells
  // them apart.
  meetingmanager::FormatEditUserInfoBody(content, EngineText(user), sex, EngineText(nickName), EngineText(tel),
                                         EngineText(mobile), EngineText(email), EngineText(address));
  unsigned int id = pMeetingMgr_->EditUserInfo(content, BindReply(&ToTagRespondInfoObj));
  return Register(id, std::move(block));
}

// Two extra tests come before the common gate, and neither calls the block: 0 without public
// login, -1 when logged out. The -1 is no task id, and cancelTask ignores it.
int64_t MeetingFrontManager::queryAllManagerMeetingRoomWithCount(int32_t count, RequestBlock<tagRoomListObj> block) {
  // Held in a local, so both questions below go to the same object even if SetWebClientServices
  // replaces it in between.
  auto services = WebClientServices();
  if (!services->bPublicLogin()) return 0;
  if (services->isLogOut()) return -1;
  if (!PassGates(false, block)) return 0;
  meetingmanager::RequestContent content;
  // The empty text and the 0 are fixed; the caller chooses only the count.
  meetingmanager::FormatQueryMeetingRoomPageBody(content, "", 0, count);
  unsigned int id = pMeetingMgr_->QueryAllManagerMeetingRoom(content, BindReply(&ToTagRoomListObj));
  return Register(id, std::move(block));
}

// A null room is not refused: the request still goes out, with NoRoom's values.
int64_t MeetingFrontManager::createMeetingRoom(const EditRoomInfoParamObj* room,
                                               RequestBlock<tagRoomDetailInfoObj> block) {
  if (!PassGates(true, block)) return 0;
  const EditRoomInfoParamObj& r = room != nullptr ? *room : NoRoom();
  meetingmanager::RequestContent content;
  // Each password follows its own flag and is passed whatever the flag says, so the flag must be
  // set as well for the two to agree.
  meetingmanager::FormatCreateMeetingRoomBody(content, EngineText(r.roomName), r.verifyModel, r.maxUserCount,
                                              r.isEnableRoomPassword, EngineText(r.roomPassword), r.isAllowToChair,
                                              EngineText(r.chairPassword));
  unsigned int id = pMeetingMgr_->CreateMeetingRoom(content, BindReply(&ToTagRoomDetailInfoObj));
  return Register(id, std::move(block));
}

// The room is not const because placeholder passwords are cleared in the caller's own object,
// which stays changed after the call. This happens only behind the gate, so a refused call leaves
// the object as it was.
int64_t MeetingFrontManager::editMeetingRoom(EditRoomInfoParamObj* room, RequestBlock<tagRoomDetailInfoObj> block) {
  if (!PassGates(true, block)) return 0;
  if (room != nullptr) {
    // An untouched field keeps the room's password: none is sent.
    if (room->chairPassword == kEditRoomPasswordPlaceholder) room->chairPassword.clear();
    // Only an exact match is cleared; a password that merely contains the placeholder is sent as
    // typed.
    if (room->roomPassword == kEditRoomPasswordPlaceholder) room->roomPassword.clear();
  }
  const EditRoomInfoParamObj& r = room != nullptr ? *room : NoRoom();
  meetingmanager::RequestContent content;
  // Differs from the create body by the leading room id, which is 0 when the caller gave no room.
  meetingmanager::FormatEditMeetingRoomBody(content, r.roomID, EngineText(r.roomName), r.verifyModel, r.maxUserCount,
                                            r.isEnableRoomPassword, EngineText(r.roomPassword), r.isAllowToChair,
                                            EngineText(r.chairPassword));
  unsigned int id = pMeetingMgr_->EditMeetingRoom(content, BindReply(&ToTagRoomDetailInfoObj));
  return Register(id, std::move(block));
}

// Only the id is sent, and the reply is a bare result without the room's details.
int64_t MeetingFrontManager::removeMeetingRoom(int32_t roomId, RequestBlock<tagRespondInfoObj> block) {
  if (!PassGates(true, block)) return 0;
  meetingmanager::RequestContent content;
  meetingmanager::FormatRemoveMeetingRoomBody(content, roomId);
  unsigned int id = pMeetingMgr_->RemoveMeetingRoom(content, BindReply(&ToTagRespondInfoObj));
  return Register(id, std::move(block));
}

int64_t MeetingFrontManager::queryMeetingRoomInfo(int32_t roomId, RequestBlock<tagRoomDetailInfoObj> block) {
  if (!PassGates(true, block)) return 0;
  meetingmanager::RequestContent content;
  // queryMeetingRoomSampleInfo sends this same body, so a change to the formatter reaches both
  // requests.
  meetingmanager::FormatQueryMeetingRoomInfoBody(content, roomId);
  unsigned int id = pMeetingMgr_->QueryMeetingRoomInfo(content, BindReply(&ToTagRoomDetailInfoObj));
  return Register(id, std::move(block));
}

// The reply brings a room id and its password together, so the block has both without a second
// query. They count only when rep.nCode is 1.
int64_t MeetingFrontManager::queryDemoRoomInfo(RequestBlock<tagDemoRoomInfoObj> block) {
  if (!PassGates(true, block)) return 0;
  unsigned int id = pMeetingMgr_->QueryDemoRoomInfo(BindReply(&ToTagDemoRoomInfoObj));
  return Register(id, std::move(block));
}

// Fills the same object as the anonymous variant below, so one kind of block can serve both.
int64_t MeetingFrontManager::queryRegisterPaasAuthInfo(RequestBlock<tagPaasAuthInfoObj> block) {
  if (!PassGates(false, block)) return 0;
  unsigned int id = pMeetingMgr_->QueryRegisterPaasAuthInfo(BindReply(&ToTagPaasAuthInfoObj));
  return Register(id, std::move(block));
}

int64_t MeetingFrontManager::queryAnonymousPaasAuthInfoWithUserID(int32_t userId,
                                                                  RequestBlock<tagPaasAuthInfoObj> block) {
  if (!PassGates(false, block)) return 0;
  // This formatter returns the body instead of filling a RequestContent, so the result goes
  // straight into the call.
  unsigned int id = pMeetingMgr_->QueryAnonymousPaasAuthInfo(
      meetingmanager::FormatQueryAnonymousPaasAuthInfoBody(userId), BindReply(&ToTagPaasAuthInfoObj));
  return Register(id, std::move(block));
}

// Sends the same body as queryMeetingRoomInfo through another engine call. The reply has its own,
// smaller record, so the two converters cannot be exchanged.
int64_t MeetingFrontManager::queryMeetingRoomSampleInfo(int32_t roomId, RequestBlock<tagRoomSampleInfoObj> block) {
  if (!PassGates(false, block)) return 0;
  meetingmanager::RequestContent content;
  meetingmanager::FormatQueryMeetingRoomInfoBody(content, roomId);
  unsigned int id = pMeetingMgr_->QueryMeetingRoomSampleInfo(content, BindReply(&ToTagRoomSampleInfoObj));
  return Register(id, std::move(block));
}

int64_t MeetingFrontManager::createInstantMeeting(const tagCreateInstantRoomInfoObj* room,
                                                  RequestBlock<tagInstantRoomDetailInfoObj> block) {
  if (!PassGates(false, block)) return 0;
  // Lives until the body is built, because r may refer to it. A missing room thus sends empty
  // texts, zeros and no invited users.
  const tagCreateInstantRoomInfoObj none;
  const tagCreateInstantRoomInfoObj& r = room != nullptr ? *room : none;
  meetingmanager::RequestContent content;
  // The invited ids stand between the verify mode and the user count. Three plain numbers surround
  // them, so check the order when adding a field.
  meetingmanager::FormatCreateInstantMeetingBody(content, EngineText(r.roomName), r.verifyMode, EngineIds(r.userList),
                                                 r.maxUserCount, r.meetingTemplate, EngineText(r.password),
                                                 EngineText(r.chairPassword));
  unsigned int id = pMeetingMgr_->CreateInstantMeeting(content, BindReply(&ToTagInstantRoomDetailInfoObj));
  return Register(id, std::move(block));
}

// One request brings the whole list, with no page or count to choose. Every entry has its own user
// list, in reply order.
int64_t MeetingFrontManager::queryAllInstantMeeting(RequestBlock<tagInstantRoomListObj> block) {
  if (!PassGates(false, block)) return 0;
  unsigned int id = pMeetingMgr_->QueryAllInstantMeeting(BindReply(&ToTagInstantRoomListObj));
  return Register(id, std::move(block));
}

// The meeting id travels as an argument of the engine call and not in the body, which holds only
// the user ids. An empty list is not filtered out here and still makes a request.
int64_t MeetingFrontManager::addInstantMeetingUser(int32_t meetingId, const std::vector<int64_t>& userList,
                                                   RequestBlock<tagRespondInfoObj> block) {
  if (!PassGates(false, block)) return 0;
  meetingmanager::RequestContent content;
  meetingmanager::FormatAddInstantMeetingUserBody(content, EngineIds(userList));
  // The cast keeps the 32 bits, so an id above 2147483647 that arrived here as a negative number
  // becomes positive again: -1294967296 gives 3000000000.
  unsigned int id = pMeetingMgr_->AddInstantMeetingUser(static_cast<unsigned int>(meetingId), content,
                                                        BindReply(&ToTagRespondInfoObj));
  return Register(id, std::move(block));
}

// The answer is a flat list of users, whereas queryGroupInfo takes the same kinds and answers with
// groups.
int64_t MeetingFrontManager::queryCollectionUser(uint64_t kind, RequestBlock<tagOnlineUserListObj> block) {
  if (!PassGates(false, block)) return 0;
  // GroupKind tests the full 64-bit value before narrowing: 2 stays 2, while 4294967297, which a
  // bare cast would turn into 1, becomes 0.
  unsigned int id = pMeetingMgr_->QueryCollectionUser(meetingmanager::FormatQueryGroupTypeBody(GroupKind(kind)),
                                                      BindReply(&ToTagOnlineUserListObj));
  return Register(id, std::move(block));
}

// The groups arrive with a member count but an empty userList. A caller that needs the members
// asks queryGroupUser with the group's ID.
int64_t MeetingFrontManager::queryGroupInfo(uint64_t kind, RequestBlock<tagGroupListObj> block) {
  if (!PassGates(false, block)) return 0;
  unsigned int id = pMeetingMgr_->QueryGroupInfo(meetingmanager::FormatQueryGroupTypeBody(GroupKind(kind)),
                                                 BindReply(&ToTagGroupListObj));
  return Register(id, std::move(block));
}

// The reply does not repeat the group id, so the block must remember which group it asked for.
int64_t MeetingFrontManager::queryGroupUser(int32_t groupId, RequestBlock<tagOnlineUserListObj> block) {
  if (!PassGates(false, block)) return 0;
  unsigned int id = pMeetingMgr_->QueryGroupUser(meetingmanager::FormatQueryGroupUserBody(groupId),
                                                 BindReply(&ToTagOnlineUserListObj));
  return Register(id, std::move(block));
}

int64_t MeetingFrontManager::createUserGroup(const tagCreateGroupInfoObj* group,
                                             RequestBlock<tagRespondInfoObj> block) {
  if (!PassGates(false, block)) return 0;
  tagCreateGroupInfoObj none;
  // A new object starts with type "Group", so it is cleared here to let a missing group send an
  // empty type and not a real kind.
  none.type.clear();
  const tagCreateGroupInfoObj& g = group != nullptr ? *group : none;
  meetingmanager::RequestContent content;
  // The type comes last in the body, after the member ids, although the object declares it before
  // them.
  meetingmanager::FormatCreateUserGroupBody(content, EngineText(g.groupName), EngineIds(g.userList),
                                            EngineText(g.type));
  unsigned int id = pMeetingMgr_->CreateUserGroup(content, BindReply(&ToTagRespondInfoObj));
  return Register(id, std::move(block));
}

// The group id is an argument of the engine call, so there is no body. The cast wraps a negative
// id: -1 becomes 4294967295.
int64_t MeetingFrontManager::removeUserGroup(int32_t groupId, RequestBlock<tagRespondInfoObj> block) {
  if (!PassGates(false, block)) return 0;
  unsigned int id = pMeetingMgr_->RemoveUserGroup(static_cast<unsigned int>(groupId), BindReply(&ToTagRespondInfoObj));
  return Register(id, std::move(block));
}

int64_t MeetingFrontManager::modifyUserGroup(const tagEditGroupInfoObj* group, RequestBlock<tagRespondInfoObj> block) {
  if (!PassGates(false, block)) return 0;
  // Backs r's counterpart g for a missing group: id 0, an empty name and no members are sent, and
  // the call is not refused.
  const tagEditGroupInfoObj none;
  const tagEditGroupInfoObj& g = group != nullptr ? *group : none;
  meetingmanager::RequestContent content;
  // The id comes before the name here, while the object declares the name first.
  meetingmanager::FormatModifyUserGroupBody(content, g.groupID, EngineText(g.groupName), EngineIds(g.userList));
  unsigned int id = pMeetingMgr_->ModifyUserGroup(content, BindReply(&ToTagRespondInfoObj));
  return Register(id, std::move(block));
}

// The group id goes into the body with the user ids, unlike addInstantMeetingUser, which passes
// its meeting id beside the body.
int64_t MeetingFrontManager::addGroupUser(int32_t groupId, const std::vector<int64_t>& userList,
                                          RequestBlock<tagRespondInfoObj> block) {
  if (!PassGates(false, block)) return 0;
  meetingmanager::RequestContent content;
  meetingmanager::FormatAddGroupUserBody(content, groupId, EngineIds(userList));
  unsigned int id = pMeetingMgr_->AddGroupUser(content, BindReply(&ToTagRespondInfoObj));
  return Register(id, std::move(block));
}

int64_t MeetingFrontManager::removeGroupUser(int32_t groupId, const std::vector<int64_t>& userList,
                                             RequestBlock<tagRespondInfoObj> block) {
  if (!PassGates(false, block)) return 0;
  meetingmanager::RequestContent content;
  // Takes the same arguments as the body of addGroupUser, so the formatter and the engine call
  // must both be the removing ones; a mixed pair would still compile.
  meetingmanager::FormatRemoveGroupUserBody(content, groupId, EngineIds(userList));
  unsigned int id = pMeetingMgr_->RemoveGroupUser(content, BindReply(&ToTagRespondInfoObj));
  return Register(id, std::move(block));
}

// Uses the same converter as the collection, group and department queries. The typeFlag of each
// user, 4 for an external contact, tells merged lists apart.
int64_t MeetingFrontManager::queryExternalUser(RequestBlock<tagOnlineUserListObj> block) {
  if (!PassGates(false, block)) return 0;
  unsigned int id = pMeetingMgr_->QueryExternalUser(BindReply(&ToTagOnlineUserListObj));
  return Register(id, std::move(block));
}

// One reply carries the whole tree, nested under root, with the totals of departments and users
// beside it. Users themselves are not part of it; queryDeptUser fetches those of one department.
int64_t MeetingFrontManager::queryDeptInfo(RequestBlock<tagDeptListObj> block) {
  if (!PassGates(false, block)) return 0;
  unsigned int id = pMeetingMgr_->QueryDeptInfo(BindReply(&ToTagDeptListObj));
  return Register(id, std::move(block));
}

// The department id comes from a tree node, where it is 64 bits wide, so the caller narrows it to
// 32 bits before this call.
int64_t MeetingFrontManager::queryDeptUser(int32_t deptId, RequestBlock<tagOnlineUserListObj> block) {
  if (!PassGates(false, block)) return 0;
  unsigned int id = pMeetingMgr_->QueryDeptUser(static_cast<unsigned int>(deptId), BindReply(&ToTagOnlineUserListObj));
  return Register(id, std::move(block));
}

// Page and size go out as given. The reply names the page, its size and the total over all pages,
// from which the caller sees whether more follow: 45 users at 20 a page make three pages, the last
// with 5.
int64_t MeetingFrontManager::queryCompanyUser(int32_t page, int32_t pageSize, RequestBlock<tagPageUserListObj> block) {
  if (!PassGates(false, block)) return 0;
  unsigned int id = pMeetingMgr_->QueryCompanyUser(meetingmanager::FormatQueryCompanyUserPageBody(page, pageSize),
                                                   BindReply(&ToTagPageUserListObj));
  return Register(id, std::move(block));
}

}  // namespace bridge
