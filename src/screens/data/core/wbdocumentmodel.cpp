#include "screens/data/wbdocumentmodel.h"

namespace dataarea {

WBScrollRule WBScrollRuleFor(bool isPresenter, bool isMarking) { return {!isMarking && isPresenter, !isMarking}; }

void WBDocumentModel::engineReportedPage(int32_t page) {
  currentPage_ = page;
  engineKnows_ = page;
}

std::optional<int32_t> WBDocumentModel::pageAtRest(int64_t index, bool isPresenter) {
  if (!isPresenter) return std::nullopt;
  // An index outside the pages (a reload with none, a call beyond the
  // count) is not a page the engine can show.
  if (index < 0 || index >= totalPage_) return std::nullopt;
  const auto page = static_cast<int32_t>(index + 1);
  currentPage_ = page;
  if (engineKnows_ && *engineKnows_ == page) return std::nullopt;
  engineKnows_ = page;
  return page;
}

}  // namespace dataarea
