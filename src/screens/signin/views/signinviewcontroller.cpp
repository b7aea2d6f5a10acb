/*
 * Builds the sign-in page, ties its widgets to the view model, and registers the factories and
 * hooks that open the sign-in screens. Typed text is cut by length rules and stored in the model.
 * The model's commands report back through streams that drive the busy overlay, the buttons and
 * the prompts. loadView has to come before setupViews, because the fields and buttons are created
 * on page_, and bindViewModel connects widgets that setupViews has made. RegisterSignInScreens
 * runs apart from any screen instance and supplies the model's way of navigating.
 */
#include "screens/signin/views/signinviewcontroller.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <array>

#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/textfield.h"
#include "platform/ui/uikit.h"
#include "screens/signin/signinrules.h"
#include "screens/signin/views/loginrootviewcontroller.h"
#include "screens/signin/views/signinlook.h"
#include "shell/appdelegate.h"
#include "shell/globalmethods.h"
#include "shell/views/commonweb.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace signin::views {

namespace {

using platform::reactive::Unit;

// The page's layout: a column of at most kColumnWidth, the logo, the two
// fields, the button and the link row; the hidden social row below.
constexpr int kColumnWidth = 301;
// At a width of 375 the margins leave 375 - 2 * 37 = 301, exactly kColumnWidth. A narrower page
// shrinks the column; a wider one widens the margins instead.
constexpr int kSideMargin = 37;
constexpr int kLogoTop = 28;
constexpr int kLogoSize = 80;
// Counted from the page's top, not from the logo. The logo ends at 28 + 80 = 108, so 28 stays free
// above the account field, and a larger logo would eat into that.
constexpr int kFieldsTop = 136;
constexpr int kFieldHeight = 44;
constexpr int kFieldGap = 15;
constexpr int kButtonGap = 30;
constexpr int kLinksGap = 14;
constexpr int kLinksHeight = 22;
constexpr int kSocialGap = 40;
constexpr int kSocialSize = 44;
constexpr int kPageBottom = 24;
// The social buttons' centre offsets once hidden.
constexpr int kWechatCenter = -40;
// Offsets from the middle of the page to a button's centre. With buttons 44 wide, centres at -40
// and 40 leave 80 - 44 = 36 between them.
constexpr int kQqCenter = 40;

QString Text(const char* key) { return QString::fromStdString(shell::views::Localized(key)); }

QAbstractButton* LinkButton(const char* key, QWidget* parent) {
  auto* button = new QPushButton(Text(key), parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(platform::ui::SystemFontPx(14));
  button->setStyleSheet(
      "QPushButton { color: #2886FF; border: none; background: transparent; padding: 0px; }"
      "QPushButton:focus { text-decoration: underline; }");
  // Measured after the font and the zero padding are set, since both change the size hint.
  // layoutPage measures again and keeps just the width.
  button->adjustSize();
  return button;
}

QAbstractButton* ImageButton(const char* image, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(QIcon(platform::ui::NamedImage(image)));
  button->setIconSize(QSize(kSocialSize, kSocialSize));
  button->setAutoRaise(true);
  button->setStyleSheet("QToolButton { border: none; background: transparent; }");
  return button;
}

// Whether the user is editing one of the two fields.
bool InsideField(QWidget* w) { return qobject_cast<QLineEdit*>(w) != nullptr; }

}  // namespace

// The page under the scroll area: white, lays its children out when its
// width changes, and ends editing on a click outside the fields.
class SignInViewController::Page : public QWidget {
 public:
  // The page has no parent here; loadView hands it to the scroll area it builds.
  explicit Page(SignInViewController* owner) : owner_(owner) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // Click focus lets a press on the bare page take the focus while Tab passes the page by.
    setFocusPolicy(Qt::ClickFocus);
  }

 protected:
  // layoutPage may resize the page again, which comes back here. The second pass finds the size
  // already right and stops.
  void resizeEvent(QResizeEvent*) override { owner_->layoutPage(); }
  void mousePressEvent(QMouseEvent* event) override {
    // childAt gives null on the bare page, and the cast of null is null, so that case ends editing
    // as well. A press on a label counts as outside too.
    if (!InsideField(childAt(event->position().toPoint()))) owner_->hideKeyBoard();
    QWidget::mousePressEvent(event);
  }

