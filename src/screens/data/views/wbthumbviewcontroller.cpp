/*
 * Shows the open data blocks as a two-column grid of tiles from which the user can pick, close or
 * leave. The controller turns the shared block array into plain ThumbBlock records for the view
 * model, and carries out the reloads, the empty tip and the exit the model asks for. A tile shows
 * either a block's thumbnail or the live block widget itself, borrowed by reparenting. Those
 * widgets belong elsewhere, so they must be taken out of a tile before it is deleted. Tiles are
 * matched to blocks by index, so reloadData configures them all again.
 */
#include "screens/data/views/wbthumbviewcontroller.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "platform/ui/uikit.h"
#include "screens/data/views/datablockview.h"
#include "screens/data/views/keyrootview.h"
#include "screens/data/views/emptytipview.h"
#include "services/roomservice.h"
#include "shell/localizedstrings.h"
#include "shell/views/imagedrawing.h"
#include "shell/views/smallviews.h"

namespace dataarea::views {
namespace {

const QColor kThumbBackground(240, 242, 246);

// Unpacks 0xRRGGBB, eight bits a channel: 0x102030 gives red 16, green 32 and blue 48, fully
// opaque.
QColor ThumbHexColour(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

QString ThumbText(const std::string& key) { return QString::fromStdString(shell::LocalizedStrings::CommonString(key)); }

// A rectangle with two of its corners cut to quarter circles.
QPainterPath ThumbRoundedPath(const QRectF& r, double radius, bool top) {
  QPainterPath path;
  const double d = 2 * radius;
  if (top) {
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    // Qt measures arc angles anticlockwise from three o'clock, so this starts at the left (180)
    // and the negative sweep runs clockwise to the top. The other arcs also follow the outline
    // clockwise.
    path.arcTo(QRectF(r.left(), r.top(), d, d), 180, -90);
    path.lineTo(r.right() - radius, r.top());
    path.arcTo(QRectF(r.right() - d, r.top(), d, d), 90, -90);
    path.lineTo(r.right(), r.bottom());
  } else {
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right(), r.top());
    path.lineTo(r.right(), r.bottom() - radius);
    path.arcTo(QRectF(r.right() - d, r.bottom() - d, d, d), 0, -90);
    path.lineTo(r.left() + radius, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - d, d, d), 270, -90);
  }
  path.closeSubpath();
  return path;
}

// The tile's picture view: the picture fitted inside, its aspect kept.
class ThumbPictureView : public QWidget {
 public:
  // Clicks pass through the picture to the widgets around it.
  explicit ThumbPictureView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  void setPicture(const QImage& picture) {
    picture_ = picture;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (picture_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 400 by 300 picture in a 200 by 200 view becomes 200 by 150, with 25 left free above and
    // below.
    QSizeF s = QSizeF(picture_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    p.drawImage(target, picture_);
  }

 private:
  QImage picture_;
};

// Draws the tile's border (and the keyboard outline) over everything in it.
class ThumbBorderView : public QWidget {
 public:
  explicit ThumbBorderView(WBThumbCell* cell) : QWidget(cell), cell_(cell) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = kThumbBorderWidth;
    // A pen straddles its path, so the path is pulled in by half the width; otherwise the outer
    // half of the border would be clipped.
    const QRectF r = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    if (cell_->activeBorder()) {
      p.setPen(QPen(ThumbHexColour(kThumbActiveBorderColor), w));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r, kThumbCornerRadius, kThumbCornerRadius);
    }
    // Drawn 3 further in than the active border, so a tile that is both active and current shows
    // both.
    if (cell_->keyboardCurrent()) {
      QPen dotted(QColor(0x28, 0x28, 0x2d, 160), 1, Qt::DotLine);
      p.setPen(dotted);
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(r.adjusted(3, 3, -3, -3), kThumbCornerRadius - 2, kThumbCornerRadius - 2);
    }
  }

