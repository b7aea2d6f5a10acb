#pragma once
// The participants of the room the client is in: one record per user id,
// the ids of the local user, the presenter and the chair, and the room's
// node and department trees the participant list can be grouped by.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "conference/roomuserinfo.h"
#include "framework/wlock.h"

using DeptNodeList = std::vector<DeptNodeInfo>;
using RoomUserList = std::vector<RoomUserInfo>;

// Filter flags of GetUserList and GetUserListByRight.
namespace userfilter {
inline constexpr uint32_t kWithOffline = 1;    // also offline users
inline constexpr uint32_t kWithGroupRoom = 2;  // also users in a group room
inline constexpr uint32_t kWithLocal = 4;      // also the local user
}  // namespace userfilter

class IUserManager {
 public:
  // Negative when a comes first in the participant list.
  virtual int CompareUserByID(uint32_t idA, uint32_t idB) = 0;
  virtual int CompareUser(const RoomUserInfo& a, const RoomUserInfo& b) = 0;
  virtual void SortUserList(RoomUserList& users) = 0;
  virtual void SetNodeList(const DeptNodeList& nodes) = 0;
  // Department batches are staged until the one marked last arrives.
  virtual void AddDeptNodeList(const DeptNodeList& nodes, bool last) = 0;
  virtual int GetNodeList(DeptNodeList& out) = 0;
  virtual bool HasDeptNodeList() = 0;
  virtual int GetDeptNodeList(DeptNodeList& out) = 0;
  virtual void SetShowUserTree(uint8_t show) = 0;
  virtual uint8_t GetShowUserTree() = 0;
  virtual int GetUserTreeNodeList(DeptNodeList& out) = 0;
  virtual std::string GetUserTreeNodeID(const RoomUserInfo& user) = 0;
  virtual int GetLocalUser(RoomUserInfo& out) = 0;
  virtual int GetUserByName(const char* name, RoomUserInfo& out) = 0;
  virtual int GetUser(uint32_t id, RoomUserInfo& out) = 0;
  virtual int ModifyUser(uint32_t id, const RoomUserInfo& user) = 0;
  virtual int RemoveUser(uint32_t id) = 0;
  virtual void AddUser(const RoomUserInfo& user) = 0;
  virtual void ModifyUserOffline(uint32_t id) = 0;
  virtual uint32_t GetLinkedUserID() = 0;
  virtual void SetLinkedUserID(uint32_t id) = 0;
  virtual uint32_t GetLocalUserID() = 0;
  virtual void SetLocalUserID(uint32_t id) = 0;
  virtual uint32_t GetUserCount() = 0;
  virtual uint32_t GetOnlineCount() = 0;
  virtual void GetUserList(RoomUserList& out, uint32_t flags) = 0;
  virtual void GetUserListByRight(RoomUserList& out, uint8_t right, uint32_t flags) = 0;
  virtual void SearchUser(const char* text, RoomUserList& out) = 0;
  virtual int GetDataUser(RoomUserInfo& out) = 0;
  virtual bool HasDataUser() = 0;
  virtual void Clear() = 0;
  virtual ~IUserManager() = default;
  virtual void ResetRecvVideo() = 0;
  virtual uint32_t GetChairUserID() = 0;
};

class CUserManager : public IUserManager {
 public:
  static constexpr uint32_t kNoChair = 0xFFFFFFFF;
  static constexpr uint32_t kTreeKindNode = 1;

  CUserManager() = default;
  ~CUserManager() override = default;
  CUserManager(const CUserManager&) = delete;
  CUserManager& operator=(const CUserManager&) = delete;

  int CompareUserByID(uint32_t idA, uint32_t idB) override;
  int CompareUser(const RoomUserInfo& a, const RoomUserInfo& b) override;
  void SortUserList(RoomUserList& users) override;
  void SetNodeList(const DeptNodeList& nodes) override;
  void AddDeptNodeList(const DeptNodeList& nodes, bool last) override;
  int GetNodeList(DeptNodeList& out) override;
  bool HasDeptNodeList() override;
  int GetDeptNodeList(DeptNodeList& out) override;
  void SetShowUserTree(uint8_t show) override;
  uint8_t GetShowUserTree() override;
  int GetUserTreeNodeList(DeptNodeList& out) override;
  std::string GetUserTreeNodeID(const RoomUserInfo& user) override;
  int GetLocalUser(RoomUserInfo& out) override;
  int GetUserByName(const char* name, RoomUserInfo& out) override;
  int GetUser(uint32_t id, RoomUserInfo& out) override;
  int ModifyUser(uint32_t id, const RoomUserInfo& user) override;
  int RemoveUser(uint32_t id) override;
  void AddUser(const RoomUserInfo& user) override;
  void ModifyUserOffline(uint32_t id) override;
  uint32_t GetLinkedUserID() override;
  void SetLinkedUserID(uint32_t id) override;
  uint32_t GetLocalUserID() override;
  void SetLocalUserID(uint32_t id) override;
  uint32_t GetUserCount() override;
  uint32_t GetOnlineCount() override;
  void GetUserList(RoomUserList& out, uint32_t flags) override;
  void GetUserListByRight(RoomUserList& out, uint8_t right, uint32_t flags) override;
  void SearchUser(const char* text, RoomUserList& out) override;
  int GetDataUser(RoomUserInfo& out) override;
  bool HasDataUser() override;
  void Clear() override;
  void ResetRecvVideo() override;
  uint32_t GetChairUserID() override;

  // Copies the users, the node list, the department list and the staged
  // departments of `other` (the main room's list kept while a group room
  // is open). Ids and switches of this list stay.
  void CopyListsFrom(CUserManager& other);

  // Applies the display form of a nick name: "Ann/Sales" -> "Ann Sales".
  static void NormaliseNickName(std::string& nick);
  // Levels of a tree list, walked in order (parents must come first).
  static void ComputeLevels(DeptNodeList& nodes);

 private:
  int CompareWithLocal(const RoomUserInfo& a, const RoomUserInfo& b, uint32_t localId) const;
  bool PassesFilter(const RoomUserInfo& user, uint32_t flags) const;

  // The list runs on the main thread; the lock keeps the audio-energy
  // thread's one start-up read consistent with a change made meanwhile.
  WBASELIB::WLock lock_;
  uint8_t showUserTree_ = 0;
  uint32_t treeKind_ = 2;
  std::map<uint32_t, RoomUserInfo> users_;
  DeptNodeList nodeList_;
  DeptNodeList deptList_;
  DeptNodeList pendingDepts_;
  uint32_t localUserID_ = 0;
  uint32_t linkedUserID_ = 0;
  uint32_t presenterID_ = 0;
  uint32_t chairID_ = kNoChair;
};
