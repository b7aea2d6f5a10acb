/*
 * Two drop-down controls. DropDownList is a controller held by shared_ptr, and its table widget
 * hangs below an anchor inside the anchor's parent; clicks, keys and deletions come back to it
 * through weak references. Opening, resizing and closing its table all go through animateFrame,
 * which runs one frame animation at a time. DropDownMenu is itself a widget that holds
 * DropDownItem rows and reports clicks to a delegate by position. Both work with row numbers, so
 * the list rebuilds its rows after a deletion and the menu renumbers its items once a gap has
 * closed.
 */
#include "shell/views/dropdownlists.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "shell/views/loadingviews.h"
#include "shell/views/viewhelpers.h"

namespace shell::views {

namespace {

constexpr int kSpringMs = 400;

// Values of t above 1 extrapolate past b: shrinking from height 100 to 0 at t = 1.1 gives -10,
// which is why the height is held at 0.
QRect Lerp(const QRect& a, const QRect& b, double t) {
  auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QRect(mix(a.x(), b.x()), mix(a.y(), b.y()), mix(a.width(), b.width()), std::max(0, mix(a.height(), b.height())));
}

}  // namespace

// A negative count is taken as zero rows. Rows beyond the maximum height are reached by scrolling.
int DropDownTableHeight(int rows) { return std::min(std::max(rows, 0) * kDropDownRowHeight, kDropDownMaxHeight); }

// Uses y plus height because QRect::bottom() is one pixel less: an anchor at y 40 with height 30
// puts the table's top at 70.
QRect DropDownTableFrame(const QRect& anchor, int rows) {
  return QRect(anchor.x(), anchor.y() + anchor.height(), anchor.width(), DropDownTableHeight(rows));
}

// More bounciness means less damping: 10 gives 0.75, 16 gives 0.6 and 20 gives 0.5. From 28
// upwards the result stays at 0.3.
double DropDownSpringDamping(double bounciness) { return std::clamp(1.0 - bounciness / 40.0, 0.3, 1.0); }

// ---- Delete button ----

DropDownDeleteButton::DropDownDeleteButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("deleteBtn");
  // DropDownItem::resizeEvent places the button using this same 36 pixel size, so the two must
  // change together.
  resize(36, 36);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

void DropDownDeleteButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QPixmap image = ImageNamed("deleteServer");
  if (!image.isNull()) {
    p.drawPixmap((width() - image.width()) / 2, (height() - image.height()) / 2, image);
    return;
  }
  // No picture installed: a grey circled cross of our own.
  p.setRenderHint(QPainter::Antialiasing);
  QPointF c(width() / 2.0, height() / 2.0);
  p.setPen(Qt::NoPen);
  p.setBrush(isDown() ? ColorFromHex("9aa0a6") : ColorFromHex("c4c8cc"));
  p.drawEllipse(c, 8, 8);
  p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c + QPointF(-3.5, -3.5), c + QPointF(3.5, 3.5));
  p.drawLine(c + QPointF(-3.5, 3.5), c + QPointF(3.5, -3.5));
}

// ---- List rows ----

namespace {
// A function-local static, shared by every list. Until a factory is set it is empty, and
// reloadData then creates no rows.
DropDownRowFactory& RowFactory() {
  static DropDownRowFactory factory;
  return factory;
}
}  // namespace

void SetDropDownRowFactory(DropDownRowFactory factory) { RowFactory() = std::move(factory); }

DropDownListRow::DropDownListRow(QWidget* parent) : QWidget(parent) {}

void DropDownListRow::setCurrent(bool current) {
  current_ = current;
  update();
}

// Accepting the press makes this row the receiver of the matching release, where the choice is
// made.
void DropDownListRow::mousePressEvent(QMouseEvent* e) { e->accept(); }

void DropDownListRow::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  // A release outside the row cancels the choice.
  if (!rect().contains(e->position().toPoint()) || !selectHandle) return;
  // The choice may close the list and take this row with it.
  std::function<void()> select = selectHandle;
  select();
}

// ---- The list's table ----

