/*
 * Shows the contacts chosen so far, their count and a Submit button in one shared bar that slides
 * up from the bottom of its host view. The choice itself lives in ContactSelection; the bar
 * subscribes to it, rebuilding its names and labels on a change, sliding on push or pop, and
 * hiding when the selection is dismissed. attach() moves the bar from host to host and watches the
 * current one for resizes and new children. Its position is kept as shown_, a fraction from 0
 * (below the edge) to 1 (fully up), which place() turns into geometry.
 */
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
#include "screens/contacts/views/onlineusertableviewcell.h"
#include "shell/views/loadingviews.h"

namespace contacts::views {

namespace {
// The bar belongs to its host widget and dies with it. The QPointer then turns null, which lets
// instance() build a new one.
QPointer<ContactSelectResultView>& BarInstance() {
  static QPointer<ContactSelectResultView> view;
  return view;
}
void BarColour(QLabel* l, const char* hex) {
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, Hex(hex));
  p.setColor(QPalette::Text, Hex(hex));
  l->setPalette(p);
}
}  // namespace

// The bar returned may be a different object after a host has been destroyed, so ask again rather
// than keep the pointer.
ContactSelectResultView* ContactSelectResultView::instance() {
  if (!BarInstance()) BarInstance() = new ContactSelectResultView(KeyWindow());
  return BarInstance();
}

// The labels and the scroll area must exist before attach(), since showing the bar can lead to
// resizeEvent(), which positions them. attach() also shows the bar, hence the hide() at the end.
ContactSelectResultView::ContactSelectResultView(QWidget* host) : QWidget(host) {
  setAttribute(Qt::WA_NoMousePropagation);
  title_ = RowLabel(this, 14, Hex(kSelectGreyColour).rgb());
  title_->setText(QText("selectedContact"));
  count_ = RowLabel(this, 14, Hex(kSelectCountColour).rgb());
  limit_ = RowLabel(this, 14, Hex(kSelectGreyColour).rgb());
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
  scroll_->setWidget(strip_);
  // fitStrip() sets the strip's size itself, so the scroll area must not resize it.
  scroll_->setWidgetResizable(false);
  auto& sel = ContactSelection::instance();
  QPointer<ContactSelectResultView> self(this);
  subs_.Add(sel.changed().Subscribe([self](const int&) {
    if (self) {
      self->reloadStrip();
      self->updateUI();
    }
  }));
  // Push and pop make the same call, because place() reads the direction from isPop().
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
    // With shown_ back at 0, the next animated slide starts from below the edge.
    self->shown_ = 0;
    self->hide();
  }));
  attach(host);
  reloadStrip();
  updateUI();
  hide();
}

ContactSelectResultView::~ContactSelectResultView() {
  // The slide's end may still be told while the children go.
  destroying_ = true;
  subs_.Dispose();
}

// The filter leaves the old host before the new one is recorded, so events from only one host are
// handled. Without a view the key window is used, and without that the bar stays where it was.
// Changing a widget's parent hides it in Qt, so show() has to follow setParent().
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

// Remembers the host as the bar's home for restory(). The selection is started before the rest
// because attach(), reloadStrip() and updateUI() all read its state.
void ContactSelectResultView::showContainerViewToView(QWidget* host, uint64_t mode, ContactSelection::Confirm confirm) {
  toView_ = host;
  ContactSelection::instance().start(mode, std::move(confirm));
  shown_ = 0;
  attach(host);
  reloadStrip();
  updateUI();
}

// Leaves toView_ untouched, so that restory() can still find the way back.
void ContactSelectResultView::moveToView(QWidget* view) { attach(view); }

void ContactSelectResultView::restory() { attach(toView_ ? toView_.data() : KeyWindow()); }

// The strip holds two labels per contact, the name and its ";". The "stripName" property tells the
// names apart.
std::vector<QLabel*> ContactSelectResultView::stripNames() const {
  std::vector<QLabel*> out;
  for (QObject* o : strip_->children())
    if (auto* l = qobject_cast<QLabel*>(o); l && l->property("stripName").toBool()) out.push_back(l);
  return out;
}

void ContactSelectResultView::reloadStrip() {
  for (QObject* o : strip_->children())
    if (auto* w = qobject_cast<QWidget*>(o)) w->deleteLater(), w->hide(), w->setParent(nullptr);
  // One item per contact: the nickname (17 points) and, 2 points after it,
  // ";" (18 points); an item is the name's width plus 20, items 10 apart.
  int x = 0;
  for (const auto& user : ContactSelection::instance().resultUserList()) {
    auto* name = RowLabel(strip_, 17, Hex(kSelectNameColour).rgb());
    name->setText(QString::fromStdString(user->nickname()));
    name->setProperty("stripName", true);
    const int nameW = QFontMetrics(name->font()).horizontalAdvance(name->text()) + 1;
    name->setGeometry(x, 0, nameW, 22);
    auto* semi = RowLabel(strip_, 18, Hex(kSelectGreyColour).rgb());
    semi->setText(";");
    semi->setGeometry(x + nameW + 2, 0, 20 - 2, 22);
    // Labels added to a parent that is already visible stay hidden until they are shown
    // explicitly.
    name->show();
    semi->show();
    // With names 40 and 60 wide, the first item takes 0 to 60 and the second starts at 70; x ends
    // at 160, and taking off the last gap gives a strip of 150.
    x += nameW + 20 + 10;
  }
  // With nobody chosen x is 0, and the lower bound keeps the width from becoming -10.
  stripWidth_ = std::max(0, x - 10);
  fitStrip();
}

