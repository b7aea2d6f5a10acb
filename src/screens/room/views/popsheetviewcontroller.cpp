/*
 * Runs a sheet with a title, a scrolling row of items and, on phones, a Cancel row. Before each
 * appearance reloadData() hands the row its items, the action receiver and a weak link back to the
 * sheet, and the row builds its cells anew. A chosen item first dismisses the sheet and then has
 * the receiver perform its selector, while Cancel and Esc only dismiss. Both ways out share
 * closing_, so a second click during the dismissal does nothing.
 */
#include "screens/room/views/popsheetviewcontroller.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <functional>

#include "services/roomservice.h"
#include "shell/views/basescreens.h"
#include "shell/views/popsheet.h"
#include "shell/views/viewhelpers.h"

namespace room::views {

namespace {

// Rounds edges instead of sizes, so stacked parts leave no gap: a header ending at 40.5 and a row
// starting at 40.5 both round to 41.
QRect Whole(const SheetRect& r) {
  const int x0 = static_cast<int>(std::lround(r.x));
  const int y0 = static_cast<int>(std::lround(r.y));
  return QRect(x0, y0, static_cast<int>(std::lround(r.x + r.width)) - x0,
               static_cast<int>(std::lround(r.y + r.height)) - y0);
}

std::string Text(const char* key) { return shell::views::LocalizedText(key); }

// A white card part: a filled path whose chosen corners are arcs of radius 8.
class CardShape : public QWidget {
 public:
  CardShape(QWidget* parent, const char* name, CardCorners corners) : QWidget(parent), corners_(corners) {
    setObjectName(name);
    // Leaves the pixels outside the rounded corners clear.
    setAttribute(Qt::WA_NoSystemBackground);
  }
  // Turned off on tablets: the part still holds its children, but the popover picture behind shows
  // through.
  bool painted = true;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!painted) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = kPopSheetCornerRadius;
    // As a QRectF, right() and bottom() are the true edges, left + width and top + height; QRect's
    // own are one less.
    const QRectF b = rect();
    QPainterPath path;
    // The path runs clockwise from the lower end of the left edge. It starts a radius higher if
    // that corner is round, because the last arc ends there.
    path.moveTo(b.left(), b.bottom() - (corners_.bottomLeft ? r : 0));
    if (corners_.topLeft) {
      path.lineTo(b.left(), b.top() + r);
      // Qt counts angles counter-clockwise from three o'clock, so 180 with a sweep of -90 goes
      // from the left edge up to the top edge. With radius 8 at the origin that is from (0, 8) to
      // (8, 0), inside a 16 by 16 box.
      path.arcTo(QRectF(b.left(), b.top(), 2 * r, 2 * r), 180, -90);
    } else {
      path.lineTo(b.left(), b.top());
    }
    if (corners_.topRight) {
      path.lineTo(b.right() - r, b.top());
      path.arcTo(QRectF(b.right() - 2 * r, b.top(), 2 * r, 2 * r), 90, -90);
    } else {
      path.lineTo(b.right(), b.top());
    }
    if (corners_.bottomRight) {
      path.lineTo(b.right(), b.bottom() - r);
      path.arcTo(QRectF(b.right() - 2 * r, b.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
    } else {
      path.lineTo(b.right(), b.bottom());
    }
    if (corners_.bottomLeft) {
      path.lineTo(b.left() + r, b.bottom());
      path.arcTo(QRectF(b.left(), b.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
    } else {
      path.lineTo(b.left(), b.bottom());
    }
    path.closeSubpath();
    p.fillPath(path, Qt::white);
  }

 private:
  CardCorners corners_;
};

// The sheet's view: clear; Esc closes the sheet; lays its parts out again
// when its frame changes.
class SheetRoot : public QWidget {
 public:
  SheetRoot(std::function<void()> escape, std::function<void()> resized)
      : escape_(std::move(escape)), resized_(std::move(resized)) {
    setObjectName("PopSheetViewController");
    setAttribute(Qt::WA_NoSystemBackground);
    // Takes the focus by click or Tab, so that Esc can reach keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape && escape_) {
      e->accept();
      escape_();
      return;
    }
    QWidget::keyPressEvent(e);
  }
  // Clicks beside the parts stop here and do not go on to the parent.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void resizeEvent(QResizeEvent*) override {
    if (resized_) resized_();
  }

 private:
  std::function<void()> escape_;
  std::function<void()> resized_;
};

// An item of the row: the shell's item view that answers a click, its
// title kept whole inside the item's width.
class PopSheetItemCell : public shell::views::PopSheetViewItem {
 public:
  PopSheetItemCell(QWidget* parent, std::function<void()> chosen)
      : PopSheetViewItem(parent), chosen_(std::move(chosen)) {
    setObjectName(PopSheetRowCell::kItemReuseIdentifier);
    setCursor(Qt::PointingHandCursor);
  }

