/*
 * Pages through a row or column of widgets with a QScroller, while PaginatorModel keeps the
 * current page and the loading. Impl is the model's host: the model calls it to load, remove and
 * announce pages, and it tells the model when the offset moved, a user move began or that move
 * came to rest. Presses, wheel notches and program moves all end in applyOffset, which shifts the
 * content widget behind the viewport. Loaded pages sit in a map by index; removed ones that can be
 * reused wait in a pool until they are dequeued.
 */
#include "screens/data/views/paginatorview.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollEvent>
#include <QScrollPrepareEvent>
#include <QScroller>
#include <QScrollerProperties>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/notificationcenter.h"
#include "screens/data/paginatormodel.h"

namespace dataarea::views {

namespace {

// One wheel notch (in eighths of a degree) turns one page.
constexpr int kPaginatorWheelNotch = 120;
// How long a program-driven or wheel-driven page move animates.
constexpr int kPaginatorMoveMs = 250;

// Rounds to the nearest pixel instead of cutting off, so a width of 374.6 becomes 375 and not 374.
QRect PaginatorToQRect(const PaginatorRect& r) {
  return QRect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
               static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

}  // namespace

struct PaginatorView::Impl : PaginatorHost {
  explicit Impl(PaginatorView* v) : view(v), model(*this) {}

  PaginatorView* view;
  PaginatorModel model;
  QWidget* scrollView = nullptr;
  QWidget* content = nullptr;
  // Neither the data source nor the delegate is owned. Both may be null, and the calls through
  // them check for that.
  PaginatorViewDataSource* dataSource = nullptr;
  PaginatorViewDelegate* delegate = nullptr;
  double offset = 0;  // along the paging axis
  double gap = 0;
  // Empty means that a swipe may start anywhere in the view.
  QRect swipeableRect;
  int32_t direction = 0;
  bool scrollEnabled = true;
  int64_t pageControlPages = 0;
  int64_t pageControlCurrent = 0;
  // Guarded pointers, since the data source's widgets can be deleted from elsewhere; an entry may
  // therefore be null and readers check it.
  std::map<int64_t, QPointer<QWidget>> pages;
  std::map<std::string, std::vector<QPointer<PageView>>> pool;
  uint64_t observer = 0;
  // A scroll started by the program (or the wheel), not by a press.
  bool programScroll = false;
  // The user moved the pages (a drag or the wheel): its end is reported.
  bool userMove = false;
  // What is left of the wheel's turning after whole notches were taken out, kept for the next
  // wheel event.
  int wheelAccumulated = 0;

  bool vertical() const { return direction != 0; }
  double viewportWidth() const { return scrollView->width(); }
  double viewportHeight() const { return scrollView->height(); }

  int64_t paginatorNumberOfPages() override { return dataSource ? dataSource->numberOfPagesForPaginatorView(view) : 0; }

  bool paginatorLoadPage(int64_t index) override {
    if (!dataSource) return false;
    QWidget* page = dataSource->paginatorViewViewForPageAtIndex(view, index);
    if (page == nullptr) return false;
    pages[index] = page;
    // setParent hides the widget, and a page from the pool was hidden when it was removed, so the
    // show() below is needed in both cases.
    if (page->parentWidget() != content) page->setParent(content);
    page->setGeometry(PaginatorToQRect(
        PaginatorPageFrame(index, viewportWidth(), viewportHeight(), gap, vertical())));
    page->show();
    return true;
  }

  void paginatorRemovePage(int64_t index, bool toPool) override {
    auto it = pages.find(index);
    if (it == pages.end()) return;
    QPointer<QWidget> page = it->second;
    // The entry goes before the page is touched, so pageAt no longer finds the page while
    // prepareForReuse runs.
    pages.erase(it);
    if (!page) return;
    page->hide();
    auto* reusable = dynamic_cast<PageView*>(page.data());
    // Only a PageView with an identifier can be found again by dequeueReusablePageWithIdentifier;
    // other widgets are deleted even when the pool was asked for.
    if (toPool && reusable != nullptr && !reusable->reuseIdentifier().empty()) {
      reusable->prepareForReuse();
      pool[reusable->reuseIdentifier()].emplace_back(reusable);
      return;
    }
    // Deferred: the page may be inside its own event handling (a drag on it).
    page->deleteLater();
  }

  void paginatorEmptyPool() override {
    for (auto& [id, set] : pool) {
      for (auto& p : set) {
        if (p) p->deleteLater();
      }
    }
    pool.clear();
  }