// The strip is never narrower than the viewport. A strip of 450 in a viewport of 300 gets the
// range 0 to 150 and is scrolled to 150; a strip of 150 is widened to 300 and cannot scroll.
void ContactSelectResultView::fitStrip() {
  strip_->resize(std::max(stripWidth_, scroll_->viewport()->width()), 22);
  // The last name chosen in view, at the right edge.
  scroll_->horizontalScrollBar()->setRange(0, std::max(0, strip_->width() - scroll_->viewport()->width()));
  scroll_->horizontalScrollBar()->setValue(scroll_->horizontalScrollBar()->maximum());
}

void ContactSelectResultView::updateUI() {
  auto& sel = ContactSelection::instance();
  count_->setText(QString::fromStdString(sel.countText()));
  BarColour(count_, sel.countColour().c_str());
  const bool enabled = sel.submitEnabled();
  confirm_->setEnabled(enabled);
  confirm_->setStyleSheet(QString("QPushButton { border: none; background: transparent; color: %1; }")
                              .arg(enabled ? kSelectCountColour : kSelectGreyColour));
  // The count's width may have changed, which shifts the limit label after it. resizeEvent()
  // ignores its argument, so passing null is fine.
  resizeEvent(nullptr);
  tellBar();
}

// Moves the bar to where isPop() says it belongs. In a host 800 high, a bar of 80 has its top at
// 800 when shown_ is 0, at 760 when it is 0.5 and at 720 when it is 1.
void ContactSelectResultView::place(bool animated) {
  if (!inView_) return;
  const double target = ContactSelection::instance().isPop() ? 1 : 0;
  const int h = barHeight();
  raise();
  auto apply = [this, h](double shown) {
    shown_ = shown;
    if (!inView_) return;
    setGeometry(0, static_cast<int>(inView_->height() - h * shown_), inView_->width(), h);
  };
  if (!animated || target == shown_) {
    apply(target);
    tellBar();
    return;
  }
  // The slide starts from the bar's present fraction, not from a fixed end.
  const double from = shown_;
  // Keeps tellBar() quiet until the end callback clears it, so no position in mid-slide is
  // reported.
  sliding_ = true;
  QPointer<ContactSelectResultView> self(this);
  platform::ui::Animate(
      this, platform::ui::kTransitionMs,
      [self, apply, from, target](double p) {
        if (self) apply(from + (target - from) * shell::views::SpringProgress(p, 0.75));
      },
      [self, apply, target](bool) {
        // While the destructor's body runs the QPointer is still set, so destroying_ is checked as
        // well.
        if (!self || self->destroying_) return;
        apply(target);
        self->sliding_ = false;
        self->tellBar();
      });
}

void ContactSelectResultView::tellBar() {
  // Where Submit is matters once the bar has come to rest.
  if (!HasShownHook() || sliding_ || destroying_) return;
  auto& sel = ContactSelection::instance();
  std::string line = "bar " + std::string(isVisible() && sel.isPop() ? "up" : "down") + ", chosen " +
                     sel.countText() + limit_->text().toStdString();
  for (const auto& user : sel.resultUserList()) line += " " + user->nickname();
  line += ", " + ShownAt(confirm_->text().toStdString() + (confirm_->isEnabled() ? " on" : " off"), confirm_);
  // updateUI() and place() can both arrive here with nothing new, so a line equal to the last one
  // is dropped.
  if (line == lastTold_) return;
  lastTold_ = line;
  TellShown(line);
}

bool ContactSelectResultView::eventFilter(QObject* watched, QEvent* event) {
  // A resized host changes the bar's width and bottom edge, so the bar is set in place at once,
  // without a slide.
  if (watched == inView_ && event->type() == QEvent::Resize) place(false);
  // Screens pushed into the host come in above the bar: it stays on top.
  if (watched == inView_ && event->type() == QEvent::ChildAdded) {
    QPointer<ContactSelectResultView> self(this);
    // ChildAdded is sent while the child is still being added, so the raise is queued to run after
    // that.
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self) self->raise();
        },
        Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

// Lays title, count and limit end to end. Qt's right() is x + width - 1, so the next label starts
// at right() + 1.
void ContactSelectResultView::resizeEvent(QResizeEvent*) {
  const int w = width();
  const QFontMetrics fm(title_->font());
  int x = 15;
  title_->setGeometry(x, 15, fm.horizontalAdvance(title_->text()) + 1, fm.height());
  x = title_->geometry().right() + 1;
  count_->setGeometry(x, 15, fm.horizontalAdvance(count_->text()) + 1, fm.height());
  x = count_->geometry().right() + 1;
  limit_->setGeometry(x, 15, fm.horizontalAdvance(limit_->text()) + 1, fm.height());
  // Centres the button on the text line: with a font height of 16 the line's middle is at 15 + 8 =
  // 23, and the button runs from 1 to 46.
  confirm_->setGeometry(w - 15 - 60, 15 + fm.height() / 2 - 22, 60, 45);
  scroll_->setGeometry(15, title_->geometry().bottom() + 1 + 15, std::max(0, w - 30), 22);
  fitStrip();
}

void ContactSelectResultView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setPen(QPen(Hex(kSelectBorderColour), 1));
  // A one-pixel outline is drawn a pixel beyond the rectangle's width and height, so the rectangle
  // is shrunk by one to keep the right and bottom edges visible.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace contacts::views
