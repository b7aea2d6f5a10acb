/*
 * Shows the settings list: an optional user header, the rows the model asks for and, where the
 * model has one, a logout footer. setupViews makes the table once and the header anew at each
 * call, while updateUI matches the row cells to the model and can run at any time. Watches on the
 * login server and on the header's visibility trigger these two through the main loop. A tapped
 * row is turned into an action, the action into a screen, and the screen is pushed before the
 * model hears of the choice. Callbacks that may arrive late check alive_ before they touch the
 * screen.
 */
#include "screens/settings/views/settingsviewcontroller.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <atomic>

#include "platform/mainloop.h"
#include "platform/ui/alertcontroller.h"
#include "screens/settings/views/settingscells.h"
#include "screens/settings/views/settingsscreens.h"
#include "screens/settings/views/settingstable.h"
#include "settingslook.h"
#include "shell/views/commonweb.h"
#include "shell/views/viewhelpers.h"

namespace settings::views {

namespace {

constexpr char kNickColor[] = "#28282d";
constexpr int kAvatarSide = 48;
constexpr int kHeaderInset = 15;
constexpr int kLogoutTop = 30;
constexpr int kLogoutHeight = 48;

// The logout button: red title on white (light grey while pressed), a
// 0.25-point border.
class LogoutButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), isDown() ? QColor(0xe5, 0xe5, 0xe5) : QColor(Qt::white));
    p.setPen(QPen(shell::views::ColorFromHex(look::kSeparatorHex), 0.25));
    // Pulled in by half the pen's width, 0.125, so that the whole line falls inside the button.
    p.drawRect(QRectF(rect()).adjusted(0.125, 0.125, -0.125, -0.125));
    p.setPen(QColor(Qt::red));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
      QPen pen(QColor(0x32, 0x90, 0xf6));
      pen.setWidth(2);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawRect(rect().adjusted(1, 1, -2, -2));
    }
  }
};

}  // namespace

SettingsViewController::SettingsViewController(int style, std::string prefix, SettingsScreenHooks hooks,
                                               SettingsSeam seam)
    : model_(style, std::move(prefix), std::move(seam)), hooks_(std::move(hooks)) {
  shouldNavigationBarHidden = false;
  shouldStatusbarHidden = false;
  popGestureEnabled = false;
  setTitle(look::Text("Settings"));
}

// Tasks already posted and alert actions still open can run after this. Clearing the flag makes
// them return without touching the screen, and disposing of the watches stops new ones.
SettingsViewController::~SettingsViewController() {
  *alive_ = false;
  showUserInfoWatch_.Dispose();
  serverStyleWatch_.Dispose();
}

QWidget* SettingsViewController::loadView() {
  auto* page = new QWidget;
  page->setObjectName("SettingsPage");
  look::PaintBackground(page, shell::views::ColorFromHex(look::kPageHex));
  struct Relayout : QObject {
    SettingsViewController* owner;
    Relayout(SettingsViewController* o, QObject* parent) : QObject(parent), owner(o) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Resize) owner->layoutTable();
      return false;
    }
  };
  // Follows the page's size without consuming the event. The first resize may come before the
  // table exists, which layoutTable allows for.
  page->installEventFilter(new Relayout(this, page));
  return page;
}

void SettingsViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  // The callbacks take a weak pointer, so they don't keep the flag alive: once the screen is gone
  // the lock fails, and that counts the same as false.
  std::weak_ptr<bool> alive = alive_;
  const SettingsSeam& seam = model_.seam();
  if (seam.watchServerLoginStyle)
    serverStyleWatch_ = seam.watchServerLoginStyle([this, alive] {
      // The check runs inside the posted task, not when the watch fires, because the screen can go
      // away between the two.
      platform::MainLoop::Main().Post([this, alive] {
        if (auto a = alive.lock(); a && *a) updateUI();
      });
    });
  // The current value at once (the views are set up while loading), then
  // each changed value on the main loop.
  auto first = std::make_shared<std::atomic<bool>>(true);
  // A call that comes while the watch is being set up builds the views on the spot, so they exist
  // when loading ends. The flag is shared with the callback and turned off once the setup returns,
  // so a watch that said nothing then can't build directly later.
  if (seam.watchShowUserInfo)
    showUserInfoWatch_ = seam.watchShowUserInfo([this, alive, first](bool show) {
      if (*first) {
        *first = false;
        lastShowUserInfo_ = show;
        setupViews();
        return;
      }
      // The comparison is made on the main loop, after earlier tasks have run. If true, false,
      // false arrive, the header is removed once and the second false changes nothing.
      platform::MainLoop::Main().Post([this, alive, show] {
        auto a = alive.lock();
        if (!a || !*a || lastShowUserInfo_ == show) return;
        lastShowUserInfo_ = show;
        setupViews();
      });
    });
  *first = false;
  // No value came during the setup, or there is no watch: the list is built as if the user
  // information is to be shown.
  if (!table_) {
    lastShowUserInfo_ = true;
    setupViews();
  }
}

