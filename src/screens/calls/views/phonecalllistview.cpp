// The phone-contact list, its loading overlay, the rows both lists draw,
// and the multi-call selection.
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/mainloop.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/uikit.h"
#include "screens/calls/views/phonecallviews.h"
#include "shell/views/smallviews.h"
#include "shell/views/viewhelpers.h"

namespace calls::views {

namespace {

// Lists the phone book's contacts with a search field, dims the list under a spinning icon during
// a fetch, and lets several contacts be ticked for one call. The view model reports by signals;
// both screens bring these to the main thread through OnMain, read its dataSource() again and hand
// plain rows to PhoneCallRowsView. That view knows indices alone, so each screen keeps its
// contacts in the order of the rows, in shown_ or in selection_, to turn a tap into a contact. A
// flag reset in each screen's destructor cancels work that arrives late.
QString ListQ(const std::string& s) { return QString::fromStdString(s); }
std::string ListText(const char* key) { return shell::views::LocalizedText(key); }

const QColor kPhoneListBlue(50, 144, 246);
const QColor kPhoneListGrey(0xAD, 0xB0, 0xB5);
const QColor kPhoneListLine(0xDD, 0xDE, 0xE1);
const QColor kPhoneListGrouped(0xF0, 0xF2, 0xF6);

// Posts fn to the main thread, dropped when the screen went away.
void OnMain(const std::weak_ptr<bool>& alive, std::function<void()> fn, int delayMs = 0) {
  platform::MainLoop::Main().Post([alive, fn = std::move(fn), delayMs] {
    // Tested when the work runs and not when it is posted, since the screen may go while the work
    // waits in the queue.
    if (alive.expired()) return;
    if (delayMs <= 0) return fn();
    // The timer is started from within the posted function because a single shot needs a thread
    // with an event loop. The flag is tested again afterwards, as the screen may have closed
    // during the delay.
    QTimer::singleShot(delayMs, [alive, fn] {
      if (!alive.expired()) fn();
    });
  });
}

// The search field on a white bar (the bar itself draws no background).
shell::views::PlainSearchBar* MakeSearchBar(QWidget* parent) {
  // The screens place the field through its parentWidget(), which is this holder, so the white
  // background moves along with it.
  auto* holder = new QWidget(parent);
  holder->setObjectName("phoneCallSearchBar");
  holder->setAutoFillBackground(true);
  QPalette p = holder->palette();
  p.setColor(QPalette::Window, Qt::white);
  holder->setPalette(p);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new shell::views::PlainSearchBar(holder);
  layout->addWidget(bar);
  bar->setPlaceholder(ListQ(ListText("search")));
  bar->setCancelTitle(ListQ(ListText("Cancel")));
  bar->setFixedHeight(60);
  return bar;
}

}  // namespace

// ---------------------------------------------------------------- rows

PhoneCallRowsView::PhoneCallRowsView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(true);
  QPalette p = viewport()->palette();
  // This shade shows below the last row; the rows themselves are painted white over it.
  p.setColor(QPalette::Window, kPhoneListGrouped);
  viewport()->setPalette(p);
}

// The scroll range is set from the new rows before the repaint is asked for. The scroll position
// is kept where the new range allows it.
void PhoneCallRowsView::setRows(std::vector<Row> rows) {
  rows_ = std::move(rows);
  updateScroll();
  viewport()->update();
}

// Changes one row and repaints its rectangle alone, which spares a tap the refilling of the whole
// list. An index past the end is ignored.
void PhoneCallRowsView::setRowTicked(size_t index, bool ticked) {
  if (index >= rows_.size()) return;
  rows_[index].ticked = ticked;
  viewport()->update(rowRect(index));
}

// Row positions are computed, not stored: with the list scrolled by 100, row 10 starts at 10 * 48
// - 100 = 380. Rows scrolled out above get a negative top. Painting and partial updates both rely
// on this.
QRect PhoneCallRowsView::rowRect(size_t index) const {
  return QRect(0, static_cast<int>(index) * kRowHeight - verticalScrollBar()->value(), viewport()->width(), kRowHeight);
}