 private:
  // Not owned. The page's resize and mouse events call through it, so the controller has to be
  // alive whenever they arrive.
  SignInViewController* owner_;
};

// The base is built before the members, so it is given the pointer while the parameter still holds
// it; only then is it moved into model_.
SignInViewController::SignInViewController(std::shared_ptr<SignInViewModel> viewModel)
    : RoutableScreen(kSignInControllerName, viewModel), model_(std::move(viewModel)) {
  shouldBarLineHidden = false;
  setTitle(shell::views::Localized("LoginAccount"));
}

SignInViewController::~SignInViewController() = default;

// The scroll area's callback can fire before setupViews has made any widget. layoutPage returns
// early in that case, so the order of building and first sizing does not matter.
QWidget* SignInViewController::loadView() {
  page_ = new Page(this);
  page_->setObjectName("SignInPage");
  scroll_ = shell::views::MakeFormScrollArea(page_, "SignInScroll", [this] { layoutPage(); });
  return scroll_;
}

void SignInViewController::viewDidLoad() {
  RoutableScreen::viewDidLoad();
  setupViews();
}

void SignInViewController::setupViews() {
  logo_ = new QLabel(page_);
  logo_->setObjectName("logoImageView");
  logo_->setPixmap(platform::ui::NamedImage("login_logo"));
  logo_->setScaledContents(true);

  // Made without a parent, unlike the fields, because it goes into the navigation bar through
  // setRightBarWidget and not onto the page.
  setting_ = new QToolButton;
  setting_->setObjectName("settingButton");
  setting_->setIcon(QIcon(platform::ui::NamedImage("Setting")));
  setting_->setIconSize(QSize(22, 22));
  setting_->setAutoRaise(true);
  setting_->setStyleSheet("QToolButton { border: none; background: transparent; }");
  QObject::connect(setting_, &QToolButton::clicked, setting_, [this] { go2Setting(); });
  setRightBarWidget(setting_);

  const QColor fieldBackground(0xF3, 0xF5, 0xF8);
  userID_ = new platform::ui::TextField(page_);
  userID_->setObjectName("userIDTextField");
  userID_->setFont(platform::ui::SystemFontPx(16));
  // These are requests to the input method and do not restrict the text. What the account field
  // accepts is decided by shouldChange and by the cut in textChange.
  userID_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhPreferLatin);
  StyleRoundField(userID_, Text("publicUserHolder"), fieldBackground);
  pwd_ = new platform::ui::TextField(page_);
  pwd_->setObjectName("pwdTextField");
  pwd_->setFont(platform::ui::SystemFontPx(16));
  pwd_->setEchoMode(QLineEdit::Password);
  pwd_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  StyleRoundField(pwd_, Text("Password"), fieldBackground);

  // The account field refuses emoji (the nine-key keyboard's placeholders
  // excepted); the password takes everything.
  userID_->shouldChange = [](int, int, const QString& inserted) {
    // The rule sees the inserted piece alone, not the text it would produce. Length is therefore
    // handled later, in textChange.
    return AccountInsertionAllowed(inserted.toStdU16String());
  };
  userID_->editingChanged = [this] { textChange(); };
  pwd_->editingChanged = [this] { textChange(); };
  // With the Tab reason a QLineEdit selects its content, so typing replaces a password that was
  // filled in from the saved one.
  userID_->shouldReturn = [this] { pwd_->setFocus(Qt::TabFocusReason); };
  pwd_->shouldReturn = [this] {
    pwd_->clearFocus();
    // Return starts the same command as the button but does not go through the button, so login_
    // being disabled has no effect on this path.
    model_->loginCommand().execute();
  };

  login_ = MakePrimaryButton(Text("login"), page_);
  login_->setObjectName("loginButton");
  forget_ = LinkButton("forgetpwd", page_);
  forget_->setObjectName("forgetAccountBtn");
  register_ = LinkButton("register", page_);
  register_->setObjectName("registerBtn");

  configureThirdLoginIcon();
  // Each call places its second widget right after its first, so the chain is built from head to
  // tail: account, password, sign-in button, forgotten password, register.
  QWidget::setTabOrder(userID_, pwd_);
  QWidget::setTabOrder(pwd_, login_);
  QWidget::setTabOrder(login_, forget_);
  QWidget::setTabOrder(forget_, register_);
  // Hides the social row and sets both centre offsets before the layout reads them.
  updateThirdLoginIcon();
  layoutPage();
}

