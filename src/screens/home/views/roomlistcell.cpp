/*
 * Draws one room of the list as a row and turns mouse and key input into callbacks. The base cell
 * takes its texts from the bound view model, places its children by hand in layoutParts, and
 * reports a tap through onTap and a join click through delegate. The create cell adds a bar of two
 * buttons along the bottom edge. A press is tracked from mousePressEvent through mouseMoveEvent to
 * mouseReleaseEvent, and a drag ends it early. The owner sets section, delegate and the callbacks
 * after construction; an unset callback is skipped.
 */
#include "screens/home/views/roomlistcell.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "shell/views/viewhelpers.h"

namespace home::views {

namespace {

using shell::views::ColorFromHex;
using shell::views::Localized;

// A click that moves the pointer further than this is a drag (a pull of
// the list), not a tap.
constexpr int kRoomListCellTapSlop = 8;
constexpr int kRoomListCellInset = 15;

QString RoomListCellText(const std::string& text) { return QString::fromStdString(text); }

QLabel* RoomListCellLabel(QWidget* parent, double px, const char* hex, bool bold = false) {
  auto* label = new QLabel(parent);
  label->setFont(shell::views::PixelFont(px, bold));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, ColorFromHex(hex));
  label->setPalette(p);
  // Lets a press on the text reach the cell itself, so the whole row acts as one tap target.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

RoomListCell::RoomListCell(QWidget* parent) : QFrame(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(false);
  roomNameLabel_ = RoomListCellLabel(this, 16, "28282D", true);
  userCountLabel_ = RoomListCellLabel(this, 13, "ADB0B5");
  roomIDLabel_ = RoomListCellLabel(this, 13, "ADB0B5");
  roleLabel_ = RoomListCellLabel(this, 13, "ADB0B5");
  roomNameLabel_->setObjectName("roomNameLabel");
  userCountLabel_->setObjectName("userCountLabel");
  roomIDLabel_->setObjectName("roomIDLabel");
  roleLabel_->setObjectName("roleLabel");
  joinButton_ = new QPushButton(RoomListCellText(Localized("Join")), this);
  joinButton_->setObjectName("joinButton");
  joinButton_->setFont(shell::views::PixelFont(14));
  joinButton_->setCursor(Qt::PointingHandCursor);
  joinButton_->setStyleSheet(
      "QPushButton{color:#3290F6;background:#FFFFFF;border:1px solid #3290F6;border-radius:14px;}"
      "QPushButton:pressed{background:#EAF3FE;}");
  // The delegate is looked up at click time, so it may be set after the cell is built.
  QObject::connect(joinButton_, &QPushButton::clicked, this, [this] {
    if (delegate && delegate->didClickedJoinMeetingButton) delegate->didClickedJoinMeetingButton(*this, joinButton_);
  });
  setMinimumHeight(kCanJoinHeight);
}

// A null view model is stored but leaves the old texts standing. The texts go in before
// layoutParts because the widths there come from the labels' size hints.
void RoomListCell::bindViewModel(std::shared_ptr<const home::RoomListInfoViewModel> viewModel) {
  viewModel_ = std::move(viewModel);
  if (!viewModel_) return;
  roomNameLabel_->setText(RoomListCellText(viewModel_->name()));
  userCountLabel_->setText(RoomListCellText(viewModel_->countString()));
  roomIDLabel_->setText(RoomListCellText(viewModel_->roomIDString()));
  roleLabel_->setText(RoomListCellText(viewModel_->roleString()));
  layoutParts();
}

// Places the children from the current width. With a width of 375, right is 360, the button starts
// at 296 and textW is 360 - 64 - 10 - 15 = 271. If the number is 100 wide and the count 40, the
// count starts at 127, the role at 179, and the role gets 15 + 271 - 179 = 107.
void RoomListCell::layoutParts() {
  const int w = width();
  const int joinW = 64, joinH = 28;
  const int right = w - kRoomListCellInset;
  joinButton_->setGeometry(right - joinW, (kCanJoinHeight - joinH) / 2, joinW, joinH);
  const int textW = std::max(0, right - joinW - 10 - kRoomListCellInset);
  roomNameLabel_->setGeometry(kRoomListCellInset, 12, textW, 22);
  // Number, users and role share the second line.
  const int idW = roomIDLabel_->sizeHint().width();
  roomIDLabel_->setGeometry(kRoomListCellInset, 40, std::min(idW, textW), 18);
  const int countX = kRoomListCellInset + std::min(idW, textW) + 12;
  const int countW = userCountLabel_->sizeHint().width();
  userCountLabel_->setGeometry(countX, 40, countW, 18);
  const int roleX = countX + countW + 12;
  const int roleW = std::max(0, kRoomListCellInset + textW - roleX);
  roleLabel_->setGeometry(roleX, 40, roleW, 18);
  // A role that does not fit ends in an ellipsis rather than a cut letter.
  if (viewModel_) {
    // Starts from the model's full text, not from the label, which may already hold a shortened
    // one; a row that grows wider thus gets its letters back.
    const QString role = RoomListCellText(viewModel_->roleString());
    roleLabel_->setText(roleLabel_->fontMetrics().elidedText(role, Qt::ElideRight, roleW));
    roleLabel_->setToolTip(roleLabel_->text() == role ? QString() : role);
  }
}

void RoomListCell::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  layoutParts();
}

void RoomListCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // White, and the selected background while pressed.
  static const QColor white(255, 255, 255);
  static const QColor selected = ColorFromHex("F9F9FB");
  p.fillRect(rect(), highlighted_ ? selected : white);
  if (hasFocus()) {
    static const QColor focus = ColorFromHex("3290F6");
    p.setPen(QPen(focus, 1));
    // A one-pixel outline is drawn one pixel beyond the rectangle's right and bottom, so the
    // rectangle shrinks by one to stay inside the cell.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void RoomListCell::setHighlighted(bool on) {
  if (highlighted_ == on) return;
  highlighted_ = on;
  update();
}

void RoomListCell::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QFrame::mousePressEvent(event);
  pressed_ = true;
  // Kept in global coordinates, so that the distance stays true when the list scrolls under the
  // pointer.
  pressAt_ = event->globalPosition().toPoint();
  setHighlighted(true);
  event->accept();
}