 private:
  WBThumbCell* cell_;
};

// Takes the clicks on the body, over the live block, for the tile.
class ThumbTapCatcher : public QWidget {
 public:
  explicit ThumbTapCatcher(WBThumbCell* cell) : QWidget(cell), cell_(cell) {}

 protected:
  // Accepting the press keeps it from travelling on to the tile. The click itself is reported on
  // release.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Releasing outside the body cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && cell_->onTap) cell_->onTap();
  }

 private:
  WBThumbCell* cell_;
};

}  // namespace

// ---- WBThumbCell

WBThumbCell::WBThumbCell(QWidget* parent) : QWidget(parent) {
  setObjectName("WBThumbCell");
  titleView_ = new QWidget(this);
  titleView_->setObjectName("WBThumbCellTitle");
  titleView_->setAutoFillBackground(true);
  QPalette white = titleView_->palette();
  white.setColor(QPalette::Window, Qt::white);
  titleView_->setPalette(white);

  nameLabel_ = new QLabel(titleView_);
  nameLabel_->setObjectName("WBThumbCellName");
  nameLabel_->setTextFormat(Qt::PlainText);
  nameLabel_->setFont(platform::ui::SystemFontPx(13));
  QPalette text = nameLabel_->palette();
  text.setColor(QPalette::WindowText, ThumbHexColour(kThumbTitleColor));
  nameLabel_->setPalette(text);

  deleteBtn_ = new QToolButton(titleView_);
  deleteBtn_->setObjectName("WBThumbCellDelete");
  deleteBtn_->setAutoRaise(true);
  deleteBtn_->setIcon(QIcon(platform::ui::NamedImage("switchDelete")));
  deleteBtn_->setIconSize(QSize(18, 18));
  deleteBtn_->setFocusPolicy(Qt::NoFocus);
  deleteBtn_->hide();
  // The handler looks up onDelete at click time, so the controller can replace or clear it
  // whenever the tile is given another block.
  QObject::connect(deleteBtn_, &QToolButton::clicked, deleteBtn_, [this] {
    if (onDelete) onDelete();
  });

  blockSuperView_ = new QWidget(this);
  blockSuperView_->setObjectName("WBThumbCellBody");
  blockSuperView_->setAutoFillBackground(true);
  blockSuperView_->setPalette(white);

  thumbnailImageView_ = new ThumbPictureView(this);
  thumbnailImageView_->setObjectName("WBThumbCellPicture");
  tapCatcher_ = new ThumbTapCatcher(this);
  borderView_ = new ThumbBorderView(this);
}

WBThumbCell::~WBThumbCell() = default;

// Goes through the layout because the crop depends on the tile's size as well as on the picture.
// The full image is kept, so a later resize can crop it afresh.
void WBThumbCell::setThumbnailImage(const QImage& image) {
  thumbnailImage_ = image;
  layoutSubviews();
}

void WBThumbCell::setActiveBorder(bool active) {
  active_ = active;
  borderView_->update();
}

void WBThumbCell::setKeyboardCurrent(bool current) {
  keyboardCurrent_ = current;
  borderView_->update();
}

void WBThumbCell::resizeEvent(QResizeEvent*) { layoutSubviews(); }

// Serves clicks on the title bar, which its plain widgets leave unhandled. Those on the body end
// in the tap catcher, so a click calls onTap once.
void WBThumbCell::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap) onTap();
}