void SignInViewController::configureThirdLoginIcon() {
  thirdLabel_ = new QLabel(Text("otherLogin"), page_);
  thirdLabel_->setObjectName("thirdPartyLabel");
  thirdLabel_->setAlignment(Qt::AlignCenter);
  thirdLabel_->setStyleSheet("color: #ADB0B5;");
  thirdLeftLine_ = new QWidget(page_);
  thirdRightLine_ = new QWidget(page_);
  for (QWidget* line : {thirdLeftLine_, thirdRightLine_}) line->setStyleSheet("background: #DDDEE1;");
  qq_ = ImageButton("qq", page_);
  qq_->setObjectName("qqLoginBtn");
  wechat_ = ImageButton("wechat", page_);
  wechat_->setObjectName("wechatLoginBtn");
}

void SignInViewController::updateThirdLoginIcon() {
  // Bindings call this too, so it does nothing until configureThirdLoginIcon has made the row. The
  // widgets are hidden before layoutPage runs because qq_'s hidden state decides the page height
  // there.
  if (!qq_) return;
  for (QWidget* w : {static_cast<QWidget*>(thirdLabel_), thirdLeftLine_, thirdRightLine_, static_cast<QWidget*>(qq_),
                     static_cast<QWidget*>(wechat_)})
    w->hide();
  wechatCenter_ = kWechatCenter;
  qqCenter_ = kQqCenter;
  layoutPage();
}

void SignInViewController::layoutPage() {
  // Early calls come from the scroll area while the page is being built. Of the child widgets only
  // login_ is tested, so no layout may be triggered between its creation and the end of
  // configureThirdLoginIcon, or the widgets made after it would still be null.
  if (!page_ || !scroll_ || !login_) return;
  const QSize viewport = scroll_->viewport()->size();
  const int w = viewport.width();
  // Width 375 gives a column of 301 at x = 37, width 320 gives 246 at x = 37, and width 667 gives
  // 301 at x = 183. Below 74 the inner max keeps the column at 0 instead of negative.
  const int column = std::min(kColumnWidth, std::max(0, w - 2 * kSideMargin));
  const int x = (w - column) / 2;
  logo_->setGeometry((w - kLogoSize) / 2, kLogoTop, kLogoSize, kLogoSize);
  userID_->setGeometry(x, kFieldsTop, column, kFieldHeight);
  // QRect::bottom() is the last row inside the rectangle, hence the + 1. The account field covers
  // 136 to 179, so the password starts at 179 + 1 + 15 = 195, the button at 269 and the links at
  // 327.
  pwd_->setGeometry(x, userID_->geometry().bottom() + 1 + kFieldGap, column, kFieldHeight);
  login_->setGeometry(x, pwd_->geometry().bottom() + 1 + kButtonGap, column, kFieldHeight);
  const int linksTop = login_->geometry().bottom() + 1 + kLinksGap;
  // Gives the text's natural width. The height it sets is replaced by kLinksHeight just below.
  forget_->adjustSize();
  register_->adjustSize();
  forget_->setGeometry(x, linksTop, forget_->width(), kLinksHeight);
  // Placed from the right, so its right end meets the column's end whatever the length of the
  // translated text.
  register_->setGeometry(x + column - register_->width(), linksTop, register_->width(), kLinksHeight);
  const int socialTop = linksTop + kLinksHeight + kSocialGap;
  thirdLabel_->adjustSize();
  // The text is centred, so the extra 16 leaves 8 on either side between the words and the lines.
  const int labelWidth = thirdLabel_->width() + 16;
  thirdLabel_->setGeometry((w - labelWidth) / 2, socialTop, labelWidth, 20);
  // The lines fill what the label leaves of the column, at half its height of 20. A label wider
  // than the column would make the length negative, so it stops at 0.
  thirdLeftLine_->setGeometry(x, socialTop + 10, std::max(0, thirdLabel_->x() - x), 1);
  thirdRightLine_->setGeometry(thirdLabel_->geometry().right() + 1, socialTop + 10,
                               std::max(0, x + column - thirdLabel_->geometry().right() - 1), 1);
  const int iconsTop = socialTop + 30;
  // At width 375 the middle is 187, which puts this button's left edge at 187 + 40 - 22 = 205 and
  // the other's at 187 - 40 - 22 = 125.
  qq_->setGeometry(w / 2 + qqCenter_ - kSocialSize / 2, iconsTop, kSocialSize, kSocialSize);
  wechat_->setGeometry(w / 2 + wechatCenter_ - kSocialSize / 2, iconsTop, kSocialSize, kSocialSize);
  // The page is as tall as its content needs, at least the viewport.
  const int contentBottom = (qq_->isHidden() ? linksTop + kLinksHeight : iconsTop + kSocialSize) + kPageBottom;
  // With the social row hidden the content ends at 327 + 22 + 24 = 373. A viewport 331 high gets a
  // page of 373 and scrolls; one 667 high gets a page of 667. Room for the links is counted even
  // when they are hidden.
  const QSize size(w, std::max(viewport.height(), contentBottom));
  // The comparison ends the loop between this resize and the page's resizeEvent.
  if (page_->size() != size) page_->resize(size);
}