void PhoneCallRowsView::updateScroll() {
  const int total = static_cast<int>(rows_.size()) * kRowHeight;
  // 20 rows are 960 high, so a viewport of 480 scrolls from 0 to 480. When a search leaves 5 rows
  // the range shrinks to 0 and the scroll bar pulls its value back with it, so the view is not
  // left beyond the end.
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(kRowHeight);
}

void PhoneCallRowsView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // The range depends on the height of the viewport, so it is computed anew on each resize.
  updateScroll();
}

// The number gets its full width first and the name is cut to what remains. In a plain row 360
// wide with a number of 90 that is 360 - 15 - 90 - 5 - 15 = 235. paintEvent reserves its name
// rectangle by the same sum, so the two must change together.
QString PhoneCallRowsView::shownName(size_t index) const {
  if (index >= rows_.size()) return {};
  const Row& r = rows_[index];
  const QFontMetrics nameFm(platform::ui::SystemFontPx(16)), numberFm(platform::ui::SystemFontPx(15));
  // Tests whether the optional holds a value, not whether the row is ticked: an unticked
  // multi-call row is indented as well.
  const int left = r.ticked ? kTickColumn : 15;
  const int numberWidth = numberFm.horizontalAdvance(ListQ(r.number));
  const int nameWidth = std::max(0, viewport()->width() - 15 - numberWidth - 5 - left);
  return nameFm.elidedText(ListQ(r.name), Qt::ElideRight, nameWidth);
}

void PhoneCallRowsView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  // Painting starts at the first row in sight and stops below the viewport, so its cost does not
  // grow with the phone book. Scrolled by 100, it starts at row 100 / 48 = 2, whose top lies at
  // -4.
  const int first = verticalScrollBar()->value() / kRowHeight;
  const int w = viewport()->width();
  const QFont nameFont = platform::ui::SystemFontPx(16), numberFont = platform::ui::SystemFontPx(15);
  const QFontMetrics numberFm(numberFont);
  for (size_t i = static_cast<size_t>(std::max(0, first)); i < rows_.size(); ++i) {
    const QRect r = rowRect(i);
    if (r.top() > viewport()->height()) break;
    painter.fillRect(r, Qt::white);
    const Row& row = rows_[i];
    int left = 15;
    if (row.ticked) {
      const QPixmap tick = platform::ui::NamedImage(*row.ticked ? "check_on" : "check_off");
      // The image is fitted into 22 by 22 with its proportions kept, then centred in the tick
      // column: an image of 40 by 20 is drawn as 22 by 11.
      const QSize s = tick.isNull() ? QSize() : tick.size().scaled(22, 22, Qt::KeepAspectRatio);
      painter.drawPixmap(QRect((kTickColumn - s.width()) / 2, r.top() + (kRowHeight - s.height()) / 2, s.width(),
                               s.height()),
                         tick);
      left = kTickColumn;
    }
    const int numberWidth = numberFm.horizontalAdvance(ListQ(row.number));
    painter.setFont(numberFont);
    painter.setPen(kPhoneListGrey);
    painter.drawText(QRect(w - 15 - numberWidth, r.top(), numberWidth, kRowHeight), Qt::AlignRight | Qt::AlignVCenter,
                     ListQ(row.number));
    painter.setFont(nameFont);
    painter.setPen(Qt::black);
    painter.drawText(QRect(left, r.top(), std::max(0, w - 15 - numberWidth - 5 - left), kRowHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, shownName(i));
    // The line takes the last pixel row of the rectangle, over the white fill, so rows can follow
    // one another without a gap.
    painter.fillRect(QRect(0, r.bottom(), w, 1), kPhoneListLine);
  }
}