class DropDownTable : public QWidget {
 public:
  // The list is held weakly because it owns this table and deletes it in its destructor.
  DropDownTable(QWidget* parent, std::weak_ptr<DropDownList> list) : QWidget(parent), list_(std::move(list)) {
    setObjectName("dropDownTable");
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows keep the table's full width, as under overlay scroll indicators;
    // the wheel and the arrow keys scroll.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is sized by hand: its width follows the table in resizeEvent, its height comes
    // from the row count in reloadData. Where it is taller than the viewport, it scrolls.
    scroll_->setWidgetResizable(false);
    scroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }");
    content_ = new QWidget;
    content_->setObjectName("dropDownContent");
    scroll_->setWidget(content_);
    // Starts opaque; dismiss fades this effect to zero.
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(1.0);
    setGraphicsEffect(opacity_);
  }
  QWidget* content() const { return content_; }
  QScrollArea* scroll() const { return scroll_; }
  QGraphicsOpacityEffect* opacity() const { return opacity_; }

  // Callers use a position in this result as a row number, which relies on reloadData creating the
  // rows in title order.
  std::vector<DropDownListRow*> cells() const {
    std::vector<DropDownListRow*> out;
    for (QWidget* w : subviews(content_))
      if (auto* c = dynamic_cast<DropDownListRow*>(w)) out.push_back(c);
    return out;
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    scroll_->setGeometry(rect());
    content_->resize(width(), content_->height());
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 5, 5);
    // Child widgets paint over their parent, so the rounded corners need a mask to clip the rows
    // as well. It is rebuilt at each new size, including every resizing step of an animation.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
  }
  void keyPressEvent(QKeyEvent* e) override;

 private:
  std::weak_ptr<DropDownList> list_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QGraphicsOpacityEffect* opacity_ = nullptr;
};

// The grey border and row separators are drawn over the rows.
class DropDownTableBorder : public QWidget {
 public:
  explicit DropDownTableBorder(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(Qt::gray), 0.5));
    // The inset is half the pen's width, which keeps the whole stroke inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 5, 5);
  }
};

void DropDownTable::keyPressEvent(QKeyEvent* e) {
  // The strong reference keeps the list, and with it this table, alive while the handlers called
  // below run.
  std::shared_ptr<DropDownList> list = list_.lock();
  if (!list) return QWidget::keyPressEvent(e);
  int rows = static_cast<int>(list->titles().size());
  switch (e->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
      if (rows == 0) break;
      int step = e->key() == Qt::Key_Down ? 1 : -1;
      // A negative current_ means no row is chosen yet: Down then starts at the first row and Up
      // at the last. After that the choice stops at the ends without wrapping, so Down on row 2 of
      // 3 stays on 2.
      list->current_ = list->current_ < 0 ? (step > 0 ? 0 : rows - 1) : std::clamp(list->current_ + step, 0, rows - 1);
      std::vector<DropDownListRow*> cells = list->cells();
      for (int i = 0; i < static_cast<int>(cells.size()); ++i) cells[i]->setCurrent(i == list->current_);
      // There can be fewer cells than titles, when no factory is set or it returned null, so the
      // index is checked against the cells.
      if (list->current_ < static_cast<int>(cells.size())) scroll_->ensureWidgetVisible(cells[list->current_], 0, 0);
      break;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (list->current_ >= 0 && list->current_ < rows) list->didSelectRow(list->current_);
      break;
    case Qt::Key_Delete:
      if (list->current_ >= 0 && list->current_ < rows) list->deleteRow(list->current_);
      break;
    case Qt::Key_Escape:
      list->dismiss();
      break;
    default:
      return QWidget::keyPressEvent(e);
  }
  e->accept();
}

// ---- DropDownList ----

std::shared_ptr<DropDownList> DropDownList::addDropDownListTo(QWidget* anchor, const QStringList& titles,
                                                             Handler selectHandle, Handler deleteHandle) {
  // The caller must keep the returned pointer, since releasing the last one deletes the table.
  // Without an anchor or an anchor parent the result is still a list, not null, but it has no
  // table and its methods check for that.
  auto list = std::make_shared<DropDownList>();
  if (anchor == nullptr || anchor->parentWidget() == nullptr) return list;
  list->parentView_ = anchor->parentWidget();
  list->titles_ = titles;
  list->selectHandle_ = std::move(selectHandle);
  list->deleteHandle_ = std::move(deleteHandle);
  list->target_ = DropDownTableFrame(anchor->geometry(), static_cast<int>(titles.size()));
  list->table_ = new DropDownTable(list->parentView_, list);
  // The border must exist and the table must have its full geometry before reloadData, which takes
  // the row width from the table and fits the border to it.
  new DropDownTableBorder(list->table_);
  list->table_->setGeometry(list->target_);
  list->reloadData();
  list->table_->show();
  list->table_->raise();
  list->show();
  return list;
}

DropDownList::~DropDownList() {
  // The table sits under the anchor's parent and may already be gone; both pointers clear
  // themselves when their object dies.
  if (!animation_.isNull()) animation_->stop();
  delete table_.data();
}

