/*
 * Implements three stacked Bluetooth pen screens: a device search list, a page for the connected
 * pen and a rename form, along with their row cells and a spinning ring. The peripheral service is
 * the shared state: screens subscribe to its signals, call it or publish to it, and redraw from
 * what it or a view model reports. Tapping a connected row pushes the info page, whose name row
 * pushes the rename form; a lost connection pops back down the stack. Each screen builds its views
 * in viewDidLoad and places them in a resize callback that does nothing until they exist.
 */
#include "screens/settings/views/penviews.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QScrollArea>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <utility>

#include "platform/ui/alertcontroller.h"
#include "settingslook.h"
#include "platform/ui/textfield.h"
#include "shell/appdelegate.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace settings::views {

namespace {

using shell::views::ColorFromHex;
using shell::views::PixelFont;

constexpr char kBackground[] = "#F0F2F6";
constexpr char kSeparator[] = "#ECEDEE";
constexpr char kGrey[] = "#ADB0B5";
constexpr char kDark[] = "#28282D";
constexpr char kBlue[] = "#3290F6";
constexpr char kRed[] = "#FC3D39";
constexpr int kHeaderHeight = 40;
constexpr int kSearchRowHeight = 70;
constexpr int kNameRowHeight = 40;
constexpr int kInfoRowHeight = 70;
// Space reserved below the last info row. The disconnect button takes 30 to 78 of it, and the rest
// only lengthens the scrollable content.
constexpr int kInfoFooterHeight = 240;

std::string PenText(const std::string& key) { return shell::views::LocalizedText(key); }
QString PenQText(const std::string& key) { return QString::fromStdString(PenText(key)); }

// A plain child widget does not fill its own background, so autofill goes on together with the
// colour. The palette is copied first, which leaves its other roles as they were.
void Paint(QWidget* w, const char* hex) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, ColorFromHex(hex));
  w->setPalette(p);
}

QLabel* MakeLabel(QWidget* parent, const char* hex, double px, const char* objectName) {
  auto* l = new QLabel(parent);
  l->setObjectName(objectName);
  l->setFont(PixelFont(px));
  l->setStyleSheet(QString("QLabel{color:%1;background:transparent;}").arg(hex));
  return l;
}

// A grouped table's section header: the label at (15, 10), 26 high.
QLabel* MakeHeader(QWidget* parent, const std::string& key) {
  QLabel* l = MakeLabel(parent, kGrey, 13, "sectionHeader");
  l->setText(PenQText(key));
  return l;
}

// Hands back two widgets: the scroll area as the result and its content through rows. The scroll
// area owns the content after setWidget. Because widgetResizable is off, the scroll range follows
// the size that layoutRows or layoutViews gives the content, so those must resize it whenever rows
// change.
QScrollArea* MakeTable(QWidget* parent, QWidget** rows) {
  auto* table = new QScrollArea(parent);
  table->setObjectName("tableView");
  table->setFrameShape(QFrame::NoFrame);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setWidgetResizable(false);
  Paint(table->viewport(), kBackground);
  *rows = new QWidget;
  Paint(*rows, kBackground);
  table->setWidget(*rows);
  return table;
}

// The white row with its full-width separator at the bottom.
void PaintRow(QWidget* w, bool pressed) {
  QPainter p(w);
  p.fillRect(w->rect(), pressed ? QColor("#E5E6E8") : QColor(Qt::white));
  p.fillRect(QRect(0, w->height() - 1, w->width(), 1), ColorFromHex(kSeparator));
}

// Pops every screen above `below` (which stays) in its navigation stack.
void PopTo(platform::ui::NavigationController* nav, const platform::ui::ViewController* below, bool animated) {
  // Doing nothing on a null target lets callers pass a failed lookup straight in.
  if (!nav || !below) return;
  nav->popToViewController(below, animated);
}

// The screen below vc in its stack, or none.
const platform::ui::ViewController* ScreenBelow(const platform::ui::ViewController* vc) {
  // The loop starts at 1 because the root has nothing beneath it. With a stack of A, B, C, asking
  // for C gives B; asking for A, or for a screen that is not on the stack, gives null.
  auto* nav = vc->navigationController();
  if (!nav) return nullptr;
  const auto& stack = nav->viewControllers();
  for (size_t i = 1; i < stack.size(); ++i)
    if (stack[i].get() == vc) return stack[i - 1].get();
  return nullptr;
}