void PhoneCallRowsView::mouseReleaseEvent(QMouseEvent* event) {
  const int y = event->position().toPoint().y() + verticalScrollBar()->value();
  // A drag that began on the list can be released above it. Integer division rounds towards zero,
  // so without this test a y of -10 would count as row 0.
  if (y < 0) return;
  const size_t index = static_cast<size_t>(y / kRowHeight);
  // A release in the empty space below the last row gives an index past the end and is ignored.
  if (index < rows_.size() && onTap) onTap(index);
}

// ---------------------------------------------------------------- overlay

class PhoneCallSpinIcon : public QWidget {
 public:
  // The angle stays with the controller, whose timer advances it; the icon merely reads it through
  // the pointer at each paint.
  explicit PhoneCallSpinIcon(double* angle, QWidget* parent) : QWidget(parent), angle_(angle) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The origin is moved to the middle so that the image, drawn from -35 to 35, turns about its
    // own centre. The angle is in radians and QPainter wants degrees.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(*angle_ * 180.0 / 3.14159265358979);
    p.drawPixmap(QRect(-35, -35, 70, 70), platform::ui::NamedImage("synchronous_icon"));
  }

 private:
  double* angle_;
};

class PhoneCallSyncView : public QWidget {
 public:
  PhoneCallSyncView() { setAttribute(Qt::WA_StyledBackground, false); }
  std::function<void()> onResize;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
  }
  void resizeEvent(QResizeEvent*) override {
    if (onResize) onResize();
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }  // the list cannot be touched
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
};

// Creates the parts without positions; the onResize callback places them once the overlay takes
// the size of its host.
QWidget* PhoneCallSyncViewController::loadView() {
  auto* v = new PhoneCallSyncView;
  background_ = new QLabel(v);
  static_cast<QLabel*>(background_)->setPixmap(platform::ui::NamedImage("synchronous_bg"));
  static_cast<QLabel*>(background_)->setScaledContents(true);
  icon_ = new PhoneCallSpinIcon(&angle_, v);
  icon_->setObjectName("loadingView");
  label_ = new QLabel(v);
  label_->setObjectName("loadingLabel");
  label_->setFont(platform::ui::SystemFontPx(16));
  label_->setStyleSheet("color: white;");
  label_->setAlignment(Qt::AlignCenter);
  label_->setText(ListQ(ListText("phoneCellSyncLocalMessage")));
  v->onResize = [this, v] {
    const QRect bg((v->width() - 240) / 2, (v->height() - 240) / 2, 240, 240);
    background_->setGeometry(bg);
    // In an overlay 800 wide the panel runs from 280 to 519 and QRect::center() rounds down to
    // 399, so the + 1 puts the icon at 365 and its middle exactly at 400.
    icon_->setGeometry(bg.center().x() - 35 + 1, bg.top() + 70, 70, 70);
    const int h = label_->sizeHint().height();
    label_->setGeometry(bg.left(), bg.bottom() + 1 - 42 - h, 240, h);
  };
  spin_ = new QTimer(v);
  spin_->setInterval(16);
  QObject::connect(spin_, &QTimer::timeout, [this] {
    // One turn a second, without end.
    angle_ += 2 * 3.14159265358979 * spin_->interval() / 1000.0;
    if (angle_ >= 2 * 3.14159265358979) angle_ -= 2 * 3.14159265358979;
    icon_->update();
  });
  return v;
}

// Shown means having a parent widget, which dismiss() takes away. isViewLoaded() is asked first
// because view() would create the view just to answer the question.
bool PhoneCallSyncViewController::isShown() const {
  return isViewLoaded() && const_cast<PhoneCallSyncViewController*>(this)->view()->parentWidget() != nullptr;
}

bool PhoneCallSyncViewController::spinning() const { return spin_ && spin_->isActive(); }