// Places the parts, clips the corners and prepares the shown picture. It runs on resize, on a new
// thumbnail and from placeTiles, so it must give the same result when repeated.
void WBThumbCell::layoutSubviews() {
  const int w = width();
  const int bar = static_cast<int>(kThumbNameBarHeight);
  // A tile lower than its title bar gets an empty body, not a negative height.
  const int bodyH = std::max(0, height() - bar);
  titleView_->setGeometry(0, 0, w, bar);
  blockSuperView_->setGeometry(0, bar, w, bodyH);
  // The live block keeps the body's centre and size.
  for (QObject* child : blockSuperView_->children()) {
    if (auto* block = qobject_cast<QWidget*>(child)) block->setGeometry(0, 0, w, bodyH);
  }
  thumbnailImageView_->setGeometry(0, bar, w, bodyH);
  tapCatcher_->setGeometry(0, bar, w, bodyH);
  borderView_->setGeometry(0, 0, w, height());

  const int btn = bar;
  deleteBtn_->setGeometry(w - btn - 2, 0, btn, bar);
  // With the button shown, the name ends at w - btn - 4, two pixels short of it; otherwise it runs
  // to 8 from the edge.
  const int right = deleteBtn_->isVisible() ? btn + 4 : 8;
  nameLabel_->setGeometry(8, 0, std::max(0, w - 8 - right), bar);

  // The bar rounds the top corners and the body the bottom ones, so together they form one rounded
  // tile. A mask also clips child widgets, which is what rounds the live block's corners.
  titleView_->setMask(QRegion(ThumbRoundedPath(QRectF(0, 0, w, bar), kThumbCornerRadius, true).toFillPolygon().toPolygon()));
  const QRegion bodyMask(ThumbRoundedPath(QRectF(0, 0, w, bodyH), kThumbCornerRadius, false).toFillPolygon().toPolygon());
  blockSuperView_->setMask(bodyMask);
  thumbnailImageView_->setMask(bodyMask);

  auto* picture = static_cast<ThumbPictureView*>(thumbnailImageView_);
  if (thumbnailImage_.isNull()) {
    shownPicture_ = QImage();
  } else {
    // The crop is worked out from the full tile height, title bar included, and is taken from the
    // picture's top left. Without a crop the whole picture is used.
    const auto crop = ThumbCropRect(thumbnailImage_.width(), thumbnailImage_.height(), w, height());
    shownPicture_ = crop ? thumbnailImage_.copy(QRect(0, 0, static_cast<int>(std::lround(crop->width)),
                                                      static_cast<int>(std::lround(crop->height))))
                         : thumbnailImage_;
    // A crop that comes out empty falls back to the full picture, so the tile does not go blank.
    if (shownPicture_.isNull()) shownPicture_ = thumbnailImage_;
  }
  picture->setPicture(shownPicture_);
  // The order matters, as the last one raised is on top: the picture covers the live block, the
  // catcher gets the clicks for both, and the border is drawn over everything.
  thumbnailImageView_->raise();
  tapCatcher_->raise();
  borderView_->raise();
}

// ---- the grid's content: the tiles' shadows under them

class WBThumbViewController::GridContent : public QWidget {
 public:
  // Made without a parent; the scroll area takes ownership in setWidget.
  explicit GridContent(WBThumbViewController* owner) : owner_(owner) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A soft grey shadow 7 down, fading over its radius.
    const int steps = static_cast<int>(kThumbShadowRadius);
    for (WBThumbCell* cell : owner_->cells_) {
      const QRectF r = QRectF(cell->geometry()).translated(0, kThumbShadowOffsetY);
      // Stacks faint rectangles from the largest to the smallest, each with an equal share of the
      // opacity. Near the tile all of them overlap and the shadow is darkest; at the rim just the
      // largest one remains.
      for (int i = steps; i >= 1; --i) {
        const double grow = i;
        const double alpha = kThumbShadowOpacity / steps;
        p.setBrush(QColor(128, 128, 128, static_cast<int>(std::lround(alpha * 255))));
        p.drawRoundedRect(r.adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), kThumbCornerRadius + grow / 2,
                          kThumbCornerRadius + grow / 2);
      }
    }
  }

 private:
  WBThumbViewController* owner_;
};

// ---- the screen

WBThumbViewController::WBThumbViewController(WBThumbScreenLinks links)
    : links_(std::move(links)), alive_(std::make_shared<bool>(true)) {
  viewModel_ = std::make_unique<WBThumbViewModel>(links_.core);
}