// Fills only the links the caller left empty, so supplied ones win. The screen constructors run it
// while initialising links_ and then read service_ out of links_, so links_ has to stay declared
// before service_.
PenScreenLinks Completed(PenScreenLinks links) {
  if (!links.service) links.service = services::PeripheralService::sharedInstance();
  if (!links.isSettingsScreen)
    links.isSettingsScreen = [](const platform::ui::ViewController& vc) {
      // The text of a typeid name is up to the compiler and may carry extra characters around the
      // class name, so it is searched for a substring instead of being compared whole.
      const std::string name = typeid(vc).name();
      return name.find("SettingsViewController") != std::string::npos;
    };
  return links;
}

// A text field that tells whether the input method is composing.
class PenNameField : public platform::ui::TextField {
 public:
  using TextField::TextField;
  bool composing() const { return composing_; }
  std::function<void()> composingEnded;

 protected:
  // The flag changes only after the base class has handled the event, so whatever runs inside that
  // call still sees the old value. composingEnded then fires once, on the change from composing to
  // not composing, giving the listener a pass with the flag already cleared.
  void inputMethodEvent(QInputMethodEvent* e) override {
    TextField::inputMethodEvent(e);
    const bool was = composing_;
    composing_ = !e->preeditString().isEmpty();
    if (was && !composing_ && composingEnded) composingEnded();
  }

 private:
  bool composing_ = false;
};

}  // namespace

// ---- PenSpinView ----

PenSpinView::PenSpinView(const QString& image, QWidget* parent)
    : QWidget(parent), picture_(shell::views::ImageNamed(image)) {
  setObjectName(image);
  setAttribute(Qt::WA_TranslucentBackground);
  resize(sizeHint());
}

QSize PenSpinView::sizeHint() const {
  // The fallback keeps a usable size when the picture did not load. Otherwise the size is in
  // logical pixels: a 44 pixel picture with a device ratio of 2 measures 22.
  return picture_.isNull() ? QSize(22, 22) : picture_.deviceIndependentSize().toSize();
}

// Creates the animation on first use, as a child of this view, and reuses it afterwards. Calling
// it while the ring already turns changes nothing, so the angle does not jump back. One turn takes
// 800 ms, a quarter of it 200 ms, and since 0 and 2π look alike the endless loop has no visible
// seam.
void PenSpinView::startSpin() {
  spinning_ = true;
  if (!animation_) {
    animation_ = new QVariantAnimation(this);
    animation_->setStartValue(0.0);
    animation_->setEndValue(2 * M_PI);
    animation_->setDuration(800);
    animation_->setLoopCount(-1);
    animation_->setEasingCurve(QEasingCurve::Linear);
    QObject::connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      angle_ = v.toDouble();
      update();
    });
  }
  if (animation_->state() != QAbstractAnimation::Running) animation_->start();
}

// Works before any startSpin too, as the animation may not exist yet. The angle is cleared after
// the stop so that the next start begins upright.
void PenSpinView::stopSpin() {
  spinning_ = false;
  if (animation_) animation_->stop();
  angle_ = 0;
  update();
}

void PenSpinView::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Moving the origin to the centre before rotating makes the picture turn about its middle, which
  // is why it is then drawn from minus half its size. The angle is held in radians while QPainter
  // wants degrees: π/2 becomes 90.
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(angle_ * 180.0 / M_PI);
  const QSizeF s = picture_.deviceIndependentSize();
  p.drawPixmap(QRectF(-s.width() / 2, -s.height() / 2, s.width(), s.height()), picture_, picture_.rect());
}

// ---- SearchPeripheralCell ----

SearchPeripheralCell::SearchPeripheralCell(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("SearchPeripheralCellIdentifier");
  icon_ = new QLabel(this);
  icon_->setObjectName("Bluetooth");
  icon_->setPixmap(shell::views::ImageNamed("Bluetooth"));
  icon_->adjustSize();
  name_ = MakeLabel(this, kDark, 16, "nameLabel");
  mac_ = MakeLabel(this, kGrey, 12, "macLabel");
  state_ = MakeLabel(this, kBlue, 16, "stateLabel");
  state_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  state_->setText(PenQText("Connected"));
  state_->hide();
  ring_ = new PenSpinView("ConnectLoading", this);
  ring_->hide();
}

SearchPeripheralCell::~SearchPeripheralCell() = default;

