/*
 * Shows sectioned rows in a scroll area with widgets just for the rows in view, kept in pools by
 * reuse id. reloadData reads the counts and section headers from the data source, then sets the
 * scroll range and calls layoutRows, which recycles rows that left the view and binds those that
 * came in. Scrolling and resizing lead to layoutRows as well. The event filter turns mouse events
 * on rows into taps, drags and context menus; a reload asked for during a press waits until
 * endPress.
 */
#include "platform/ui/reuselist.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace platform::ui {

namespace {
// A press that moves further than this is a drag, not a click.
constexpr int kClickSlop = 6;
}  // namespace

ReuseListRow::ReuseListRow(QWidget* parent) : QWidget(parent) {}

ReuseList::ReuseList(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  verticalScrollBar()->setSingleStep(20);
  viewport()->installEventFilter(this);
}

ReuseList::~ReuseList() = default;

void ReuseList::setDataSource(DataSource source) {
  source_ = std::move(source);
  reloadData();
}

void ReuseList::setRowHeight(int height) {
  // At least 1, because layoutRows divides by the row height.
  rowHeight_ = std::max(1, height);
  reloadData();
}

void ReuseList::setHeaderView(QWidget* header) {
  // Setting the same widget again must return here, or the delete below would destroy the very
  // widget being set. The list owns the header from now on.
  if (header_ == header) return;
  delete header_;
  header_ = header;
  if (header_) {
    header_->setParent(viewport());
    header_->installEventFilter(this);
    header_->show();
  }
  layoutRows();
}

void ReuseList::setFooterView(QWidget* footer) {
  if (footer_ == footer) return;
  delete footer_;
  footer_ = footer;
  if (footer_) {
    footer_->setParent(viewport());
    footer_->installEventFilter(this);
    footer_->show();
  }
  layoutRows();
}

void ReuseList::setEmptyView(QWidget* empty) {
  if (empty_ == empty) return;
  delete empty_;
  empty_ = empty;
  if (empty_) {
    empty_->setParent(viewport());
    empty_->installEventFilter(this);
  }
  layoutRows();
}

bool ReuseList::isEmptyViewShown() const { return empty_ && !empty_->isHidden(); }

int ReuseList::numberOfRows(int section) const {
  return section >= 0 && section < numberOfSections() ? rows_[static_cast<size_t>(section)] : 0;
}

int ReuseList::totalRows() const {
  int n = 0;
  for (int r : rows_) n += r;
  return n;
}

void ReuseList::reloadData() {
  if (pressed_) {
    // One timer serves the wait, and further reloads during it merge into one. The serial keeps an
    // old timer from ending a newer press.
    if (!reloadAfterPress_) {
      reloadAfterPress_ = true;
      // A release that never comes (the press taken by a popup) does not
      // keep the list stale for long.
      QTimer::singleShot(1000, this, [this, serial = pressSerial_] {
        if (serial != pressSerial_) return;
        pressed_ = nullptr;
        endPress();
      });
    }
    return;
  }
  // Must be cleared before layoutRows below, which does nothing while a reload waits.
  reloadAfterPress_ = false;
  // Row widgets go to the pool instead of being destroyed; layoutRows takes them out again and
  // binds them to the new data. Section headers are not pooled and are made anew.
  for (ReuseListRow* row : inView_) recycle(row);
  inView_.clear();
  for (QWidget* h : headers_) delete h;
  headers_.clear();
  rows_.clear();
  headerHeights_.clear();
  const int sections = source_.sectionCount ? std::max(0, source_.sectionCount()) : 0;
  for (int s = 0; s < sections; ++s) {
    rows_.push_back(source_.rowCount ? std::max(0, source_.rowCount(s)) : 0);
    const int hh = source_.headerHeight ? std::max(0, source_.headerHeight(s)) : 0;
    headerHeights_.push_back(hh);
    QWidget* h = hh > 0 && source_.makeHeader ? source_.makeHeader(s) : nullptr;
    if (h) {
      h->setParent(viewport());
      h->installEventFilter(this);
      h->show();
    }
    headers_.push_back(h);
  }
  // The current row is kept by position, so after a reload it may stand for other data; it is
  // dropped when the position is gone.
  if (hasCurrent_ && (current_.section >= numberOfSections() || current_.row >= numberOfRows(current_.section)))
    hasCurrent_ = false;
  // The range goes first: when the content has become shorter, it clamps the offset that
  // layoutRows reads.
  updateScrollRange();
  layoutRows();
}