void RoomListCell::mouseMoveEvent(QMouseEvent* event) {
  // The distance is the sum of both axes: a move of 5 and 3 gives 8 and is still a tap, 5 and 4
  // gives 9 and drops it. Moving back does not restore the press.
  if (pressed_ && (event->globalPosition().toPoint() - pressAt_).manhattanLength() > kRoomListCellTapSlop) {
    pressed_ = false;
    setHighlighted(false);
  }
  event->accept();
}

void RoomListCell::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QFrame::mouseReleaseEvent(event);
  const bool tap = pressed_ && rect().contains(event->position().toPoint());
  pressed_ = false;
  // The row is deselected as the tap is handled.
  setHighlighted(false);
  event->accept();
  // Called last, when the press state is settled, since the handler may lead to this row being
  // replaced.
  if (tap && onTap) onTap(*this);
}

// Return, Enter and Space act as a tap and are consumed even without a handler. Delete without
// onDeleteKey goes on to the base class.
void RoomListCell::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (onTap) onTap(*this);
      return;
    case Qt::Key_Delete:
      if (onDeleteKey) {
        onDeleteKey(*this);
        return;
      }
      break;
    default:
      break;
  }
  QFrame::keyPressEvent(event);
}

RoomListCreateCell::RoomListCreateCell(QWidget* parent) : RoomListCell(parent) {
  auto make = [this](const std::string& key, const char* image, const char* name) {
    auto* b = new QPushButton(RoomListCellText(Localized(key)), this);
    b->setObjectName(name);
    b->setIcon(QIcon(shell::views::ImageNamed(image)));
    b->setIconSize(QSize(16, 16));
    b->setFont(shell::views::PixelFont(14));
    b->setCursor(Qt::PointingHandCursor);
    // One logical pixel: a half-pixel line would blur on a display of one
    // device pixel per point.
    b->setStyleSheet(
        "QPushButton{color:#28282D;background:#F6F7FA;border:1px solid #ECEDEE;border-radius:0px;}"
        "QPushButton:pressed{background:#ECEDEE;}");
    return b;
  };
  editorButton_ = make("meeting_edit", "Editor", "editorButton");
  shareButton_ = make("meeting_share", "Share", "shareButton");
  QObject::connect(editorButton_, &QPushButton::clicked, this, [this] {
    if (onEditor && viewModel()) onEditor(viewModel()->urlData());
  });
  QObject::connect(shareButton_, &QPushButton::clicked, this, [this] {
    if (delegate && delegate->didClickedShareButton) delegate->didClickedShareButton(*this, shareButton_);
  });
  setMinimumHeight(kMyCreateHeight);
}

// The outer borders fall just outside the cell. With a width of 375, half is 188: the first button
// covers -1 to 187 and the second 187 to 375, sharing pixel 187. The extra pixel of height hides
// the bottom border in the same way.
void RoomListCreateCell::layoutParts() {
  RoomListCell::layoutParts();
  if (!editorButton_) return;
  const int w = width();
  const int y = height() - kButtonBarHeight;
  // The buttons overlap by one pixel so that their borders meet in one line.
  const int half = (w + 1) / 2;
  editorButton_->setGeometry(-1, y, half + 1, kButtonBarHeight + 1);
  shareButton_->setGeometry(half - 1, y, w - half + 2, kButtonBarHeight + 1);
}

}  // namespace home::views
