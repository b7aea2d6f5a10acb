#pragma once
// The room's telephone-call users: one record per call, an index from the
// dialled number to the record ids, and a few id sets and queues the
// screens use to filter lists. A plain store: it sends nothing.
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conference/calluserinfo.h"

using CallUserList = std::vector<CallUserInfo>;
using CallUserMap = std::map<uint32_t, CallUserInfo>;

class CCallUserManager {
 public:
  CCallUserManager() = default;
  virtual ~CCallUserManager();
  CCallUserManager(const CCallUserManager&) = delete;
  CCallUserManager& operator=(const CCallUserManager&) = delete;

  // Empties the users, the number index, the id sets and both queues (the
  // record list stays).
  virtual void Clear();
  // As Clear, but the queues stay.
  virtual void ClearUsers();
  virtual void SetValue1(uint32_t value);
  // Inserts the record, or overwrites the one with the same id; every call
  // adds one number-index entry. Returns 1.
  virtual int AddCallUser(const CallUserInfo& user);
  // Removes the id (also from both excluded sets) and one number-index entry
  // of this number and id. Returns 1.
  virtual int RemoveCallUser(const CallUserInfo& user);
  virtual int ReplaceCallUser(const CallUserInfo& user);
  virtual int HasCallUser();
  // 1 when a record listed under the number is in a call (801, 802, 804).
  virtual int IsNumberInCall(const std::string& number);
  virtual int SetCallStatus(uint32_t id, uint32_t status);
  // In: user.dwID; out: the stored record after the change. 0 when unknown.
  virtual int SetCallStatusAndGet(CallUserInfo& user, uint32_t status);
  virtual int SetCallOpAndGet(CallUserInfo& user, uint8_t op);
  // Sets name and sex only while the record is in a call; answers 0 always.
  virtual int UpdateNickName(uint32_t id, const std::string& name, uint8_t sex);
  // Takes the stored dwUserID into `user`, then the other fields of `user`
  // into the stored record (its dwID and dwUserID stay). 0 when unknown.
  virtual int UpdateCallUser(CallUserInfo& user);
  virtual int AddAcceptedID(uint32_t id);
  virtual int FilterAccepted(CallUserList& users);
  virtual void SetValue2(uint32_t value);
  virtual uint32_t GetValue2();
  virtual int AddExcludedID1(uint32_t id);
  virtual int FilterExcluded1(CallUserList& users);
  virtual int AddExcludedID2(uint32_t id);
  virtual int FilterExcluded2(CallUserList& users);
  // 1 when the store holds users.
  virtual int GetAllCallUsers(CallUserMap& out);
  // 0 for id 0 or an unknown id (out untouched).
  virtual int GetCallUserByID(uint32_t id, CallUserInfo& out);
  // The first record in id order with this gateway id; answers whether its
  // dwID is not 0. 0 for value 0 or no match.
  virtual int GetCallUserByVirtualID(uint32_t virtualId, CallUserInfo& out);
  // The first record under this number that is still in the store.
  virtual int GetCallUserByNumber(const std::string& number, CallUserInfo& out);
  virtual int PushQueue1(const std::vector<uint32_t>& values);
  virtual int PopQueue1(uint32_t& out);
  virtual int PushQueue2(const std::vector<uint32_t>& values);
  virtual int PopQueue2(uint32_t& out);
  virtual bool IsCallStatus(const CallUserInfo& user, uint32_t status);
  // Keeps the records in this status; answers whether any remain.
  virtual bool FilterByStatus(CallUserList& users, uint32_t status);
  virtual bool AppendRecords(const CallUserList& users);
  virtual bool GetRecords(CallUserList& out);
  virtual void ClearRecords();

 private:
  CallUserMap users_;
  std::multimap<std::string, uint32_t> numberIndex_;
  std::set<uint32_t> acceptedIds_;
  std::set<uint32_t> excludedIds1_;
  std::set<uint32_t> excludedIds2_;
  std::deque<uint32_t> queue1_;
  std::deque<uint32_t> queue2_;
  std::list<CallUserInfo> records_;
  uint32_t value1_ = 0;
  uint32_t value2_ = 0;
};