// In content coordinates, before scrolling. With a header of 50, rows of 40 and a first section of
// 3 rows under a section header of 20, section 1 starts at 50 + 20 + 120 = 190. Passing
// numberOfSections() gives the end of the last section, where the footer goes.
int ReuseList::sectionTop(int section) const {
  int y = header_ ? header_->height() : 0;
  for (int s = 0; s < section && s < numberOfSections(); ++s)
    y += headerHeights_[static_cast<size_t>(s)] + rows_[static_cast<size_t>(s)] * rowHeight_;
  return y;
}

int ReuseList::contentHeight() const {
  return sectionTop(numberOfSections()) + (footer_ ? footer_->height() : 0);
}

QRect ReuseList::rectForRow(IndexPath index) const {
  const int top = sectionTop(index.section) + headerHeights_.at(static_cast<size_t>(index.section)) +
                  index.row * rowHeight_;
  return QRect(0, top, viewport()->width(), rowHeight_);
}

ReuseListRow* ReuseList::rowAt(IndexPath index) const {
  for (ReuseListRow* row : inView_)
    if (row->index_ == index) return row;
  return nullptr;
}

// Not sorted from top to bottom: layoutRows puts the rows that stayed first and appends the new
// ones, so after scrolling up the topmost row stands near the end.
std::vector<ReuseListRow*> ReuseList::visibleRows() const { return inView_; }

QWidget* ReuseList::sectionHeader(int section) const {
  return section >= 0 && section < static_cast<int>(headers_.size()) ? headers_[static_cast<size_t>(section)]
                                                                      : nullptr;
}

int ReuseList::scrollOffset() const { return verticalScrollBar()->value(); }

void ReuseList::setScrollOffset(int y) { verticalScrollBar()->setValue(y); }

void ReuseList::scrollToRow(IndexPath index) {
  if (index.section < 0 || index.section >= numberOfSections() || index.row < 0 ||
      index.row >= numberOfRows(index.section))
    return;
  const QRect r = rectForRow(index);
  const int top = scrollOffset();
  // Scrolls no further than needed. With a viewport of 100 at offset 0, a row covering 80 to 119
  // moves the offset to 119 + 1 - 100 = 20.
  if (r.top() < top)
    setScrollOffset(r.top());
  else if (r.bottom() >= top + viewport()->height())
    setScrollOffset(r.bottom() + 1 - viewport()->height());
}

void ReuseList::updateScrollRange() {
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

// Takes a hidden row of this id from the pool, or makes one and counts it in made_. A pooled row
// is still a child of the viewport with the filter installed, and carries its old index until
// layoutRows replaces it.
ReuseListRow* ReuseList::dequeue(const std::string& id) {
  auto& pool = pool_[id];
  if (!pool.empty()) {
    ReuseListRow* row = pool.back();
    pool.pop_back();
    return row;
  }
  ReuseListRow* row = source_.makeRow ? source_.makeRow(id) : nullptr;
  if (!row) row = new ReuseListRow();
  row->reuseId_ = id;
  row->setParent(viewport());
  row->installEventFilter(this);
  ++made_;
  return row;
}

void ReuseList::recycle(ReuseListRow* row) {
  // The widget may soon show another index, so a press on it must not end as a tap there.
  if (pressed_ == row) pressed_ = nullptr;
  row->hide();
  pool_[row->reuseId_].push_back(row);
}

void ReuseList::endPress() {
  if (reloadAfterPress_ && !pressed_) reloadData();
}

void ReuseList::layoutRows() {
  // Not while a reload is rebuilding the sections, nor while one waits for
  // a press to end (the counts are the old data's).
  if (layingOut_ || reloadAfterPress_ || headers_.size() != rows_.size() || headerHeights_.size() != rows_.size()) return;
  // setGeometry on the header can send a resize back through eventFilter; the flag stops that from
  // starting a second layout inside this one.
  layingOut_ = true;
  const int width = viewport()->width();
  const int top = scrollOffset();
  const int bottom = top + viewport()->height();
  if (header_) header_->setGeometry(0, -top, width, header_->height());
  // Which rows are in view now.
  std::vector<IndexPath> wanted;
  for (int s = 0; s < numberOfSections(); ++s) {
    const int st = sectionTop(s);
    const int hh = headerHeights_[static_cast<size_t>(s)];
    if (QWidget* h = headers_[static_cast<size_t>(s)]) h->setGeometry(0, st - top, width, hh);
    const int first = st + hh;
    const int n = rows_[static_cast<size_t>(s)];
    if (n == 0 || first + n * rowHeight_ <= top || first >= bottom) continue;
    // With rows of 40, first at 20, top at 100 and bottom at 300, from is 80 / 40 = 2 and to is
    // 279 / 40 = 6. The - 1 leaves out row 7, which would start exactly at 300.
    const int from = std::max(0, (top - first) / rowHeight_);
    const int to = std::min(n - 1, (bottom - 1 - first) / rowHeight_);
    for (int r = from; r <= to; ++r) wanted.push_back({s, r});
  }
  // Rows gone out of view go back to the pool first, so that the incoming
  // ones can take them.
  std::vector<ReuseListRow*> kept;
  for (ReuseListRow* row : inView_) {
    if (std::find(wanted.begin(), wanted.end(), row->index_) != wanted.end())
      kept.push_back(row);
    else
      recycle(row);
  }
  inView_ = kept;
  for (const IndexPath& index : wanted) {
    ReuseListRow* row = rowAt(index);
    if (!row) {
      const std::string id = source_.reuseIdentifier ? source_.reuseIdentifier(index) : std::string();
      row = dequeue(id);
      row->prepareForReuse();
      row->index_ = index;
      inView_.push_back(row);
      if (source_.bindRow) source_.bindRow(row, index);
    }
    const QRect r = rectForRow(index);
    row->setGeometry(0, r.top() - top, width, rowHeight_);
    row->show();
  }
  if (footer_) footer_->setGeometry(0, sectionTop(numberOfSections()) - top, width, footer_->height());
  if (empty_) {
    const bool show = totalRows() == 0;
    empty_->setVisible(show);
    if (show) {
      // Starts below the header and the section headers, but not above the viewport, and is raised
      // over the footer, which is placed from the same position.
      const int y = sectionTop(numberOfSections()) - top;
      empty_->setGeometry(0, std::max(0, y), width, std::max(0, viewport()->height() - std::max(0, y)));
      empty_->raise();
    }
  }
  layingOut_ = false;
}

void ReuseList::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  updateScrollRange();
  layoutRows();
}