// Runs on every appearance, not once at load, so values changed while another screen was on top
// are picked up on return.
void SignInViewController::viewWillAppear(bool animated) {
  RoutableScreen::viewWillAppear(animated);
  // The front service's saved account, password and server as they are now.
  model_->refreshFrontState();
}

void SignInViewController::go2Setting() { model_->go2SettingCommand().execute(); }

void SignInViewController::cancelLogin() { model_->cancelLogin().execute(); }

void SignInViewController::hideKeyBoard() {
  // Moves the focus only when a field has it. This is also called when a command starts or ends,
  // and must not pull the focus away from a button then.
  if (page_ && (userID_->hasFocus() || pwd_->hasFocus())) page_->setFocus(Qt::OtherFocusReason);
}

// Runs on edits of either field and checks both. The cuts are made on UTF-16 units, and a field is
// rewritten only if its text really is too long, so ordinary typing keeps its cursor and undo
// history.
void SignInViewController::textChange() {
  const std::u16string account = userID_->text().toStdU16String();
  const std::u16string accountCut = CutAccount(account);
  if (accountCut != account) userID_->SetTextCut(QString::fromStdU16String(accountCut));
  const std::u16string password = pwd_->text().toStdU16String();
  // The password's cut depends on the kind of server, read at the moment of the edit.
  const std::u16string passwordCut = CutPassword(password, model_->publicLogin.Get());
  if (passwordCut != password) pwd_->SetTextCut(QString::fromStdU16String(passwordCut));
  // The view model holds what the fields show once cut.
  model_->userID.Set(userID_->text().toStdString());
  model_->password.Set(pwd_->text().toStdString());
}

// A public server gets the public placeholder, but the links also need the stand check to hold. A
// private server gets neither, whatever the stand.
void SignInViewController::applyServerType(bool publicLogin) {
  userID_->setPlaceholderText(Text(publicLogin ? "publicUserHolder" : "privateUserHolder"));
  const bool links = publicLogin && shell::GlobalMethods::Shared().isKorvanaStand();
  forget_->setVisible(links);
  register_->setVisible(links);
  updateThirdLoginIcon();
}