QWidget* DropDownList::tableView() const { return table_; }

std::vector<DropDownListRow*> DropDownList::cells() const {
  return table_.isNull() ? std::vector<DropDownListRow*>{} : table_->cells();
}

bool DropDownList::animating() const { return !animation_.isNull() && animation_->state() == QAbstractAnimation::Running; }

void DropDownList::reloadData() {
  if (table_.isNull()) return;
  QWidget* content = table_->content();
  // Rows are rebuilt from scratch each time, so the row numbers stored in the cells match titles_
  // again after a deletion.
  removeAllSubviews(content);
  // The handlers hold the list weakly. A strong reference would form a loop, as the list deletes
  // the table that holds the cells, and it would never be released.
  std::weak_ptr<DropDownList> weak = weak_from_this();
  int w = table_->width();
  const DropDownRowFactory& make = RowFactory();
  for (int row = 0; make && row < titles_.size(); ++row) {
    DropDownListRow* cell = make(content);
    // A factory that returns null ends the filling; the rows made so far stay.
    if (cell == nullptr) break;
    cell->setParent(content);
    cell->setTitle(titles_[row]);
    cell->setTag(row);
    cell->setGeometry(0, row * kDropDownRowHeight, w, kDropDownRowHeight);
    cell->setCurrent(row == current_);
    cell->deleteHandle = [weak](int index) {
      if (auto list = weak.lock()) list->deleteRow(index);
    };
    cell->selectHandle = [weak, row] {
      if (auto list = weak.lock()) list->didSelectRow(row);
    };
    if (row > 0) {
      // Single-line grey separator across the whole row (inset -20 on the left).
      auto* line = new QWidget(cell);
      line->setStyleSheet("background: #c8c7cc");
      line->setGeometry(0, 0, w, 1);
      line->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    cell->show();
  }
  content->resize(w, static_cast<int>(titles_.size()) * kDropDownRowHeight);
  // New rows would otherwise cover the frame line, so the border is fitted to the table and put
  // back on top.
  for (QWidget* c : subviews(table_))
    if (dynamic_cast<DropDownTableBorder*>(c) != nullptr) {
      c->setGeometry(table_->rect());
      c->raise();
    }
}

void DropDownList::animateFrame(const QRect& from, const QRect& to, double bounciness, std::function<void()> done) {
  if (!animation_.isNull()) {
    // Stopping an animation before its end does not emit finished, so the done callback of the one
    // being replaced is not run.
    animation_->stop();
    animation_->deleteLater();
  }
  // The table is the animation's parent, so both go together. The frame callback uses only the
  // guarded table pointer and copied values, and needs no reference to the list.
  auto* anim = new QVariantAnimation(table_);
  anim->setObjectName("showScaleAnimation");
  anim->setStartValue(0.0);
  anim->setEndValue(1.0);
  anim->setDuration(kSpringMs);
  double damping = DropDownSpringDamping(bounciness);
  QPointer<DropDownTable> table = table_;
  QObject::connect(anim, &QVariantAnimation::valueChanged, anim, [table, from, to, damping](const QVariant& v) {
    if (table.isNull()) return;
    QRect r = Lerp(from, to, SpringProgress(v.toDouble(), damping));
    table->setGeometry(r);
    // The border is not in a layout and has to be resized with the table at every step.
    for (QWidget* c : subviews(table))
      if (dynamic_cast<DropDownTableBorder*>(c) != nullptr) c->setGeometry(table->rect());
  });
  QObject::connect(anim, &QVariantAnimation::finished, anim, [done] {
    if (done) done();
  });
  animation_ = anim;
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void DropDownList::show() {
  if (table_.isNull()) return;
  isShow_ = true;
  QRect to = target_;
  // Opens from a strip one pixel high, 8 pixels below the final top: a target at y 70 with height
  // 120 starts at y 78 with height 1.
  QRect from(to.x(), to.y() + 8, to.width(), 1);
  table_->setGeometry(from);
  table_->setFocus();
  std::weak_ptr<DropDownList> weak = weak_from_this();
  animateFrame(from, to, 16, [weak] {
    if (auto list = weak.lock()) list->reloadData();
  });
}

void DropDownList::refreshBounds() {
  if (!isShow_ || table_.isNull()) return;
  reloadData();
  // Starts from the frame the table has now, so its top and width are kept and only the height
  // changes to suit the new row count.
  QRect from = table_->geometry();
  target_ = QRect(from.x(), from.y(), from.width(), DropDownTableHeight(static_cast<int>(titles_.size())));
  QPointer<DropDownTable> table = table_;
  QRect to = target_;
  animateFrame(from, to, 20, [table, to] {
    // Ends on the exact target, whatever the last spring step gave.
    if (!table.isNull()) table->setGeometry(to);
  });
}

void DropDownList::dismiss() {
  if (!isShow_ || table_.isNull()) return;
  // Cleared first, so a second dismiss, or a refreshBounds while the table is closing, does
  // nothing.
  isShow_ = false;
  QRect from = table_->geometry();
  QRect to(from.x(), from.y(), from.width(), 0);
  target_ = to;
  auto* fade = new QPropertyAnimation(table_->opacity(), "opacity", table_);
  fade->setObjectName("dismissOpacityAnimation");
  // No start value is set, so the fade begins at the current opacity. At 250 ms it is over before
  // the 400 ms frame animation that deletes the table.
  fade->setEndValue(0.0);
  fade->setDuration(250);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
  QPointer<DropDownTable> table = table_;
  animateFrame(from, to, 10, [table] {
    if (!table.isNull()) table->deleteLater();
  });
}

void DropDownList::didSelectRow(int row) {
  if (row < 0 || row >= titles_.size()) return;
  // The handler runs while the table is still open. If it dismisses the list itself, the call
  // below has no effect.
  if (selectHandle_) selectHandle_(row);
  dismiss();
}

void DropDownList::deleteRow(int row) {
  // Only when the owner handles deletion; a row index from a stale cell is
  // dropped.
  if (!deleteHandle_ || row < 0 || row >= titles_.size()) return;
  // Holds the list through the owner's handler, which may drop the last outside reference.
  auto keep = shared_from_this();
  titles_.removeAt(row);
  // Keeps the choice in range: with three rows and row 2 current, deleting one moves it to 1.
  // Deleting the only row gives -1, no choice.
  if (current_ >= titles_.size()) current_ = static_cast<int>(titles_.size()) - 1;
  refreshBounds();
  // The owner is told after the list has dropped the title and rebuilt its rows. The number passed
  // is the position before removal, so it fits data the owner has not yet changed.
  deleteHandle_(row);
  if (titles_.isEmpty()) dismiss();
}

// ---- DropDownItem ----

DropDownItem::DropDownItem(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("dropDownItem");
  setFocusPolicy(Qt::TabFocus);
  // Both getters create their child on first use; calling them here means the children exist
  // before the first layout.
  addressLabel();
  deleteBtn();
}

QLabel* DropDownItem::addressLabel() {
  if (label_ == nullptr) {
    label_ = new QLabel(this);
    label_->setFont(PixelFont(15));
    label_->setStyleSheet("color: #9aa0a6; background: transparent");
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  return label_;
}

DropDownDeleteButton* DropDownItem::deleteBtn() {
  if (button_ == nullptr) {
    button_ = new DropDownDeleteButton(this);
    // A first value only: DropDownMenu::addItem overwrites it with the item's position.
    button_->tag = 9999;
  }
  return button_;
}

void DropDownItem::setAddress(const QString& address) {
  addressStr = address;
  addressLabel()->setText(address);
  // Run directly because a new text can change the label's height without any resize. The handler
  // does not use its event, so null is fine.
  resizeEvent(nullptr);
}

void DropDownItem::resizeEvent(QResizeEvent*) {
  int th = addressLabel()->sizeHint().height();
  int buttonX = width() - 5 - 36;
  // Leaves 10 pixels on each side of the label. At width 300 the button starts at 259 and the
  // label runs 239 pixels from 10, ending 10 short of the button.
  int labelW = std::max(0, buttonX - 10 - 10);
  addressLabel()->setGeometry(10, (height() - th) / 2, labelW, th);
  // Half the button is 18. QRect::center rounds down, hence the extra pixel: a label 20 high in a
  // 32 pixel item starts at 6 with centre 15, so the button starts at -2 and is centred on 16.
  deleteBtn()->move(buttonX, addressLabel()->geometry().center().y() - 18 + 1);
}

void DropDownItem::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      e->accept();
      click();
      return;
    case Qt::Key_Delete:
      e->accept();
      // The delete button takes no focus, so the keyboard reaches it through the item.
      deleteBtn()->click();
      return;
    default:
      QAbstractButton::keyPressEvent(e);
  }
}

void DropDownItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), bkColor.isValid() ? bkColor : QColor(Qt::white));
  p.setPen(QPen(ColorFromHex("e3e5e9"), 1));
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  if (hasFocus()) {
    p.setPen(QPen(ColorFromHex("3290f6"), 1));
    p.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
  }
}

