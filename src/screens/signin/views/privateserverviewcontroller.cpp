/*
 * Edits the private server setting: a switch that shows or hides a row with an address, a port and
 * a history of servers to pick from or delete. The setting object owns the rules and the state,
 * including whether the history is open; the widgets are filled from it after load and copied back
 * into it when the screen disappears, which is also when it is saved. Typing updates the setting
 * as it goes. Changes of the history, whether from the button, the switch, a picked row or Esc,
 * mostly pass through applyHistoryTap, which brings the list in line with the setting.
 */
#include "screens/signin/views/privateserverviewcontroller.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <algorithm>
#include <utility>

#include "platform/ui/textfield.h"
#include "platform/ui/viewcontroller.h"
#include "screens/signin/privateserverrules.h"
#include "shell/views/dropdownlists.h"
#include "shell/views/viewhelpers.h"

namespace signin::views {

namespace {

using shell::views::ColorFromHex;

// The rows, top to bottom.
constexpr int kSwitchRowTop = 20;
constexpr int kSwitchRowHeight = 44;
constexpr int kLineHeight = 1;
constexpr int kServerRowHeight = 75;
// Inside the rows.
constexpr int kSideInset = 15;
constexpr int kLabelSwitchGap = 15;
constexpr int kBoxHeight = 36;
constexpr int kAddressPortGap = 20;
constexpr int kPortWidth = 70;
// Inside the address box.
constexpr int kAddressFieldLeft = 10;
constexpr int kFieldButtonGap = 2;
constexpr int kHistoryButtonSide = 36;
constexpr int kHistoryButtonRight = 5;

constexpr double kLabelFontPixels = 16;
constexpr double kFieldFontPixels = 15;

QString Text(const char* key) { return QString::fromStdString(shell::views::Localized(key)); }

// A plain rectangle of one colour, with a one-point border when given one.
class FilledView : public QWidget {
 public:
  // The default QColor is invalid, and paintEvent takes that to mean no border.
  FilledView(QWidget* parent, QColor fill, QColor border = QColor())
      : QWidget(parent), fill_(std::move(fill)), border_(std::move(border)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), fill_);
    if (!border_.isValid()) return;
    painter.setPen(QPen(border_, 1));
    // A pen one wide is centred on its path, so the path is moved in by half a point. On a view
    // 100 wide it runs from 0.5 to 99.5 and the line fills 0 to 1 and 99 to 100 without being cut
    // off.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }

 private:
  QColor fill_;
  QColor border_;
};

// Draws the keyboard focus around a control.
void PaintFocus(QPainter& painter, const QRectF& rect, double radius) {
  painter.setPen(QPen(ColorFromHex("3290f6"), 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(rect.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
}

// Qt reports the main key and the one on the number pad as two different keys.
bool IsEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

}  // namespace

// ---- ServerSwitch ----

ServerSwitch::ServerSwitch(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("serverSwitch");
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  resize(sizeHint());
}

// The knob follows from the track's height. At a size of 51 by 31 the track is 49 by 29 and the
// knob 26 across; its left side is at 2.5 when off and at 50 - 1.5 - 26 = 22.5 when on.
void ServerSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  const double radius = track.height() / 2;
  painter.setPen(isChecked() ? Qt::NoPen : QPen(ColorFromHex("e5e5ea"), 1.5));
  painter.setBrush(isChecked() ? ColorFromHex("4cd964") : QColor(Qt::white));
  painter.drawRoundedRect(track, radius, radius);
  const double knob = track.height() - 3;
  const double x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
  painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
  if (hasFocus()) PaintFocus(painter, QRectF(rect()), radius + 1);
}

// ---- HistoryButton ----

HistoryButton::HistoryButton(QWidget* parent)
    : QAbstractButton(parent),
      open_(shell::views::ImageNamed("openHistory")),
      close_(shell::views::ImageNamed("closeHistory")) {
  setObjectName("historyBtn");
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  resize(kHistoryButtonSide, kHistoryButtonSide);
}

// A click does not change this flag by itself. The screen sets it from the setting's state, so the
// picture stays as it is when a tap finds no history to open.
void HistoryButton::setSelected(bool selected) {
  selected_ = selected;
  update();
}

void HistoryButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPixmap& image = isSelected() ? close_ : open_;
  if (!image.isNull()) {
    // Centres by logical size, as a picture for a dense display has more pixels than points: 40
    // pixels at a ratio of 2 count as 20 and start at (36 - 20) / 2 = 8.
    const QSizeF size = image.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), image);
  }
  if (hasFocus()) {
    painter.setRenderHint(QPainter::Antialiasing);
    PaintFocus(painter, QRectF(rect()).adjusted(4, 4, -4, -4), 4);
  }
}