void SignInViewController::bindViewModel() {
  RoutableScreen::bindViewModel();
  if (!model_) return;
  // shared_from_this needs a controller already owned by a shared_ptr, which the factory ensures.
  // The subscriptions hold the screen weakly, because the screen keeps them in bindings() and a
  // strong pointer would make a cycle that never ends.
  std::weak_ptr<SignInViewController> weak = std::static_pointer_cast<SignInViewController>(shared_from_this());
  auto self = [weak] { return weak.lock(); };

  // 1. The fields' texts go to the view model, whoever changed them (read
  // from the field: a cut made while an edit is reported comes before the
  // edit's own change signal).
  QObject::connect(userID_, &QLineEdit::textChanged, page_,
                   [this] { model_->userID.Set(userID_->text().toStdString()); });
  // textChanged fires for setText as well as for typing, so the saved values filled in by step 2
  // reach the model too. Connecting before step 2 covers a value delivered during the subscription
  // itself.
  QObject::connect(pwd_, &QLineEdit::textChanged, page_, [this] { model_->password.Set(pwd_->text().toStdString()); });

  // 2. A saved account and password fill the fields.
  bindings() += model_->savedUserName.Signal().DistinctUntilChanged().Subscribe([self](const std::string& name) {
    if (auto s = self()) s->userID_->setText(QString::fromStdString(name));
  });
  // Dropping repeated values protects the user's edits: if the saved value is "a", the user types
  // "b" and a refresh reports "a" again, the field keeps "b".
  bindings() += model_->savedPassword.Signal().DistinctUntilChanged().Subscribe([self](const std::string& pwd) {
    if (auto s = self()) s->pwd_->setText(QString::fromStdString(pwd));
  });

  // 3. Busy while any of the three sign-in commands runs.
  auto busy = std::make_shared<std::array<bool, 3>>();
  // Makes the handler for slot i; the three handlers share one array. If slots 0 and 1 are both
  // true and 0 ends, slot 1 keeps the overlay up, and it closes once all three are false.
  auto onBusy = [self, busy](size_t i) {
    return [self, busy, i](const bool& executing) {
      auto s = self();
      if (!s) return;
      (*busy)[i] = executing;
      s->hideKeyBoard();
      // The wait on the servers ends by the user's Cancel (or Esc) too.
      if ((*busy)[0] || (*busy)[1] || (*busy)[2])
        shell::views::AppAdditions::showBusyHUD(nullptr, shell::views::Localized("v2_Logining"), [self] {
          if (auto s = self()) s->cancelLogin();
        });
      else
        s->stopAnyLoading();
    };
  };
  // Skip(1) drops the first value of each stream, so the overlay follows changes only. Step 8
  // keeps the first value, which gives its buttons their starting state.
  bindings() += model_->loginCommand().executing().Skip(1).Subscribe(onBusy(0));
  bindings() += model_->qqLoginCommand().executing().Skip(1).Subscribe(onBusy(1));
  bindings() += model_->wechatLoginCommand().executing().Skip(1).Subscribe(onBusy(2));

  // 4. The sign-in button.
  QObject::connect(login_, &QPushButton::clicked, page_, [this] { model_->loginCommand().execute(); });

  // 5. Signed in elsewhere: ask before going on.
  bindings() += model_->loginCommand().values().Subscribe([self](const int64_t& value) {
    // Other values of the sign-in command cause nothing here.
    if (auto s = self(); s && value == 36) s->showForceLogin();
  });

  // 6. Register asks first.
  QObject::connect(register_, &QAbstractButton::clicked, page_, [this] { showRegisterPrompt(); });

  // 7. The button needs both fields.
  bindings() += platform::reactive::CombineLatest(model_->userID.Signal(), model_->password.Signal())
                    .Subscribe([self](const std::pair<std::string, std::string>& fields) {
                      // Both fields are looked at again on a change of either, so clearing one
                      // turns the button off at once.
                      if (auto s = self()) s->login_->setEnabled(!fields.first.empty() && !fields.second.empty());
                    });

  // 8. The buttons that run a command are off while it runs.
  auto command = [this, self](QAbstractButton* button, Command<Unit>& cmd) {
    // The command is captured by reference, so it has to live as long as the click connection; the
    // commands passed below are reached through model_.
    QObject::connect(button, &QAbstractButton::clicked, page_, [&cmd] { cmd.execute(); });
    bindings() += cmd.executing().Subscribe([button, self](const bool& executing) {
      // The button is a plain pointer to a child of the page, so it is touched only while the
      // screen still exists.
      if (self()) button->setEnabled(!executing);
    });
  };
  command(qq_, model_->qqLoginCommand());
  command(wechat_, model_->wechatLoginCommand());
  command(forget_, model_->forgetAccountCommand());

  // 9. The server's kind: placeholder, links, social row.
  bindings() += model_->publicLogin.Signal().DistinctUntilChanged().Subscribe([self](const bool& isPublic) {
    if (auto s = self()) s->applyServerType(isPublic);
  });

  // 10. Back in the foreground the social row is hidden again.
  if (auto active = shell::AppDelegate::Shared().signalActive) {
    // The value sent is ignored; any signal hides the row again and lays the page out.
    bindings() += active->Subscribe([self](const bool&) {
      if (auto s = self()) s->updateThirdLoginIcon();
    });
  }

  // 11. A result with a new version opens the update prompt.
  bindings() += model_->onUpdateInfo()
                    .Signal()
                    .DeliverOnMainThread()
                    .Filter([](const SignInViewModel::UpdateInfo& info) {
                      // Testing has_value first lets the test and the subscriber below read *info.
                      // popUpdateAlertWindow sends a result back into this same stream, and this
                      // filter is what must stop that one from opening the prompt again.
                      return info.has_value() && UpdateTruth(*info, "hasNewVersion");
                    })
                    .Subscribe([self](const SignInViewModel::UpdateInfo& info) {
                      if (auto s = self()) s->popUpdateAlertWindow(*info);
                    });
}

