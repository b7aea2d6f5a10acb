/*
 * Answers a data block's id, name and paged title from a plain record of facts, picking the fields
 * by dataType. The functions keep no state, and the only one that builds on another is the paged
 * title, which uses the page formatter.
 */
#include "screens/data/datablockinfo.h"

#include "screens/data/datablocktypes.h"

namespace dataarea {

std::string WBNameAndPage(const std::string& name, int32_t currentPage, int32_t totalPage) {
  return name + "(" + std::to_string(currentPage) + "/" + std::to_string(totalPage) + ")";
}

uint64_t DataBlockDataID(const DataBlockFacts& facts) {
  if (facts.dataType == kBlockVote) return facts.voteID;
  if (facts.dataType == kBlockWhiteboard) return facts.hasWhiteboard ? facts.wbid : 0;
  return facts.dwUserID;
}

std::string DataBlockName(const DataBlockFacts& facts, const std::function<std::string(const char*)>& text) {
  switch (facts.dataType) {
    case kBlockWhiteboard:
      return facts.hasWhiteboard ? facts.wbName : std::string();
    case kBlockScreenShare:
      // Calling an empty std::function throws, so without a lookup the title is empty instead.
      return text ? text("screensharingTitle") : std::string();
    case kBlockMediaShare:
      return text ? text("mediasharingTitle") : std::string();
    case kBlockVote:
      return facts.voteName;
    // Covers kBlockLocalVideo and unknown kinds.
    default:
      return {};
  }
}

std::string DataBlockNameAndPage(const DataBlockFacts& facts) {
  if (facts.dataType != kBlockWhiteboard || !facts.hasWhiteboard) return {};
  return WBNameAndPage(facts.wbName, facts.currentPage, facts.totalPage);
}

}  // namespace dataarea