// ---- The page ----

// The screen's view: lays the rows out at every size, and takes Esc and
// Enter that no control used.
class PrivateServerViewController::Page : public QWidget {
 public:
  explicit Page(PrivateServerViewController* owner) : owner_(owner) {
    setObjectName("PrivateServerView");
    // A plain QWidget paints its palette's Window colour only with this flag on.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(kPrivateServerBackground));
    setPalette(palette);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { owner_->layoutSubviews(); }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      event->accept();
      owner_->escape();
      return;
    }
    // Other keys go to the base class, which ignores them so that they can travel on to the
    // parent.
    QWidget::keyPressEvent(event);
  }
  // Sees the events of the objects it is installed on: the switch, the history button and the open
  // history's table.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Enter on the switch or the history button taps it, as Space does.
    if (event->type() == QEvent::KeyPress && IsEnter(static_cast<QKeyEvent*>(event))) {
      // The table is no button, so the cast gives null there and Enter goes on to the list itself.
      if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
        button->click();
        return true;
      }
    }
    // Esc in the open history closes it as the history button does.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        owner_->dropDownList_ && watched == owner_->dropDownList_->tableView()) {
      // Returning true stops the key here. If the page received it as well, escape would run a
      // second time, find no history open and leave the screen.
      owner_->escape();
      return true;
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  friend class PrivateServerViewController;
  PrivateServerViewController* owner_;
};

// ---- PrivateServerViewController ----

PrivateServerViewController::PrivateServerViewController() : PrivateServerViewController(ProcessPrivateServerPorts()) {}

PrivateServerViewController::PrivateServerViewController(PrivateServerPorts ports)
    : RoutableScreen(kPrivateServerControllerName),
      setting_(std::make_unique<PrivateServerSetting>(std::move(ports))) {}

PrivateServerViewController::~PrivateServerViewController() = default;

QWidget* PrivateServerViewController::loadView() { return new Page(this); }

