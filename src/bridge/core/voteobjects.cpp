/*
 * Owns one vote's engine record and translates between it and the app's vote objects. setVoteInfo
 * hands over the record and fixes the vote's end time; while no record is held, calls that need
 * one do nothing or answer zero, false or empty text. Items and answers pass through the
 * voteconvert functions in both directions. The countdown is worked out here from endTime_ and a
 * clock anchored when the record arrives, without asking the record again.
 */
#include "bridge/voteobjects.h"

#include <cmath>

#include "bridge/convert.h"
#include "bridge/voteconvert.h"

namespace bridge {
namespace {

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

CVoteInfoObj::CVoteInfoObj() : wallAnchor_(WallSeconds()), steadyAnchor_(std::chrono::steady_clock::now()) {}

// The wall time read at the anchor plus the steady time elapsed since. Setting the device's clock
// during a vote therefore neither shortens nor extends the countdown.
double CVoteInfoObj::Now() const {
  return wallAnchor_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - steadyAnchor_).count();
}

// The record's PastTime counts up to this moment, so both anchors are taken afresh before the end
// is computed. With the wall clock at 1000.7, a Duration of 2 minutes and a PastTime of 30, the
// end is 1000.7 + 120 - 30 = 1090.7, kept as 1090.
void CVoteInfoObj::setVoteInfo(std::unique_ptr<CVoteInfo> info) {
  info_ = std::move(info);
  if (!info_) return;
  wallAnchor_ = WallSeconds();
  steadyAnchor_ = std::chrono::steady_clock::now();
  // The product wraps at 32 bits: 71582789 minutes give 44 seconds.
  const uint32_t duration = info_->Duration * 60u;  // 32-bit, as the record counts
  const double end = wallAnchor_ + duration - static_cast<double>(info_->PastTime);
  // A past time from outside larger than the clock reading ends the vote at
  // once instead of wrapping to a far future.
  endTime_ = end > 0 ? static_cast<uint64_t>(end) : 0;
}

bool CVoteInfoObj::isVoting() const { return info_ && info_->Voting != 0; }

void CVoteInfoObj::startVote() {
  if (info_) info_->StartVote();
}

void CVoteInfoObj::stopVote() {
  if (info_) info_->StopVote();
}

uint64_t CVoteInfoObj::getAllUserCount() const { return info_ ? info_->GetAllUserCount() : 0; }
uint64_t CVoteInfoObj::getVoteUserCount() const { return info_ ? info_->GetVoteUserCount() : 0; }
uint64_t CVoteInfoObj::getGiveupUserCount() const { return info_ ? info_->GetGiveupUserCount() : 0; }

// Counts and ids arrive as 64 bits but the record keeps 32, so the upper half is dropped:
// 4294967297 is stored as 1. The other numeric setters narrow the same way.
void CVoteInfoObj::setVotedUserCount(uint64_t count) {
  if (info_) info_->VoteUserCount = static_cast<uint32_t>(count);
}

void CVoteInfoObj::setGiveupUserCount(uint64_t count) {
  if (info_) info_->GiveupUserCount = static_cast<uint32_t>(count);
}

// Both sides are whole seconds, and the subtraction is signed so that a vote past its end gives a
// negative number, answered as 0. With endTime_ 1090 and Now() at 1000.7 the answer is 90.
int64_t CVoteInfoObj::getVoteRemainSecond() const {
  const int64_t now = static_cast<int64_t>(std::trunc(Now()));
  const int64_t left = static_cast<int64_t>(endTime_) - now;
  return left > 0 ? left : 0;
}

void CVoteInfoObj::setAllUserCnt(uint64_t count) {
  if (info_) info_->AllUserCount = static_cast<uint32_t>(count);
}

void CVoteInfoObj::setCreateUserID(uint64_t id) {
  if (info_) info_->CreatorID = static_cast<uint32_t>(id);
}

void CVoteInfoObj::setVoteID(uint64_t id) {
  if (info_) info_->VoteID = static_cast<uint32_t>(id);
}

void CVoteInfoObj::setDurationMinute(uint64_t minutes) {
  if (info_) info_->Duration = static_cast<uint32_t>(minutes);
}

uint64_t CVoteInfoObj::getCreateUserID() const { return info_ ? info_->CreatorID : 0; }
uint64_t CVoteInfoObj::getVoteID() const { return info_ ? info_->VoteID : 0; }
uint64_t CVoteInfoObj::getDurationMinute() const { return info_ ? info_->Duration : 0; }

void CVoteInfoObj::setName(const std::string* name) {
  if (info_) ToEngineString(name, &info_->Name);
}

void CVoteInfoObj::setDesc(const std::string* desc) {
  if (info_) ToEngineString(desc, &info_->Desc);
}

// The result only tells whether out was given. Without a record it is still true, with out
// emptied, so a caller's old text never survives.
bool CVoteInfoObj::getName(std::string* out) const {
  if (out == nullptr) return false;
  out->clear();
  if (info_) ToAppString(info_->Name, out);
  return true;
}

bool CVoteInfoObj::getDesc(std::string* out) const {
  if (out == nullptr) return false;
  out->clear();
  if (info_) ToAppString(info_->Desc, out);
  return true;
}

void CVoteInfoObj::setRememNameVote(bool remember) {
  if (info_) info_->RememName = remember ? 1 : 0;
}

bool CVoteInfoObj::getRememNameVote() const { return info_ && info_->RememName != 0; }

bool CVoteInfoObj::load(const std::string& path) { return info_ && info_->Load(path.c_str()) != 0; }

bool CVoteInfoObj::save(const std::string& path) const { return info_ && info_->Save(path.c_str()) != 0; }

bool CVoteInfoObj::saveResult(const std::string& /*path*/) const { return false; }

// The new list is built aside and then replaces the record's items as a whole; an empty list
// clears them.
void CVoteInfoObj::setVoteItemList(const std::vector<VoteItemObj>& items) {
  if (!info_) return;
  std::vector<VoteItem> converted;
  converted.reserve(items.size());
  for (const VoteItemObj& obj : items) {
    VoteItem item;
    VoteItemObject(&obj, &item);
    converted.push_back(std::move(item));
  }
  info_->Items = std::move(converted);
}

void CVoteInfoObj::getVoteItemList(std::vector<VoteItemObj>* out) const { AppendItems(out, std::nullopt); }

void CVoteInfoObj::getVoteItemList(std::vector<VoteItemObj>* out, bool isLocalSelected) const {
  AppendItems(out, isLocalSelected);
}

// Adds to out without clearing it, so a reused vector keeps its earlier items. An empty
// localSelected keeps each option's own mark; a value overrides the mark on all options.
void CVoteInfoObj::AppendItems(std::vector<VoteItemObj>* out, std::optional<bool> localSelected) const {
  if (out == nullptr || !info_) return;
  for (const VoteItem& item : info_->Items) {
    VoteItemObj obj;
    ToAppVoteItem(item, getVoteUserCount(), localSelected, &obj);
    out->push_back(std::move(obj));
  }
}

bool CVoteInfoObj::findItem(const std::string* content) const {
  return info_ && content != nullptr && info_->FindItem(content->c_str()) != 0;
}

bool CVoteInfoObj::findItem(int32_t index, VoteItemObj* obj) const {
  VoteItem item;
  const bool found = info_ && info_->FindItemOption(index, item) != 0;
  // Drops anything a failed lookup may have written, so obj is filled from an empty item. Options
  // are appended to those obj already holds, so a fresh obj is needed to get this item's alone.
  if (!found) item = VoteItem();
  VoteItemParam(item, obj);
  return found;
}

void CVoteInfoObj::updateItem(int32_t index, const VoteItemObj* obj) {
  if (!info_) return;
  VoteItem item;
  // Conversion fails on a null obj, and the record's item then stays as it is.
  if (!VoteItemObject(obj, &item)) return;
  info_->UpdateItem(index, item);
}

void CVoteInfoObj::deleteItem(int32_t index) {
  if (info_) info_->DeleteItem(index);
}

void CVoteInfoObj::removeAllItem() {
  if (info_) info_->RemoveAllItem();
}

void CVoteInfoObj::removeAll() {
  if (info_) info_->RemoveAll();
}

void CVoteInfoObj::ArrayVoteResult(const std::vector<VoteItemResultObj>& answers, VoteResultList* list) const {
  ToEngineVoteResults(answers, list);
}

void CVoteInfoObj::updateLocalResult(const std::vector<VoteItemResultObj>& answers) {
  if (!info_) return;
  // A fresh list for each call, because the conversion appends to what the list already holds.
  VoteResultList list;
  ArrayVoteResult(answers, &list);
  info_->UpdateLocalResult(list);
}

void CVoteInfoObj::addVoteResult(uint64_t userID, bool giveUp, const std::vector<VoteItemResultObj>& answers) {
  if (!info_) return;
  VoteResultList list;
  ArrayVoteResult(answers, &list);
  info_->AddVoteResult(static_cast<uint32_t>(userID), giveUp, list);
}

void CVoteInfoObj::updateVoteResult(const CVoteInfoObj* other) {
  // The record copies only the items and options both votes have, so a
  // broadcast result with fewer of them cannot be read past its end.
  if (!info_ || other == nullptr || !other->info_ || other == this) return;
  info_->Assign(*other->info_);
}

bool CVoteInfoObj::VoteItemObject(const VoteItemObj* obj, VoteItem* item) const {
  return ToEngineVoteItem(obj, item);
}

bool CVoteInfoObj::VoteItemParam(const VoteItem& item, VoteItemObj* obj) const {
  return ToAppVoteItem(item, getVoteUserCount(), std::nullopt, obj);
}

bool CVoteInfoObj::VoteItemParam(const VoteItem& item, VoteItemObj* obj, bool isSelected) const {
  return ToAppVoteItem(item, getVoteUserCount(), isSelected, obj);
}

}  // namespace bridge
