/*
 * List row for one department, with tick, icon, name, number of people and arrow. While bound, it
 * follows its node's selected state and posts a notification under the parent department's ID on a
 * change. The parent's row listens under its own ID and works out its state again, so a choice
 * travels up through the bound rows level by level. Each new binding starts by ending the one
 * before.
 */
#include "screens/contacts/views/deptnodetableviewcell.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

#include "platform/notificationcenter.h"
#include "platform/ui/uikit.h"
#include "screens/contacts/contactselection.h"
#include "screens/contacts/views/contactsviewsupport.h"
#include "screens/contacts/views/onlineusertableviewcell.h"

namespace contacts::views {

DeptNodeTableViewCell::DeptNodeTableViewCell(QWidget* parent) : ReuseListRow(parent) {
  MakeRowWhite(this);
  check_ = MakeCheckButton(this);
  QObject::connect(check_, &QPushButton::clicked, this, [this] { didClickCheckBtn(); });
  icon_ = new QLabel(this);
  icon_->setScaledContents(true);
  icon_->setPixmap(platform::ui::NamedImage("icon_team"));
  title_ = RowLabel(this, 16, kRowDarkColour);
  count_ = RowLabel(this, 16, kRowGreyColour);
  arrow_ = new QLabel(this);
  arrow_->setScaledContents(true);
  arrow_->setPixmap(platform::ui::NamedImage("IndicatorArrow"));
  layoutRow();
}

DeptNodeTableViewCell::~DeptNodeTableViewCell() { unbind(); }

// Ends both links to the node, and may be called repeatedly because observer_ goes back to 0. It
// runs on rebinding, on reuse and on destruction; otherwise an old department could still change
// this row.
void DeptNodeTableViewCell::unbind() {
  bindings_.reset();
  StopObserving(observer_);
  observer_ = 0;
}

void DeptNodeTableViewCell::prepareForReuse() { unbind(); }

void DeptNodeTableViewCell::layoutRow() {
  const int h = height();
  const int nameX = LayoutRowCheckIconArrow(this, check_, icon_, arrow_, mode_);
  // The count keeps its full width and the name gives way. With nameX 60, the arrow at 350 and a
  // count 40 wide, the name gets at most 342 - 40 - 12 - 60 = 230, and the count runs from 302 to
  // 342, just 8 before the arrow.
  const int countW = QFontMetrics(count_->font()).horizontalAdvance(count_->text()) + 1;
  const int countMaxRight = arrow_->x() - 8;
  const int nameW = std::max(0, std::min(QFontMetrics(title_->font()).horizontalAdvance(title_->text()) + 1,
                                         countMaxRight - countW - 12 - nameX));
  title_->setGeometry(nameX, 0, nameW, h - 1);
  count_->setGeometry(nameX + nameW + 12, 0, countW, h - 1);
}

void DeptNodeTableViewCell::resizeEvent(QResizeEvent* e) {
  ReuseListRow::resizeEvent(e);
  layoutRow();
}

void DeptNodeTableViewCell::paintEvent(QPaintEvent*) { PaintRowLine(this); }

void DeptNodeTableViewCell::setContactsMode(uint64_t mode) {
  if (mode == mode_) return;
  mode_ = mode;
  layoutRow();
}

// Texts are set before layoutRow, which measures them. A null node leaves the row without a
// binding.
void DeptNodeTableViewCell::bindViewModel(const DeptNodeViewModel::Ptr& node) {
  unbind();
  node_ = node;
  if (!node_) return;
  title_->setText(QString::fromStdString(node_->deptInfo().name));
  count_->setText(QString("(%1)").arg(node_->deptAllUserList().size()));
  layoutRow();
  bindings_ = std::make_unique<platform::reactive::CompositeDisposable>();
  QPointer<DeptNodeTableViewCell> self(this);
  const int64_t parentId = node_->deptInfo().parent_id;
  // DistinctUntilChanged passes on real changes only, so setting a state the node already has
  // posts nothing further. If department 7 under department 3 changes, the prefix followed by "3"
  // is posted, which the row of department 3 observes.
  bindings_->Add(node_->isSelectedSignal().DistinctUntilChanged().Subscribe([self, parentId](const bool& v) {
    OnMainThread(self, [self, v, parentId] {
      if (!self) return;
      self->checked_ = v;
      SetCheckButtonSelected(self->check_, v);
      platform::NotificationCenter::Default().Post(kContactSelectUserNotifiPrefix + std::to_string(parentId));
    });
  }));
  // The weak pointer keeps the observer from holding the node alive.
  std::weak_ptr<DeptNodeViewModel> weak = node_;
  observer_ = ObserveOnMain(this, kContactSelectUserNotifiPrefix + std::to_string(node_->deptInfo().ID), [weak] {
    if (auto n = weak.lock()) n->setIsSelected(n->isAllUserSelected());
  });
}

// On success nothing is drawn here, as the tick follows the node's selected signal. A refusal,
// when too many people would be chosen, needs the tick cleared by hand and a tip to explain it.
void DeptNodeTableViewCell::didClickCheckBtn() {
  if (!node_ || mode_ == kContactsModeBrowse) return;
  if (ToggleDepartmentChoice(ContactSelection::instance(), *node_) == ChoiceResult::kRefused) {
    checked_ = false;
    SetCheckButtonSelected(check_, false);
    ShowTip(Text("exceededTheMaximumNumberOfPeople"));
  }
}

}  // namespace contacts::views