void PrivateServerViewController::viewDidLoad() {
  RoutableScreen::viewDidLoad();
  setTitle(shell::views::Localized("loginServer"));
  // No swipe back: leaving applies the setting, and only on purpose.
  popGestureEnabled = false;
  // Must come before the widgets are made, as the switch, the fields and the row's visibility
  // below are taken from the loaded values.
  setting_->load();

  auto* page = static_cast<Page*>(view());
  const QColor white(Qt::white);
  const QColor line = ColorFromHex(kPrivateServerLineColour);
  const QColor text = ColorFromHex(kPrivateServerTextColour);

  switchView = new FilledView(page, white);
  switchView->setObjectName("switchView");
  serverLabel = new QLabel(Text("loginPrivateServer"), switchView);
  serverLabel->setObjectName("serverLabel");
  serverLabel->setFont(shell::views::PixelFont(kLabelFontPixels));
  QPalette labelPalette = serverLabel->palette();
  labelPalette.setColor(QPalette::WindowText, text);
  serverLabel->setPalette(labelPalette);
  serverSwitch = new ServerSwitch(switchView);
  // Set before the signal is connected: otherwise a stored "on" would run switchAction while the
  // server row and the fields are still null.
  serverSwitch->setChecked(setting_->switchOn);
  QObject::connect(serverSwitch, &QAbstractButton::toggled, page, [this](bool) { switchAction(); });

  lineView = new FilledView(page, line);
  lineView->setObjectName("lineView");
  serverView = new FilledView(page, white);
  serverView->setObjectName("serverView");
  // Over the server row, not inside it: the history opens below the box,
  // beyond the row.
  addressView = new FilledView(page, white, line);
  // Created after the server row, so as a later child of the page it is stacked above it.
  addressView->setObjectName("addressView");

  const QString fieldStyle = QStringLiteral("QLineEdit { background: white; color: #%1; border: %2; }");
  addressTextField = new platform::ui::TextField(addressView);
  addressTextField->setObjectName("addressTextField");
  addressTextField->setFont(shell::views::PixelFont(kFieldFontPixels));
  addressTextField->setFrame(false);
  addressTextField->setStyleSheet(fieldStyle.arg(kPrivateServerTextColour, "none"));
  addressTextField->setPlaceholderText(Text("addressAndDomainName"));
  addressTextField->setClearButtonEnabled(true);
  addressTextField->setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                                        Qt::ImhUrlCharactersOnly);
  // Judges only the inserted text. The total length is dealt with afterwards, in editingChanged.
  addressTextField->shouldChange = [](int, int, const QString& inserted) {
    return IsServerAddressInsertionAllowed(inserted.toStdString());
  };
  // The limit counts UTF-8 bytes, not characters. CutServerField gives a value only when the text
  // has to be shortened; the field and the setting then both take the shortened text, so they stay
  // equal.
  addressTextField->editingChanged = [this] {
    const std::string typed = addressTextField->text().toStdString();
    if (std::optional<std::string> cut = CutServerField(typed, kServerAddressMaxBytes)) {
      addressTextField->SetTextCut(QString::fromStdString(*cut));
      setting_->address = *cut;
    } else {
      setting_->address = typed;
    }
  };

  historyBtn = new HistoryButton(addressView);
  QObject::connect(historyBtn, &QAbstractButton::clicked, page, [this] { onClickedHistoryBtn(); });

  // A child of the server row, unlike the address box, so its position is relative to the row.
  portTextField = new platform::ui::TextField(serverView);
  portTextField->setObjectName("portTextField");
  portTextField->setFont(shell::views::PixelFont(kFieldFontPixels));
  portTextField->setAlignment(Qt::AlignCenter);
  portTextField->setStyleSheet(
      fieldStyle.arg(kPrivateServerTextColour, "1px solid #" + QString(kPrivateServerLineColour)));
  portTextField->setInputMethodHints(Qt::ImhDigitsOnly);
  // The digits-only hint above merely steers on-screen keyboards; what is actually inserted is
  // checked here.
  portTextField->shouldChange = [](int, int, const QString& inserted) {
    return IsServerPortInsertionAllowed(inserted.toStdString());
  };
  portTextField->editingChanged = [this] {
    const std::string typed = portTextField->text().toStdString();
    if (std::optional<std::string> cut = CutServerField(typed, kServerPortMaxBytes)) {
      portTextField->SetTextCut(QString::fromStdString(*cut));
      setting_->port = *cut;
    } else {
      setting_->port = typed;
    }
  };

  serverSwitch->installEventFilter(page);
  historyBtn->installEventFilter(page);
  // Each call places the second widget after the first, so the pairs have to be linked in this
  // order to form one chain.
  QWidget::setTabOrder(serverSwitch, addressTextField);
  QWidget::setTabOrder(addressTextField, historyBtn);
  QWidget::setTabOrder(historyBtn, portTextField);

  showFields();
  // Sets the first state directly, as the switch was set before its signal was connected.
  showServerRow(setting_->switchOn);
  layoutSubviews();
}