void PhoneCallSyncViewController::showFromViewController(platform::ui::ViewController* host) {
  // A second call while the overlay is up does not attach it again, it merely restarts the
  // animation; the handler for the application becoming active relies on this.
  if (isShown()) {
    stopLoading();
    startLoading();
    return;
  }
  QWidget* v = view();
  QWidget* hostView = host->view();
  // Setting a parent hides a widget, so show() has to follow it, and raise() puts the overlay
  // above what the host already contains.
  v->setParent(hostView);
  v->setGeometry(hostView->rect());
  v->show();
  v->raise();
  startLoading();
}

void PhoneCallSyncViewController::dismiss() {
  stopLoading();
  if (!isViewLoaded()) return;
  view()->hide();
  // Without a parent isShown() turns false, and a host view destroyed later does not delete the
  // overlay along with its own children.
  view()->setParent(nullptr);
}

void PhoneCallSyncViewController::startLoading() {
  // Forces the view to load, since loadView is what creates spin_.
  view();
  spin_->start();
}

void PhoneCallSyncViewController::stopLoading() {
  if (spin_) spin_->stop();
}

// ---------------------------------------------------------------- list

class PhoneCallListPage : public QWidget {
 public:
  // Set by the screen that builds the page, which places its children in it; while it is unset a
  // resize does nothing.
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (onResize) onResize();
  }
};

// The view model is shared so that the multi-call screen opened from here works on the same
// contacts and signals.
PhoneCallViewController::PhoneCallViewController()
    : viewModel_(std::make_shared<PhoneCallViewModel>()), syncVC_(std::make_shared<PhoneCallSyncViewController>()) {
  setTitle(ListText("phoneCallMeeting"));
}

// The flag goes first so that work already queued is dropped, then the signals are cut, the fetch
// is cancelled and the overlay is taken off the view.
PhoneCallViewController::~PhoneCallViewController() {
  alive_.reset();
  subscriptions_.Dispose();
  viewModel_->cancelAllFetch();
  syncVC_->dismiss();
}

void PhoneCallViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  auto* more = new QToolButton;
  more->setObjectName("more_icon");
  more->setIcon(QIcon(platform::ui::NamedImage("more_icon")));
  more->setIconSize(QSize(24, 24));
  more->setAutoRaise(true);
  QObject::connect(more, &QToolButton::clicked, [this] { this->more(); });
  more_ = more;
  setRightBarWidget(more);

  auto* page = new PhoneCallListPage;
  auto* layout = new QVBoxLayout(view());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page);
  page->setAutoFillBackground(true);
  QPalette p = page->palette();
  p.setColor(QPalette::Window, kPhoneListGrouped);
  page->setPalette(p);
  searchBar_ = MakeSearchBar(page);
  header_ = new QWidget(page);
  header_->setObjectName("phoneCallSyncHeader");
  header_->setAutoFillBackground(true);
  QPalette hp = header_->palette();
  hp.setColor(QPalette::Window, Qt::white);
  header_->setPalette(hp);
  auto* headerIcon = new QLabel(header_);
  headerIcon->setPixmap(platform::ui::NamedImage("synchronous_phonebook"));
  headerIcon->setAlignment(Qt::AlignCenter);
  headerIcon->setGeometry(8, 4, 40, 40);
  auto* headerLabel = new QLabel(ListQ(ListText("phoneCallSyncLocal")), header_);
  headerLabel->setFont(platform::ui::SystemFontPx(16));
  headerLabel->setGeometry(56, 0, 600, 48);
  header_->installEventFilter(view());
  table_ = new PhoneCallRowsView(page);
  table_->onTap = [this](size_t i) { openRow(i); };
  // The search bar covers -1 to 59 and the header 58 to 106, overlapping by a pixel; the rows get
  // the rest, 494 on a page 600 high.
  page->onResize = [this, page] {
    const int w = page->width();
    searchBar_->parentWidget()->setGeometry(0, -1, w, 60);
    header_->setGeometry(0, 58, w, 48);
    table_->setGeometry(0, 106, w, std::max(0, page->height() - 106));
  };
  // A click anywhere on the header row copies the phone book.
  struct HeaderClick : QObject {
    PhoneCallViewController* owner;
    explicit HeaderClick(PhoneCallViewController* o, QObject* parent) : QObject(parent), owner(o) {}
    bool eventFilter(QObject*, QEvent* e) override {
      // Releases over the icon and the caption arrive here too, because a plain QLabel leaves
      // mouse events to its parent.
      if (e->type() == QEvent::MouseButtonRelease) {
        owner->syncLocal();
        return true;
      }
      return false;
    }
  };
  header_->removeEventFilter(view());
  // The filter is a child of the header and is deleted with it.
  header_->installEventFilter(new HeaderClick(this, header_));

  searchBar_->textDidBeginEditing = [this] { searchBar_->setShowsCancelButton(true); };
  // Typing filters the contacts already held by the view model; the phone book is not fetched
  // again.
  searchBar_->textDidChange = [this](const QString&) { reload(); };
  searchBar_->cancelButtonClicked = [this] {
    searchBar_->setShowsCancelButton(false);
    searchBar_->resignFirstResponder();
  };

  std::weak_ptr<bool> alive = alive_;
  // The outcome waits 200 ms while the fetch signal below is handled without delay, so a fetch
  // that ends at once still shows its overlay before it is taken down.
  subscriptions_.Add(viewModel_->signalNeedReloadContact().Subscribe([this, alive](const PhoneCallReload& outcome) {
    OnMain(alive, [this, outcome] { loadOutcome(outcome); }, 200);
  }));
  subscriptions_.Add(viewModel_->signalFetchContact().Subscribe([this, alive](const platform::reactive::Unit&) {
    OnMain(alive, [this] { syncVC_->showFromViewController(this); });
  }));
  // Passing view() as the context ends this connection together with the view. On return to the
  // foreground an overlay that is still up has its animation restarted.
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, view(), [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive && syncVC_->isShown()) syncVC_->showFromViewController(this);
  });
}

void PhoneCallViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // The fetch belongs to the first appearance; coming back from a detail screen keeps the rows as
  // they are.
  if (!notFirstTimeEnter_) {
    notFirstTimeEnter_ = true;
    viewModel_->getContacts();
  }
}

// An empty outcome means success and a value names the failure. Only a denied phone book brings up
// the alert; after another failure the overlay goes and the old rows stay.
void PhoneCallViewController::loadOutcome(const PhoneCallReload& outcome) {
  if (outcome) {
    syncVC_->dismiss();
    if (*outcome != kPhoneBookDenied) return;
    auto alert = platform::ui::AlertController::Create("", ListText("phoneCallErrorMessage"));
    std::weak_ptr<bool> alive = alive_;
    alert->addAction({ListText("go to settings"), platform::ui::AlertActionStyle::Default,
                      [this, alive](const platform::ui::AlertAction&) {
                        if (alive.expired()) return;
                        // The desktop's settings page of the phone book: choose the file again.
                        if (auto book = PhoneCallViewModel::phoneBook()) {
                          // Held strongly so that the view model lasts until the settings answer;
                          // the alive flag still decides whether a granted answer starts a copy.
                          std::shared_ptr<PhoneCallViewModel> vm = viewModel_;
                          book->openSettings([vm, alive](bool granted) {
                            if (granted && !alive.expired()) vm->syncLocalContacts();
                          });
                        }
                      }});
    alert->addAction({ListText("Cancel"), platform::ui::AlertActionStyle::Cancel, nullptr});
    platform::ui::AlertController::Show(this, alert, true);
    return;
  }
  // The rows are replaced while the overlay still covers them, so the old list does not show
  // through in between.
  reload();
  syncVC_->dismiss();
}