WBThumbViewController::~WBThumbViewController() {
  *alive_ = false;
  // The blocks belong to the data area screen: take them out of the tiles
  // so that deleting the tiles does not delete them.
  for (WBThumbCell* cell : cells_) {
    // Iterates over a copy, since setParent removes the block from the live child list.
    for (QObject* child : QObjectList(cell->blockSuperView()->children())) {
      if (auto* block = qobject_cast<QWidget*>(child); block && dynamic_cast<DataBlockView*>(block)) {
        block->hide();
        block->setParent(nullptr);
      }
    }
  }
  // The model's callbacks capture this controller, so the model goes while the other members still
  // exist.
  viewModel_.reset();
}

// The controller has to be owned by a shared_ptr, because the exit callback calls
// shared_from_this. The array is held weakly: once its owner drops it, the grid reads as empty.
std::shared_ptr<WBThumbViewController> WBThumbViewController::initWithDataBlockViewArray(
    std::weak_ptr<DataBlockViewArray> array, WBThumbScreenLinks links) {
  auto vc = std::make_shared<WBThumbViewController>(std::move(links));
  vc->array_ = std::move(array);
  return vc;
}

QWidget* WBThumbViewController::loadView() {
  return new KeyRootView([this] { layoutSubviews(); }, [this](int key) { return handleKey(key); });
}

// Builds the widgets first, then connects the view model, then loads the tiles. The model's
// callbacks use these widgets, so the model is opened last.
void WBThumbViewController::viewDidLoad() {
  QWidget* root = view();
  root->setObjectName("WBThumbViewController");
  root->setAutoFillBackground(true);
  QPalette bg = root->palette();
  bg.setColor(QPalette::Window, kThumbBackground);
  root->setPalette(bg);

  titleView_ = new QWidget(root);
  titleView_->setObjectName("WBThumbTitleView");
  titleView_->setAutoFillBackground(true);
  QPalette white = titleView_->palette();
  white.setColor(QPalette::Window, Qt::white);
  titleView_->setPalette(white);

  titleLabel_ = new QLabel(ThumbText("Switch"), titleView_);
  titleLabel_->setObjectName("WBThumbTitleLabel");
  titleLabel_->setFont(platform::ui::SystemFontPx(kThumbTitleFontSize, true));
  titleLabel_->setAlignment(Qt::AlignCenter);
  QPalette titlePal = titleLabel_->palette();
  titlePal.setColor(QPalette::WindowText, ThumbHexColour(kThumbTitleColor));
  titleLabel_->setPalette(titlePal);

  exitBtn_ = new QPushButton(ThumbText("done"), titleView_);
  exitBtn_->setObjectName("WBThumbExitButton");
  exitBtn_->setFlat(true);
  exitBtn_->setFocusPolicy(Qt::NoFocus);
  exitBtn_->setFont(platform::ui::SystemFontPx(kThumbDoneFontSize));
  // Pads the colour to six hex digits, since a short value would be read differently: 0xFF becomes
  // #0000ff.
  exitBtn_->setStyleSheet(QString("QPushButton { color: #%1; border: none; background: transparent; }")
                              .arg(kThumbDoneColor, 6, 16, QChar('0')));
  QObject::connect(exitBtn_, &QPushButton::clicked, exitBtn_, [this] { exitWBThumbView(); });

  thumbCollectionView_ = new QScrollArea(root);
  thumbCollectionView_->setObjectName("WBThumbCollectionView");
  thumbCollectionView_->setFrameShape(QFrame::NoFrame);
  thumbCollectionView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  thumbCollectionView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  thumbCollectionView_->setFocusPolicy(Qt::NoFocus);
  thumbCollectionView_->viewport()->setAutoFillBackground(true);
  thumbCollectionView_->viewport()->setPalette(bg);
  gridContent_ = new GridContent(this);
  gridContent_->setObjectName("WBThumbGridContent");
  thumbCollectionView_->setWidget(gridContent_);
  // placeTiles sets the content's size from the number of tiles, so the scroll area must not
  // stretch it.
  thumbCollectionView_->setWidgetResizable(false);

  emptyTipView_ = new EmptyTipView(root);
  emptyTipView_->setObjectName("WBThumbEmptyTip");
  emptyTipView_->setTipImage(shell::views::NamedImage("switchEmpty"));
  emptyTipView_->setTipStr(shell::LocalizedStrings::CommonString("SwitchEmpty"));

  WBThumbViewModel& vm = *viewModel_;
  // The model asks for the list through this callback, so it gets the array's present state and
  // not a copy from opening time.
  vm.blocks = [this] { return blockInfos(); };
  vm.onReload = [this, alive = std::weak_ptr<bool>(alive_)] {
    // Queued: a reload asked while the grid is being built runs after it.
    if (reloadQueued_) return;
    reloadQueued_ = true;
    QMetaObject::invokeMethod(
        view(),
        [this, alive] {
          if (alive.expired()) return;
          // Cleared before reloading, so that a request raised during the reload queues another
          // one and is not lost.
          reloadQueued_ = false;
          reloadData();
        },
        Qt::QueuedConnection);
  };
  vm.onEmptyTip = [this](bool hidden) {
    // The model passes whether the tip is hidden, hence the negation.
    if (emptyTipView_) emptyTipView_->setVisible(!hidden);
  };
  vm.onExit = [this, alive = std::weak_ptr<bool>(alive_)] {
    // The screen's presenter lets it go as the dismissal ends, before the
    // completion runs: the completion keeps it until it has told the area
    // that the switcher has gone.
    std::shared_ptr<platform::ui::ViewController> self = shared_from_this();
    auto finish = [this, alive, self] {
      if (alive.expired()) return;
      viewModel_->dismissed();
    };
    // Without a presenter there is no dismissal to wait for, and the model is told at once.
    if (presentingViewController()) {
      dismissViewController(true, finish);
    } else {
      finish();
    }
  };

  // The keyboard's tile starts on the block the data area shows.
  const std::vector<ThumbBlock> blocks = blockInfos();
  for (size_t i = 0; i < blocks.size(); ++i) {
    // No break here: if several blocks counted as active, the last would win. If none does,
    // current_ keeps its value.
    if (vm.isActive(blocks[i])) current_ = i;
  }
  reloadData();
  vm.open();
  // The first reload placed the tiles before the scroll area had its real size; this lays them out
  // again with the right width.
  layoutSubviews();
}

