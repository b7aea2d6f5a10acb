/*
 * Draws one row for a group, or for a fixed entry that has only a title and a picture. Binding a
 * group fills in the labels and subscribes to the selection of each member, so the check mark
 * follows choices made elsewhere. In the selection modes the check button adds or removes the
 * whole group through the shared ContactSelection, and in browse mode a tap opens a sheet of
 * options instead. Since rows are reused, the old subscriptions are dropped before the row takes
 * on new content.
 */
#include "screens/contacts/views/grouptableviewcell.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

#include "platform/ui/uikit.h"
#include "screens/contacts/contactselection.h"
#include "screens/contacts/views/contactsheetview.h"
#include "screens/contacts/views/contactsviewsupport.h"
#include "screens/contacts/views/onlineusertableviewcell.h"
#include "shell/contactcallport.h"

namespace contacts::views {

GroupTableViewCell::GroupTableViewCell(QWidget* parent) : ReuseListRow(parent) {
  MakeRowWhite(this);
  check_ = MakeCheckButton(this);
  QObject::connect(check_, &QPushButton::clicked, this, [this] { didClickCheckBtn(); });
  icon_ = new QLabel(this);
  icon_->setScaledContents(true);
  title_ = RowLabel(this, 16, kRowDarkColour);
  count_ = RowLabel(this, 16, kRowGreyColour);
  count_->hide();
  arrow_ = new QLabel(this);
  arrow_->setScaledContents(true);
  arrow_->setPixmap(platform::ui::NamedImage("IndicatorArrow"));
  layoutRow();
}

GroupTableViewCell::~GroupTableViewCell() { unbind(); }

void GroupTableViewCell::unbind() { bindings_.reset(); }

void GroupTableViewCell::prepareForReuse() {
  unbind();
  group_.reset();
}

void GroupTableViewCell::setIcon(const std::string& name) {
  iconName_ = name;
  icon_->setPixmap(platform::ui::NamedImage(name));
}

// The name gives way so that the count stays visible. In a row 300 wide with the name at 100 and a
// count 40 wide, the limit is 300 - 8 - 52 = 240, so a name of 200 is cut to 140; the count then
// runs from 252 to 292.
void GroupTableViewCell::layoutRow() {
  const int h = height();
  const int nameX = LayoutRowCheckIconArrow(this, check_, icon_, arrow_, mode_);
  // isHidden() reports only the label's own state, so the measure is right even before the row
  // itself is on screen.
  const int countW = count_->isHidden() ? 0 : QFontMetrics(count_->font()).horizontalAdvance(count_->text()) + 1;
  const int limit = width() - 8 - (count_->isHidden() ? 0 : countW + 12);
  const int nameW =
      std::max(0, std::min(QFontMetrics(title_->font()).horizontalAdvance(title_->text()) + 1, limit - nameX));
  title_->setGeometry(nameX, 0, nameW, h - 1);
  count_->setGeometry(nameX + nameW + 12, 0, countW, h - 1);
}

void GroupTableViewCell::resizeEvent(QResizeEvent* e) {
  ReuseListRow::resizeEvent(e);
  layoutRow();
}

void GroupTableViewCell::paintEvent(QPaintEvent*) { PaintRowLine(this); }

void GroupTableViewCell::setContactsMode(uint64_t mode) {
  if (mode == mode_) return;
  mode_ = mode;
  layoutRow();
}

void GroupTableViewCell::setCheck(bool v) {
  checked_ = v;
  SetCheckButtonSelected(check_, v);
}

// With no group held, the check button and rowTapped both return early, so a fixed row never
// toggles a selection or opens a sheet.
void GroupTableViewCell::showFixedRow(const std::string& title, const std::string& image) {
  unbind();
  group_.reset();
  title_->setText(QString::fromStdString(title));
  setIcon(image);
  count_->hide();
  arrow_->show();
  layoutRow();
}

void GroupTableViewCell::bindViewModel(const GroupViewModel::Ptr& group) {
  unbind();
  group_ = group;
  if (!group_) return;
  const auto& info = group_->groupInfo();
  title_->setText(QString::fromStdString(info.name));
  // Every bound model has its record.
  arrow_->hide();
  if (info.type == kGroupTypeCollection)
    setIcon("icon_collection");
  else if (info.type == kGroupTypeGroup || info.type == kGroupTypeExternal)
    setIcon("icon_group");
  // The count's visibility and text must be settled before layoutRow, which measures both.
  count_->setVisible(info.type == kGroupTypeGroup);
  count_->setText(QString("(%1)").arg(group_->userList().size()));
  layoutRow();
  setCheck(group_->isSelected());
  bindings_ = std::make_unique<platform::reactive::CompositeDisposable>();
  // The update runs later on the main thread, when the row or the group may be gone, so neither is
  // kept alive and both are tested there.
  QPointer<GroupTableViewCell> self(this);
  std::weak_ptr<GroupViewModel> weak = group_;
  for (const auto& member : group_->userList()) {
    bindings_->Add(member->isSelectedSignal().Subscribe([self, weak](const bool&) {
      OnMainThread(self, [self, weak] {
        auto g = weak.lock();
        if (!self || !g) return;
        // One member's change can complete or break the group's selection, so the group's state is
        // worked out again from all its members.
        g->setIsSelected(g->isAllUserSelected());
        // By now the row may show another group; the model is still updated, but the check mark is
        // left alone.
        if (self->group_ == g) self->setCheck(g->isSelected());
      });
    }));
  }
}

// The mark is flipped first, and its new value tells ToggleGroupChoice whether to add or remove. A
// refusal clears the mark again and shows the limit tip.
void GroupTableViewCell::didClickCheckBtn() {
  if (!group_ || mode_ == kContactsModeBrowse) return;
  setCheck(!checked_);
  if (ToggleGroupChoice(ContactSelection::instance(), *group_, checked_) == ChoiceResult::kRefused) {
    setCheck(false);
    ShowTip(Text("exceededTheMaximumNumberOfPeople"));
  }
}

std::vector<ContactSheetModel> GroupTableViewCell::getOptions() const {
  return GroupSheetOptions([](const std::string& k) { return Text(k); });
}

void GroupTableViewCell::didSelectItemWithType(int64_t flag) {
  if (!group_) return;
  auto calls = ContactCallViewModel();
  // ChooseGroupOption answers whether the chosen option calls for the members screen; the push
  // itself is left to the owner of the callback.
  if (ChooseGroupOption(*group_, flag, calls.get()) && pushDetailViewController) pushDetailViewController(group_);
}

void GroupTableViewCell::rowTapped() {
  if (!group_ || mode_ != kContactsModeBrowse) return;
  QPointer<GroupTableViewCell> self(this);
  ContactSheetView::showWithTitle(group_->groupInfo().name, QPixmap(), getOptions(), this, [self](int64_t flag) {
    if (self) self->didSelectItemWithType(flag);
  });
}

}  // namespace contacts::views
