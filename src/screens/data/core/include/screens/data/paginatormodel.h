#pragma once
// The paging rules of the paging view, without widgets: which page is
// current, which pages are loaded, when the delegate hears of a change, and
// when scroll events may change the page. The view (PaginatorHost) keeps
// the page widgets, the scroll position and the delegate.
//
// Indexes are 0-based (page number - 1). Two sources change the page: a
// program call reports at once; the user's swipe reports only once the
// scrolling has come to rest. After a program call that moved the content,
// scroll events leave the page alone until the user next drags (the
// suppression flag). Main thread only.
#include <cstdint>
#include <vector>

namespace dataarea {

// x rounded to the nearest whole number, halves away from zero, in single
// precision (as the page gap is placed).
double PaginatorRound(double x);

struct PaginatorRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const PaginatorRect&, const PaginatorRect&) = default;
};

// W x H: the scroll viewport's size (already widened by the gap).
PaginatorRect PaginatorPageFrame(int64_t index, double width, double height, double gap, bool vertical);
// The scroll position that shows the page: index x W (or x H).
double PaginatorContentOffset(int64_t index, double width, double height, bool vertical);
// (W x n, H) or (W, H x n).
PaginatorRect PaginatorContentSize(int64_t pages, double width, double height, bool vertical);
// The viewport's frame in the view once the gap widens it.
PaginatorRect PaginatorScrollFrame(double viewWidth, double viewHeight, double gap, bool vertical);
// The page whose middle is nearest to offset o with pages s long; exact
// halves go to the next page.
int64_t PaginatorPageAtOffset(double offset, double length);

class PaginatorHost {
 public:
  virtual ~PaginatorHost() = default;
  virtual int64_t paginatorNumberOfPages() = 0;
  // Asks the data source for the page view and places it; false when it
  // gave none.
  virtual bool paginatorLoadPage(int64_t index) = 0;
  // The page leaves the screen; into the reuse pool when toPool and it has
  // a reuse identifier, otherwise forgotten.
  virtual void paginatorRemovePage(int64_t index, bool toPool) = 0;
  virtual void paginatorEmptyPool() = 0;
  // Along the paging axis.
  virtual double paginatorContentOffset() = 0;
  virtual double paginatorViewportLength() = 0;
  virtual void paginatorSetContentOffset(double offset, bool animated) = 0;
  virtual void paginatorResetContentSize() = 0;
  virtual void paginatorPageControl(int64_t numberOfPages, int64_t currentPage) = 0;
  // Delegate messages.
  virtual void paginatorDidBeginPaging() = 0;
  virtual void paginatorWillDisplay(int64_t index) = 0;
  virtual void paginatorDidScrollTo(int64_t index) = 0;
};

class PaginatorModel {
 public:
  explicit PaginatorModel(PaginatorHost& host) : host_(host) {}

  int64_t currentPageIndex() const { return current_; }
  int64_t numberOfPagesToPreload() const { return preload_; }
  void setNumberOfPagesToPreload(int64_t count) { preload_ = count; }
  bool isPageControlUsed() const { return pageControlUsed_; }
  bool firstScroll() const { return firstScroll_; }
  // Ascending.
  const std::vector<int64_t>& loadedPages() const { return loaded_; }
  bool isLoaded(int64_t index) const;

  // A program call naming a page (runs in full even for the current page).
  void setCurrentPageIndex(int64_t index, bool animated);
  void reloadData(bool removeCurrent);
  // The platform's layout pass, after the host placed its views.
  void layoutPass();
  // Scroll events of the user's (or an animation's) scrolling.
  void scrolled();
  void willBeginDragging();
  void didEndDecelerating();
  // Raise the suppression flag (rotation, the named notification).
  void raiseSuppression() { pageControlUsed_ = true; }
  // Everything but the current page is forgotten and the pool emptied.
  void cleanup();
  // Forget every page (the host already took them down).
  void forgetAll() { loaded_.clear(); }

 private:
  void change(int64_t target, bool animated, bool scroll, bool forcePreload);
  void load(int64_t index);
  void preloadAround(int64_t index);
  void recycle();
  void forget(int64_t index);

  PaginatorHost& host_;
  int64_t current_ = 0;
  int64_t preload_ = 0;
  bool pageControlUsed_ = false;
  bool setByProgram_ = false;
  bool firstScroll_ = false;
  std::vector<int64_t> loaded_;
};

}  // namespace dataarea
