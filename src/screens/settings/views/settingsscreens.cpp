/*
 * Builds three pages of the settings: the choice of video reception, the do-not-disturb switch and
 * the about page. The first two put a SettingsTable on a grey page through TablePage and FillPage,
 * build their rows once in viewDidLoad and read the current value in viewWillAppear, so they show
 * it afresh at each visit. On the reception page a tap goes to the model first and the check marks
 * are then drawn from what the model holds. The about page has no table: it works out its layout
 * from the window and page sizes and is thrown away and built again at each resize.
 */
#include "screens/settings/views/settingsscreens.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "bridge/configother.h"
#include "screens/settings/views/settingscells.h"
#include "screens/settings/views/settingstable.h"
#include "settingslook.h"
#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"
#include "shell/views/viewhelpers.h"

namespace settings::views {

namespace {

constexpr char kAboutGreyHex[] = "ADB0B5";
constexpr char kCheckHex[] = "3290F6";

QWidget* TablePage(const char* name) {
  auto* page = new QWidget;
  page->setObjectName(name);
  look::PaintBackground(page, shell::views::ColorFromHex(look::kPageHex));
  return page;
}

// Keeps a table the size of its page.
void FillPage(QWidget* page, SettingsTable* table) {
  // A child of the page, so it goes when the page goes. It returns false so that the page still
  // handles its own resize after the table has followed it.
  struct Fill : QObject {
    SettingsTable* table;
    Fill(SettingsTable* t, QObject* parent) : QObject(parent), table(t) {}
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Resize) table->setGeometry(static_cast<QWidget*>(o)->rect());
      return false;
    }
  };
  page->installEventFilter(new Fill(table, page));
  // The filter hears later resizes only, so the size the page has now is applied by hand.
  table->setGeometry(page->rect());
}

}  // namespace

// ---------------------------------------------------------------------------
// Video reception