void SearchPeripheralCell::bindViewModel(const settings::SearchPeripheralItem& item) {
  // Ends the previous watch before the item is swapped, so a reused cell no longer reacts to the
  // device it showed earlier. Binding null therefore just detaches the cell, which reload() relies
  // on before deleting one.
  watch_ = platform::reactive::Disposable();
  item_ = item;
  if (!item_) return;
  name_->setText(QString::fromStdString(item_->name));
  mac_->setText(QString::fromStdString(item_->macAddress));
  // No Skip(1) here, unlike the screen's own subscriptions: the current state should reach
  // follow() too, so that a freshly bound cell shows the right indicator.
  watch_ = item_->connectState.Signal().Subscribe([this](int64_t s) { follow(s); });
  // Called directly to place the children again; the handler does not use its event argument, so
  // null is fine.
  resizeEvent(nullptr);
}

// The ring shows while connecting and the label once connected; the two are never visible
// together, and for other states both are hidden.
void SearchPeripheralCell::follow(int64_t connectState) {
  ring_->setVisible(connectState == services::kPenEntryConnecting);
  state_->setVisible(connectState == services::kPenEntryConnected);
  if (connectState == services::kPenEntryConnecting) ring_->startSpin();
  if (connectState == services::kPenEntryConnected) ring_->stopSpin();
}

void SearchPeripheralCell::paintEvent(QPaintEvent*) { PaintRow(this, isDown()); }

void SearchPeripheralCell::resizeEvent(QResizeEvent*) {
  const int w = width(), h = height();
  icon_->move(15, (h - icon_->height()) / 2);
  const int textLeft = icon_->x() + icon_->width() + 12;
  // Keeps the texts clear of the right edge by at least 90 for the indicator, plus margins. In a
  // cell 375 wide with a ring of 22 the text ends at 375 - 15 - 90 - 8 = 262. The clamps to 0
  // below cover cells too narrow for any text.
  const int textRight = w - 15 - std::max(ring_->width(), 90) - 8;
  name_->setGeometry(textLeft, 13, std::max(0, textRight - textLeft), 22);
  mac_->setGeometry(textLeft, name_->y() + name_->height() + 2, std::max(0, textRight - textLeft), 18);
  ring_->move(w - 15 - ring_->width(), (h - ring_->height()) / 2);
  state_->setGeometry(w - 15 - 120, 0, 120, h);
}

// ---- SearchPeripheralViewController ----

SearchPeripheralViewController::SearchPeripheralViewController(PenScreenLinks links)
    : links_(Completed(std::move(links))), service_(links_.service) {}

// The cells end their own watches; the window may have deleted them first.
SearchPeripheralViewController::~SearchPeripheralViewController() { bindings_.clear(); }

QWidget* SearchPeripheralViewController::loadView() {
  auto* v = new look::ResizingView;
  // Resizes can arrive before viewDidLoad has built the children; layoutViews returns early while
  // table_ is unset.
  v->onResize = [this] { layoutViews(); };
  return v;
}

void SearchPeripheralViewController::viewDidLoad() {
  isNeedSearch_ = false;
  setTitle(PenText("MyDevice"));
  QWidget* v = view();
  Paint(v, kBackground);
  QWidget* rows = nullptr;
  table_ = MakeTable(v, &rows);
  rows_ = rows;
  table_->hide();
  header_ = MakeHeader(rows_, "PairedDevice");
  searchView_ = new QLabel(v);
  searchView_->setObjectName("PeripheralSearch");
  searchView_->setPixmap(shell::views::ImageNamed("PeripheralSearch"));
  searchView_->adjustSize();
  searchView_->hide();
  loading_ = new PenSpinView("SearchLoading", v);
  loading_->hide();
  empty_ = new QWidget(v);
  empty_->setObjectName("emptyView");
  empty_->hide();
  noResultView_ = new QLabel(empty_);
  noResultView_->setObjectName("noSearchResult");
  noResultView_->setPixmap(shell::views::ImageNamed("noSearchResult"));
  noResultView_->adjustSize();
  noResultLabel_ = MakeLabel(empty_, kGrey, 12, "noResultLabel");
  noResultLabel_->setText(PenQText("NotFoundDevice"));
  noResultLabel_->setAlignment(Qt::AlignCenter);
  refresh_ = new QPushButton(PenQText("DeviceRefresh"), empty_);
  refresh_->setObjectName("refreshButton");
  refresh_->setFlat(true);
  refresh_->setFont(PixelFont(14));
  refresh_->setStyleSheet(QString("QPushButton{color:%1;border:none;background:transparent;}").arg(kBlue));
  QObject::connect(refresh_, &QPushButton::clicked, [this] { startSearch(); });
  setLeftBarWidget(shell::views::createTintedBackArrow(ColorFromHex(kDark), [this] { goBack(); }));
  if (auto* nav = navigationController()) nav->refreshBar();
  layoutViews();

  // The order matters from here: bind() subscribes to the view model, so that must exist first,
  // and the Bluetooth check comes after bind() so that what it sets off reaches the handlers.
  viewModel_ = std::make_unique<settings::SearchPeripheralViewModel>(service_);
  bind();
  // With Bluetooth on the search starts at once. Any other state is overwritten with the unknown
  // value, which goes through the handler in bind() and brings up the alert, even if the value was
  // unknown already.
  if (service_->bluetoothState.Get() == services::kBluetoothOn)
    startSearch();
  else
    service_->bluetoothState.Set(services::kBluetoothUnknown);
}

