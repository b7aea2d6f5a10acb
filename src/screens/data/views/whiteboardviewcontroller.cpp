/*
 * Runs the whiteboard screen: a title bar, a content area holding one board at a time, and a save
 * button floating over it. Boards are registered by id in wbDict_; making one active looks it up,
 * moves it into the content area, redraws it and refreshes the title. The block views are
 * borrowed, so they are detached rather than deleted. The save button follows the user's role and
 * the room's setting, while a separate function writes a picture to the album folder.
 */
#include "screens/data/views/whiteboardviewcontroller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>

#include <cerrno>
#include <string>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "platform/ui/uikit.h"
#include "screens/data/views/datablockview.h"
#include "screens/data/views/wbuiview.h"
#include "services/usersservice.h"
#include "shell/views/imagedrawing.h"

namespace dataarea::views {

namespace {

const QColor kWBTitleColour(240, 242, 246);
constexpr int kWBTitleLabelHeight = 30;
constexpr int kWBTitleInset = 20;
constexpr int kWBSaveSize = 42;
constexpr int kWBSaveGap = 6;

// The screen's root: tells its controller of every resize.
class WBContainerRoot : public QWidget {
 public:
  explicit WBContainerRoot(std::function<void()> onResize) : onResize_(std::move(onResize)) {}

 protected:
  // Layout depends on this callback. A resize that arrives before viewDidLoad is harmless, because
  // placeParts returns while there is no title view.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (onResize_) onResize_();
  }

 private:
  std::function<void()> onResize_;
};

// A plain child widget does not paint its palette's window colour unless autoFillBackground is on,
// so both are set.
void WBFill(QWidget* w, const QColor& colour) {
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, colour);
  w->setPalette(pal);
}

WhiteBoardRoleLinks ProductRoleLinks() {
  WhiteBoardRoleLinks l;
  l.localRole = [] {
    const auto users = services::UsersService::existing();
    const auto local = users ? users->localUser() : nullptr;
    // A missing user counts as a listener, and listener is tested before attender, so it wins if
    // both hold. Anyone who is neither ends up as Chair.
    if (!local || local->isListener()) return WBUserRole::Listener;
    if (local->isAttender()) return WBUserRole::Attender;
    return WBUserRole::Chair;
  };
  l.roomEnablesSave = [] {
    bridge::RoomInfoObj room;
    auto* container = bridge::ConfDataContainerAdaptor::getInstance();
    // A missing container or a failed lookup means saving is off; room is read after the lookup
    // has succeeded.
    return container != nullptr && container->getCurrentRoomInfo(&room) && room.bEnableSaveWB;
  };
  l.subscribeEnableSave = [](std::function<void(bool)> fn) {
    return bridge::MeetingInsideManager::instance()->signalRoomEnableSaveWB.Subscribe(
        [fn = std::move(fn)](const bool& v) { fn(v); });
  };
  return l;
}

}  // namespace

WhiteBoardRoleLinks& WhiteBoardRoleLinksForTesting() {
  static WhiteBoardRoleLinks links = ProductRoleLinks();
  return links;
}

WhiteBoardTitleView::WhiteBoardTitleView(QWidget* parent) : QWidget(parent) { setObjectName("WhiteBoardTitleView"); }

// Inside the bar this returns the deepest child at the point, or the bar itself. Outside it,
// direct children are still tested in their own coordinates, so a child that sticks out beyond the
// bar can be hit.
QWidget* WhiteBoardTitleView::hitTest(const QPoint& p) const {
  if (rect().contains(p)) {
    QWidget* child = childAt(p);
    return child != nullptr ? child : const_cast<WhiteBoardTitleView*>(this);
  }
  for (QObject* o : children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w == nullptr || w->isHidden()) continue;
    if (w->rect().contains(w->mapFromParent(p))) return w;
  }
  return nullptr;
}

WhiteBoardViewController::WhiteBoardViewController() = default;

WhiteBoardViewController::~WhiteBoardViewController() {
  // Dropped first, because the handler holds a bare pointer to this controller.
  saveSub_.Dispose();
  // The block views are the data area's: handed back, never deleted with
  // the screen's view.
  if (contentView_ != nullptr) {
    for (QObject* child : contentView_->children()) {
      if (auto* block = dynamic_cast<DataBlockView*>(child)) block->setParent(nullptr);
    }
  }
}