void SignInViewController::showForceLogin() {
  const std::string message = FillFormat(shell::views::Localized("forceLoginTips"), model_->userID.Get());
  auto alert = platform::ui::AlertController::Create(shell::views::Localized("AlertViewTitleInfo"), message);
  std::weak_ptr<SignInViewController> weak = std::static_pointer_cast<SignInViewController>(shared_from_this());
  alert->addAction({shell::views::Localized("Cancel"), platform::ui::AlertActionStyle::Cancel,
                    [weak](const platform::ui::AlertAction&) {
                      if (auto s = weak.lock()) s->cancelLogin();
                    }});
  alert->addAction({shell::views::Localized("continueLogin"), platform::ui::AlertActionStyle::Default,
                    [weak](const platform::ui::AlertAction&) {
                      auto s = weak.lock();
                      if (!s) return;
                      // Shown by hand because forceLoginCommand is not one of the three commands
                      // watched in bindViewModel.
                      shell::views::AppAdditions::showBusyHUD(nullptr, shell::views::Localized("v2_Logining"), [weak] {
                        if (auto s = weak.lock()) s->cancelLogin();
                      });
                      s->model_->forceLoginCommand().execute();
                    }});
  // An index in the order of the addAction calls: 1 is the button that continues. Adding an action
  // before it would shift the choice.
  alert->setPreferredAction(1);
  alert_ = alert;
  // The overlay is closed at once below and again by this callback, so one raised in between does
  // not stay over the question.
  presentViewController(alert, platform::ui::PresentOptions{false, QRect(), QColor(0, 0, 0, 102), nullptr}, true,
                        [] { shell::views::AppAdditions::stopBusyHUD(); });
  // The prompt replaces the busy overlay while it is open.
  shell::views::AppAdditions::stopBusyHUD(false);
}

void SignInViewController::showRegisterPrompt() {
  auto alert = platform::ui::AlertController::Create(shell::views::Localized("registerTips_"), "");
  std::weak_ptr<SignInViewController> weak = std::static_pointer_cast<SignInViewController>(shared_from_this());
  alert->addAction({shell::views::Localized("keepRegister"), platform::ui::AlertActionStyle::Default,
                    [weak](const platform::ui::AlertAction&) {
                      if (auto s = weak.lock()) s->model_->registerCommand().execute();
                    }});
  // Cancel needs no handler, since registerCommand has not been started at this point.
  alert->addAction({shell::views::Localized("Cancel"), platform::ui::AlertActionStyle::Cancel, nullptr});
  alert->setPreferredAction(0);
  alert_ = alert;
  presentViewController(alert, platform::ui::PresentOptions{false, QRect(), QColor(0, 0, 0, 102), nullptr}, true);
}

