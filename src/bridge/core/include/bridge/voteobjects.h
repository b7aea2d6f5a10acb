#pragma once
// A vote as the app holds it: CVoteInfoObj owns the engine's vote record
// and answers the vote screen's questions (name, items as app objects,
// seconds left); VoteItemObj, VoteOptionObj and VoteItemResultObj are one
// item, one option of an item and the answer to one item.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conference/voteinfo.h"

namespace bridge {

struct VoteOptionObj {
  std::string strText;      // "A. " and the option's text
  std::string voteStrText;  // the letter alone
  bool bLocalSel = false;
  int32_t nVotedCount = 0;
  int64_t ntotalCount = 0;  // users who voted in the whole vote
  int64_t optionId = 0;
};

struct VoteItemObj {
  int32_t nType = 0;  // 2 multiple choice
  std::string strContent;
  std::vector<VoteOptionObj> lsOption;
  // user id -> the option indexes that user chose
  std::map<uint64_t, std::vector<int32_t>> mapVoteRet;
};

struct VoteItemResultObj {
  int32_t nItem = 0;  // from 0
  std::vector<int32_t> lsSel;
};

// Owns one engine vote record. Every operation on the record does nothing
// (and answers 0, false or an empty value) while the object has none.
// Main thread only.
class CVoteInfoObj {
 public:
  CVoteInfoObj();
  CVoteInfoObj(const CVoteInfoObj&) = delete;
  CVoteInfoObj& operator=(const CVoteInfoObj&) = delete;

  // Takes the record and fixes the end time: now plus the duration, less the
  // seconds the vote had already run.
  void setVoteInfo(std::unique_ptr<CVoteInfo> info);
  CVoteInfo* voteInfo() const { return info_.get(); }

  uint64_t dwSrcUserID() const { return srcUserID_; }
  void setDwSrcUserID(uint64_t id) { srcUserID_ = id; }
  // Seconds since 1970.
  uint64_t endTime() const { return endTime_; }
  void setEndTime(uint64_t seconds) { endTime_ = seconds; }

  bool isVoting() const;
  void startVote();
  void stopVote();
  uint64_t getAllUserCount() const;
  uint64_t getVoteUserCount() const;
  uint64_t getGiveupUserCount() const;
  void setVotedUserCount(uint64_t count);
  void setGiveupUserCount(uint64_t count);
  // Never below 0.
  int64_t getVoteRemainSecond() const;
  void setAllUserCnt(uint64_t count);
  void setCreateUserID(uint64_t id);
  void setVoteID(uint64_t id);
  void setDurationMinute(uint64_t minutes);
  uint64_t getCreateUserID() const;
  uint64_t getVoteID() const;
  uint64_t getDurationMinute() const;
  // A missing text changes nothing.
  void setName(const std::string* name);
  void setDesc(const std::string* desc);
  // Replace *out (also by an empty text); false when out is missing.
  bool getName(std::string* out) const;
  bool getDesc(std::string* out) const;
  void setRememNameVote(bool remember);
  bool getRememNameVote() const;
  bool load(const std::string& path);
  bool save(const std::string& path) const;
  // Writes nothing.
  bool saveResult(const std::string& path) const;

  // Replaces the record's items.
  void setVoteItemList(const std::vector<VoteItemObj>& items);
  // Append one item per record item.
  void getVoteItemList(std::vector<VoteItemObj>* out) const;
  void getVoteItemList(std::vector<VoteItemObj>* out, bool isLocalSelected) const;
  // An item whose content equals the text byte for byte.
  bool findItem(const std::string* content) const;
  // The item at index into *item; an invalid index fills it from an empty
  // item and answers false.
  bool findItem(int32_t index, VoteItemObj* item) const;
  void updateItem(int32_t index, const VoteItemObj* item);
  void deleteItem(int32_t index);
  void removeAllItem();
  void removeAll();

  // Appends one result per answer; the list is not emptied.
  void ArrayVoteResult(const std::vector<VoteItemResultObj>& answers, VoteResultList* list) const;
  // Results naming an item or option the vote lacks are dropped by the
  // record, never followed.
  void updateLocalResult(const std::vector<VoteItemResultObj>& answers);
  void addVoteResult(uint64_t userID, bool giveUp, const std::vector<VoteItemResultObj>& answers);
  // Counts, voters and per-item answers from another object of the same
  // vote; items or options the other lacks stay as they were.
  void updateVoteResult(const CVoteInfoObj* other);

  bool VoteItemObject(const VoteItemObj* obj, VoteItem* item) const;
  bool VoteItemParam(const VoteItem& item, VoteItemObj* obj) const;
  bool VoteItemParam(const VoteItem& item, VoteItemObj* obj, bool isSelected) const;

 private:
  // Seconds since 1970 now, advanced by the monotonic clock from the last
  // reading of the wall clock, so that a wall-clock step does not change
  // the seconds left.
  double Now() const;
  void AppendItems(std::vector<VoteItemObj>* out, std::optional<bool> localSelected) const;

  uint64_t endTime_ = 0;
  std::unique_ptr<CVoteInfo> info_;
  uint64_t srcUserID_ = 0;
  double wallAnchor_ = 0;
  std::chrono::steady_clock::time_point steadyAnchor_;
};

}  // namespace bridge