QWidget* WhiteBoardViewController::loadView() {
  auto* root = new WBContainerRoot([this] { viewDidLayoutSubviews(); });
  root->setObjectName("WhiteBoardViewController");
  return root;
}

void WhiteBoardViewController::viewDidLoad() {
  QWidget* root = view();
  titleView_ = new WhiteBoardTitleView(root);
  WBFill(titleView_, kWBTitleColour);
  titleLabel_ = new QLabel(titleView_);
  titleLabel_->setObjectName("titleLabel");
  titleLabel_->setTextFormat(Qt::PlainText);  // board names come from peers
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleLabel_->setFont(platform::ui::SystemFontPx(16));
  WBFill(titleLabel_, kWBTitleColour);
  QPalette pal = titleLabel_->palette();
  pal.setColor(QPalette::WindowText, Qt::black);
  titleLabel_->setPalette(pal);

  contentView_ = new QWidget(root);
  contentView_->setObjectName("contentView");
  WBFill(contentView_, Qt::white);

  saveWbBtn_ = new QPushButton(root);
  saveWbBtn_->setObjectName("saveWbBtn");
  saveWbBtn_->setFlat(true);
  saveWbBtn_->setStyleSheet("QPushButton { border: none; background: transparent; }");
  saveWbBtn_->setIcon(QIcon(QPixmap::fromImage(shell::views::NamedImage("SaveWhiteBoard"))));
  saveWbBtn_->setIconSize(QSize(kWBSaveSize, kWBSaveSize));
  saveWbBtn_->setCursor(Qt::PointingHandCursor);
  QObject::connect(saveWbBtn_, &QPushButton::clicked, saveWbBtn_, [this] { saveWbBtnAction(); });

  // With no value given, the room's current setting is read; the subscription below supplies later
  // changes.
  applySaveVisibility(std::nullopt);
  WhiteBoardRoleLinks& links = WhiteBoardRoleLinksForTesting();
  if (links.subscribeEnableSave) {
    QPointer<QPushButton> guard(saveWbBtn_);
    saveSub_ = links.subscribeEnableSave([this, guard](bool enabled) {
      if (guard) applySaveVisibility(enabled);
    });
  }
  // Runs last because it positions the title, content and button, which must all exist by now.
  placeParts();
}

// A value passed in overrides the stored room setting, even when it is false. The role is looked
// up again on each call, so a role change shows at the next update.
void WhiteBoardViewController::applySaveVisibility(std::optional<bool> roomEnablesSave) {
  if (saveWbBtn_ == nullptr) return;
  WhiteBoardRoleLinks& links = WhiteBoardRoleLinksForTesting();
  const WBUserRole role = links.localRole ? links.localRole() : WBUserRole::Listener;
  const bool enabled = roomEnablesSave ? *roomEnablesSave : (links.roomEnablesSave && links.roomEnablesSave());
  saveWbBtn_->setVisible(WBSaveButtonVisible(role, enabled));
  saveWbBtn_->raise();
}

void WhiteBoardViewController::setTopSafeInset(double inset) {
  topSafeInset_ = inset;
  // Before loading, the inset is just remembered; viewDidLoad applies it through placeParts.
  if (isViewLoaded()) placeParts();
}

void WhiteBoardViewController::viewDidLayoutSubviews() { placeParts(); }

void WhiteBoardViewController::placeParts() {
  if (titleView_ == nullptr) return;
  QWidget* root = view();
  const int w = root->width();
  const int barHeight = static_cast<int>(WBTitleBarHeight(topSafeInset_));
  titleView_->setGeometry(0, 0, w, barHeight);
  // The label sits on the bar's bottom edge: with a width of 400 and a bar height of 64 it starts
  // at x 20, y 34 and is 360 wide. The clamp keeps a narrow window from giving a negative width.
  titleLabel_->setGeometry(kWBTitleInset, barHeight - kWBTitleLabelHeight, std::max(0, w - 2 * kWBTitleInset),
                           kWBTitleLabelHeight);
  contentView_->setGeometry(0, barHeight, w, std::max(0, root->height() - barHeight));
  saveWbBtn_->setGeometry(kWBTitleInset, barHeight + kWBSaveGap, kWBSaveSize, kWBSaveSize);
  // The button lies inside the content area's rectangle, so it must be raised to stay visible and
  // clickable.
  saveWbBtn_->raise();
  // A block that has been moved to another parent is no longer this screen's to size.
  if (currentWBView_ && currentWBView_->parentWidget() == contentView_) currentWBView_->setGeometry(contentView_->rect());
}

