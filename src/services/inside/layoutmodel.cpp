/*
 * Compares layout values block by block through isEqualTo and completes the model's observable
 * values when the model is destroyed.
 */
#include "services/layoutmodel.h"

#include <algorithm>

namespace services {

bool SameBlock(const bridge::DataBlockObj& a, const bridge::DataBlockObj& b) { return a.isEqualTo(b); }

bool SameLayoutValue(const BlockList& a, const BlockList& b) {
  // Order counts. The sizes are compared first because std::equal reads as many blocks from b as a
  // has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameBlock);
}

bool SameLayoutValue(const OptionalBlock& a, const OptionalBlock& b) {
  if (a.has_value() != b.has_value()) return false;
  // Two empty values are equal; past the first test neither or both are set.
  return !a || SameBlock(*a, *b);
}

// Observers hear the end of the model.
LocalLayoutModel::~LocalLayoutModel() {
  mainViewLayout.complete();
  videoAreaDisply.complete();
  smallVideoShow.complete();
  videoBlockList.complete();
  dataBlockList.complete();
  fullVideoBlockObj.complete();
  dataActiveBlockObj.complete();
  activeDataType.complete();
  isFullLocalVideo.complete();
  wbActiveBlockObj.complete();
}

}  // namespace services
