#include "screens/contacts/views/contactselectresultview.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "platform/ui/animation.h"
#include "platform/ui/uikit.h"
#include "screens/contacts/views/contactsviewsupport.h"
#include "shell/views/loadingviews.h"

namespace contacts::views {

namespace {
QPointer<ContactSelectResultView>& BarInstance() {
  static QPointer<ContactSelectResultView> view;
  return view;
}
QLabel* BarLabel(QWidget* parent, double px, const QColor& colour) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(platform::ui::SystemFontPx(px));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, colour);
  p.setColor(QPalette::Text, colour);
  l->setPalette(p);
  return l;
}
void BarColour(QLabel* l, const char* hex) {
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, Hex(hex));
  p.setColor(QPalette::Text, Hex(hex));
  l->setPalette(p);
}
}  // namespace

ContactSelectResultView* ContactSelectResultView::instance() {
  if (!BarInstance()) BarInstance() = new ContactSelectResultView(KeyWindow());
  return BarInstance();
}

ContactSelectResultView::ContactSelectResultView(QWidget* host) : QWidget(host) {
  setAttribute(Qt::WA_NoMousePropagation);
  title_ = BarLabel(this, 14, Hex(kSelectGreyColour));
  title_->setText(QText("selectedContact"));
  count_ = BarLabel(this, 14, Hex(kSelectCountColour));
  limit_ = BarLabel(this, 14, Hex(kSelectGreyColour));
  limit_->setText("/100");
  confirm_ = new QPushButton(QText("Submit"), this);
  confirm_->setFont(platform::ui::SystemFontPx(14));
  confirm_->setFlat(true);
  confirm_->setCursor(Qt::PointingHandCursor);
  QObject::connect(confirm_, &QPushButton::clicked, this, [] { ContactSelection::instance().submit(); });
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet("background: white;");
  strip_ = new QWidget;
  auto* row = new QHBoxLayout(strip_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addStretch(1);
  scroll_->setWidget(strip_);
  scroll_->setWidgetResizable(false);
  auto& sel = ContactSelection::instance();
  QPointer<ContactSelectResultView> self(this);
  subs_.Add(sel.changed().Subscribe([self](const int&) {
    if (self) {
      self->reloadStrip();
      self->updateUI();
    }
  }));
  subs_.Add(sel.pushSheet().Subscribe([self](const platform::reactive::Unit&) {
    if (self) self->place(true);
  }));
  subs_.Add(sel.popSheet().Subscribe([self](const platform::reactive::Unit&) {
    if (self) self->place(true);
  }));
  subs_.Add(sel.dismissed().Subscribe([self](const platform::reactive::Unit&) {
    if (!self) return;
    self->reloadStrip();
    self->updateUI();
    self->shown_ = 0;
    self->hide();
  }));
  attach(host);
  reloadStrip();
  updateUI();
  hide();
}

ContactSelectResultView::~ContactSelectResultView() { subs_.Dispose(); }

void ContactSelectResultView::attach(QWidget* view) {
  if (inView_) inView_->removeEventFilter(this);
  inView_ = view ? view : KeyWindow();
  if (!inView_) return;
  setParent(inView_);
  inView_->installEventFilter(this);
  place(false);
  show();
  raise();
}

void ContactSelectResultView::showContainerViewToView(QWidget* host, uint64_t mode, ContactSelection::Confirm confirm) {
  toView_ = host;
  ContactSelection::instance().start(mode, std::move(confirm));
  shown_ = 0;
  attach(host);
  reloadStrip();
  updateUI();
}

void ContactSelectResultView::moveToView(QWidget* view) { attach(view); }

void ContactSelectResultView::restory() { attach(toView_ ? toView_.data() : KeyWindow()); }

std::vector<QLabel*> ContactSelectResultView::stripNames() const {
  std::vector<QLabel*> out;
  for (QObject* o : strip_->children())
    if (auto* l = qobject_cast<QLabel*>(o); l && l->property("stripName").toBool()) out.push_back(l);
  return out;
}

void ContactSelectResultView::reloadStrip() {
  auto* row = static_cast<QHBoxLayout*>(strip_->layout());
  while (QLayoutItem* item = row->takeAt(0)) {
    if (QWidget* w = item->widget()) delete w;
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        delete inner->widget();
        delete inner;
      }
    }
    delete item;
  }
  for (const auto& user : ContactSelection::instance().resultUserList()) {
    auto* pair = new QHBoxLayout;
    pair->setSpacing(2);
    auto* name = BarLabel(strip_, 17, Hex(kSelectNameColour));
    name->setText(QString::fromStdString(user->nickname()));
    name->setProperty("stripName", true);
    auto* semi = BarLabel(strip_, 18, Hex(kSelectGreyColour));
    semi->setText(";");
    pair->addWidget(name);
    pair->addWidget(semi);
    row->addLayout(pair);
  }
  row->addStretch(1);
  strip_->adjustSize();
  strip_->resize(std::max(strip_->sizeHint().width(), scroll_->width()), 22);
  scroll_->horizontalScrollBar()->setValue(scroll_->horizontalScrollBar()->maximum());
}