// Runs at each resize and does nothing until viewDidLoad has made the rows; the switch row is made
// first and stands for all of them.
void PrivateServerViewController::layoutSubviews() {
  if (switchView == nullptr) return;
  const int width = view()->width();
  switchView->setGeometry(0, kSwitchRowTop, width, kSwitchRowHeight);
  const QSize switchSize = serverSwitch->sizeHint();
  const int switchX = width - kSideInset - switchSize.width();
  const int labelHeight = serverLabel->sizeHint().height();
  const int labelY = (kSwitchRowHeight - labelHeight) / 2;
  // At a page width of 375 and a switch 51 wide the switch starts at 309, which leaves the label
  // 309 - 15 - 15 = 279.
  serverLabel->setGeometry(kSideInset, labelY, std::max(0, switchX - kLabelSwitchGap - kSideInset), labelHeight);
  serverSwitch->setGeometry(switchX, labelY + labelHeight / 2 - switchSize.height() / 2, switchSize.width(),
                            switchSize.height());

  lineView->setGeometry(0, kSwitchRowTop + kSwitchRowHeight, width, kLineHeight);
  // The row starts at 20 + 44 + 1 = 65. The box is 19 down inside it, so the address box, placed
  // in page coordinates, is at 84.
  const int serverTop = kSwitchRowTop + kSwitchRowHeight + kLineHeight;
  serverView->setGeometry(0, serverTop, width, kServerRowHeight);

  const int boxY = (kServerRowHeight - kBoxHeight) / 2;
  const int portX = width - kSideInset - kPortWidth;
  portTextField->setGeometry(portX, boxY, kPortWidth, kBoxHeight);
  // At a page width of 375 the port starts at 290 and the box is 290 - 20 - 15 = 255 wide. The
  // history button then starts at 255 - 5 - 36 = 214 inside the box, and the address field gets
  // 214 - 2 - 10 = 202.
  const int boxWidth = std::max(0, portX - kAddressPortGap - kSideInset);
  addressView->setGeometry(kSideInset, serverTop + boxY, boxWidth, kBoxHeight);
  const int buttonX = boxWidth - kHistoryButtonRight - kHistoryButtonSide;
  historyBtn->setGeometry(buttonX, (kBoxHeight - kHistoryButtonSide) / 2, kHistoryButtonSide, kHistoryButtonSide);
  // Inside the box's border.
  addressTextField->setGeometry(kAddressFieldLeft, 1, std::max(0, buttonX - kFieldButtonGap - kAddressFieldLeft),
                                kBoxHeight - 2);
  // The open history follows the box.
  QWidget* table = dropDownList_ && dropDownList_->isShow() ? dropDownList_->tableView() : nullptr;
  const QRect box = addressView->geometry();
  // The box's top and height are constant, so only its left edge and width need comparing. The
  // table keeps its own height, and the list is told of the new bounds after the move.
  if (table != nullptr && (table->x() != box.x() || table->width() != box.width())) {
    table->setGeometry(box.x(), box.bottom() + 1, box.width(), table->height());
    dropDownList_->refreshBounds();
  }
}

void PrivateServerViewController::viewWillAppear(bool animated) {
  RoutableScreen::viewWillAppear(animated);
  if (serverView == nullptr) return;
  // isHidden tells whether the row itself was hidden. isVisible would also be false while the page
  // is not on screen yet, and the address would then not get the focus.
  if (!serverView->isHidden())
    addressTextField->setFocus();
  else
    addressTextField->clearFocus();
}

void PrivateServerViewController::viewWillDisappear(bool animated) {
  RoutableScreen::viewWillDisappear(animated);
  saveSetting();
}

void PrivateServerViewController::saveSetting() {
  // Without a loaded view there are no widgets to read, and the setting is saved with the values
  // it has. An invalid server brings up a tip but does not hold the screen back.
  if (serverSwitch != nullptr) {
    setting_->switchOn = serverSwitch->isChecked();
    setting_->address = addressTextField->text().toStdString();
    setting_->port = portTextField->text().toStdString();
  }
  if (setting_->saveSetting() == PrivateServerSetting::Applied::Invalid) showTip(kInvalidServerHintKey);
}

void PrivateServerViewController::switchAction() {
  const bool on = serverSwitch->isChecked();
  // The setting answers whether the history has to close along with the switch's change; the row
  // is shown or hidden after that.
  if (setting_->switchAction(on)) applyHistoryTap(PrivateServerSetting::HistoryTap::Closed);
  showServerRow(on);
}

void PrivateServerViewController::showServerRow(bool shown) {
  // The address box is not inside the server row, so both have to be switched. This comes before
  // the focus, since a hidden field cannot take the keyboard.
  serverView->setVisible(shown);
  addressView->setVisible(shown);
  if (shown)
    addressTextField->setFocus();
  else
    addressTextField->clearFocus();
}

void PrivateServerViewController::showFields() {
  addressTextField->SetTextCut(QString::fromStdString(setting_->address));
  portTextField->SetTextCut(QString::fromStdString(setting_->port));
}