  void showModel(const shell::views::PopSheetItemModel& model) {
    layoutUIWithModel(model);
    // The full title is kept because the label may hold a shortened one; each new fit starts from
    // the full text and can bring it back when there is room.
    title_ = model.title;
    fitTitle();
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && chosen_) chosen_();
  }
  void resizeEvent(QResizeEvent* e) override {
    PopSheetViewItem::resizeEvent(e);
    fitTitle();
  }

 private:
  // The item is 64 wide and its title has room for one line: a word wider
  // than that would be cut through its letters at both ends. A title that
  // does not fit at the usual size shrinks, down to three quarters of it,
  // and one still too wide at that size ends in an ellipsis. The item's
  // frame stays as the row lays it out.
  void fitTitle() {
    QLabel* label = titleLabel();
    // A point clear on each side, so no letter touches the item's edge.
    const int room = std::min(label->width(), width()) - 2;
    // A label without a width yet is left alone; the next resize fits it.
    if (room <= 0) return;
    double size = kTitlePixels;
    QFont font = shell::views::PixelFont(size);
    // Tries 12, 11, 10 and 9 pixels and stops at the first that fits. At 9 the loop ends even if
    // the title is still too wide, and the ellipsis takes over.
    while (size > kSmallestTitlePixels && TextWidth(font, title_) > room) {
      size -= 1;  // whole pixel sizes
      font = shell::views::PixelFont(size);
    }
    label->setFont(font);
    QString shown = title_;
    if (TextWidth(font, shown) > room) {
      shown = QFontMetricsF(font).elidedText(title_, Qt::ElideRight, room);
      // Rounding may still leave the last glyph a fraction too wide.
      while (!shown.isEmpty() && TextWidth(font, shown) > room)
        shown = QFontMetricsF(font).elidedText(title_, Qt::ElideRight, TextWidth(font, shown) - 1);
    }
    if (label->text() != shown) label->setText(shown);
  }

  static int TextWidth(const QFont& font, const QString& text) {
    const QFontMetricsF m(font);
    // Takes the wider of the advance and the drawn box, since a glyph can reach past its advance,
    // and rounds up. In a room of 62, a width of 61.2 counts as 62 and fits, while 62.1 counts as
    // 63 and does not.
    return static_cast<int>(std::ceil(std::max(m.horizontalAdvance(text), m.boundingRect(text).width())));
  }

  static constexpr double kTitlePixels = 12;
  static constexpr double kSmallestTitlePixels = 9;
  std::function<void()> chosen_;
  QString title_;
};

// The Cancel row: the shell's cell that answers a click.
class CancelRow : public shell::views::PopSheetCancelCell {
 public:
  CancelRow(QWidget* parent, std::function<void()> chosen) : PopSheetCancelCell(parent), chosen_(std::move(chosen)) {
    setObjectName("CancelCell");
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    // Only a left button released inside the row counts; dragging out before letting go calls it
    // off.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && chosen_) chosen_();
  }

 private:
  std::function<void()> chosen_;
};

shell::views::PopSheetItemModel ItemModel(const PopSheetItemData& d) {
  shell::views::PopSheetItemModel m;
  m.imgName = QString::fromStdString(d.imgName);
  m.title = QString::fromStdString(d.title);
  m.isSelected = d.isSelected;
  m.selector = d.selector;
  return m;
}

// The room's orientation flag; outside a room the rule the main screen
// writes it by (wider than high).
bool RoomIsLandscape() {
  if (auto room = services::MeetingRoomService::existing()) return room->isLandscape.get();
  const QSize screen = shell::views::ScreenSize();
  // A square screen counts as not landscape.
  return screen.width() > screen.height();
}

}  // namespace

// ---- PopSheetRowCell ----

PopSheetRowCell::PopSheetRowCell(QWidget* parent) : QWidget(parent) {
  setObjectName(kReuseIdentifier);
  setAttribute(Qt::WA_NoSystemBackground);
}

double PopSheetRowCell::availableWidth() const {
  const QSize screen = shell::views::ScreenSize();
  return PopSheetRowWidth(shell::views::DeviceIsTablet(), RoomIsLandscape(), screen.width(), screen.height());
}

void PopSheetRowCell::layoutWithDataSource(const std::vector<PopSheetItemData>& items) {
  // Kept as a copy, because a resize builds the cells again from it and a click looks its item up
  // in it.
  dataSource_ = items;
  setupUI();
}