// Fills dataSource_, shown_ and the table's rows in one pass and in the same order, so a row index
// is valid for all three. Before viewDidLoad the search text counts as empty and the table is
// skipped.
void PhoneCallViewController::reload() {
  const std::string search = searchBar_ ? searchBar_->text().toStdString() : std::string();
  dataSource_ = PhoneCallFilter(*viewModel_->dataSource(), search);
  std::vector<PhoneCallRowsView::Row> rows;
  rows.reserve(dataSource_.size());
  shown_.clear();
  for (const PhoneCallModel& m : dataSource_) {
    rows.push_back({m.name, m.phoneNumber, std::nullopt});
    // A shared copy of its own lets an open detail screen keep its contact after a later reload
    // has cleared shown_.
    shown_.push_back(std::make_shared<PhoneCallModel>(m));
  }
  if (table_) table_->setRows(std::move(rows));
}

void PhoneCallViewController::openRow(size_t index) {
  // Covers a stale index, and keeps details from opening while the overlay says that the list is
  // about to change.
  if (index >= shown_.size() || syncVC_->isShown()) return;
  auto detail = std::make_shared<PhoneCallContactViewController>();
  detail->setModel(shown_[index]);
  if (auto* nav = navigationController()) nav->pushViewController(detail, true);
}

void PhoneCallViewController::syncLocal() {
  if (syncVC_->isShown()) return;
  // Takes the input focus out of the search field before the question comes up.
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  auto alert = platform::ui::AlertController::Create("", ListText("phoneCallSyncLocal"));
  // The alert holds the view model weakly, so an answer given after the screen has gone starts
  // nothing.
  std::weak_ptr<PhoneCallViewModel> vm = viewModel_;
  alert->addAction({ListText("Cancel"), platform::ui::AlertActionStyle::Cancel, nullptr});
  alert->addAction({ListText("Ok"), platform::ui::AlertActionStyle::Default, [vm](const platform::ui::AlertAction&) {
                      if (auto m = vm.lock()) m->syncLocalContacts();
                    }});
  platform::ui::AlertController::Show(this, alert, true);
}

void PhoneCallViewController::more() {
  if (syncVC_->isShown()) return;
  auto sheet = platform::ui::AlertController::Create("", "", platform::ui::AlertStyle::ActionSheet);
  std::weak_ptr<bool> alive = alive_;
  sheet->addAction({ListText("Cancel"), platform::ui::AlertActionStyle::Cancel, nullptr});
  sheet->addAction({ListText("phoneCallAddContact"), platform::ui::AlertActionStyle::Default,
                    [this, alive](const platform::ui::AlertAction& action) {
                      if (alive.expired()) return;
                      auto form = std::make_shared<PhoneCallEditContactViewController>();
                      // The form is named after the chosen entry, so the menu and the title agree.
                      // It is presented in a navigation controller of its own, whereas the
                      // multi-call screen is pushed onto this one's.
                      form->setTitle(action.title);
                      auto nav = std::make_shared<shell::views::StyledNavigationController>(form);
                      presentViewController(nav, true);
                    }});
  sheet->addAction({ListText("phoneCallMultiCall"), platform::ui::AlertActionStyle::Default,
                    [this, alive](const platform::ui::AlertAction&) {
                      if (alive.expired()) return;
                      auto multi = std::make_shared<PhoneCallMutiCallViewController>(viewModel_);
                      if (auto* nav = navigationController()) nav->pushViewController(multi, true);
                    }});
  platform::ui::AlertController::Show(this, sheet, true);
}

// ---------------------------------------------------------------- multi-call

PhoneCallMutiCallViewController::PhoneCallMutiCallViewController(std::shared_ptr<PhoneCallViewModel> viewModel)
    : viewModel_(std::move(viewModel)) {
  setTitle(ListText("phoneCallMultiCall"));
}

// Leaves running fetches alone, unlike the list's destructor, because the view model is shared
// with that screen.
PhoneCallMutiCallViewController::~PhoneCallMutiCallViewController() {
  alive_.reset();
  subscriptions_.Dispose();
}

void PhoneCallMutiCallViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  auto* page = new PhoneCallListPage;
  auto* layout = new QVBoxLayout(view());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page);
  page->setAutoFillBackground(true);
  QPalette p = page->palette();
  p.setColor(QPalette::Window, kPhoneListGrouped);
  page->setPalette(p);
  searchBar_ = MakeSearchBar(page);
  table_ = new PhoneCallRowsView(page);
  table_->onTap = [this](size_t i) { tapRow(i); };
  page->onResize = [this, page] {
    searchBar_->parentWidget()->setGeometry(0, -1, page->width(), 60);
    // There is no header row here, so the rows begin directly under the search bar, which ends at
    // 59.
    table_->setGeometry(0, 59, page->width(), std::max(0, page->height() - 59));
  };
  searchBar_->textDidBeginEditing = [this] { searchBar_->setShowsCancelButton(true); };
  searchBar_->textDidChange = [this](const QString&) { reloadCurrentSearch(); };
  searchBar_->cancelButtonClicked = [this] {
    searchBar_->setShowsCancelButton(false);
    searchBar_->resignFirstResponder();
  };
  std::weak_ptr<bool> alive = alive_;
  // The outcome is not looked at: whatever it was, the rows are rebuilt from what dataSource()
  // holds now.
  subscriptions_.Add(viewModel_->signalNeedReloadContact().Subscribe([this, alive](const PhoneCallReload&) {
    OnMain(alive, [this] { reload(); });
  }));
  reload();
}

// The colour is fixed when a button is made, so a change of colour means a new button; callButton_
// is pointed at it and the bar is refreshed if the screen is in a navigation controller.
void PhoneCallMutiCallViewController::setSelectedUserCount() {
  const QColor colour = selection_.callButtonBlue() ? kPhoneListBlue : kPhoneListGrey;
  // The button acts in both colours.
  QWidget* holder = PhoneCallBarButton(ListText("phoneCallCall"), colour, [this] { call(); }, &callButton_);
  callButton_->setObjectName("phoneCallCall");
  setRightBarWidget(holder);
  if (auto* nav = navigationController()) nav->refreshBar();
}

// The selection takes the contacts first, because both the button's colour and the rows are read
// from it.
void PhoneCallMutiCallViewController::reload() {
  selection_.reload(*viewModel_->dataSource());
  setSelectedUserCount();
  reloadCurrentSearch();
}

void PhoneCallMutiCallViewController::reloadCurrentSearch() {
  // The search decides which entries row(i) and rowCount() refer to, so the table has to be
  // refilled right after it for taps to hit the right contact.
  selection_.reloadCurrentSearch(searchBar_ ? searchBar_->text().toStdString() : std::string());
  std::vector<PhoneCallRowsView::Row> rows;
  for (size_t i = 0; i < selection_.rowCount(); ++i) {
    const auto& e = selection_.row(i);
    rows.push_back({e.phoneCallModel.name, e.phoneCallModel.phoneNumber, e.selected});
  }
  if (table_) table_->setRows(std::move(rows));
}

void PhoneCallMutiCallViewController::tapRow(size_t index) {
  if (index >= selection_.rowCount()) return;
  // The colour is compared before and after the toggle, so the button is rebuilt just when it
  // changes and not on each tap.
  const bool before = selection_.callButtonBlue();
  selection_.toggle(index);
  table_->setRowTicked(index, selection_.row(index).selected);
  if (before != selection_.callButtonBlue()) setSelectedUserCount();
}

// Without a network the user gets a tip and the ticks stay as they are. With nothing ticked the
// button does nothing, even though it can be clicked.
void PhoneCallMutiCallViewController::call() {
  if (!PhoneCallLinks().isEnableInterNet()) {
    PhoneCallLinks().showTip(ListText("noInternetTip"));
    return;
  }
  std::vector<PhoneCallModel> models = selection_.selectedModels();
  if (models.empty()) return;
  auto calling = std::make_shared<PhoneCallingViewController>();
  // The contacts go in before presenting, because the calling screen reads them while its view
  // loads.
  calling->setModels(std::move(models));
  presentViewController(calling, false);
}

}  // namespace calls::views