void ReuseList::scrollContentsBy(int, int) { layoutRows(); }

bool ReuseList::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::Resize) {
    updateScrollRange();
    layoutRows();
  }
  return QAbstractScrollArea::viewportEvent(e);
}

void ReuseList::tapRow(IndexPath index) {
  if (index.section < 0 || index.section >= numberOfSections() || index.row < 0 ||
      index.row >= numberOfRows(index.section))
    return;
  current_ = index;
  hasCurrent_ = true;
  // Either handler may reload the list; the row is looked up afterwards.
  if (select_) select_(index);
  if (ReuseListRow* row = rowAt(index)) row->rowTapped();
}

bool ReuseList::eventFilter(QObject* watched, QEvent* event) {
  auto* row = dynamic_cast<ReuseListRow*>(watched);
  if (event->type() == QEvent::Resize && (watched == header_ || watched == footer_)) {
    // A header or footer changed its height (a pull-to-refresh header).
    updateScrollRange();
    layoutRows();
    return false;
  }
  if (!row) return QAbstractScrollArea::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton) {
        pressed_ = row;
        ++pressSerial_;
        pressPos_ = me->globalPosition().toPoint();
        setFocus(Qt::MouseFocusReason);
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (pressed_ && (me->globalPosition().toPoint() - pressPos_).manhattanLength() > kClickSlop) {
        // A drag scrolls the list.
        const int dy = me->globalPosition().toPoint().y() - pressPos_.y();
        pressed_ = nullptr;
        endPress();
        setScrollOffset(scrollOffset() - dy);
      }
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(event);
      // Qt sends the release to the widget that took the press even when the pointer has left it,
      // so the position is checked as well.
      if (me->button() == Qt::LeftButton && pressed_ == row && row->rect().contains(me->position().toPoint())) {
        // Cleared before the tap, so that a reload asked for by the handler runs at once instead
        // of waiting.
        pressed_ = nullptr;
        // The tap may close the list's screen, and the list with it.
        QPointer<ReuseList> alive(this);
        tapRow(row->index_);
        if (alive) endPress();
        return true;
      }
      pressed_ = nullptr;
      endPress();
      break;
    }
    case QEvent::ContextMenu: {
      auto* ce = static_cast<QContextMenuEvent*>(event);
      // Opening the menu also makes the row current, so a Delete key that follows applies to it.
      current_ = row->index_;
      hasCurrent_ = true;
      if (contextMenu_) {
        contextMenu_(row->index_, ce->globalPos());
        return true;
      }
      break;
    }
    default:
      break;
  }
  return false;
}

void ReuseList::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) && hasCurrent_ && deleteKey_) {
    deleteKey_(current_);
    return;
  }
  QAbstractScrollArea::keyPressEvent(e);
}

}  // namespace platform::ui