void SearchPeripheralViewController::viewWillAppear(bool) {
  if (viewModel_) viewModel_->willAppear();
}

void SearchPeripheralViewController::layoutViews() {
  QWidget* v = view();
  if (!table_) return;
  const int w = v->width(), h = v->height();
  table_->setGeometry(0, 0, w, h);
  searchView_->move((w - searchView_->width()) / 2, (h - searchView_->height()) / 2);
  loading_->move((w - loading_->width()) / 2, (h - loading_->height()) / 2);
  empty_->setGeometry(0, 0, w, h);
  // Stacks the empty state around a point 60 above the middle. In a view 600 high with a picture
  // 100 high, the picture starts at 300 - 60 - 50 = 190, the label at 294 and the refresh button
  // at 327.
  noResultView_->move((w - noResultView_->width()) / 2, h / 2 - 60 - noResultView_->height() / 2);
  const int labelTop = noResultView_->y() + noResultView_->height() + 4;
  noResultLabel_->setGeometry(0, labelTop, w, 18);
  refresh_->setGeometry((w - 90) / 2, labelTop + 18 + 15, 90, 36);
  layoutRows();
}

void SearchPeripheralViewController::startSearch() { service_->searchDevice(); }

// Connects the service, view model and app activity to this screen. The handlers capture this, so
// their subscriptions are kept in bindings_, which the destructor clears. Skip(1) drops the value
// present at subscription where only later changes should count.
void SearchPeripheralViewController::bind() {
  // Bluetooth: each value set from now on (also the same value again).
  bindings_.push_back(service_->bluetoothState.Signal().Skip(1).Subscribe([this](int64_t state) {
    if (state == services::kBluetoothSwitchedOff) {
      auto* nav = navigationController();
      if (!nav) return;
      const platform::ui::ViewController* target = nullptr;
      // The loop has no break, so if several screens match, the one nearest the top is chosen.
      for (const auto& vc : nav->viewControllers())
        if (vc.get() != this && links_.isSettingsScreen(*vc)) target = vc.get();
      // Without the settings screen on the stack, the screen below.
      if (!target) target = ScreenBelow(this);
      PopTo(nav, target, true);
    } else if (state == services::kBluetoothOn) {
      // A search starts only while the app is active. Otherwise the wish is noted in
      // isNeedSearch_, and becameActive() acts on it when the app returns.
      if (shell::AppDelegate::Shared().isAppActived) {
        startSearch();
        dismissAlert();
      } else {
        isNeedSearch_ = true;
      }
    } else if (state == services::kBluetoothUnknown) {
      showBluetoothOff();
    }
  }));
  bindings_.push_back(service_->errorSignal.Subscribe(
      [this](const std::string& key) { shell::views::AppAdditions::showHUDAddTo(view(), PenText(key)); }));
  // Dropping repeats means the views are switched only when a search really starts or ends.
  bindings_.push_back(service_->searching.Signal().Skip(1).DistinctUntilChanged().Subscribe(
      [this](bool busy) { busyChanged(busy); }));
  bindings_.push_back(viewModel_->reloadDataSignal.Subscribe([this](const services::PenSignalValue&) { reload(); }));
  if (auto active = shell::AppDelegate::Shared().signalActive)
    bindings_.push_back(active->Signal().Skip(1).Subscribe([this](bool on) {
      if (on) becameActive();
    }));
}

// Makes up for a Bluetooth switch-on that came while the app was inactive. The search runs only if
// no device list is showing, but the flag is cleared either way, so one such event leads to at
// most one search.
void SearchPeripheralViewController::becameActive() {
  if (loading_->isVisible()) loading_->startSpin();
  if (isNeedSearch_ && table_->isHidden()) {
    startSearch();
    dismissAlert();
  }
  isNeedSearch_ = false;
}