void PrivateServerViewController::onClickedHistoryBtn() { applyHistoryTap(setting_->onClickedHistoryBtn()); }

// Of the tap itself only NoHistory matters, which leaves the list and the button alone. In the
// other cases the setting's historyOpen decides, so callers must have changed the setting first.
void PrivateServerViewController::applyHistoryTap(PrivateServerSetting::HistoryTap tap) {
  if (tap == PrivateServerSetting::HistoryTap::NoHistory) {
    showTip(kNoServerHistoryKey);
    return;
  }
  historyBtn->setSelected(setting_->historyOpen());
  if (setting_->historyOpen()) {
    // A list that is already open is kept; a second one is never put over it.
    if (!dropDownList_) openHistory();
    return;
  }
  if (dropDownList_) {
    // The keyboard returns to the address from the closing list.
    if (QWidget* table = dropDownList_->tableView(); table != nullptr && table->hasFocus())
      addressTextField->setFocus();
    dropDownList_->dismiss();
  }
  forgetHistory();
}

// The titles go in the setting's order, so a row's index can be passed back to select and
// deleteServer unchanged.
void PrivateServerViewController::openHistory() {
  QStringList titles;
  for (const std::string& title : setting_->privateServerInfos()) titles << QString::fromStdString(title);
  // The screen holds the list and the list gets these callbacks, so a strong pointer in them could
  // keep both alive for good. A callback that comes after the screen has gone does nothing.
  std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
  auto self = [weak] { return std::static_pointer_cast<PrivateServerViewController>(weak.lock()); };
  dropDownList_ = shell::views::DropDownList::addDropDownListTo(
      addressView, titles,
      [self](int index) {
        if (auto screen = self()) screen->selectServer(index);
      },
      [self](int index) {
        if (auto screen = self()) screen->deleteServer(index);
      });
  // Lets the page's event filter see Esc while the table has the focus.
  if (QWidget* table = dropDownList_->tableView()) table->installEventFilter(view());
}

// Picking or deleting a row gets here from inside the list's own callback, so the list is not
// released at once. closingList_ keeps it until the next closed list takes its place, while the
// empty dropDownList_ already means that no history is open.
void PrivateServerViewController::forgetHistory() {
  if (dropDownList_) closingList_ = std::move(dropDownList_);
  dropDownList_.reset();
}

void PrivateServerViewController::selectServer(int index) {
  setting_->select(index);
  showFields();
  // The list closes here only if the setting no longer reports the history as open after the pick.
  applyHistoryTap(PrivateServerSetting::HistoryTap::Closed);
}

void PrivateServerViewController::deleteServer(int index) {
  // The answer says separately whether the fields were cleared and whether the history closed, so
  // deleting a row can leave the typed server and the list in place.
  const PrivateServerSetting::Deleted deleted = setting_->deleteServer(index);
  if (deleted.fieldsCleared) showFields();
  if (deleted.historyClosed) {
    // The list closes itself once its last row has gone.
    historyBtn->setSelected(false);
    // No dismiss here, unlike in applyHistoryTap; only the screen's hold on the list is given up.
    forgetHistory();
  }
}

// Closes one thing at a time: an open history first, and the screen with the next press. The
// screen pops only when it is on top and has another below it. Leaving this way does not discard
// the edits, as viewWillDisappear saves them.
void PrivateServerViewController::escape() {
  if (dropDownList_) {
    onClickedHistoryBtn();
    return;
  }
  platform::ui::NavigationController* navigation = navigationController();
  if (navigation == nullptr || navigation->viewControllers().size() < 2 ||
      navigation->topViewController().get() != this)
    return;
  navigation->popViewController(true);
}

// The factory's signature hands over a view model, which this screen does not use; its state comes
// from its own setting object.
shell::ControllerPtr MakePrivateServerViewController(std::shared_ptr<shell::ViewModel>) {
  return std::make_shared<PrivateServerViewController>();
}

void RegisterPrivateServerViewController(shell::ControllerFactories& factories) {
  factories.registerController(kPrivateServerControllerName, MakePrivateServerViewController);
}

}  // namespace signin::views