// A block that has been deleted still yields a blank entry. Dropping it would shift the later
// indexes, and blockAt(i) would then return a different block from record i.
std::vector<ThumbBlock> WBThumbViewController::blockInfos() const {
  std::vector<ThumbBlock> out;
  auto array = array_.lock();
  if (!array) return out;
  for (const QPointer<DataBlockView>& b : *array) {
    ThumbBlock info;
    if (b) {
      info.dataID = b->dataID();
      info.dataType = b->dataType();
      info.dwUserID = b->dwUserID();
      info.name = b->name();
      info.hasThumbnail = !b->thumbnailImage().isNull();
    }
    out.push_back(std::move(info));
  }
  return out;
}

// Returns null for a lost array, an index past the end or a deleted block, so callers have a
// single check to make.
DataBlockView* WBThumbViewController::blockAt(size_t i) const {
  auto array = array_.lock();
  if (!array || i >= array->size()) return nullptr;
  return (*array)[i].data();
}

// The supplied callback comes first, then an existing meeting room, then the shape of the view.
// Before the view is loaded the last step has nothing to measure and answers false.
bool WBThumbViewController::landscape() const {
  if (links_.isLandscape) return links_.isLandscape();
  if (auto room = services::MeetingRoomService::existing()) return room->isLandscape.get();
  if (!isViewLoaded()) return false;
  QWidget* root = const_cast<WBThumbViewController*>(this)->view();
  return root->width() > root->height();
}