// Can be called again when the header comes or goes. The table and its footer survive, so the
// logout button is connected once, while the header and its labels are replaced.
void SettingsViewController::setupViews() {
  QWidget* page = view();
  // Kept in a member because layoutTable needs the same answer for the table's top edge. Until a
  // value is known it counts as true, and the model still has the last word.
  headerWanted_ = model_.wantsHeader(lastShowUserInfo_.value_or(true));
  if (!table_) {
    table_ = new SettingsTable(page);
    table_->setObjectName("SettingsTable");
    look::PaintBackground(table_, shell::views::ColorFromHex(look::kPageHex));
    if (model_.hasLogout()) {
      auto* footer = new QWidget;
      footer->setObjectName("SettingsLogoutFooter");
      logout_ = new LogoutButton(QString::fromStdString(look::Text("Logout")), footer);
      logout_->setObjectName("SettingsLogoutButton");
      logout_->setFont(shell::views::PixelFont(16));
      logout_->setCursor(Qt::PointingHandCursor);
      QObject::connect(logout_, &QPushButton::clicked, logout_, [this] { onLoginOutButtonClicked(); });
      // The button is placed by hand: the full width of the footer, 48 high, 30 below its top.
      struct FooterLayout : QObject {
        QPushButton* button;
        FooterLayout(QPushButton* b, QObject* parent) : QObject(parent), button(b) {}
        bool eventFilter(QObject* o, QEvent* e) override {
          if (e->type() == QEvent::Resize)
            button->setGeometry(0, kLogoutTop, static_cast<QWidget*>(o)->width(), kLogoutHeight);
          return false;
        }
      };
      footer->installEventFilter(new FooterLayout(logout_, footer));
      table_->setFooterView(footer, kFooterHeight);
    } else {
      // Without a logout the same height stays free below the rows, so the content is equally tall
      // in both cases.
      table_->setFooterView(nullptr, kFooterHeight);
    }
  }
  // The old header is deleted soon after setHeaderView replaces it, and its button and label go
  // with it. Clearing the pointers first keeps viewWillAppear from writing to a deleted label when
  // no new header is made.
  header_ = nullptr;
  headerButton_ = nullptr;
  nickNameLab_ = nullptr;
  if (headerWanted_) {
    auto* header = new QWidget;
    header->setObjectName("SettingsUserInfoHeader");
    look::PaintBackground(header, Qt::white);
    headerButton_ = new QPushButton(header);
    headerButton_->setObjectName("SettingsUserInfoButton");
    headerButton_->setFlat(true);
    headerButton_->setStyleSheet("QPushButton { background: white; border: none; }");
    auto* avatar = new QLabel(header);
    avatar->setObjectName("SettingsAvatar");
    avatar->setPixmap(shell::views::ImageNamed("avatar"));
    avatar->setScaledContents(true);
    // The avatar and the name lie on top of the button that fills the header; letting the mouse
    // through makes a click on them reach that button.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    nickNameLab_ = new QLabel(QString::fromStdString(model_.nickName()), header);
    nickNameLab_->setObjectName("SettingsNickName");
    nickNameLab_->setFont(shell::views::PixelFont(16));
    QPalette pal = nickNameLab_->palette();
    pal.setColor(QPalette::WindowText, QColor(kNickColor));
    nickNameLab_->setPalette(pal);
    nickNameLab_->setAttribute(Qt::WA_TransparentForMouseEvents);
    struct HeaderLayout : QObject {
      QPushButton* button;
      QLabel* avatar;
      QLabel* nick;
      HeaderLayout(QPushButton* b, QLabel* a, QLabel* n, QObject* parent)
          : QObject(parent), button(b), avatar(a), nick(n) {}
      bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Resize) return false;
        auto* h = static_cast<QWidget*>(o);
        button->setGeometry(h->rect());
        avatar->setGeometry(kHeaderInset, (h->height() - kAvatarSide) / 2, kAvatarSide, kAvatarSide);
        // right() is the last pixel inside the avatar, hence the 1: the avatar covers 15 to 62, so
        // the name starts at 78. In a header 375 wide it gets 282 and ends 15 before the edge; in
        // a very narrow one its width stops at 0.
        const int x = avatar->geometry().right() + 1 + kHeaderInset;
        const int lh = nick->sizeHint().height();
        nick->setGeometry(x, (h->height() - lh) / 2, std::max(0, h->width() - kHeaderInset - x), lh);
        return false;
      }
    };
    header->installEventFilter(new HeaderLayout(headerButton_, avatar, nickNameLab_, header));
    // Without this connection the header looks the same but a click does nothing.
    if (model_.headerReactsToTaps())
      QObject::connect(headerButton_, &QPushButton::clicked, headerButton_, [this] { userBtnAction(); });
    header_ = header;
  }
  // Called with null as well: that removes the old header and takes its height out of the layout.
  table_->setHeaderView(header_, kHeaderHeight);
  layoutTable();
  updateUI();
}