// ---- DropDownMenu ----

DropDownMenu::DropDownMenu(QWidget* parent) : QWidget(parent) { setObjectName("dropDownMenu"); }

DropDownItem* DropDownMenu::addItem(const QString& address) {
  QSize size = itemSize.value_or(QSize(width(), 32));
  auto* item = new DropDownItem(this);
  int position = static_cast<int>(dropDownItems.size());
  item->index = position;
  item->deleteBtn()->tag = position;
  // Items are placed 32 pixels apart. The closing animation in onClickedItemDeleteBtn moves them
  // by the same amount, so both values must agree.
  item->setGeometry(0, position * 32, size.width(), size.height());
  item->setAddress(address);
  // Captures the item, not its position, because index changes when earlier items are deleted.
  QObject::connect(item, &QAbstractButton::clicked, this, [this, item] { onClickedItem(item); });
  DropDownDeleteButton* button = item->deleteBtn();
  QObject::connect(button, &QAbstractButton::clicked, this, [this, button] { onClickedItemDeleteBtn(button); });
  dropDownItems.push_back(item);
  item->show();
  // An open menu is measured again so that it takes in the new item.
  if (isExpanding) setExpanding(true);
  return item;
}

void DropDownMenu::setExpanding(bool expanding) {
  if (expanding) {
    // Only the first expansion saves the frame. Expanding again while open must not replace the
    // collapsed frame that closing restores.
    if (!oldFrame) oldFrame = geometry();
    int h = 0;
    // QRect::bottom() is the last pixel inside, so an item at y 64 with height 32 has bottom 95
    // and needs a height of 96.
    for (DropDownItem* item : dropDownItems) h = std::max(h, item->geometry().bottom() + 1);
    resize(width(), std::max(h, oldFrame->height()));
    raise();
  } else if (oldFrame) {
    setGeometry(*oldFrame);
    oldFrame.reset();
  }
  isExpanding = expanding;
}

