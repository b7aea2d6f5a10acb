#include "bridge/msgwriteradaptor.h"

#include <functional>
#include <string>
#include <utility>

#include "bridge/convert.h"
#include "bridge/voteconvert.h"
#include "conference/calluserinfo.h"
#include "conference/callusermanager.h"
#include "conference/confdatacontainer.h"

namespace bridge {
namespace {

// Telephone calls of the room's own invitations.
constexpr int32_t kCallType = 1;

// Ids handed to new callees count down from the top, away from the ids the
// call gateway numbers its records with.
constexpr uint32_t kFirstCalleeId = 0xFFFFFFFFu;

CCallUserManager* CallUsers() { return CConfDataContainer::GetInstance()->GetCallUserManager(); }

// A callee as a new virtual user with the object's number and nick name.
CallUserInfo NewCallee(const CallUserInfoObj& obj) {
  CallUserInfo callee;
  callee.dwID = 0;
  ToEngineString(&obj.strNickName, &callee.strNickName);
  callee.bSex = 2;
  ToEngineString(&obj.strPhoneNumber, &callee.strPhoneNumber);
  callee.callStatus = callstatus::kUnavailable;
  callee.dwAccountID = 0;
  callee.dwUserID = 0;
  callee.dwVirtualUserID = 0;
  callee.bFlag = 1;  // the object's bOnline: a new callee counts as online
  callee.bVirtualUser = 1;
  callee.bOp = 1;
  return callee;
}

// The id the manager keeps this number under: its record's when it has
// one (the invitation replaces that record), else one no record uses.
uint32_t CalleeId(CCallUserManager* calls, const std::string& number, bool* known) {
  CallUserInfo stored;
  *known = calls->GetCallUserByNumber(number, stored) != 0;
  if (*known) return stored.dwID;
  CallUserInfo probe;
  for (uint32_t id = kFirstCalleeId; id != 0; --id) {
    if (calls->GetCallUserByID(id, probe) == 0) return id;
  }
  return 0;
}

// The callees as new records, each passed through the container's
// call-user manager by step (when there is one) before it joins the list.
std::vector<CallUserInfo> CalleeList(const std::vector<CallUserInfoObj>& callees,
                                     const std::function<void(CCallUserManager*, CallUserInfo*)>& step) {
  CCallUserManager* calls = CallUsers();
  std::vector<CallUserInfo> list;
  list.reserve(callees.size());
  for (const CallUserInfoObj& obj : callees) {
    CallUserInfo callee = NewCallee(obj);
    if (calls != nullptr) step(calls, &callee);
    list.push_back(std::move(callee));
  }
  return list;
}

}  // namespace

void ConfMsgWriterAdaptor::arrayVoteResult(const std::vector<VoteItemResultObj>& answers, VoteResultList* list) {
  if (list == nullptr) return;
  ToEngineVoteResults(answers, list);
}

void ConfMsgWriterAdaptor::writeVoteWithResult(const std::vector<VoteItemResultObj>& answers, bool giveup,
                                               uint64_t dwSrcUserID, uint64_t dwDstUserID, uint64_t dwVoteID) {
  if (confMsgWriter_ == nullptr) return;
  VoteResultList list;
  arrayVoteResult(answers, &list);
  confMsgWriter_->WriteVoteResult(static_cast<uint32_t>(dwSrcUserID), static_cast<uint32_t>(dwDstUserID),
                                  static_cast<uint32_t>(dwVoteID), giveup, list);
}

void ConfMsgWriterAdaptor::writeCloseVoteWithID(uint64_t voteID, uint64_t dwSrcUserID) {
  if (confMsgWriter_ == nullptr) return;
  confMsgWriter_->WriteCloseVote(static_cast<uint32_t>(dwSrcUserID), static_cast<uint32_t>(voteID));
}

void ConfMsgWriterAdaptor::writeCallInvitation(const std::vector<CallUserInfoObj>& callees) {
  if (confMsgWriter_ == nullptr || callees.empty()) return;
  const std::vector<CallUserInfo> list = CalleeList(callees, [](CCallUserManager* calls, CallUserInfo* callee) {
    bool known = false;
    callee->dwID = CalleeId(calls, callee->strPhoneNumber, &known);
    if (known) {
      calls->ReplaceCallUser(*callee);
    } else {
      calls->AddCallUser(*callee);
    }
  });
  confMsgWriter_->WriteCallInvitation(list, kCallType);
}

void ConfMsgWriterAdaptor::writeHangup(const std::vector<CallUserInfoObj>& callees) {
  if (confMsgWriter_ == nullptr || callees.empty()) return;
  const std::vector<CallUserInfo> list = CalleeList(callees, [](CCallUserManager* calls, CallUserInfo* callee) {
    CallUserInfo stored;
    if (calls->GetCallUserByNumber(callee->strPhoneNumber, stored) == 0) return;
    callee->dwID = stored.dwID;
    calls->RemoveCallUser(*callee);
  });
  confMsgWriter_->WriteHangup(list, kCallType);
}

void ConfMsgWriterAdaptor::writeCloseMediaShareWithState(const insideOnMediaShareState* state) {
  if (confMsgWriter_ == nullptr || state == nullptr) return;
  confMsgWriter_->WriteUserMediaShare(static_cast<uint32_t>(state->dwStateUserID), state->bAudioShareID,
                                      state->bVideoShareID, 0);
}

}  // namespace bridge