// Switches between the searching views and the result. isSearch_ mirrors the state for goBack(),
// which has a scan to stop only while it is true. The table is left to reload(); here only the
// empty view is decided, once the search has ended with nothing in the data source.
void SearchPeripheralViewController::busyChanged(bool busy) {
  if (busy) {
    empty_->hide();
    searchView_->show();
    loading_->show();
    loading_->raise();
    isSearch_ = true;
    loading_->startSpin();
  } else {
    searchView_->hide();
    loading_->hide();
    loading_->stopSpin();
    isSearch_ = false;
    if (viewModel_->dataSource().empty()) empty_->show();
  }
}

// Matches the pool of cells to the data source: surplus cells go from the end, missing ones are
// added there, then each is rebound. Going from 3 devices to 1 deletes two cells and rebinds the
// first. Cell i must stand for item i, since selectRow() uses that index.
void SearchPeripheralViewController::reload() {
  if (!viewModel_ || !rows_) return;
  const auto& items = viewModel_->dataSource();
  if (items.empty()) {
    table_->hide();
    // During a search an empty list is no result yet, so the empty view waits for
    // busyChanged(false).
    if (!service_->searching.Get()) empty_->show();
    return;
  }
  empty_->hide();
  table_->show();
  while (cells_.size() > items.size()) {
    // Ends the cell's subscription before the delete, so no state change can reach a cell that is
    // going away.
    cells_.back()->bindViewModel(nullptr);
    delete cells_.back();
    cells_.pop_back();
  }
  while (cells_.size() < items.size()) {
    auto* cell = new SearchPeripheralCell(rows_);
    // The row is captured by value and stays right because cells are only added and removed at the
    // end.
    const size_t row = cells_.size();
    QObject::connect(cell, &QAbstractButton::clicked, [this, row] { selectRow(row); });
    cells_.push_back(cell);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    cells_[i]->bindViewModel(items[i]);
    cells_[i]->show();
  }
  layoutRows();
}

// Places the cells below the header and sizes the content to fit. With three devices the last cell
// starts at 40 + 2 * 70 = 180 and the content is 250 high. The viewport's width is used because
// that is the visible part of the table.
void SearchPeripheralViewController::layoutRows() {
  if (!rows_) return;
  const int w = table_->viewport()->width();
  header_->setGeometry(15, 10, std::max(0, w - 30), 26);
  for (size_t i = 0; i < cells_.size(); ++i)
    cells_[i]->setGeometry(0, kHeaderHeight + static_cast<int>(i) * kSearchRowHeight, w, kSearchRowHeight);
  rows_->resize(w, kHeaderHeight + static_cast<int>(cells_.size()) * kSearchRowHeight);
}

void SearchPeripheralViewController::selectRow(size_t row) {
  // The row indexes two lists: the state is read from the view model, while connectDevice() gets
  // the bare index for the service. Both bounds are checked because a tap may come when the two
  // differ in length.
  if (!viewModel_ || row >= viewModel_->dataSource().size() || row >= service_->devices().size()) return;
  switch (viewModel_->dataSource()[row]->connectState.Get()) {
    case services::kPenEntryNotConnected:
      service_->connectDevice(static_cast<int64_t>(row));
      break;
    case services::kPenEntryConnected:
      if (auto* nav = navigationController())
        nav->pushViewController(std::make_shared<PeripheralInfoViewController>(links_), true);
      break;
    // Taps on a device that is still connecting are ignored, so they do not ask for a second
    // connection.
    default:
      break;
  }
}

// Ends a running search before leaving, so that the scan does not go on without its screen.
void SearchPeripheralViewController::goBack() {
  if (isSearch_) {
    service_->stopSearchSignal.OnNext({});
    service_->stopScanDevice();
    loading_->stopSpin();
    isSearch_ = false;
  }
  if (auto* nav = navigationController()) {
    // Popping releases the stack's hold on this screen, so a local owner keeps it alive until the
    // function returns.
    auto keep = shared_from_this();
    nav->popViewController(true);
  }
}