// Three outcomes: go on without asking, offer the update with a way to continue, or demand it.
// Going on means sending the same result out again through WithoutNewVersion.
void SignInViewController::popUpdateAlertWindow(const UpdateInformation& info) {
  // The prompts' callbacks can run after this screen is gone, so they hold the model weakly and do
  // not touch the screen.
  std::weak_ptr<SignInViewModel> weakModel = model_;
  auto get = [&info](const char* key) {
    auto it = info.find(key);
    // A missing key reads as an empty string. The lambda refers to info by reference, so it is
    // used only before this method returns.
    return it == info.end() ? std::string() : it->second;
  };
  const UpdatePrompt prompt = UpdatePromptFor(info);
  if (prompt == UpdatePrompt::kContinue) {
    model_->onUpdateInfo().OnNext(WithoutNewVersion(info));
    return;
  }
  // The prompt stays above the screen's busy overlay; choosing to update
  // (or to leave) ends the sign-in.
  shell::views::AppAdditions::stopBusyHUD(false);
  auto click = [weakModel] {
    if (auto m = weakModel.lock()) m->cancelLogin().execute();
  };
  shell::GlobalMethods& methods = shell::GlobalMethods::Shared();
  // Keeps a missing address apart from an empty one: no "updateUrl" key gives nullopt, while a key
  // with an empty value gives an optional holding "".
  const std::optional<std::string> url =
      info.count("updateUrl") ? std::optional<std::string>(get("updateUrl")) : std::nullopt;
  if (prompt == UpdatePrompt::kOptional) {
    std::weak_ptr<shell::AlertPresenter> alerts = methods.environment().alerts;
    // The last callback copies info, because the reference passed in may be gone by the time the
    // user answers.
    methods.optinalUpdate(get("newVersion"), url, true, get("desc"), click, [weakModel, alerts, info] {
      // The window takes the keyboard back, and the sign-in goes on.
      if (auto a = alerts.lock()) a->makeWindowKeyAndVisible();
      if (auto m = weakModel.lock()) m->onUpdateInfo().OnNext(WithoutNewVersion(info));
    });
  } else {
    // No callback for continuing is passed, so from here the sign-in can only be cancelled.
    methods.forceUpdate(get("newVersion"), url, true, get("desc"), click);
  }
}

// The program is taken by value so that its functions can be moved into the hooks.
void RegisterSignInScreens(shell::ControllerFactories& factories, SignInProgram program) {
  shell::ViewModel::Register<SignInViewModel>("SignInViewModel");
  factories.registerController(kSignInControllerName, [](std::shared_ptr<shell::ViewModel> vm) -> shell::ControllerPtr {
    auto model = std::dynamic_pointer_cast<SignInViewModel>(vm);
    // Reached when the caller passes no model or one of another type; the screen then gets a fresh
    // one.
    if (!model) model = shell::ViewModel::Create<SignInViewModel>();
    return std::make_shared<SignInViewController>(std::move(model));
  });
  auto loginRoot = program.loginRoot;
  factories.registerController(kLoginRootControllerName,
                               [loginRoot](std::shared_ptr<shell::ViewModel>) -> shell::ControllerPtr {
                                 // An empty loginRoot falls back to the standard root controller.
                                 if (loginRoot) return loginRoot();
                                 return std::make_shared<LoginRootViewController>();
                               });

  // Pushes go on the navigation of the screen that appeared last.
  auto push = [](const std::shared_ptr<platform::ui::ViewController>& vc) {
    // pushRegister hands over null when the factory's result is not a view controller; nothing is
    // pushed then.
    if (!vc) return;
    platform::ui::NavigationController* nav = nullptr;
    if (auto top = shell::views::BaseViewController::topVC()) nav = top->navigationController();
    // Used when there is no top screen or it sits outside a navigation stack.
    if (!nav) nav = shell::views::BaseViewController::getCurrentNavigationController();
    if (nav) nav->pushViewController(vc, true);
  };
  SignInHooks hooks;
  hooks.postEvent = std::move(program.postEvent);
  hooks.showHome = std::move(program.showHome);
  hooks.handleURLLoginParam = std::move(program.handleURLLoginParam);
  hooks.openRoute = [](const std::string& path) { return shell::Router::instance().open(path); };
  shell::ControllerFactories* f = &factories;
  hooks.pushRegister = [f, push] {
    // The factory is looked up when the hook runs, so the register screen may be registered after
    // this function returns. The factories object must outlive the hooks.
    push(std::dynamic_pointer_cast<platform::ui::ViewController>(f->make(kRegisterUserControllerName, nullptr)));
  };
  hooks.pushWebPage = [push](const std::string& url) {
    push(shell::views::CommonWebVC::initWithUrl(QUrl(QString::fromStdString(url))));
  };
  if (program.pushSettings)
    hooks.pushSettings = std::move(program.pushSettings);
  else
    hooks.pushSettings = [](int, const std::string&) { shell::Router::instance().open(shell::routes::kPushSettings); };
  hooks.stopBusyHUD = [](bool animated) { shell::views::AppAdditions::stopBusyHUD(animated); };
  // Comes last, because the hooks are moved away here and later assignments would not reach the
  // stored set.
  SetSignInHooks(std::move(hooks));
}

}  // namespace signin::views
