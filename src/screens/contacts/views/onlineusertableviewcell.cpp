/*
 * Builds the row of one contact, together with the check button, white ground, bottom line, labels
 * and icon layout that are offered to the other rows. Binding fills the widgets from the contact
 * and subscribes to its collection, selection and status signals; their handlers go through
 * OnMainThread and touch the row if it still exists. A choice travels in a circle: a click or tap
 * calls ToggleContactChoice, the contact's flag changes, and the subscription repaints the box and
 * posts the department's notification. The subscriptions live in one composite, which is dropped
 * before a new binding, on reuse and in the destructor.
 */
#include "screens/contacts/views/onlineusertableviewcell.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "platform/notificationcenter.h"
#include "platform/ui/uikit.h"
#include "screens/contacts/contactselection.h"
#include "screens/contacts/views/contactsheetview.h"
#include "screens/contacts/views/contactslistscreen.h"
#include "screens/contacts/views/contactsviewsupport.h"
#include "shell/contactcallport.h"

namespace contacts::views {

int CheckButtonWidth(uint64_t mode) { return mode == kContactsModeBrowse ? 0 : 30; }
int CheckButtonLeft(uint64_t mode) { return mode == kContactsModeBrowse ? 0 : 12; }

QPushButton* MakeCheckButton(QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setFlat(true);
  b->setStyleSheet("QPushButton { border: none; background: transparent; }");
  b->setIconSize(QSize(18, 18));
  b->setFocusPolicy(Qt::NoFocus);
  SetCheckButtonSelected(b, false);
  return b;
}

void MakeRowWhite(QWidget* row) {
  row->setAutoFillBackground(true);
  QPalette bg = row->palette();
  bg.setColor(QPalette::Window, Qt::white);
  bg.setColor(QPalette::Base, Qt::white);
  row->setPalette(bg);
  row->setBackgroundRole(QPalette::Window);
}

void PaintRowLine(QWidget* row) {
  QPainter p(row);
  p.fillRect(0, row->height() - 1, row->width(), 1, QColor::fromRgb(kRowLineColour));
}

QLabel* RowLabel(QWidget* parent, int pixels, QRgb colour) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(platform::ui::SystemFontPx(pixels));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, QColor::fromRgb(colour));
  p.setColor(QPalette::Text, QColor::fromRgb(colour));
  l->setPalette(p);
  return l;
}

// For a 48-point row in browse mode the icon starts at 0 + 0 + 15 = 15 and the returned name edge
// is 15 + 25 + 8 = 48. In a selection mode the icon starts at 12 + 30 + 12 = 54 and the name at
// 87.
int LayoutRowCheckIconArrow(QWidget* row, QPushButton* check, QLabel* icon, QLabel* arrow, uint64_t mode) {
  const int h = row->height();
  const int cw = CheckButtonWidth(mode);
  check->setGeometry(CheckButtonLeft(mode), (h - 30) / 2, cw, 30);
  check->setVisible(cw > 0);
  const int iconX = CheckButtonLeft(mode) + cw + (mode == kContactsModeBrowse ? 15 : 12);
  icon->setGeometry(iconX, (h - 25) / 2, 25, 25);
  arrow->setGeometry(row->width() - 15 - 6, (h - 10) / 2, 6, 10);
  return iconX + 25 + 8;
}

void SetCheckButtonSelected(QPushButton* button, bool selected) {
  button->setIcon(QIcon(platform::ui::NamedImage(selected ? "check_on" : "check_off")));
  button->setProperty("checkSelected", selected);
}

OnlineUserTableViewCell::OnlineUserTableViewCell(QWidget* parent) : ReuseListRow(parent) {
  MakeRowWhite(this);
  check_ = MakeCheckButton(this);
  QObject::connect(check_, &QPushButton::clicked, this, [this] { didClickCheckBtn(); });
  icon_ = new QLabel(this);
  icon_->setScaledContents(true);
  icon_->setPixmap(platform::ui::NamedImage(presence_));
  title_ = RowLabel(this, 15, kRowDarkColour);
  collect_ = new QLabel(this);
  collect_->setScaledContents(true);
  collect_->setPixmap(platform::ui::NamedImage("list_collection"));
  collect_->hide();
  layoutRow();
}

OnlineUserTableViewCell::~OnlineUserTableViewCell() { unbind(); }

void OnlineUserTableViewCell::unbind() { bindings_.reset(); }

void OnlineUserTableViewCell::prepareForReuse() { unbind(); }