void SettingsViewController::layoutTable() {
  if (!table_) return;
  QWidget* page = view();
  // The table starts 20 below the top while the header shows.
  const int top = headerWanted_ ? SettingsTable::kSectionHeaderHeight : 0;
  table_->setGeometry(0, top, page->width(), std::max(0, page->height() - top));
  // Setting a geometry of the same size sends no resize event, so the table's content is laid out
  // explicitly.
  table_->relayout();
}

// In the order shown on screen, which updateUI relies on when it reuses cells by position. Empty
// before the table exists.
std::vector<SettingsCell*> SettingsViewController::cells() const {
  std::vector<SettingsCell*> out;
  if (!table_) return out;
  for (QWidget* w : table_->rows())
    if (auto* c = dynamic_cast<SettingsCell*>(w)) out.push_back(c);
  return out;
}

// Null when the model currently gives no row for the item, so callers have to check.
SettingsCell* SettingsViewController::cellOf(SettingsItem item) const {
  for (SettingsCell* c : cells())
    if (c->settingItem() == item) return c;
  return nullptr;
}

// Matches cells to rows by position. Going from five rows to four, the first four cells get the
// new contents and setRows deletes the fifth; going back, one new cell is made.
void SettingsViewController::updateUI() {
  if (!table_) return;
  const std::vector<SettingsRow> rows = model_.rows();
  std::vector<SettingsCell*> old = cells();
  std::vector<QWidget*> widgets;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Cells are reused: a reused cell shows nothing left over from its
    // last row.
    SettingsCell* cell = i < old.size() ? old[i] : nullptr;
    if (!cell) {
      cell = new SettingsCell;
      // Asks the cell for its item at the moment of the click. A reused cell may stand for another
      // item by then, so capturing the item here would open the wrong screen.
      QObject::connect(cell, &QAbstractButton::clicked, cell, [this, cell] { selectItem(cell->settingItem()); });
    }
    const std::string title = look::Text(rows[i].titleKey);
    if (!title.empty()) cell->setTextStr(title);
    // Set even when there is no detail, because a reused cell would otherwise keep the text of its
    // former row.
    cell->setDetailTextStr(rows[i].detailKey.empty() ? std::string() : look::Text(rows[i].detailKey));
    cell->setSettingItem(rows[i].item);
    cell->setObjectName(QStringLiteral("SettingsRow%1").arg(static_cast<int>(rows[i].item)));
    widgets.push_back(cell);
  }
  table_->setRows(std::move(widgets));
}

void SettingsViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // The name may have changed while another screen was on top; the label is missing when the
  // header is not shown.
  if (nickNameLab_) nickNameLab_->setText(QString::fromStdString(model_.nickName()));
  layoutTable();
  updateUI();
}

void SettingsViewController::viewDidAppear(bool animated) {
  BaseViewController::viewDidAppear(animated);
  // Again once here: a screen popped off this one stores its setting as it
  // goes, which is after this one began to appear.
  updateUI();
  model_.didAppear();
}