// Keeps existing tiles, removing or adding at the end until their number matches the model's, then
// configures each one again because its index may now stand for another block.
void WBThumbViewController::reloadData() {
  if (!isViewLoaded() || !gridContent_) return;
  const size_t n = viewModel_->numberOfItems();
  while (cells_.size() > n) {
    WBThumbCell* cell = cells_.back();
    cells_.pop_back();
    // Deleting a tile deletes its child widgets, so a live block must leave it first.
    for (QObject* child : QObjectList(cell->blockSuperView()->children())) {
      if (auto* block = dynamic_cast<DataBlockView*>(child)) {
        block->hide();
        block->setParent(nullptr);
      }
    }
    delete cell;
  }
  while (cells_.size() < n) {
    auto* cell = new WBThumbCell(gridContent_);
    cells_.push_back(cell);
  }
  // Keeps the keyboard's tile in range: with 3 tiles left, a current index of 5 becomes 2, and an
  // empty grid resets it to 0.
  if (current_ >= n) current_ = n == 0 ? 0 : n - 1;
  for (size_t i = 0; i < n; ++i) configureCell(cells_[i], i);
  placeTiles();
}

// Gives tile i its block, either as a picture or as the live widget. Tiles are reused, so each
// branch also has to undo what an earlier block left behind.
void WBThumbViewController::configureCell(WBThumbCell* cell, size_t i) {
  const std::optional<ThumbBlock> info = viewModel_->itemAt(i);
  DataBlockView* block = info ? blockAt(i) : nullptr;
  // Set before the early return, so an empty tile also passes its tap to the model.
  cell->onTap = [this, i] { didSelectItem(i); };
  cell->setKeyboardCurrent(i == current_);
  if (!info || !block) {
    // The list changed under the grid: an empty tile until the reload.
    cell->nameLabel()->clear();
    cell->deleteBtn()->hide();
    cell->onDelete = nullptr;
    cell->setActiveBorder(false);
    cell->setThumbnailImage(QImage());
    return;
  }
  cell->nameLabel()->setText(QString::fromStdString(info->name));
  cell->deleteBtn()->setVisible(viewModel_->showsDeleteButton());
  // The block may be deleted while its tile is still on screen; the guarded pointer then makes the
  // delete button do nothing.
  QPointer<DataBlockView> guarded(block);
  cell->onDelete = [guarded] {
    if (guarded) guarded->destory(false);
  };
  cell->setActiveBorder(viewModel_->isActive(*info));
  if (!block->thumbnailImage().isNull()) {
    // Shown as its picture: the block leaves every view.
    if (block->parentWidget()) {
      block->hide();
      block->setParent(nullptr);
    }
    // A reused tile may still hold another live block, which would otherwise stay under the
    // picture.
    for (QObject* child : QObjectList(cell->blockSuperView()->children())) {
      if (auto* w = qobject_cast<QWidget*>(child)) {
        w->hide();
        w->setParent(nullptr);
      }
    }
    cell->setThumbnailImage(block->thumbnailImage());
  } else {
    cell->setThumbnailImage(QImage());
    // Example: live blocks A, B and C lose A. Tile 2 has been deleted after releasing C; tile 0
    // now puts out A if it is still there and takes B from tile 1, and tile 1 then takes C. A
    // block already in its own tile is not reparented.
    if (block->parentWidget() != cell->blockSuperView()) {
      for (QObject* child : QObjectList(cell->blockSuperView()->children())) {
        if (auto* w = qobject_cast<QWidget*>(child)) {
          w->hide();
          w->setParent(nullptr);
        }
      }
      block->setParent(cell->blockSuperView());
    }
    block->setGeometry(cell->blockSuperView()->rect());
    // Qt hides a widget when its parent changes, so it has to be shown again explicitly.
    block->show();
  }
}