void ContactSelectResultView::updateUI() {
  auto& sel = ContactSelection::instance();
  count_->setText(QString::fromStdString(sel.countText()));
  BarColour(count_, sel.countColour().c_str());
  // The bar tells its list's change before it settles Submit's state, so
  // the state is worked out here from the mode and the count by the same
  // rule (another mode keeps the last state).
  const uint64_t mode = sel.mode();
  bool enabled = confirm_->isEnabled();
  if (mode == kContactsModeNewGroup)
    enabled = sel.count() >= 2;
  else if (mode == kContactsModeInvite)
    enabled = sel.count() >= 1;
  else if (mode == kContactsModeBrowse)
    enabled = true;
  confirm_->setEnabled(enabled);
  confirm_->setStyleSheet(QString("QPushButton { border: none; background: transparent; color: %1; }")
                              .arg(enabled ? kSelectCountColour : kSelectGreyColour));
  resizeEvent(nullptr);
}

void ContactSelectResultView::place(bool animated) {
  if (!inView_) return;
  // Shown while contacts are listed (the bar's own flag follows later).
  const bool pop = ContactSelection::instance().count() > 0;
  const double target = pop ? 1 : 0;
  const int h = barHeight();
  auto apply = [this, h](double shown) {
    shown_ = shown;
    if (!inView_) return;
    setGeometry(0, static_cast<int>(inView_->height() - h * shown_), inView_->width(), h);
  };
  if (!animated || target == shown_) {
    apply(target);
    return;
  }
  const double from = shown_;
  QPointer<ContactSelectResultView> self(this);
  platform::ui::Animate(
      this, platform::ui::kTransitionMs,
      [self, apply, from, target](double p) {
        if (self) apply(from + (target - from) * shell::views::SpringProgress(p, 0.75));
      },
      [self, apply, target](bool) {
        if (self) apply(target);
      });
}

bool ContactSelectResultView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == inView_ && event->type() == QEvent::Resize) place(false);
  return QWidget::eventFilter(watched, event);
}

void ContactSelectResultView::resizeEvent(QResizeEvent*) {
  const int w = width();
  const QFontMetrics fm(title_->font());
  int x = 15;
  title_->setGeometry(x, 15, fm.horizontalAdvance(title_->text()) + 1, fm.height());
  x = title_->geometry().right() + 1;
  count_->setGeometry(x, 15, fm.horizontalAdvance(count_->text()) + 1, fm.height());
  x = count_->geometry().right() + 1;
  limit_->setGeometry(x, 15, fm.horizontalAdvance(limit_->text()) + 1, fm.height());
  confirm_->setGeometry(w - 15 - 60, 15 + fm.height() / 2 - 22, 60, 45);
  scroll_->setGeometry(15, title_->geometry().bottom() + 1 + 15, std::max(0, w - 30), 22);
  strip_->resize(std::max(strip_->sizeHint().width(), scroll_->width()), 22);
}

void ContactSelectResultView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setPen(QPen(Hex(kSelectBorderColour), 1));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace contacts::views