// Does nothing for a null screen or when this one is not inside a navigation controller.
void SettingsViewController::push(const std::shared_ptr<platform::ui::ViewController>& vc) {
  if (!vc) return;
  if (auto* nav = navigationController()) nav->pushViewController(vc, true);
}

// Three screens are made here and the others come from the hook. The result is null when the hook
// is not set or returns nothing.
std::shared_ptr<platform::ui::ViewController> SettingsViewController::screenFor(const SettingsRowAction& action) {
  std::shared_ptr<platform::ui::ViewController> screen;
  if (action.screen == kSetInternetControllerName) {
    // The reception screen's events go where the list's go.
    ReceptionPorts ports = ReceptionProductPorts();
    // Replaces the product's event port only if the list has one of its own, so a list without it
    // keeps the default.
    if (model_.seam().postEvent) ports.postEvent = model_.seam().postEvent;
    screen = std::make_shared<SetInternetViewController>(std::move(ports));
  } else if (action.screen == kCallSetControllerName)
    screen = std::make_shared<CallSetViewController>();
  else if (action.screen == kSetAboutControllerName)
    screen = std::make_shared<SetAboutViewController>();
  else if (hooks_.makeScreen)
    screen = hooks_.makeScreen(action.screen);
  // Casting a null pointer gives null, so a screen that was not made is passed over, as is one
  // that takes no prefix.
  if (action.handsPrefix)
    if (auto* taking = dynamic_cast<PrefixTaking*>(screen.get())) taking->setPrefix(model_.prefix());
  return screen;
}

// The model hears of the choice even when no screen could be made, since push ignores null.
void SettingsViewController::selectItem(SettingsItem item) {
  const SettingsRowAction action = ActionOfSettingsItem(item);
  auto screen = screenFor(action);
  push(screen);
  // The event follows the push.
  model_.select(item);
}

void SettingsViewController::onLoginOutButtonClicked() {
  auto alert = platform::ui::AlertController::Create(look::Text("ConfirmExitLogin"), "");
  alert->addAction({look::Text("Cancel"), platform::ui::AlertActionStyle::Cancel, nullptr});
  std::weak_ptr<bool> alive = alive_;
  // The logout runs only from this action; the cancel action has no handler. The alert can stay
  // open longer than this screen lives, so the flag is checked first.
  alert->addAction({look::Text("v2_Exit"), platform::ui::AlertActionStyle::Destructive,
                    [this, alive](const platform::ui::AlertAction&) {
                      auto a = alive.lock();
                      if (a && *a && hooks_.logout) hooks_.logout();
                    }});
  platform::ui::AlertController::Show(this, alert, true);
  model_.logoutConfirmationShown();
}

void SettingsViewController::userBtnAction() {
  auto sheet = platform::ui::AlertController::Create("", "", platform::ui::AlertStyle::ActionSheet);
  std::weak_ptr<bool> alive = alive_;
  // Both entries of the sheet share this handler and lead to the same account page; they differ in
  // their titles alone.
  auto open = [this, alive](const platform::ui::AlertAction&) {
    auto a = alive.lock();
    if (a && *a) openAccountPage();
  };
  sheet->addAction({look::Text("EditPersonalInformation"), platform::ui::AlertActionStyle::Default, open});
  sheet->addAction({look::Text("Logout2"), platform::ui::AlertActionStyle::Default, open});
  sheet->addAction({look::Text("Cancel"), platform::ui::AlertActionStyle::Default, nullptr});
  platform::ui::AlertController::Show(this, sheet, true);
}

void SettingsViewController::openAccountPage() {
  const std::optional<std::string> url = model_.accountPageUrl();
  // A host that does not make a web address opens nothing.
  if (!url) return;
  // The hook decides if it is set, otherwise the desktop's browser is asked. If the address was
  // not taken over, the page opens in the app's own web screen instead.
  const bool handed = hooks_.openExternalUrl ? hooks_.openExternalUrl(*url)
                                             : QDesktopServices::openUrl(QUrl(QString::fromStdString(*url)));
  if (!handed) push(shell::views::CommonWebVC::initWithUrl(QUrl(QString::fromStdString(*url))));
}

}  // namespace settings::views
