/*
 * Decides which page of a paged scroll view is current and which pages are loaded, while the host
 * does the scrolling and owns the views. Program calls, layout passes, reloads and user scrolling
 * all meet in change(), which loads the target, scrolls if asked and then drops the other pages.
 * The flags tell scrolling started here from the user's dragging. The free functions at the top
 * give the geometry, along x or y.
 */
#include "screens/data/paginatormodel.h"

#include <algorithm>
#include <cmath>

namespace dataarea {

// Halves round away from zero: a gap of 5 gives 2.5 and then 3.
double PaginatorRound(double x) { return static_cast<double>(std::round(static_cast<float>(x))); }

PaginatorRect PaginatorPageFrame(int64_t index, double width, double height, double gap, bool vertical) {
  const double half = PaginatorRound(gap * 0.5);
  const double offset = static_cast<double>(index) * (vertical ? height : width) + half;
  if (vertical) return {0, offset, width, height - gap};
  return {offset, 0, width - gap, height};
}

double PaginatorContentOffset(int64_t index, double width, double height, bool vertical) {
  return static_cast<double>(index) * (vertical ? height : width);
}

PaginatorRect PaginatorContentSize(int64_t pages, double width, double height, bool vertical) {
  const double n = static_cast<double>(std::max<int64_t>(pages, 0));
  if (vertical) return {0, 0, width, height * n};
  return {0, 0, width * n, height};
}

// The frame overhangs the view by half a gap at each end. A view of 320 with gap 10 gives -5 and
// 330; page 0, laid out at 5 with length 320, then fills the view exactly.
PaginatorRect PaginatorScrollFrame(double viewWidth, double viewHeight, double gap, bool vertical) {
  const double half = PaginatorRound(gap * 0.5);
  if (vertical) return {0, -half, viewWidth, viewHeight + gap};
  return {-half, 0, viewWidth + gap, viewHeight};
}

int64_t PaginatorPageAtOffset(double offset, double length) {
  if (!(length > 0)) return 0;
  // The page changes at the halfway point: with length 320, offset 159 gives 0 and 160 gives 1.
  // The result is not held to the existing pages.
  return static_cast<int64_t>(std::floor((offset - 0.5 * length) / length)) + 1;
}

bool PaginatorModel::isLoaded(int64_t index) const {
  return std::binary_search(loaded_.begin(), loaded_.end(), index);
}

void PaginatorModel::setCurrentPageIndex(int64_t index, bool animated) {
  setByProgram_ = true;
  change(index, animated, true, false);
}

void PaginatorModel::change(int64_t target, bool animated, bool scroll, bool forcePreload) {
  if (target == current_ && !setByProgram_) return;
  if (scroll) host_.paginatorDidBeginPaging();
  const int64_t n = host_.paginatorNumberOfPages();
  if (target > n) target = 0;
  if (target != current_ || !isLoaded(target) || forcePreload) {
    // Set before loading, because load() may recycle and recycle() keeps the pages around
    // current_.
    current_ = target;
    host_.paginatorPageControl(n, current_);
    load(target);
    preloadAround(target);
    host_.paginatorWillDisplay(target);
  }
  if (scroll) {
    const double offset = static_cast<double>(current_) * host_.paginatorViewportLength();
    if (host_.paginatorContentOffset() != offset) {
      host_.paginatorSetContentOffset(offset, animated);
      // Makes scrolled() ignore the offsets of this programmed move, until a drag begins or a
      // deceleration ends.
      pageControlUsed_ = true;
    }
    host_.paginatorDidScrollTo(current_);
  }
  setByProgram_ = false;
  firstScroll_ = true;
  cleanup();
}

void PaginatorModel::load(int64_t index) {
  if (index < 0 || index >= host_.paginatorNumberOfPages() || isLoaded(index)) return;
  if (!host_.paginatorLoadPage(index)) return;
  loaded_.insert(std::lower_bound(loaded_.begin(), loaded_.end(), index), index);
  recycle();
}

void PaginatorModel::preloadAround(int64_t index) {
  for (int64_t k = 1; k <= preload_; ++k) {
    load(index + k);
    load(index - k);
  }
}

void PaginatorModel::recycle() {
  const auto m = static_cast<int64_t>(loaded_.size());
  const int64_t p = std::max<int64_t>(preload_, 0);
  // Up to 2p loaded pages are kept untouched. Beyond that, p places on either side of the current
  // one stay: with p = 1, current 4 and pages 3, 4, 5, 8 loaded, 8 leaves.
  if (m - p <= p) return;
  const auto it = std::lower_bound(loaded_.begin(), loaded_.end(), current_);
  // With the current page not loaded, its place among the loaded ones.
  const auto c = static_cast<int64_t>(it - loaded_.begin());
  std::vector<int64_t> leaving;
  for (int64_t pos = 0; pos < m; ++pos) {
    if (pos > c + p || pos < c - p) leaving.push_back(loaded_[static_cast<size_t>(pos)]);
  }
  for (int64_t i : leaving) {
    forget(i);
    host_.paginatorRemovePage(i, true);
  }
}

void PaginatorModel::forget(int64_t index) {
  const auto it = std::lower_bound(loaded_.begin(), loaded_.end(), index);
  if (it != loaded_.end() && *it == index) loaded_.erase(it);
}

void PaginatorModel::cleanup() {
  // A copy, since forget() shortens loaded_ during the loop.
  const std::vector<int64_t> all = loaded_;
  for (int64_t i : all) {
    if (i == current_) continue;
    forget(i);
    host_.paginatorRemovePage(i, false);
  }
  host_.paginatorEmptyPool();
}

void PaginatorModel::reloadData(bool removeCurrent) {
  host_.paginatorResetContentSize();
  const int64_t n = host_.paginatorNumberOfPages();
  host_.paginatorPageControl(n, current_);
  const std::vector<int64_t> all = loaded_;
  for (int64_t i : all) {
    if (!removeCurrent && i == current_) continue;
    forget(i);
    host_.paginatorRemovePage(i, false);
  }
  // When the current page no longer exists the last one takes over: page 4 of a list cut to 3
  // becomes 2.
  const int64_t target = (current_ >= 0 && current_ < n) ? current_ : n - 1;
  change(target, false, true, true);
}

void PaginatorModel::layoutPass() {
  firstScroll_ = true;
  host_.paginatorResetContentSize();
  // Passing the same index still works, as setByProgram_ lifts the early return in change(); the
  // offset is then recomputed for the new length.
  setCurrentPageIndex(current_, false);
}

void PaginatorModel::scrolled() {
  if (pageControlUsed_) return;
  const double s = host_.paginatorViewportLength();
  if (!(s > 0)) return;
  const int64_t e = PaginatorPageAtOffset(host_.paginatorContentOffset(), s);
  // The first move away from the last page is swallowed once; the next event goes through, and
  // change() arms the check again.
  if (e != current_ && current_ == host_.paginatorNumberOfPages() - 1 && firstScroll_) {
    firstScroll_ = false;
    return;
  }
  change(e, false, false, false);
}

void PaginatorModel::willBeginDragging() {
  host_.paginatorDidBeginPaging();
  pageControlUsed_ = false;
}

void PaginatorModel::didEndDecelerating() {
  host_.paginatorDidScrollTo(current_);
  // No cleanup follows here, so these neighbours stay loaded until the next change.
  preloadAround(current_);
  pageControlUsed_ = false;
}

}  // namespace dataarea
