#pragma once
// The room requests the app sends straight through the conference message
// writer rather than through the in-room action: a vote answer, the closing
// of a vote, the invitation of telephone numbers and their hang-up, and the
// end of a media share. Each write encodes one conference command and sends
// it on the room session at once; none reports back (a call invitation's
// outcome comes as room events). Main thread only.
//
// The writer belongs to the conference data container, which outlives the
// adaptor. Without one every write does nothing.
#include <cstdint>
#include <vector>

#include "bridge/eventobjects.h"
#include "bridge/voteobjects.h"
#include "conference/confmsgwriter.h"
#include "conference/voteinfo.h"

class CCallUserManager;

namespace bridge {

class ConfMsgWriterAdaptor {
 public:
  explicit ConfMsgWriterAdaptor(IConfMsgWriter* writer = nullptr) : confMsgWriter_(writer) {}

  // Appends one result per answer (item number, chosen options in order);
  // the list is not emptied first.
  static void arrayVoteResult(const std::vector<VoteItemResultObj>& answers, VoteResultList* list);

  // The local user's answer to a vote, sent to the vote's owner. When giving
  // up, only the vote id and the flag go out. Ids are cut to 32 bits.
  void writeVoteWithResult(const std::vector<VoteItemResultObj>& answers, bool giveup, uint64_t dwSrcUserID,
                           uint64_t dwDstUserID, uint64_t dwVoteID);
  // Closes a vote: the vote id comes first, the source user second.
  void writeCloseVoteWithID(uint64_t voteID, uint64_t dwSrcUserID);

  // Invites each callee's number into the room (call type 1). Every callee
  // is a new virtual user, so the wire carries user id 0 for each; the
  // container's call-user manager keeps each number under an id of its own
  // (the number's existing record, else a free one), so that the replies,
  // which find a callee by number, update the right record. An empty list
  // sends nothing and leaves the manager alone.
  void writeCallInvitation(const std::vector<CallUserInfoObj>& callees);
  // Hangs up each callee's number (call type 1), taking its record off the
  // call-user manager. An empty list sends nothing.
  void writeHangup(const std::vector<CallUserInfoObj>& callees);

  // Ends the state's user's media share: always media-share state 0, with
  // the state's two share ids. Nothing for a missing state.
  void writeCloseMediaShareWithState(const insideOnMediaShareState* state);

  IConfMsgWriter* confMsgWriter() const { return confMsgWriter_; }
  void setConfMsgWriter(IConfMsgWriter* writer) { confMsgWriter_ = writer; }

 private:
  IConfMsgWriter* confMsgWriter_;
};

}  // namespace bridge
