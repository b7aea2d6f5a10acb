#pragma once
// The whiteboard document view's rules, without widgets: page numbers
// (index + 1, as the engine counts), which page reports go to the engine,
// and who may swipe and pan. Main thread only.
#include <cstdint>
#include <optional>

namespace dataarea {

struct WBScrollRule {
  bool pagingScrolls = false;  // the user may swipe from page to page
  bool pagesScroll = false;    // each page may pan and zoom
  friend bool operator==(const WBScrollRule&, const WBScrollRule&) = default;
};

// Only the presenter swipes, and nobody while the marking screen is open;
// pages pan and zoom unless the marking screen is open.
WBScrollRule WBScrollRuleFor(bool isPresenter, bool isMarking);

class WBDocumentModel {
 public:
  int32_t totalPage() const { return totalPage_; }
  void setTotalPage(int32_t count) { totalPage_ = count; }
  // From 1.
  int32_t currentPage() const { return currentPage_; }
  void setCurrentPage(int32_t page) { currentPage_ = page; }

  // The engine reported this page: it becomes current and is not sent back.
  void engineReportedPage(int32_t page);

  // The paging view came to rest on index. On the presenter's device the
  // page number (index + 1) becomes current and is answered for the engine,
  // unless it lies outside 1 ... totalPage or is the page the engine itself
  // last reported (and nothing else was sent since).
  std::optional<int32_t> pageAtRest(int64_t index, bool isPresenter);

 private:
  int32_t totalPage_ = 0;
  int32_t currentPage_ = 0;
  std::optional<int32_t> engineKnows_;
};

}  // namespace dataarea