void SearchPeripheralViewController::showBluetoothOff() {
  // alert_ doubles as the guard against stacking alerts: repeated unknown states add nothing while
  // one is pending. Both actions and dismissAlert() reset it so that a later one can show.
  if (alert_) return;
  auto alert = platform::ui::AlertController::Create("", PenText("BluetoothNotTurnedOn"));
  // The actions hold the screen weakly: a strong pointer would form a cycle, as the screen owns
  // the alert through alert_. Each action checks that the screen still exists before touching a
  // member.
  std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
  alert->addAction({PenText("Cancel"), platform::ui::AlertActionStyle::Default, [this, weak](const auto&) {
                      if (!weak.lock()) return;
                      alert_.reset();
                      if (auto* nav = navigationController()) {
                        auto keep = shared_from_this();
                        nav->popViewController(true);
                      }
                    }});
  alert->addAction({PenText("go to settings"), platform::ui::AlertActionStyle::Default, [this, weak](const auto&) {
                      if (!weak.lock()) return;
                      alert_.reset();
                      if (links_.openSystemSettings) links_.openSystemSettings();
                    }});
  alert_ = alert;
  presentViewController(alert, true);
}

void SearchPeripheralViewController::dismissAlert() {
  if (!alert_) return;
  // The member is emptied first, so the guard in showBluetoothOff() is open again. The dismissal
  // happens only if this alert is what the screen presents now, so that another presented screen
  // is not closed by mistake.
  auto alert = std::exchange(alert_, nullptr);
  if (presentedViewController() == alert) dismissViewController(false);
}

// ---- PeripheralNameCell / PeripheralAddressCell ----

PeripheralNameCell::PeripheralNameCell(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("PeripheralNameCellIdentifier");
  name_ = MakeLabel(this, kDark, 16, "nameLabel");
  value_ = MakeLabel(this, kGrey, 16, "valueLabel");
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  arrow_ = new QLabel(this);
  arrow_->setObjectName("IndicatorArrow");
  arrow_->setPixmap(shell::views::ImageNamed("IndicatorArrow"));
  arrow_->adjustSize();
}

void PeripheralNameCell::paintEvent(QPaintEvent*) { PaintRow(this, isDown()); }

void PeripheralNameCell::resizeEvent(QResizeEvent*) {
  const int w = width(), h = height();
  arrow_->move(w - 15 - arrow_->width(), (h - arrow_->height()) / 2);
  name_->setGeometry(15, 0, w / 2 - 15, h);
  // The value ends 7 before the arrow and begins at the middle. At width 375 with an arrow 6 wide,
  // the arrow sits at 354 and the value runs from 187 to 347.
  const int valueRight = arrow_->x() - 7;
  value_->setGeometry(w / 2, 0, std::max(0, valueRight - w / 2), h);
}

PeripheralAddressCell::PeripheralAddressCell(QWidget* parent) : QWidget(parent) {
  setObjectName("PeripheralAddressCellIdentifier");
  name_ = MakeLabel(this, kDark, 16, "nameLabel");
  hint_ = MakeLabel(this, kGrey, 12, "hintLabel");
  value_ = MakeLabel(this, kDark, 16, "valueLabel");
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void PeripheralAddressCell::paintEvent(QPaintEvent*) { PaintRow(this, false); }

void PeripheralAddressCell::resizeEvent(QResizeEvent*) {
  const int w = width(), h = height();
  value_->setGeometry(w - 15 - 160, 0, 160, h);
  // Leaves the value its fixed 160 and a gap of 8. At width 375 the texts run from 15 to 192 and
  // the value from 200 to 360.
  const int textWidth = std::max(0, w - 15 - 160 - 8 - 15);
  name_->setGeometry(15, 13, textWidth, 22);
  hint_->setGeometry(15, name_->y() + name_->height() + 7, textWidth, 16);
}

// ---- PeripheralInfoViewController ----

PeripheralInfoViewController::PeripheralInfoViewController(PenScreenLinks links)
    : links_(Completed(std::move(links))), service_(links_.service) {}

PeripheralInfoViewController::~PeripheralInfoViewController() { bindings_.clear(); }

QWidget* PeripheralInfoViewController::loadView() {
  auto* v = new look::ResizingView;
  v->onResize = [this] { layoutViews(); };
  return v;
}

void PeripheralInfoViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setTitle(PenText("MyDevice"));
  QWidget* v = view();
  Paint(v, kBackground);
  QWidget* rows = nullptr;
  table_ = MakeTable(v, &rows);
  content_ = rows;
  header0_ = MakeHeader(content_, "ConnectedDevice");
  header1_ = MakeHeader(content_, "PairedDevice");
  nameCell_ = new PeripheralNameCell(content_);
  nameCell_->nameLabel()->setText(PenQText("DeviceName"));
  QObject::connect(nameCell_, &QAbstractButton::clicked, [this] { openRename(); });
  macCell_ = new PeripheralAddressCell(content_);
  macCell_->nameLabel()->setText(PenQText("MacAddress"));
  batteryCell_ = new PeripheralAddressCell(content_);
  batteryCell_->nameLabel()->setText(PenQText("BatteryPower"));
  batteryCell_->hintLabel()->setText(PenQText("BatteryPowerHint"));
  disconnect_ = new QPushButton(PenQText("DisconnectDevice"), content_);
  disconnect_->setObjectName("disconnectButton");
  disconnect_->setFont(PixelFont(16));
  disconnect_->setStyleSheet(QString("QPushButton{color:%1;background:white;border:none;}"
                                     "QPushButton:pressed{background:#E5E6E8;}")
                                 .arg(kRed));
  QObject::connect(disconnect_, &QPushButton::clicked, [this] { disconnectDevice(); });
  viewModel_ = std::make_unique<settings::PeripheralInfomationViewModel>(service_, PenText);
  // The first value is skipped because the reloadData() call at the end of this method already
  // shows it.
  bindings_.push_back(viewModel_->electricity.Signal().Skip(1).Subscribe([this](const std::string&) { reloadData(); }));
  bindings_.push_back(service_->connectDeviceSignal.Subscribe([this](const services::PenConnectChange& c) {
    if (c.connectState == services::kPenEntryNotConnected) leave();
  }));
  reloadData();
  layoutViews();
}