void PopSheetRowCell::setupUI() {
  // The content and its cells go with the scroll area, so pointers got from itemViews() are good
  // only until the next rebuild.
  delete collection_;
  collection_ = nullptr;
  const int n = static_cast<int>(dataSource_.size());
  // The items are spread over a width worked out from the screen, not over this widget's own
  // width.
  const double W = availableWidth();
  std::vector<SheetRect> frames = PopSheetItemFrames(W, height(), n);
  const double gap = PopSheetItemGap(W, n);

  collection_ = new QScrollArea(this);
  collection_->setObjectName("collectionView");
  collection_->setFrameShape(QFrame::NoFrame);
  collection_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  collection_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  collection_->setStyleSheet("background: transparent");
  auto* content = new QWidget;
  content->setObjectName("collectionContent");
  content->setAttribute(Qt::WA_NoSystemBackground);
  // The content ends one gap after the last item: one at x 300, 64 wide, with a gap of 16 gives
  // 380. In a row 375 wide that scrolls; in one 400 wide the content is widened to 400 and has
  // nowhere to scroll.
  const double contentWidth = frames.empty() ? W : frames.back().x + frames.back().width + gap;
  content->resize(static_cast<int>(std::ceil(std::max(contentWidth, double(width())))), height());
  for (int i = 0; i < n; ++i) {
    // The index stays right because new data also means new cells.
    auto* cell = new PopSheetItemCell(content, [this, i] { didSelectItemAtIndex(i); });
    // The frame comes first, so that showModel() fits the title to the final width.
    cell->setGeometry(Whole(frames[i]));
    cell->showModel(ItemModel(dataSource_[i]));
  }
  // The content was made without a parent; from here the scroll area owns it.
  collection_->setWidget(content);
  collection_->viewport()->setAutoFillBackground(false);
  collection_->setGeometry(rect());
  // A child added to a parent that is already visible stays hidden until shown, which is the case
  // when a resize rebuilds the row.
  collection_->show();
}

std::vector<QWidget*> PopSheetRowCell::itemViews() const {
  std::vector<QWidget*> out;
  if (collection_ == nullptr || collection_->widget() == nullptr) return out;
  for (QWidget* w : shell::views::subviews(collection_->widget()))
    if (dynamic_cast<shell::views::PopSheetViewItem*>(w) != nullptr) out.push_back(w);
  return out;
}

void PopSheetRowCell::resizeEvent(QResizeEvent*) {
  // Pinned to the cell's edges; the items follow the new height.
  if (collection_ != nullptr) setupUI();
}

void PopSheetRowCell::didSelectItemAtIndex(int index) {
  if (index < 0 || index >= static_cast<int>(dataSource_.size())) return;
  // Copied out of the row, because the action runs after the dismissal and must not depend on the
  // row's data still being there.
  const std::string selector = dataSource_[static_cast<size_t>(index)].selector;
  std::shared_ptr<PopSheetActionReceiver> target = actionVC.lock();
  // An action the receiver lacks is ignored: the sheet stays.
  if (!target || selector.empty() || !target->respondsToSelector(selector)) return;
  std::shared_ptr<PopSheetViewController> sheet = superVC.lock();
  // Set by an earlier choice or by Cancel: a second click while the sheet is leaving must not
  // start another dismissal or action.
  if (!sheet || sheet->closing_) return;
  sheet->closing_ = true;
  // Only a weak reference waits for the end of the dismissal, so the sheet does not keep the
  // receiver alive; if it has gone by then, the action is dropped.
  std::weak_ptr<PopSheetActionReceiver> weak = target;
  target.reset();
  // The action runs once the sheet has gone, on a receiver still there.
  sheet->dismissViewController(true, [weak, selector] {
    if (auto t = weak.lock()) t->performSelector(selector);
  });
}

// ---- PopSheetViewController ----

PopSheetViewController::PopSheetViewController() = default;
PopSheetViewController::~PopSheetViewController() = default;

QWidget* PopSheetViewController::loadView() {
  // A view made anew (the old one went with a container that owned it)
  // gets new parts in viewDidLoad.
  popoverBK_ = header_ = rowCard_ = cancelCard_ = nullptr;
  // The old parts were children of the old root and were destroyed with it, so the pointers are
  // only cleared. Until viewDidLoad() fills them, layoutTable() returns at the null header_.
  title_ = nullptr;
  row_ = nullptr;
  cancel_ = nullptr;
  return new SheetRoot([this] { cancel(); }, [this] { layoutTable(); });
}