void WBThumbViewController::layoutSubviews() {
  // titleView_ is null until viewDidLoad creates it, and a layout call before that has nothing to
  // place.
  if (!isViewLoaded() || !titleView_) return;
  QWidget* root = view();
  const bool isLandscape = landscape();
  titleViewHeight_ = static_cast<int>(
      ThumbTitleBarHeight(isLandscape, links_.isNotch ? links_.isNotch() : shell::views::isiPhoneXDevice()));
  const int w = root->width();
  titleView_->setGeometry(0, 0, w, titleViewHeight_);
  // The title and the done button sit in the bar's lowest 42 (the status
  // area above them on a phone).
  const int rowTop = std::max(0, titleViewHeight_ - 42);
  // Leaves 80 free on both sides: the title stays centred and clear of the done button, which
  // takes up the last 76. A root narrower than 160 gives the title no width.
  titleLabel_->setGeometry(80, rowTop, std::max(0, w - 160), 42);
  exitBtn_->setGeometry(std::max(0, w - 76), rowTop, 68, 42);
  thumbCollectionView_->setGeometry(0, titleViewHeight_, w, std::max(0, root->height() - titleViewHeight_));
  emptyTipView_->setGeometry(thumbCollectionView_->geometry());
  // The tip shares the grid's frame and has to lie above it to be seen.
  emptyTipView_->raise();
  placeTiles();
}

// Sizes the grid's content and puts every tile in its place. It is called after a reload and after
// a layout, since either the number of tiles or the width may have changed.
void WBThumbViewController::placeTiles() {
  if (!thumbCollectionView_ || !gridContent_) return;
  // The grid's own width (its scroll bar is hidden: wheel and keys scroll).
  const int gridWidth = thumbCollectionView_->width();
  const ThumbGridGeometry g = ThumbGrid(gridWidth, landscape());
  // Rounded up so that a fractional height does not cut off the last row of pixels.
  gridContent_->resize(gridWidth, static_cast<int>(std::ceil(g.contentHeight(cells_.size()))));
  for (size_t i = 0; i < cells_.size(); ++i) {
    const QRect r(static_cast<int>(std::lround(g.tileX(i))), static_cast<int>(std::lround(g.tileY(i))),
                  static_cast<int>(std::lround(g.tileWidth)), static_cast<int>(std::lround(g.tileHeight)));
    cells_[i]->setGeometry(r);
    // An unchanged size brings no resize event, yet the delete button may have come or gone, so
    // the tile is laid out explicitly.
    cells_[i]->layoutSubviews();
    // A widget added to a parent that is already visible stays hidden until it is shown.
    cells_[i]->show();
  }
  // The shadows are painted by the content at the tiles' positions, so moving tiles calls for a
  // repaint.
  gridContent_->update();
}

void WBThumbViewController::exitWBThumbView() { viewModel_->exitWBThumbView(); }

void WBThumbViewController::didSelectItem(size_t i) { viewModel_->select(i); }

// Moves the keyboard's tile by columns and rows; a row is two tiles. With 5 tiles, down from index
// 3 gives 5 and is held at 4, and up from index 1 gives -1 and is held at 0.
void WBThumbViewController::moveCurrent(int dx, int dy) {
  const size_t n = cells_.size();
  if (n == 0) return;
  // Signed arithmetic, because a step back from index 0 would wrap around as size_t.
  long next = static_cast<long>(current_) + dx + 2L * dy;
  next = std::clamp(next, 0L, static_cast<long>(n) - 1);
  if (static_cast<size_t>(next) == current_) return;
  // The old tile is unmarked before current_ changes, so just one tile carries the outline.
  cells_[current_]->setKeyboardCurrent(false);
  current_ = static_cast<size_t>(next);
  cells_[current_]->setKeyboardCurrent(true);
  // Scrolls just as far as needed, with 20 pixels to spare above or below the tile.
  thumbCollectionView_->ensureWidgetVisible(cells_[current_], 0, 20);
}

// Returns true for the keys it knows, even when they change nothing, such as Enter on an empty
// grid or an arrow at the end.
bool WBThumbViewController::handleKey(int key) {
  switch (key) {
    case Qt::Key_Escape:
      exitWBThumbView();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (!cells_.empty()) didSelectItem(current_);
      return true;
    case Qt::Key_Left:
      moveCurrent(-1, 0);
      return true;
    case Qt::Key_Right:
      moveCurrent(1, 0);
      return true;
    case Qt::Key_Up:
      moveCurrent(0, -1);
      return true;
    case Qt::Key_Down:
      moveCurrent(0, 1);
      return true;
    default:
      return false;
  }
}

}  // namespace dataarea::views