void WhiteBoardViewController::saveWbBtnAction() {
  if (didClickSaveWhiteBoardBtn_) didClickSaveWhiteBoardBtn_();
}

void WhiteBoardViewController::addWhiteBoard(DataBlockView* block, uint64_t wbId) { wbDict_[wbId] = block; }

DataBlockView* WhiteBoardViewController::whiteBoardWithID(uint64_t wbId) const {
  auto it = wbDict_.find(wbId);
  return it == wbDict_.end() ? nullptr : it->second.data();
}

// Forgets the board and, if it is the one on show here, detaches it without deleting it.
void WhiteBoardViewController::removeWhiteBoardWithID(uint64_t wbId) {
  wbDict_.erase(wbId);
  if (currentWBView_ && currentWBView_->dataID() == wbId && currentWBView_->parentWidget() == contentView_) {
    currentWBView_->setParent(nullptr);
  }
}

// An unknown id changes nothing and the present board stays. Choosing the active id again still
// reloads, which puts its block back if it was moved to another parent.
void WhiteBoardViewController::setCurrentActiveWbID(uint64_t wbId) {
  if (wbId != currentActiveWbID_) {
    DataBlockView* block = whiteBoardWithID(wbId);
    if (block == nullptr) return;
    currentActiveWbID_ = wbId;
    currentWBView_ = block;
  }
  reloadIfNeed();
}

void WhiteBoardViewController::reloadIfNeed() {
  // Called for its side effect: contentView_ is created when the view loads and is used just
  // below.
  view();
  DataBlockView* block = currentWBView_.data();
  if (block == nullptr) return;
  if (block->parentWidget() != contentView_) {
    // Searching from the end finds the topmost widget, which is the board shown until now; one at
    // most is detached.
    const QObjectList children = contentView_->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (auto* last = qobject_cast<QWidget*>(*it)) {
        last->setParent(nullptr);
        break;
      }
    }
    block->setParent(contentView_);
    block->setGeometry(contentView_->rect());
    // QWidget::setParent hides the widget, so it has to be shown again.
    block->show();
  }
  // A block without a whiteboard view is still placed, but nothing is redrawn and the title keeps
  // its text.
  if (WBUIView* wb = block->whiteboardView()) {
    wb->reloadCurrentPage();
    updateWBLabel();
  }
}

void WhiteBoardViewController::updateWBLabel() {
  if (titleLabel_ == nullptr || !currentWBView_) return;
  titleLabel_->setText(QString::fromStdString(currentWBView_->nameAndPage()));
}

// Returns the path of the written file, or nothing as soon as a step fails. A null image is
// refused before any folder is made.
std::optional<std::string> SaveWhiteboardPicture(const QImage& image, bool standardEdition) {
  if (image.isNull()) return std::nullopt;
  const std::optional<std::string> folder = WBAlbumFolder(standardEdition);
  if (!folder) return std::nullopt;
  // The folder and those above it are made when missing.
  for (size_t pos = 1; pos != std::string::npos;) {
    // For "/a/b" the first pass makes "/a"; the second finds no further slash, so substr yields
    // the whole "/a/b" and the loop ends after making it.
    pos = folder->find('/', pos + 1);
    const std::string part = folder->substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  }
  struct stat st {};
  // mkdir also reports EEXIST when a plain file has that name, so the result is checked to be a
  // directory that can be written to.
  if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(folder->c_str(), W_OK) != 0) {
    return std::nullopt;
  }
  const std::string path = WBAlbumFileName(*folder, QDateTime::currentSecsSinceEpoch());
  // The format is named outright, so it does not depend on the file's extension. Once written, the
  // file is limited to its owner.
  if (!image.save(QString::fromStdString(path), "PNG")) return std::nullopt;
  ::chmod(path.c_str(), 0600);
  return path;
}

}  // namespace dataarea::views