  double paginatorContentOffset() override { return offset; }
  double paginatorViewportLength() override { return vertical() ? viewportHeight() : viewportWidth(); }

  void paginatorSetContentOffset(double target, bool animated) override {
    QScroller* s = QScroller::scroller(scrollView);
    if (animated && view->isVisible()) {
      // Starting from rest, scrollTo asks for the scroll range before it returns, and prepare()
      // reads this flag then. It is cleared right after, so that a later press is not taken for a
      // program move.
      programScroll = true;
      s->scrollTo(vertical() ? QPointF(0, target) : QPointF(target, 0), kPaginatorMoveMs);
      programScroll = false;
      // A running scroll moves the content through Scroll events. If the scroller stayed at rest,
      // for instance because it already stands at the target, the code below sets the offset
      // directly.
      if (s->state() != QScroller::Inactive) return;
    }
    // A scroll still running would overwrite the new offset with its next step.
    if (s->state() != QScroller::Inactive) s->stop();
    applyOffset(target);
    model.scrolled();
  }

  void paginatorResetContentSize() override { placeContent(); }

  void paginatorPageControl(int64_t numberOfPages, int64_t currentPage) override {
    pageControlPages = numberOfPages;
    pageControlCurrent = currentPage;
  }

  void paginatorDidBeginPaging() override {
    if (delegate) delegate->paginatorViewDidBeginPaging(view);
  }
  void paginatorWillDisplay(int64_t index) override {
    if (delegate) delegate->paginatorViewWillDisplayView(view, pageAt(index), index);
  }
  void paginatorDidScrollTo(int64_t index) override {
    if (delegate) delegate->paginatorViewDidScrollToPageAtIndex(view, index);
  }

  QWidget* pageAt(int64_t index) const {
    auto it = pages.find(index);
    return it == pages.end() ? nullptr : it->second.data();
  }

  void applyOffset(double value) {
    offset = value;
    // The content moves against the offset: with an offset of 750 it lies at -750, which brings
    // the third page of a 375 wide viewport into sight.
    content->move(vertical() ? QPoint(0, static_cast<int>(-std::lround(value)))
                             : QPoint(static_cast<int>(-std::lround(value)), 0));
  }

  // The content's size for the page count, placed at the offset.
  void placeContent() {
    const PaginatorRect size =
        PaginatorContentSize(paginatorNumberOfPages(), viewportWidth(), viewportHeight(), vertical());
    // A size that rounds to zero, as with no pages, is raised to one pixel.
    content->resize(std::max(1, static_cast<int>(std::lround(size.width))),
                    std::max(1, static_cast<int>(std::lround(size.height))));
    applyOffset(offset);
  }

  void placeScrollView() {
    scrollView->setGeometry(
        PaginatorToQRect(PaginatorScrollFrame(view->width(), view->height(), gap, vertical())));
  }

  void placePages() {
    for (auto& [i, p] : pages) {
      if (p) p->setGeometry(PaginatorToQRect(PaginatorPageFrame(i, viewportWidth(), viewportHeight(), gap, vertical())));
    }
  }

  void layoutPass() {
    // The order matters: the content and the pages are measured from the scroll view's size, so it
    // is placed first, and the model runs last, on the finished geometry.
    placeScrollView();
    placeContent();
    placePages();
    model.layoutPass();
  }

  bool prepare(QScrollPrepareEvent* e) {
    const bool fromPress = !programScroll;
    // Returning false makes the event filter ignore the prepare event, and the scroller then does
    // not start. Program moves skip these checks, so they work with swiping disabled too.
    if (fromPress && (!scrollEnabled || !view->pointInside(scrollView->mapTo(view, e->startPos().toPoint())))) {
      return false;
    }
    const double w = viewportWidth();
    const double h = viewportHeight();
    // At least one page is assumed, because std::clamp needs an upper bound that is not below the
    // lower one.
    const int64_t n = std::max<int64_t>(paginatorNumberOfPages(), 1);
    e->setViewportSize(QSizeF(w, h));
    // One swipe turns one page: a press reaches the neighbours only; a
    // program move reaches every page.
    int64_t first = 0;
    int64_t last = n - 1;
    if (fromPress) {
      // Example: with five pages, a 375 wide viewport and page 2 at the offset, first is 1 and
      // last is 3. The range then starts at 375 and spans 750, so the offset can travel from 375
      // to 1125.
      const int64_t at = std::clamp<int64_t>(PaginatorPageAtOffset(offset, vertical() ? h : w), 0, n - 1);
      first = std::max<int64_t>(at - 1, 0);
      last = std::min<int64_t>(at + 1, n - 1);
    }
    const double from = static_cast<double>(first) * (vertical() ? h : w);
    const double span = static_cast<double>(last - first) * (vertical() ? h : w);
    // The range holds the offsets the content may take, not the content's size; a single page
    // therefore gives a span of zero.
    e->setContentPosRange(vertical() ? QRectF(0, from, 0, span) : QRectF(from, 0, span, 0));
    e->setContentPos(vertical() ? QPointF(0, offset) : QPointF(offset, 0));
    QScroller* s = QScroller::scroller(scrollView);
    if (vertical()) {
      // The list of the other axis is emptied, as it may still hold the stops from before a change
      // of direction. Along the paging axis there is a stop at 0 and after each further viewport
      // length.
      s->setSnapPositionsX(QList<qreal>());
      s->setSnapPositionsY(0, h);
    } else {
      s->setSnapPositionsY(QList<qreal>());
      s->setSnapPositionsX(0, w);
    }
    return true;
  }