void PopSheetViewController::viewDidLoad() {
  tablet_ = shell::views::DeviceIsTablet();
  QWidget* root = view();
  root_ = root;
  // Made first, so it lies under the other parts.
  auto* bk = new QLabel(root);
  bk->setObjectName("popoverBK");
  bk->setScaledContents(true);
  popoverBK_ = bk;
  const bool phone = !tablet_;
  header_ = new CardShape(root, "header", PopSheetCardCorners(SheetPart::Header));
  static_cast<CardShape*>(header_)->painted = phone;
  title_ = new QLabel(header_);
  title_->setObjectName("titleLabel");
  title_->setAlignment(Qt::AlignCenter);
  title_->setFont(shell::views::PixelFont(15));
  title_->setStyleSheet("color: #9aa0a6; background: transparent");
  rowCard_ = new CardShape(root, "itemRowBackground", PopSheetCardCorners(SheetPart::ItemRow));
  static_cast<CardShape*>(rowCard_)->painted = phone;
  row_ = new PopSheetRowCell(rowCard_);
  // On a tablet cancelCard_ and cancel_ stay null, which is why layoutTable() and reloadData()
  // test them.
  if (phone) {
    bk->hide();
    cancelCard_ = new CardShape(root, "cancelRowBackground", PopSheetCardCorners(SheetPart::CancelRow));
    cancel_ = new CancelRow(cancelCard_, [this] { cancel(); });
  } else {
    bk->show();
    // Applies a direction that was set before the view was loaded.
    setIpadPopoverDirectionType(direction_);
  }
  layoutTable();
}

void PopSheetViewController::viewWillAppear(bool) {
  // The last dismissal left this set; without the reset a sheet shown again would ignore choices,
  // Cancel and Esc.
  closing_ = false;
  reloadData();
}

void PopSheetViewController::setIpadPopoverDirectionType(int64_t type) {
  // Stored before the test, so a call made before the view exists is not lost: viewDidLoad()
  // applies it later.
  direction_ = type;
  if (!tablet_ || popoverBK_ == nullptr) return;
  QPixmap bk = shell::views::ImageNamed(type == 0 ? "popSheetBK_iPad_Left" : "popSheetBK_iPad");
  static_cast<QLabel*>(popoverBK_)->setPixmap(bk);
}

// With the root gone the width is 0, and the frames come out empty instead of failing.
int PopSheetViewController::viewWidth() const { return root_ != nullptr ? root_->width() : 0; }

QRect PopSheetViewController::headerFrame() const {
  PopSheetTableMetrics m = PopSheetTable(tablet_);
  return Whole({0, 0, double(viewWidth()), m.header0});
}

QRect PopSheetViewController::itemRowFrame() const {
  PopSheetTableMetrics m = PopSheetTable(tablet_);
  return Whole({0, m.header0, double(viewWidth()), m.itemRow});
}

QRect PopSheetViewController::cancelRowFrame() const {
  PopSheetTableMetrics m = PopSheetTable(tablet_);
  // A table with a single section has no Cancel row, and the frame is then a null rectangle.
  if (m.sections < 2) return QRect();
  // Section 1 starts after section 0's footer; its header is empty.
  const double top = m.header0 + m.itemRow + m.footer + m.otherHeader;
  return Whole({0, top, double(viewWidth()), m.cancelRow});
}

void PopSheetViewController::layoutTable() {
  if (root_.isNull() || header_ == nullptr) return;
  QWidget* root = root_;
  PopSheetTableMetrics m = PopSheetTable(tablet_);
  popoverBK_->setGeometry(root->rect());
  header_->setGeometry(headerFrame());
  title_->setGeometry(Whole({0, m.titleTop, double(root->width()), m.titleHeight}));
  rowCard_->setGeometry(itemRowFrame());
  // row_ lies inside rowCard_ and so takes the card's own rectangle, which starts at 0, 0. A
  // change of size makes the row build its items again.
  row_->setGeometry(rowCard_->rect());
  if (cancelCard_ != nullptr) {
    cancelCard_->setGeometry(cancelRowFrame());
    cancel_->setGeometry(cancelCard_->rect());
  }
}

void PopSheetViewController::reloadData() {
  // Loads the view if there is none yet; title_ and row_ are used below without a null test.
  view();
  title_->setText(QString::fromStdString(model.headerTitle));
  if (cancel_ != nullptr) cancel_->setText(QString::fromStdString(Text("Cancel")));
  row_->actionVC = actionVC;
  // The link is weak, so the row does not keep its own sheet alive. If no shared pointer holds the
  // sheet, the link is empty and a chosen item does nothing.
  row_->superVC = std::static_pointer_cast<PopSheetViewController>(weak_from_this().lock());
  // Goes before the items are built, because their frames are worked out from the row's height.
  layoutTable();
  row_->layoutWithDataSource(model.dataSource);
}

// Reached from the Cancel row and from Esc; the receiver is not called. Esc pressed while a chosen
// item is already closing the sheet changes nothing.
void PopSheetViewController::cancel() {
  if (closing_) return;
  closing_ = true;
  dismissViewController(true);
}

}  // namespace room::views