void OnlineUserTableViewCell::layoutRow() {
  const int h = height();
  const int cw = CheckButtonWidth(mode_);
  check_->setGeometry(CheckButtonLeft(mode_), (h - 30) / 2, cw, 30);
  check_->setVisible(cw > 0);
  const int checkRight = CheckButtonLeft(mode_) + cw;
  const int dotX = checkRight + (mode_ == kContactsModeBrowse ? 21 : 12);
  icon_->setGeometry(dotX, (h - 6) / 2, 6, 6);
  collect_->setGeometry(width() - 15 - 15, (h - 15) / 2, 15, 15);
  const int titleX = dotX + 6 + 15;
  // The name ends 8 points before the collection mark, whether that mark shows or not. The maximum
  // keeps the width from going negative in a very narrow row, and h - 1 leaves the bottom line
  // uncovered.
  title_->setGeometry(titleX, 0, std::max(0, collect_->x() - 8 - titleX), h - 1);
}

void OnlineUserTableViewCell::resizeEvent(QResizeEvent* e) {
  ReuseListRow::resizeEvent(e);
  layoutRow();
}

void OnlineUserTableViewCell::paintEvent(QPaintEvent*) { PaintRowLine(this); }

void OnlineUserTableViewCell::setContactsMode(uint64_t mode) {
  if (mode == mode_) return;
  mode_ = mode;
  layoutRow();
}

void OnlineUserTableViewCell::setCheckSelected(bool selected) {
  checked_ = selected;
  SetCheckButtonSelected(check_, selected);
}

void OnlineUserTableViewCell::bindViewModel(const OnlineUserViewModel::Ptr& item) {
  // The old subscriptions go first, or the previous contact's signals would still repaint this
  // row. A null contact stops here with nothing bound.
  unbind();
  item_ = item;
  if (!item_) return;
  bindings_ = std::make_unique<platform::reactive::CompositeDisposable>();
  title_->setText(QString::fromStdString(item_->nickname()));
  collect_->setVisible(item_->isCollection());
  std::weak_ptr<OnlineUserViewModel> weak = item_;
  // A delivery may be posted and run after the row is deleted, so the handlers hold a QPointer and
  // test it once more on the main thread.
  QPointer<OnlineUserTableViewCell> self(this);
  bindings_->Add(item_->isCollectionSignal().Subscribe([self](const bool& v) {
    OnMainThread(self, [self, v] {
      if (!self) return;
      self->collect_->setVisible(v);
      ContactsListScreen::TellRowChanged(self);
    });
  }));
  // Copied at binding time, so the handler can name the department without reaching back to the
  // contact.
  const int64_t deptId = item_->userInfo().deptId;
  bindings_->Add(item_->isSelectedSignal().Subscribe([self, deptId](const bool& v) {
    OnMainThread(self, [self, v, deptId] {
      if (!self) return;
      self->setCheckSelected(v);
      ContactsListScreen::TellRowChanged(self);
      // Posted after the box is set. A contact of department 12 posts the prefix followed by "12",
      // which makes that department's row recompute its own mark.
      platform::NotificationCenter::Default().Post(kContactSelectUserNotifiPrefix + std::to_string(deptId));
    });
  }));
  // The signal's value is ignored: the status is read from the contact when the update runs.
  bindings_->Add(item_->statusSignal().Subscribe([self](const uint64_t&) {
    OnMainThread(self, [self] {
      if (self) self->updateOnlineStatusIcon();
    });
  }));
}

void OnlineUserTableViewCell::updateOnlineStatusIcon() {
  if (!item_) return;
  const std::string image = PresenceImageForStatus(item_->status());
  // A status without a picture keeps the last dot instead of blanking it.
  if (image.empty()) return;
  presence_ = image;
  icon_->setPixmap(platform::ui::NamedImage(image));
  ContactsListScreen::TellRowChanged(this);
}

std::vector<ContactSheetModel> OnlineUserTableViewCell::getOptions() const {
  if (!item_) return {};
  return ContactSheetOptions(item_->status(), item_->isCollection(), [](const std::string& k) { return Text(k); });
}

void OnlineUserTableViewCell::didSelectItemWithType(int64_t flag) {
  if (!item_) return;
  // The local shared pointer keeps the call view model alive while the choice is carried out; it
  // may be null before sign-in.
  auto calls = ContactCallViewModel();
  ChooseContactOption(item_, flag, calls.get());
}

void OnlineUserTableViewCell::rowTapped() {
  if (!item_) return;
  if (mode_ != kContactsModeBrowse) {
    didClickCheckBtn();
    return;
  }
  // The sheet is a separate widget and can be answered after this row is gone; the choice is then
  // dropped.
  QPointer<OnlineUserTableViewCell> self(this);
  ContactSheetView::showWithTitle(item_->nickname(), platform::ui::NamedImage(presence_), getOptions(), this,
                                  [self](int64_t flag) {
                                    if (self) self->didSelectItemWithType(flag);
                                  });
}

void OnlineUserTableViewCell::didClickCheckBtn() {
  // The button never toggles itself: its look follows the contact's flag.
  if (ToggleContactChoice(ContactSelection::instance(), item_, mode_) == ChoiceResult::kRefused)
    ShowTip(Text("exceededTheMaximumNumberOfPeople"));
}

}  // namespace contacts::views