  void stateChanged(QScroller::State state) {
    holdPointer(state == QScroller::Dragging);
    // The scroller can go back to Dragging when a page is caught while still moving. userMove
    // keeps that one move, so the model gets one begin and one end for it, and program scrolls
    // report neither.
    if (state == QScroller::Dragging && !userMove) {
      userMove = true;
      model.willBeginDragging();
    } else if (state == QScroller::Inactive && userMove) {
      userMove = false;
      model.didEndDecelerating();
    }
  }

  // While a drag lasts the pointer belongs to the paging viewport. The page
  // pressed on may leave mid-drag (only the current page stays loaded), and
  // with it the window's implicit grab: the moves and the release would then
  // go to whatever lies under the pointer (the room's buttons over the
  // data area), the scroller would never see the release, stay dragging,
  // never snap nor report, and swallow the wheel.
  void holdPointer(bool hold) {
    // This runs on each state change, so it first looks at who holds the mouse: a second grab is
    // skipped, and a grab held by another widget is left alone.
    if (hold && scrollView->isVisible()) {
      if (QWidget::mouseGrabber() != scrollView) scrollView->grabMouse();
    } else if (QWidget::mouseGrabber() == scrollView) {
      scrollView->releaseMouse();
    }
  }

  void wheel(QWheelEvent* e) {
    // An ignored event travels on to the parent widget, which can use Ctrl with the wheel for
    // something else.
    if (!scrollEnabled || (e->modifiers() & Qt::ControlModifier)) {
      e->ignore();
      return;
    }
    const QPoint delta = e->angleDelta();
    // In horizontal paging a plain mouse wheel, which reports only a vertical turn, still turns
    // pages.
    const int along = vertical() ? delta.y() : (delta.x() != 0 ? delta.x() : delta.y());
    wheelAccumulated += along;
    // The division cuts toward zero. Two events of -60 give 0 steps and then -1, with nothing left
    // over; a single -180 gives -1 and leaves -60 for the next event.
    const int steps = wheelAccumulated / kPaginatorWheelNotch;
    // Accepted even when no full notch has gathered, so that the small parts do not scroll a
    // parent meanwhile.
    e->accept();
    if (steps == 0) return;
    wheelAccumulated -= steps * kPaginatorWheelNotch;
    const int64_t n = paginatorNumberOfPages();
    if (n <= 0) return;
    // Wheel down (negative) turns to the next page.
    const int64_t from = std::clamp<int64_t>(model.currentPageIndex(), 0, n - 1);
    const int64_t target = std::clamp<int64_t>(from - steps, 0, n - 1);
    // At the first or last page nothing starts, which also keeps willBeginDragging from going out
    // without its end.
    if (target == from) return;
    QScroller* s = QScroller::scroller(scrollView);
    // Further notches during the animation belong to the same move: the begin is not repeated, and
    // the end comes when the scroller rests.
    if (!userMove) {
      userMove = true;
      model.willBeginDragging();
    }
    const double to = static_cast<double>(target) * paginatorViewportLength();
    // Marks the move so that prepare() opens the whole range; several notches at once may go
    // further than the neighbouring page.
    programScroll = true;
    s->scrollTo(vertical() ? QPointF(0, to) : QPointF(to, 0), kPaginatorMoveMs);
    programScroll = false;
    if (s->state() == QScroller::Inactive) {
      // Not shown, so nothing animates: the move lands at once.
      applyOffset(to);
      model.scrolled();
      userMove = false;
      model.didEndDecelerating();
    }
  }
};

PaginatorView::PaginatorView(QWidget* parent) : QWidget(parent), d_(std::make_unique<Impl>(this)) {
  setAttribute(Qt::WA_NoSystemBackground, false);
  d_->scrollView = new QWidget(this);
  d_->scrollView->setObjectName("paginatorScrollView");
  d_->content = new QWidget(d_->scrollView);
  d_->content->setObjectName("paginatorContent");
  // The scroller sends its prepare and scroll events to this widget, and eventFilter answers them
  // on its behalf.
  d_->scrollView->installEventFilter(this);
  // The left mouse button drags the pages, in the way a finger does.
  QScroller::grabGesture(d_->scrollView, QScroller::LeftMouseButtonGesture);
  QScroller* s = QScroller::scroller(d_->scrollView);
  QScrollerProperties props = s->scrollerProperties();
  // No bounce: a swipe's reach ends at the neighbouring pages, and a bounce
  // there would show the page beyond for a moment.
  props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
                        QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
  props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
                        QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
  props.setScrollMetric(QScrollerProperties::SnapTime, 0.3);
  s->setScrollerProperties(props);
  connect(s, &QScroller::stateChanged, this, [this](QScroller::State state) { d_->stateChanged(state); });
  d_->placeScrollView();
  d_->placeContent();

  // The observer may outlive the view for a moment, so it holds a guarded pointer. A notification
  // that arrives on another thread is queued to the view's own thread before the model is changed.
  QPointer<PaginatorView> self(this);
  d_->observer = platform::NotificationCenter::Default().AddObserver(
      kSetPageCtlUsedNotification, [self](const platform::Notification&) {
        QObject* ctx = self.data();
        if (ctx == nullptr) return;
        if (QThread::currentThread() == ctx->thread()) {
          self->setPageCtrUsedYES();
        } else {
          QMetaObject::invokeMethod(
              ctx, [self] { if (self) self->setPageCtrUsedYES(); }, Qt::QueuedConnection);
        }
      });
}

PaginatorView::~PaginatorView() {
  // The observer goes first so that no notification reaches a half-destroyed view. Source and
  // delegate are cleared next, so the rest of the teardown cannot call out to them, and a mouse
  // grab still held is given back.
  platform::NotificationCenter::Default().RemoveObserver(d_->observer);
  d_->dataSource = nullptr;
  d_->delegate = nullptr;
  d_->paginatorEmptyPool();
  d_->holdPointer(false);
  QScroller::ungrabGesture(d_->scrollView);
}

QWidget* PaginatorView::scrollView() const { return d_->scrollView; }
QScroller* PaginatorView::scroller() const { return QScroller::scroller(d_->scrollView); }

void PaginatorView::setDataSource(PaginatorViewDataSource* dataSource) {
  d_->dataSource = dataSource;
  // Clearing the source reloads nothing, so the pages already loaded stay where they are.
  if (dataSource != nullptr) reloadData();
}
PaginatorViewDataSource* PaginatorView::dataSource() const { return d_->dataSource; }
void PaginatorView::setDelegate(PaginatorViewDelegate* delegate) { d_->delegate = delegate; }
PaginatorViewDelegate* PaginatorView::delegate() const { return d_->delegate; }

int64_t PaginatorView::currentPageIndex() const { return d_->model.currentPageIndex(); }
int64_t PaginatorView::numberOfPages() const { return d_->paginatorNumberOfPages(); }

double PaginatorView::pageGapWidth() const { return d_->gap; }
void PaginatorView::setPageGapWidth(double gap) {
  d_->gap = gap;
  d_->placeScrollView();
  // The scroll frame and the page frames both depend on the gap, so the whole layout follows a
  // change at once.
  d_->layoutPass();
}
int64_t PaginatorView::numberOfPagesToPreload() const { return d_->model.numberOfPagesToPreload(); }
void PaginatorView::setNumberOfPagesToPreload(int64_t count) { d_->model.setNumberOfPagesToPreload(count); }
QRect PaginatorView::swipeableRect() const { return d_->swipeableRect; }
void PaginatorView::setSwipeableRect(const QRect& rect) { d_->swipeableRect = rect; }
bool PaginatorView::pointInside(const QPoint& point) const {
  if (d_->swipeableRect.isEmpty()) return rect().contains(point);
  return d_->swipeableRect.contains(point);
}
int32_t PaginatorView::paginationDirection() const { return d_->direction; }
void PaginatorView::setPaginationDirection(int32_t direction) {
  if (direction == d_->direction) return;
  d_->direction = direction;
  QScroller* s = scroller();
  // A running scroll has its target on the old axis, so it ends before the frame and the pages are
  // rebuilt for the new one. Setting the same direction again returns early and keeps the loaded
  // pages.
  s->stop();
  d_->placeScrollView();
  reloadData();
}

bool PaginatorView::isScrollEnabled() const { return d_->scrollEnabled; }
void PaginatorView::setScrollEnabled(bool enabled) {
  d_->scrollEnabled = enabled;
  if (!enabled && d_->userMove && scroller()->state() != QScroller::Inactive) {
    // A swipe in progress ends on the current page.
    scroller()->stop();
    d_->applyOffset(static_cast<double>(d_->model.currentPageIndex()) * d_->paginatorViewportLength());
  }
}

void PaginatorView::reloadData() { reloadDataRemovingCurrentPage(true); }
void PaginatorView::reloadDataRemovingCurrentPage(bool removeCurrent) { d_->model.reloadData(removeCurrent); }
void PaginatorView::setCurrentPageIndex(int64_t index, bool animated) { d_->model.setCurrentPageIndex(index, animated); }

QWidget* PaginatorView::currentPage() const { return d_->pageAt(d_->model.currentPageIndex()); }
QWidget* PaginatorView::pageForIndex(int64_t index) const { return d_->pageAt(index); }
std::vector<QWidget*> PaginatorView::loadedPages() const {
  // The result is in page order, because the map is sorted by index, and leaves out pages deleted
  // in the meantime.
  std::vector<QWidget*> out;
  for (const auto& [i, p] : d_->pages) {
    if (p) out.push_back(p.data());
  }
  return out;
}
QRectF PaginatorView::frameForPageAtIndex(int64_t index) const {
  const PaginatorRect r = PaginatorPageFrame(index, d_->viewportWidth(), d_->viewportHeight(), d_->gap, d_->vertical());
  return QRectF(r.x, r.y, r.width, r.height);
}

PageView* PaginatorView::dequeueReusablePageWithIdentifier(const std::string& identifier) {
  if (identifier.empty()) return nullptr;
  auto it = d_->pool.find(identifier);
  if (it == d_->pool.end()) return nullptr;
  // Takes the page pooled last and passes over those deleted since. The page leaves the pool here,
  // so it cannot be handed out twice, and it stays hidden until it is loaded again. Null tells the
  // caller to make a new page.
  while (!it->second.empty()) {
    QPointer<PageView> p = it->second.back();
    it->second.pop_back();
    if (p) return p.data();
  }
  return nullptr;
}

void PaginatorView::setPageCtrUsedYES() { d_->model.raiseSuppression(); }
void PaginatorView::viewWillTransition() { d_->model.raiseSuppression(); }
bool PaginatorView::isPageControlUsed() const { return d_->model.isPageControlUsed(); }
int64_t PaginatorView::pageControlNumberOfPages() const { return d_->pageControlPages; }
int64_t PaginatorView::pageControlCurrentPage() const { return d_->pageControlCurrent; }
double PaginatorView::contentOffset() const { return d_->offset; }

void PaginatorView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSize before = event->oldSize();
  const QSize after = event->size();
  // Turning between portrait and landscape: the move to the page's new
  // offset must not be taken for a swipe.
  if (before.isValid() && before.width() > 0 && before.height() > 0 &&
      (before.width() > before.height()) != (after.width() > after.height())) {
    viewWillTransition();
  }
  // Its target was worked out for the old viewport length and would leave the content between two
  // pages.
  if (scroller()->state() != QScroller::Inactive) scroller()->stop();
  d_->layoutPass();
}

void PaginatorView::wheelEvent(QWheelEvent* event) { d_->wheel(event); }

bool PaginatorView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == d_->scrollView) {
    switch (event->type()) {
      case QEvent::ScrollPrepare: {
        auto* e = static_cast<QScrollPrepareEvent*>(event);
        if (d_->prepare(e)) {
          e->accept();
        } else {
          e->ignore();
        }
        return true;
      }
      case QEvent::Scroll: {
        auto* e = static_cast<QScrollEvent*>(event);
        const QPointF pos = e->contentPos();
        // Runs for each step of a drag or an animation. The offset is stored before the model is
        // told, because the model reads it back through the host.
        d_->applyOffset(d_->vertical() ? pos.y() : pos.x());
        d_->model.scrolled();
        return true;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool PaginatorView::event(QEvent* event) {
  // When this event arrives the parent has already changed, so a null parent means that the view
  // was taken out of its window's tree.
  if (event->type() == QEvent::ParentChange && parentWidget() == nullptr) d_->model.cleanup();
  return QWidget::event(event);
}

}  // namespace dataarea::views