ReceptionCell::ReceptionCell(const QString& title, QWidget* parent) : QAbstractButton(parent) {
  setText(title);
  setAccessibleName(title);
  setFont(shell::views::PixelFont(16));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

// The mark is painted, so assistive tools can't see it; the accessible description carries the
// same state and has to change along with it.
void ReceptionCell::setCheckMarked(bool on) {
  checkMarked_ = on;
  setAccessibleDescription(on ? QStringLiteral("selected") : QString());
  update();
}

// Paints from back to front: the background, the one-pixel separator on the bottom row of pixels,
// the title, the tick and last the focus frame, which would be covered if it came earlier.
void ReceptionCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), isDown() ? QColor(0xd9, 0xd9, 0xd9) : QColor(Qt::white));
  p.fillRect(QRect(0, height() - 1, width(), 1), shell::views::ColorFromHex(look::kSeparatorHex));
  p.setPen(shell::views::ColorFromHex(look::kRowTitleHex));
  p.setFont(font());
  // The title starts at 15 and leaves 45 free at the right for the tick. At a width of 375 it ends
  // at 330 while the tick's box starts at 346. The max keeps the width from going negative in a
  // very narrow cell.
  p.drawText(QRect(15, 0, std::max(0, width() - 60), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  if (checkMarked_) {
    // The check mark accessory: 14 x 11 at the right.
    const double x = width() - 15 - 14, y = (height() - 11) / 2.0;
    // Three points inside the 14 x 11 box: down from the left to the low point at (5, 10), then up
    // to the right at (13, 1). The box is centred on a double, so an odd remainder gives a half
    // pixel instead of a shift.
    QPainterPath tick;
    tick.moveTo(x + 1, y + 6);
    tick.lineTo(x + 5, y + 10);
    tick.lineTo(x + 13, y + 1);
    p.setPen(QPen(shell::views::ColorFromHex(kCheckHex), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
  }
  if (hasFocus()) {
    QPen pen(shell::views::ColorFromHex(kCheckHex));
    pen.setWidth(2);
    p.setPen(pen);
    // The pen is 2 wide and straddles the line it follows, so the frame is pulled in to keep the
    // stroke inside the cell.
    p.drawRect(rect().adjusted(1, 1, -2, -2));
  }
}

void ReceptionCell::keyPressEvent(QKeyEvent* e) {
  // Return and Enter go through click(), so they raise the same clicked signal as the mouse and
  // reach selectRow by the same path.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

SetInternetViewController::SetInternetViewController(ReceptionPorts ports) : model_(std::move(ports), "") {
  shouldNavigationBarHidden = false;
  shouldStatusbarHidden = false;
  popGestureEnabled = false;
}

QWidget* SetInternetViewController::loadView() { return TablePage("SetInternetPage"); }

void SetInternetViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setTitle(look::Text("ReciveVideo"));
  table_ = new SettingsTable(view());
  table_->setObjectName("SetInternetTable");
  std::vector<QWidget*> rows;
  // The order of the keys is the order of the rows, and a row's position is the number given to
  // the model. Reordering the keys therefore changes what a tap selects.
  const auto& keys = ReceptionTitleKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    auto* cell = new ReceptionCell(QString::fromStdString(look::Text(keys[i])));
    cell->setObjectName(QStringLiteral("InternetCell%1").arg(i));
    // The cell is also the context of the connection, which ends when the cell is deleted. The
    // index is captured by value because the loop variable moves on.
    QObject::connect(cell, &QAbstractButton::clicked, cell, [this, i] { selectRow(static_cast<int>(i)); });
    // The table takes plain widgets; this second list keeps the cell type that reload needs to set
    // the marks.
    cells_.push_back(cell);
    rows.push_back(cell);
  }
  table_->setRows(std::move(rows));
  FillPage(view(), table_);
  model_.load();
}

// Compares each position with the model's index, so at most one cell is marked. The position is
// cast to a signed type: an index of -1 then matches no row and clears all marks.
void SetInternetViewController::reload() {
  for (size_t i = 0; i < cells_.size(); ++i) cells_[i]->setCheckMarked(static_cast<int64_t>(i) == model_.selectIndex());
}

void SetInternetViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // The model goes first, so that reload draws the state it has after appearing.
  model_.willAppear();
  reload();
}

void SetInternetViewController::viewDidAppear(bool animated) {
  BaseViewController::viewDidAppear(animated);
  model_.didAppear();
}

// The mark is read back from the model instead of being set on the tapped row, so the page can't
// show a choice the model does not hold.
void SetInternetViewController::selectRow(int row) {
  model_.select(row);
  reload();
}

void SetInternetViewController::viewWillDisappear(bool animated) {
  BaseViewController::viewWillDisappear(animated);
  model_.willDisappear();
}

// ---------------------------------------------------------------------------
// Call settings

CallSetViewController::CallSetViewController(CallSettingPorts ports) : ports_(std::move(ports)) {
  shouldNavigationBarHidden = false;
  shouldStatusbarHidden = false;
  popGestureEnabled = false;
}

QWidget* CallSetViewController::loadView() { return TablePage("CallSetPage"); }

void CallSetViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setTitle(look::Text("CallSetting"));
  table_ = new SettingsTable(view());
  table_->setObjectName("CallSetTable");
  cell_ = new SettingSwitchCell;
  cell_->setObjectName("SettingSwitchCell");
  const std::string title = look::Text(kDoNotDisturbTitleKey);
  if (!title.empty()) cell_->setTextStr(title);
  // The switch reports each new value here and it goes straight to the port. With no port set the
  // switch still moves but nothing is stored.
  cell_->returnSwitchValueWithName([this](SettingSwitchCell&, bool on) {
    if (ports_.setDoNotDisturb) ports_.setDoNotDisturb(on);
  });
  table_->setRows({cell_});
  // There is no footer widget, yet its height still counts: 90 pixels of empty space follow the
  // row in the table's content.
  table_->setFooterView(nullptr, 90);
  FillPage(view(), table_);
}

void CallSetViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // Read at each appearance, so a value changed elsewhere shows on return. Without a port the
  // switch shows on.
  cell_->setOn(ports_.doNotDisturb ? ports_.doNotDisturb() : true);
}

// ---------------------------------------------------------------------------
// About

AboutTexts AboutProductTexts() {
  // The product name comes from the OEM information that ReadOemInfo fills in, the version from
  // the shared application methods.
  bridge::tagOEMInfoObj oem;
  shell::LocalizedStrings::Instance().ReadOemInfo(&oem);
  return {oem.sProductName, shell::GlobalMethods::Shared().productVersion()};
}

