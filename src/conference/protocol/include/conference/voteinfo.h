#pragma once
// One vote of a room: its definition (name, description, duration, items
// with their options) and its running state (open flag, voters, counts,
// answers, the local user's choices). The definition can be saved to and
// loaded from an XML file.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct VoteOption {
  std::string Text;
  uint8_t LocalSelected = 0;  // the local user chose this option
  uint32_t Count = 0;         // users who chose it
};

struct VoteItem {
  uint32_t Type = 0;  // 2 = multiple choice
  std::string Content;
  std::vector<VoteOption> Options;
  // user id -> option indexes that user chose in this item
  std::map<uint32_t, std::vector<int32_t>> Answers;
};

// One entry of a result list: an item index and the option indexes chosen.
struct VoteResultEntry {
  int32_t item = 0;
  std::vector<int32_t> options;
};
using VoteResultList = std::vector<VoteResultEntry>;

class CVoteInfo {
 public:
  static constexpr uint32_t kDefaultDuration = 15;  // minutes
  // RemoveAllItem removes at most this many items per call.
  static constexpr uint32_t kMaxRemovePerCall = 10001;

  CVoteInfo();
  CVoteInfo(const CVoteInfo&) = default;
  CVoteInfo& operator=(const CVoteInfo&) = default;
  virtual ~CVoteInfo();

  // Back to the defaults (not Name, Desc or the user lists) with a new id.
  void RemoveAll();
  void RemoveAllItem();
  void DeleteItem(int index);
  // 1 when an item's Content equals the text exactly; 0 for null.
  int FindItem(const char* content) const;
  // Copies the item; 0 when the index is out of range.
  int FindItemOption(int index, VoteItem& out) const;
  void UpdateItem(int index, const VoteItem& item);
  // Writes the definition as XML; 1 on success, 0 on failure or null path.
  int Save(const char* path) const;
  // Reads a definition written by Save; 1 when at least one item was read.
  int Load(const char* path);
  void StartVote();
  void StopVote();
  uint32_t GetAllUserCount() const { return AllUserCount; }
  uint32_t GetVoteUserCount() const { return VoteUserCount; }
  uint32_t GetGiveupUserCount() const { return GiveupUserCount; }
  void AddVoteResult(uint32_t userId, bool giveUp, const VoteResultList& results);
  // Copies the results of `other`, which has at least this vote's items.
  void Assign(const CVoteInfo& other);
  void UpdateLocalResult(const VoteResultList& results);

  // A fresh vote id (process-wide counter plus random and tick).
  static uint32_t GenerateVoteID();

  uint32_t AllUserCount = 0;
  uint32_t CreatorID = 0;
  uint32_t VoteID = 0;
  std::string Name;
  std::string Desc;
  uint32_t Duration = kDefaultDuration;
  uint32_t PastTime = 0;      // filled by the command parser, unused here
  uint8_t RememName = 0;      // 1 = votes recorded with voters' names
  uint8_t AppRememName = 0;   // the application's own flag, unused here
  std::vector<VoteItem> Items;
  uint8_t Voting = 0;         // 1 while open
  uint32_t StartTime = 0;     // monotonic ms tick when opened
  uint32_t VoteUserCount = 0;
  std::list<uint32_t> VotedUsers;
  uint32_t GiveupUserCount = 0;
  std::list<uint32_t> GiveupUsers;
};