void PeripheralInfoViewController::reloadData() {
  if (!viewModel_) return;
  nameCell_->valueLabel()->setText(QString::fromStdString(viewModel_->name));
  macCell_->hintLabel()->setText(QString::fromStdString(viewModel_->macAddress));
  batteryCell_->valueLabel()->setText(QString::fromStdString(viewModel_->electricity.Get()));
}

// Walks down the page with a running y: the name row is at 40, the second header at 80, the
// address row at 120, the battery row at 190. The footer begins at 260 with the button at 290, and
// the content ends at 500. A new row needs its height added to y here.
void PeripheralInfoViewController::layoutViews() {
  if (!table_) return;
  QWidget* v = view();
  const int w = v->width();
  table_->setGeometry(0, 0, w, v->height());
  int y = 0;
  header0_->setGeometry(15, y + 10, std::max(0, w - 30), 26);
  y += kHeaderHeight;
  nameCell_->setGeometry(0, y, w, kNameRowHeight);
  y += kNameRowHeight;
  header1_->setGeometry(15, y + 10, std::max(0, w - 30), 26);
  y += kHeaderHeight;
  macCell_->setGeometry(0, y, w, kInfoRowHeight);
  y += kInfoRowHeight;
  batteryCell_->setGeometry(0, y, w, kInfoRowHeight);
  y += kInfoRowHeight;
  disconnect_->setGeometry(0, y + 30, w, 48);
  y += kInfoFooterHeight;
  content_->resize(w, y);
}

// Pops to the screen beneath this one instead of popping once, since the rename form may lie on
// top. With nothing beneath, or when already off the stack, it does nothing.
void PeripheralInfoViewController::leave() {
  // Whichever screen is on top of this one goes too.
  if (auto* nav = navigationController()) {
    auto keep = shared_from_this();
    if (const auto* below = ScreenBelow(this)) PopTo(nav, below, true);
  }
}

void PeripheralInfoViewController::disconnectDevice() {
  auto keep = shared_from_this();
  // Unsubscribes first, so that a connection change caused by the disconnect cannot trigger
  // leave() as well; the screen then leaves exactly once, by the direct call below.
  bindings_.clear();
  viewModel_->disconnectDevice();
  leave();
}

void PeripheralInfoViewController::openRename() {
  auto* nav = navigationController();
  if (!nav || !viewModel_) return;
  auto rename = std::make_shared<ModifyPeripheralNameViewController>(links_);
  // Must be set before the push, because the form's viewDidLoad copies it into the text field.
  rename->name = viewModel_->name;
  nav->pushViewController(rename, true);
}

// ---- ModifyPeripheralNameViewController ----

ModifyPeripheralNameViewController::ModifyPeripheralNameViewController(PenScreenLinks links)
    : links_(Completed(std::move(links))), service_(links_.service) {}

ModifyPeripheralNameViewController::~ModifyPeripheralNameViewController() { bindings_.clear(); }

QWidget* ModifyPeripheralNameViewController::loadView() {
  auto* v = new look::ResizingView;
  v->onResize = [this] {
    if (!band_) return;
    band_->setGeometry(0, 40, view()->width(), 46);
    field_->setGeometry(15, (46 - 30) / 2, std::max(0, view()->width() - 30), 30);
    // Ends 8 above the band: 40 - 8 - 16 puts the hint at 16 to 32, and the band starts at 40.
    hint_->setGeometry(15, 40 - 8 - 16, std::max(0, view()->width() - 30), 16);
  };
  return v;
}

void ModifyPeripheralNameViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setTitle(PenText("ModifyDeviceName"));
  QWidget* v = view();
  Paint(v, kBackground);
  band_ = new QWidget(v);
  band_->setObjectName("nameBand");
  Paint(band_, "#FFFFFF");
  auto* field = new PenNameField(band_);
  field_ = field;
  field_->setObjectName("nameTextField");
  field_->setFrame(false);
  field_->setClearButtonEnabled(true);
  field_->setFont(PixelFont(16));
  {
    QPalette p = field_->palette();
    p.setColor(QPalette::Text, ColorFromHex(kDark));
    p.setColor(QPalette::Base, Qt::white);
    field_->setPalette(p);
  }
  field_->setText(QString::fromStdString(name));
  hint_ = MakeLabel(v, kGrey, 12, "hintLabel");
  hint_->setText(PenQText("EffectiveHint"));
  auto* save = new QPushButton(PenQText("Save"));
  save->setFlat(true);
  save->setFocusPolicy(Qt::NoFocus);
  save->setFont(PixelFont(16));
  save->setStyleSheet(QString("QPushButton{color:%1;border:none;background:transparent;padding:0 4px;}"
                              "QPushButton:disabled{color:#B8D7FB;}")
                          .arg(kBlue));
  save->resize(save->sizeHint());
  QObject::connect(save, &QPushButton::clicked, [this] { saveDeviceName(); });
  save_ = save;
  save_->setObjectName("saveBarButton");
  setRightBarWidget(save_);
  if (auto* nav = navigationController()) nav->refreshBar();
  // Judges only the inserted piece. The length depends on the whole text and is handled after the
  // change by applyLengthRule().
  field_->shouldChange = [](int, int, const QString& inserted) {
    return settings::PeripheralNameAccepts(inserted.toStdString());
  };
  field_->editingChanged = [this] { applyLengthRule(); };
  field->composingEnded = [this] { applyLengthRule(); };
  // The initial text was set before the handlers were installed, so the rule is run once by hand
  // to give the save button its first state.
  applyLengthRule();
  bindings_.push_back(service_->connectDeviceSignal.Subscribe([this](const services::PenConnectChange& c) {
    if (c.connectState == services::kPenEntryNotConnected) leaveToSearch();
  }));
  if (auto* r = view(); r) r->resize(r->size());
}

// Runs after each edit, when composing ends and once at load. The rule gets the text, whether the
// keyboard's locale is Chinese ("zh_CN" matches, "en_US" does not) and whether composing is under
// way. The cast holds because viewDidLoad creates field_ as a PenNameField.
void ModifyPeripheralNameViewController::applyLengthRule() {
  auto* field = static_cast<PenNameField*>(field_.data());
  const QString locale = QGuiApplication::inputMethod()->locale().name();
  const auto input =
      locale.startsWith("zh") ? settings::PeripheralNameInput::kComposingKeyboard : settings::PeripheralNameInput::kKeyboard;
  bool changed = false;
  const std::string text =
      settings::PeripheralNameAfterChange(field->text().toStdString(), input, field->composing(), &changed);
  // Written back only when the rule altered the text, so ordinary typing is not replaced under the
  // user. The save button is then judged by what the field holds after the cut.
  if (changed) field->SetTextCut(QString::fromStdString(text));
  save_->setEnabled(settings::PeripheralNameSavable(field->text().toStdString()));
}

void ModifyPeripheralNameViewController::saveDeviceName() {
  if (!save_->isEnabled()) return;
  auto keep = shared_from_this();
  // The new name goes out through the service's signal, and the form closes without waiting for an
  // outcome.
  service_->modifyDeviceNameSignal.OnNext(field_->text().toStdString());
  if (auto* nav = navigationController()) nav->popViewController(true);
}

// On a lost connection this goes past the info page too: a stack of settings, search, info and
// rename ends at search. If no search screen is on the stack, the form stays open.
void ModifyPeripheralNameViewController::leaveToSearch() {
  auto* nav = navigationController();
  if (!nav) return;
  auto keep = shared_from_this();
  for (const auto& vc : nav->viewControllers())
    if (dynamic_cast<SearchPeripheralViewController*>(vc.get())) {
      nav->popToViewController(vc.get(), true);
      // Returns at once because the pop changes the very stack this loop walks through.
      return;
    }
}

}  // namespace settings::views