SetAboutViewController::SetAboutViewController(std::function<AboutTexts()> texts) : texts_(std::move(texts)) {
  popGestureEnabled = false;
  shouldStatusbarHidden = false;
  shouldNavigationBarHidden = false;
}

QWidget* SetAboutViewController::loadView() {
  auto* page = new QWidget;
  page->setObjectName("SetAboutPage");
  look::PaintBackground(page, Qt::white);
  // The layout depends on the page height and the window's shape, so a resize rebuilds the whole
  // page instead of moving single views. The filter belongs to the page and lets the event
  // through.
  struct Rebuild : QObject {
    SetAboutViewController* owner;
    Rebuild(SetAboutViewController* o, QObject* parent) : QObject(parent), owner(o) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Resize) owner->setupViews();
      return false;
    }
  };
  page->installEventFilter(new Rebuild(this, page));
  return page;
}

void SetAboutViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setTitle(look::Text("About"));
  shouldBarLineHidden = true;
  setupViews();
}

// Safe to repeat: it deletes the page's direct children, measures again, lays out and creates the
// views anew. The member pointers are all set again here, so a pointer kept from before a resize
// must not be used after it.
void SetAboutViewController::setupViews() {
  QWidget* page = view();
  // Nothing doubles: the last build goes first.
  for (QWidget* child : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
  const QWidget* screen = page->window();
  const QSize screenSize = screen ? screen->size() : page->size();
  // Starts from a fresh input so that no value from the previous size remains.
  input_ = AboutInput{};
  input_.screenWidth = screenSize.width();
  input_.screenHeight = screenSize.height();
  input_.viewHeight = page->height();
  input_.phone = shell::DeviceProfile::FromEnvironment().isPhone;
  // Judged by the window, not the page: 667 x 375 is landscape, 375 x 667 is not, and a square
  // counts as portrait.
  input_.landscape = screenSize.width() > screenSize.height();
  const QPixmap logo = shell::views::ImageNamed("login_logo");
  // The size in layout units: an image 200 pixels wide with a pixel ratio of 2 counts as 100. A
  // missing image counts as 0 x 0.
  const QSizeF logoSize = logo.isNull() ? QSizeF(0, 0) : logo.deviceIndependentSize();
  input_.logoWidth = logoSize.width();
  input_.logoHeight = logoSize.height();
  const AboutLayout l = LayoutAbout(input_);
  const AboutTexts texts = texts_ ? texts_() : AboutTexts{};
  // Position and size are rounded separately to whole pixels: an x of 10.5 becomes 11 and a width
  // of 20.4 becomes 20.
  auto rect = [](const AboutRect& r) { return QRect(qRound(r.x), qRound(r.y), qRound(r.width), qRound(r.height)); };
  auto grey = [&](QWidget* parent, const QString& text, double px, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(shell::views::PixelFont(px));
    label->setAlignment(Qt::AlignCenter);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, shell::views::ColorFromHex(kAboutGreyHex));
    label->setPalette(pal);
    return label;
  };
  iconBk_ = new QWidget(page);
  iconBk_->setObjectName("AboutIconBackground");
  look::PaintBackground(iconBk_, Qt::white);
  iconBk_->setGeometry(rect(l.iconBackground));
  // The logo and the version are children of the icon background, so their rectangles count from
  // its corner; those of the two lines at the bottom count from the page's.
  logo_ = new QLabel(iconBk_);
  logo_->setObjectName("AboutLogo");
  logo_->setPixmap(logo);
  logo_->setGeometry(rect(l.logo));
  version_ =
      grey(iconBk_, QString::fromStdString(AboutVersionText(texts.productName, texts.version)), 13, "AboutVersion");
  version_->setGeometry(rect(l.version));
  first_ = grey(page, QString::fromStdString(look::Text("std_copyright")), 12, "AboutCopyright");
  first_->setGeometry(rect(l.firstLine));
  second_ = grey(page, QString::fromStdString(AboutNoticeText(look::Text("companyInfo"), look::Text("copyright"))), 12,
                 "AboutCompany");
  second_->setGeometry(rect(l.secondLine));
  // Widgets added to a parent that is already visible stay hidden until shown, which is the case
  // after a resize. The logo and the version appear with the background that holds them.
  for (QWidget* w : {static_cast<QWidget*>(iconBk_), static_cast<QWidget*>(first_), static_cast<QWidget*>(second_)})
    w->show();
}

}  // namespace settings::views