void DropDownMenu::onClickedItem(DropDownItem* sender) {
  // While the gap of a deleted item closes, indexes are about to change.
  if (relayouting_ || sender == nullptr) return;
  if (delegate) delegate->dropDownMenuDidSelectItemAtIndex(this, sender->index);
}

void DropDownMenu::onClickedItemDeleteBtn(DropDownDeleteButton* sender) {
  if (relayouting_ || sender == nullptr) return;
  int index = sender->tag;
  int count = static_cast<int>(dropDownItems.size());
  if (index < 0 || index >= count) return;  // a tag that is no position
  // The delegate is called while the item is still in dropDownItems, so the index has its old
  // meaning for both sides.
  if (delegate) delegate->dropDownMenuDidDeleteItemAtIndex(this, index);
  DropDownItem* deleted = dropDownItems[index];
  auto renumber = [this] {
    for (int i = 0; i < static_cast<int>(dropDownItems.size()); ++i) {
      dropDownItems[i]->index = i;
      dropDownItems[i]->deleteBtn()->tag = i;
    }
  };
  // Items below the deleted one slide up over 300 ms, and relayouting_ blocks clicks meanwhile.
  // The item leaves the vector only when the slide ends.
  if (index + 1 < count) {
    relayouting_ = true;
    auto* group = new QVariantAnimation(this);
    group->setStartValue(0.0);
    group->setEndValue(1.0);
    group->setDuration(300);
    std::vector<std::pair<QPointer<DropDownItem>, QRect>> moving;
    // Each step is computed from these saved start positions, so rounding does not add up. An item
    // from y 64 passes 48 halfway and ends at 32.
    for (int i = index + 1; i < count; ++i) moving.emplace_back(dropDownItems[i], dropDownItems[i]->geometry());
    QObject::connect(group, &QVariantAnimation::valueChanged, this, [moving](const QVariant& v) {
      double t = v.toDouble();
      for (const auto& [item, from] : moving)
        if (!item.isNull()) item->move(from.x(), from.y() - static_cast<int>(std::lround(32 * t)));
    });
    QObject::connect(group, &QVariantAnimation::finished, this, [this, deleted, renumber] {
      dropDownItems.erase(std::find(dropDownItems.begin(), dropDownItems.end(), deleted));
      deleted->deleteLater();
      deleted->hide();
      // Must follow the erase, so that the positions are those of the remaining items, and precede
      // clearing the flag, so that no click sees an old index.
      renumber();
      relayouting_ = false;
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
  } else {
    // The last item leaves no gap and no index changes, so nothing is animated or renumbered.
    dropDownItems.erase(dropDownItems.begin() + index);
    deleted->hide();
    deleted->deleteLater();
  }
}

}  // namespace shell::views
