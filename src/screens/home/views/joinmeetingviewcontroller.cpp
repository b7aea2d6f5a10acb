/*
 * Builds the join form and ties it to the view model in both directions. Typed text is checked,
 * cut to its limit and written to the model, while stored values come back through
 * refreshFromFront, which remembers what it last showed. The join command's executing flag drives
 * the loading view, and its values open the password prompts or change the start-up text.
 * bindViewModel uses the fields and the button directly, so setupViews must have run before it.
 * Subscriptions and prompt buttons hold the screen or the model weakly, because they can fire
 * after the screen is gone.
 */
#include "screens/home/views/joinmeetingviewcontroller.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <algorithm>
#include <optional>

#include "platform/ui/alertcontroller.h"
#include "platform/ui/textfield.h"
#include "platform/ui/uikit.h"
#include "screens/home/joinfieldrules.h"
#include "shell/namefieldrules.h"
#include "shell/globalmethods.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace home::views {

namespace {

using platform::reactive::Unit;

// The page: a column of at most kJoinColumnWidth with kJoinSideMargin on
// either side; the banner, the three fields and the button under it.
constexpr int kJoinColumnWidth = 301;
constexpr int kJoinSideMargin = 37;
constexpr int kJoinBannerTop = 20;
// The banner keeps the picture's proportions (602 x 240).
constexpr double kJoinBannerAspect = 240.0 / 602.0;
constexpr int kJoinBannerRadius = 2;
constexpr int kJoinFieldsGap = 25;
constexpr int kJoinFieldHeight = 44;
constexpr int kJoinFieldGap = 15;
constexpr int kJoinButtonGap = 30;
constexpr int kJoinPageBottom = 24;

QString JoinText(const std::string& key) { return QString::fromStdString(shell::views::Localized(key)); }

// The banner picture with its corners rounded (drawn once).
QPixmap JoinRoundedBanner(const QSize& size, qreal dpr) {
  const QPixmap source = platform::ui::NamedImage("login_banner");
  // A missing picture or a column without width gives a null pixmap, which layoutPage takes as a
  // reason to try again at its next run.
  if (source.isNull() || size.isEmpty()) return QPixmap();
  // The pixmap is sized in device pixels but painted in logical units once its ratio is set: a 301
  // x 120 banner at ratio 2 holds 602 x 240 pixels.
  QPixmap out(size * dpr);
  out.setDevicePixelRatio(dpr);
  // A new pixmap has undefined content, and the clip below leaves the corners unpainted, so they
  // must be cleared first.
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), kJoinBannerRadius, kJoinBannerRadius);
  p.setClipPath(clip);
  p.drawPixmap(QRect(QPoint(0, 0), size), source);
  return out;
}

// Asks the alerts service to make the window key again after a loading view or prompt; without
// such a service nothing happens.
void JoinRaiseWindow() {
  if (auto alerts = shell::GlobalMethods::Shared().environment().alerts) alerts->makeWindowKeyAndVisible();
}

}  // namespace

// The page under the scroll area: white, lays its children out when its
// size changes, ends editing on a click outside the fields, and takes the
// form's keys.
class JoinMeetingViewController::Page : public QWidget {
 public:
  explicit Page(JoinMeetingViewController* owner) : owner_(owner) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // The page can take the focus by a click but stays out of the Tab chain, which runs through
    // the fields and the button only.
    setFocusPolicy(Qt::ClickFocus);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { owner_->layoutPage(); }
  void mousePressEvent(QMouseEvent* event) override {
    // The banner lets mouse events through, so a click on it lands here and ends editing like one
    // on the white background.
    if (!qobject_cast<QLineEdit*>(childAt(event->position().toPoint()))) owner_->hideKeyBoard();
    QWidget::mousePressEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Only a key that keyInForm used up stops here; the others go to the base class, which lets
    // them travel on to the parent widgets.
    if (owner_->keyInForm(event)) return;
    QWidget::keyPressEvent(event);
  }

 private:
  JoinMeetingViewController* owner_;
};

// An empty optional means "not shown yet", so the first refresh goes through even when the value
// is an empty string or false.
struct JoinMeetingViewController::Shown {
  std::optional<std::string> roomID, roomPwd, nickName;
  std::optional<bool> signedOut;
};

// The base is initialised before the members, so it gets its copy of viewModel before model_ moves
// from it.
JoinMeetingViewController::JoinMeetingViewController(std::shared_ptr<JoinMeetingViewModel> viewModel)
    : RoutableScreen(kJoinMeetingControllerName, viewModel), model_(std::move(viewModel)), shown_(new Shown) {
  shouldStatusbarHidden = false;
  shouldNavigationBarHidden = false;
  shouldBarLineHidden = false;
  setTitle(shell::views::Localized("joinMeeting"));
}

// Defined here because the header only declares Shown, and its unique_ptr needs the complete type
// to delete it.
JoinMeetingViewController::~JoinMeetingViewController() {
  // The prompt's buttons call back into this screen.
  passwordAlert_.reset();
}

QWidget* JoinMeetingViewController::loadView() {
  page_ = new Page(this);
  page_->setObjectName("JoinMeetingPage");
  scroll_ = shell::views::MakeFormScrollArea(page_, "JoinMeetingScroll", [this] { layoutPage(); });
  return scroll_;
}

void JoinMeetingViewController::viewDidLoad() {
  RoutableScreen::viewDidLoad();
  setupViews();
}

void JoinMeetingViewController::setupViews() {
  banner_ = new QLabel(page_);
  banner_->setObjectName("bannerImageView");
  banner_->setAttribute(Qt::WA_TransparentForMouseEvents);

  const QColor fieldBackground(0xF3, 0xF5, 0xF8);
  // The helper captures locals by reference, but the editingChanged handler it stores keeps only
  // this, since it runs long after setupViews has returned.
  auto makeField = [&](const char* name, const char* placeholderKey) {
    auto* field = new platform::ui::TextField(page_);
    field->setObjectName(name);
    field->setFont(platform::ui::SystemFontPx(16));
    field->setPlaceholderText(JoinText(placeholderKey));
    field->editingChanged = [this] { textChange(); };
    return field;
  };
  roomId_ = makeField("roomIdTextField", "RoomIDInvitation");
  // The hint only steers input methods such as on-screen keyboards; what may be inserted is
  // decided by shouldChange below.
  roomId_->setInputMethodHints(Qt::ImhDigitsOnly);
  roomPwd_ = makeField("roomPwdTextField", "RoomPassword");
  roomPwd_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  nickName_ = makeField("nickNameTextField", "YourNickName");
  // The three placeholders in the room field's font, as the fields share it.
  for (platform::ui::TextField* f : {roomId_, roomPwd_, nickName_}) {
    f->setFont(roomId_->font());
    shell::views::StyleRoundField(f, f->placeholderText(), fieldBackground);
  }

  // Only the inserted piece is judged, not where it goes or how long the text becomes; textChange
  // cuts the length afterwards.
  roomId_->shouldChange = [](int, int, const QString& inserted) {
    return JoinRoomIDInsertionAllowed(inserted.toStdU16String());
  };
  nickName_->shouldChange = [this](int, int, const QString& inserted) {
    // Asked again at each edit, so a change of the login kind takes effect at once. An unset step
    // counts as public login, here and in the other places that ask.
    const bool publicLogin = !model_->steps().bPublicLogin || model_->steps().bPublicLogin();
    return JoinNickInsertionAllowed(inserted.toStdU16String(), publicLogin);
  };
  for (platform::ui::TextField* f : {roomId_, roomPwd_, nickName_}) {
    // join_ does not exist yet when this is stored; it is read only when Enter is pressed. In the
    // nick name field, the last one, Enter does nothing while the button is disabled.
    f->shouldReturn = [this, f] {
      if (join_->isEnabled()) {
        hideKeyBoard();
        model_->joinMeetingCommand().execute();
      } else if (f != nickName_) {
        (f == roomId_ ? roomPwd_ : nickName_)->setFocus(Qt::TabFocusReason);
      }
    };
  }

  // No nick name yet: the signed-in user's name, else nothing.
  const JoinSteps& steps = model_->steps();
  // The fallback is written to the stored value, not to the field, so it has to happen before
  // refreshFromFront first shows that value. With an empty nick name and the user name "Ann",
  // "Ann" is stored and then shown.
  if (steps.lastNickName && steps.setLastNickName && steps.lastNickName().empty())
    steps.setLastNickName(steps.lastUserName ? steps.lastUserName() : std::string());

  join_ = shell::views::MakePrimaryButton(JoinText("joinMeeting"), page_);
  join_->setObjectName("joinMeetingBtn");
  // Stays disabled until the subscription in bindViewModel has judged a room number and nick name.
  join_->setEnabled(false);

  // Each call places its second widget right after its first, so the pairs must be given from the
  // first field to the last.
  QWidget::setTabOrder(roomId_, roomPwd_);
  QWidget::setTabOrder(roomPwd_, nickName_);
  QWidget::setTabOrder(nickName_, join_);
  layoutPage();
}

void JoinMeetingViewController::layoutPage() {
  // The scroll area and the page's resize event can call this before setupViews has made the
  // parts; join_ is made last, so it stands for all of them.
  if (!page_ || !scroll_ || !join_) return;
  const QSize viewport = scroll_->viewport()->size();
  const int w = viewport.width();
  // A viewport 375 wide leaves exactly 301 between the margins. At 320 the column shrinks to 246
  // and x is 37; at 800 it stays 301 and x is 249. Under 74 the width is held at 0 instead of
  // going negative.
  const int column = std::min(kJoinColumnWidth, std::max(0, w - 2 * kJoinSideMargin));
  const int x = (w - column) / 2;
  const int bannerHeight = static_cast<int>(column * kJoinBannerAspect + 0.5);
  const QRect banner(x, kJoinBannerTop, column, bannerHeight);
  // Drawing the rounded picture is the costly part, so it is repeated only when the banner's
  // rectangle changed or no picture is there yet.
  if (banner_->geometry() != banner || banner_->pixmap().isNull()) {
    banner_->setGeometry(banner);
    banner_->setPixmap(JoinRoundedBanner(banner.size(), banner_->devicePixelRatioF()));
  }
  // QRect::bottom() is the last row inside the rectangle, hence the + 1. With the full column the
  // banner covers 20 to 139, the fields start at 165, 224 and 283, and the button at 357.
  int y = banner.bottom() + 1 + kJoinFieldsGap;
  for (platform::ui::TextField* f : {roomId_, roomPwd_, nickName_}) {
    f->setGeometry(x, y, column, kJoinFieldHeight);
    y += kJoinFieldHeight + kJoinFieldGap;
  }
  join_->setGeometry(x, nickName_->geometry().bottom() + 1 + kJoinButtonGap, column, kJoinFieldHeight);
  // The page fills at least the viewport, so its white and its click handling reach the bottom
  // edge. With the full column the content needs 425, and a lower viewport scrolls.
  const QSize size(w, std::max(viewport.height(), join_->geometry().bottom() + 1 + kJoinPageBottom));
  // Resizing the page calls layoutPage again through its resize event; the comparison ends that
  // recursion once the size fits.
  if (page_->size() != size) page_->resize(size);
}

void JoinMeetingViewController::viewWillAppear(bool animated) {
  RoutableScreen::viewWillAppear(animated);
  // The navigation view and the screen's own view are enabled at each appearance, so input works
  // again if either was disabled in the meantime.
  if (auto* nav = navigationController())
    if (QWidget* v = nav->view()) v->setEnabled(true);
  if (QWidget* v = view()) v->setEnabled(true);
  // Stored values and the sign-in state can change while another screen is in front, so both are
  // read again; unchanged ones cost no update.
  refreshFromFront();
  refreshSignedOut();
}

void JoinMeetingViewController::cancelEnter() { model_->cancelJoinMeeting().execute(); }

void JoinMeetingViewController::go2Setting() { model_->go2SettingCommand().execute(); }

// The focus moves to the page instead of being dropped, so later keys, Esc above all, still arrive
// at Page::keyPressEvent. Focus on the join button is left alone.
void JoinMeetingViewController::hideKeyBoard() {
  if (!page_) return;
  for (platform::ui::TextField* f : {roomId_, roomPwd_, nickName_}) {
    if (f->hasFocus()) {
      page_->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

// True means the key is used up and must not travel on; that happens only when Esc cancelled a
// running join.
bool JoinMeetingViewController::keyInForm(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) return false;
  // Over a join on its way Esc is the loading view's Cancel.
  if (shell::views::AppAdditions::enterLoadingView().cancelIfShowing()) return true;
  // Editing ends, and Esc goes on to the window, which goes back.
  hideKeyBoard();
  return false;
}

void JoinMeetingViewController::textChange() {
  const bool publicLogin = !model_->steps().bPublicLogin || model_->steps().bPublicLogin();
  // Writes back only a text that was really shortened, so an edit within the limit leaves the
  // field untouched.
  auto cut = [](platform::ui::TextField* field, const std::u16string& to) {
    if (to != field->text().toStdU16String()) field->SetTextCut(QString::fromStdU16String(to));
  };
  cut(roomId_, JoinCutUnits(roomId_->text().toStdU16String(), kJoinRoomIDMaxUnits));
  cut(roomPwd_, JoinCutUnits(roomPwd_->text().toStdU16String(), kJoinRoomPwdMaxUnits));
  cut(nickName_, shell::CutNickName(nickName_->text().toStdU16String(), JoinNickLimit(publicLogin)));
  // The view model and the service hold what the fields show once cut.
  model_->roomID.Set(roomId_->text().toStdString());
  model_->roomPwd.Set(roomPwd_->text().toStdString());
  model_->nickName.Set(nickName_->text().toStdString());
  // Of the three texts only the password is stored through the steps at each edit; the other two
  // go no further than the model here.
  if (model_->steps().setLastRoomPwd) model_->steps().setLastRoomPwd(model_->roomPwd.Get());
}

void JoinMeetingViewController::refreshFromFront() {
  if (!roomId_) return;
  const JoinSteps& steps = model_->steps();
  auto show = [](platform::ui::TextField* field, std::optional<std::string>& last, const std::string& value) {
    // Compares with the value last shown, not with the field's text, so typing survives a refresh.
    // If "123" was shown and the user made it "1234", a stored "123" changes nothing, while a
    // stored "777" replaces it.
    if (last == value) return;
    last = value;
    // setText emits textChanged, and the connections from bindViewModel carry the value into the
    // model; that is why they are made before the refresh there.
    field->setText(QString::fromStdString(value));
  };
  if (steps.lastRoomID) show(roomId_, shown_->roomID, steps.lastRoomID());
  // A password that was never stored is shown as an empty field.
  if (steps.lastRoomPwd) show(roomPwd_, shown_->roomPwd, steps.lastRoomPwd().value_or(std::string()));
  if (steps.lastNickName) show(nickName_, shown_->nickName, steps.lastNickName());
}

void JoinMeetingViewController::refreshSignedOut() {
  if (!page_) return;
  // Without the step the screen behaves as signed out and offers the settings button.
  const bool signedOut = !model_->steps().isLogOut || model_->steps().isLogOut();
  if (shown_->signedOut == signedOut) return;
  shown_->signedOut = signedOut;
  // Only this screen's own button is removed; another widget that has taken its place in the bar
  // stays.
  if (!signedOut) {
    // The bar lets the button go.
    if (setting_ && rightBarWidget() == setting_) setRightBarWidget(nullptr);
    return;
  }
  auto* setting = new QToolButton;
  setting->setObjectName("settingButton");
  setting->setIcon(QIcon(platform::ui::NamedImage("Setting")));
  setting->setIconSize(QSize(22, 22));
  setting->setAutoRaise(true);
  setting->setStyleSheet("QToolButton { border: none; background: transparent; }");
  // The button is its own context object, so the connection ends with it.
  QObject::connect(setting, &QToolButton::clicked, setting, [this] { go2Setting(); });
  // setting_ is a QPointer and turns null by itself when the button is deleted, so the check above
  // never meets a dangling pointer.
  setting_ = setting;
  setRightBarWidget(setting);
}

bool JoinMeetingViewController::topOfNavigation() const {
  platform::ui::NavigationController* nav = navigationController();
  return nav && nav->topViewController().get() == this;
}

void JoinMeetingViewController::bindViewModel() {
  RoutableScreen::bindViewModel();
  if (!model_) return;
  // shared_from_this needs a screen already owned by a shared_ptr, so this cannot run from the
  // constructor.
  std::weak_ptr<JoinMeetingViewController> weak =
      std::static_pointer_cast<JoinMeetingViewController>(shared_from_this());
  auto self = [weak] { return weak.lock(); };

  // 1. Every change of a field's text reaches the view model (read from the
  // field: a cut made while an edit is reported comes first).
  QObject::connect(roomId_, &QLineEdit::textChanged, page_,
                   [this] { model_->roomID.Set(roomId_->text().toStdString()); });
  // page_ is the context object: the connection, which holds a plain this, is gone once the page
  // is deleted.
  QObject::connect(roomPwd_, &QLineEdit::textChanged, page_,
                   [this] { model_->roomPwd.Set(roomPwd_->text().toStdString()); });
  QObject::connect(nickName_, &QLineEdit::textChanged, page_,
                   [this] { model_->nickName.Set(nickName_->text().toStdString()); });

  // 2. The last join's values fill the fields.
  refreshFromFront();

  // 3. The loading view while the join runs.
  bindings() += model_->joinMeetingCommand().executing().Skip(1).Subscribe([self](const bool& executing) {
    // Skip(1) drops the first report, so only later changes of the flag show or take down the
    // loading view.
    auto s = self();
    if (!s) return;
    s->hideKeyBoard();
    if (executing) {
      shell::views::AppAdditions::showEnterInfomation(nullptr, shell::views::Localized("v2_Logining"));
    } else {
      s->stopAnyLoading();
      JoinRaiseWindow();
      // The join may have stored new values (room, nick name, sign-in).
      s->refreshFromFront();
      s->refreshSignedOut();
    }
  });

  // 4. The run's values: the password prompt, a wrong password, start-up
  // states.
  bindings() += model_->joinMeetingCommand().values().Subscribe([self](const int64_t& value) {
    auto s = self();
    if (!s) return;
    // -1 and -2 ask something of the user and return before the text lookup; any other value is
    // treated as a start-up state with a text of its own.
    if (value == -1) return s->pushEnterRoomPasswordView();
    if (value == -2) return s->incorrectPassword();
    // At this one state the loading view's Cancel is turned off; its text is then shown like the
    // others.
    if (value == kJoinStartupUncancellableState) shell::views::AppAdditions::enterLoadingView().disableCancel();
    shell::views::AppAdditions::showEnterInfomation(nullptr, shell::views::Localized(JoinStartupTextKey(value)));
  });

  // 5. A result with a new version opens the update prompt.
  bindings() += model_->onUpdateInfo()
                    .Signal()
                    .DeliverOnMainThread()
                    .Filter([](const JoinMeetingViewModel::UpdateInfo& info) {
                      // popUpdateAlertWindow answers on this same subject, so its answer must fail
                      // this test or the prompt would open again. The has_value check is also what
                      // allows the dereference below.
                      return info.has_value() && JoinUpdateTruth(*info, "hasNewVersion");
                    })
                    .Subscribe([self](const JoinMeetingViewModel::UpdateInfo& info) {
                      if (auto s = self()) s->popUpdateAlertWindow(*info);
                    });

  // 6. The join button.
  QObject::connect(join_, &QPushButton::clicked, page_, [this] { model_->joinMeetingCommand().execute(); });

  // 7. The button needs a room number that is not 0 and a nick name.
  bindings() += platform::reactive::CombineLatest(model_->roomID.Signal(), model_->nickName.Signal())
                    .Subscribe([self](const std::pair<std::string, std::string>& fields) {
                      // A change of either text judges the latest pair. The password plays no
                      // part: a join may start without it, and the room then asks for it with the
                      // value -1.
                      if (auto s = self()) s->join_->setEnabled(JoinButtonEnabled(fields.first, fields.second));
                    });

  // 8. The loading view's Cancel stops the join while this screen is on
  // top of its navigation.
  bindings() += shell::views::AppAdditions::enterLoadingView().onCancel().Subscribe([self](const Unit&) {
    auto s = self();
    // The loading view is shared across the app, so its Cancel may belong to a join begun on
    // another screen; a join screen lower in the stack must not react.
    if (s && s->topOfNavigation()) s->cancelEnter();
  });

  // 9. The settings button while no account is signed in.
  refreshSignedOut();
}

// Null until a prompt with a text field has been shown, so callers must check.
QLineEdit* JoinMeetingViewController::passwordAlertField() const {
  if (!passwordAlert_ || passwordAlert_->textFields().empty()) return nullptr;
  return passwordAlert_->textFields().front();
}

void JoinMeetingViewController::pushEnterRoomPasswordView() {
  std::weak_ptr<JoinMeetingViewController> weak =
      std::static_pointer_cast<JoinMeetingViewController>(shared_from_this());
  auto alert = platform::ui::AlertController::Create(
      shell::views::Localized("EnterTheMeetingPasswordToAttendTheMeeting"), "", platform::ui::AlertStyle::Alert);
  QLineEdit* field = alert->addTextField(shell::views::Localized("InputConfPassword"), true);
  platform::ui::ViewController* on = alertWindowVC();
  // Without a field or a screen to present on, nobody could answer, and the join would be left
  // waiting for a password.
  if (!field || !on) {
    cancelEnter();
    return;
  }
  field->setProperty("tag", kJoinPasswordFieldTag);
  field->setObjectName("passwordPromptField");
  field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  // textEdited reports typing only, so the setText in passwordPromptChanged and the clear in
  // incorrectPassword do not call back in here.
  QObject::connect(field, &QLineEdit::textEdited, field, [weak] {
    if (auto s = weak.lock()) s->passwordPromptChanged();
  });
  alert->addAction({shell::views::Localized("Cancel"), platform::ui::AlertActionStyle::Cancel,
                    [weak](const platform::ui::AlertAction&) {
                      if (auto s = weak.lock()) s->cancelEnter();
                    }});
  alert->addAction({shell::views::Localized("confirm"), platform::ui::AlertActionStyle::Default,
                    [weak, field](const platform::ui::AlertAction&) {
                      auto s = weak.lock();
                      if (!s) return;
                      const std::string password = field->text().toStdString();
                      // An empty password keeps the join waiting: after the message is closed a
                      // fresh prompt is built, which replaces passwordAlert_.
                      if (!password.empty()) return s->onInputRoomPwd(password);
                      s->messageBox("PasswordEmptyMsg", [weak] {
                        if (auto again = weak.lock()) again->pushEnterRoomPasswordView();
                      });
                    }});
  // No preferred action: Return in the prompt's field ends nothing.
  passwordAlert_ = alert;
  // The focus is set in the completion callback, once the prompt has been presented.
  platform::ui::AlertController::Show(on, alert, true, [field] { field->setFocus(Qt::OtherFocusReason); });
}

void JoinMeetingViewController::passwordPromptChanged() {
  QLineEdit* field = passwordAlertField();
  if (!field) return;
  const bool publicLogin = !model_->steps().bPublicLogin || model_->steps().bPublicLogin();
  const std::u16string text = field->text().toStdU16String();
  // The prompt has its own limit, which depends on the login kind, while the form's password field
  // uses one fixed limit.
  const std::u16string cut = JoinCutUnits(text, JoinPromptPasswordLimit(publicLogin));
  // setText also clears the field's undo history.
  if (cut != text) field->setText(QString::fromStdU16String(cut));
  model_->roomPwd.Set(field->text().toStdString());
  // The form's password field is not touched here; it picks up the stored password through
  // refreshFromFront when the join ends.
  if (model_->steps().setLastRoomPwd) model_->steps().setLastRoomPwd(model_->roomPwd.Get());
}

void JoinMeetingViewController::onInputRoomPwd(const std::string& password) {
  // The prompt has already turned away an empty text; this keeps the rule for other callers of the
  // public method.
  if (password.empty()) return;
  if (model_->steps().inputMeetingPwd) model_->steps().inputMeetingPwd(password);
}

void JoinMeetingViewController::incorrectPassword() {
  if (QLineEdit* field = passwordAlertField()) field->clear();
  std::weak_ptr<JoinMeetingViewController> weak =
      std::static_pointer_cast<JoinMeetingViewController>(shared_from_this());
  // passwordAlert_ stays set after a prompt closes, so this is true once this screen has shown
  // one. Otherwise the wrong password came from the form, and the join is cancelled so that the
  // user can correct it there.
  const bool hadPrompt = passwordAlert_ != nullptr;
  messageBox("WrongMeetingPassword", [weak, hadPrompt] {
    auto s = weak.lock();
    if (!s) return;
    if (hadPrompt)
      s->pushEnterRoomPasswordView();
    else
      s->cancelEnter();
  });
}

void JoinMeetingViewController::popUpdateAlertWindow(const UpdateInformation& info) {
  // The prompt's buttons need only the model, so they hold that weakly and do not depend on the
  // screen.
  std::weak_ptr<JoinMeetingViewModel> weakModel = model_;
  // Refers to info by reference and must not outlive this call; the button callback further down
  // copies info instead.
  auto get = [&info](const char* key) {
    auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
  };
  const JoinUpdatePrompt prompt = JoinUpdatePromptFor(info);
  if (prompt == JoinUpdatePrompt::kContinue) {
    // Nothing to ask: the result goes back on the subject with its new version taken out, just as
    // when the user declines an optional update.
    model_->onUpdateInfo().OnNext(JoinWithoutNewVersion(info));
    return;
  }
  // Choosing the update gives up the join, for the optional and the forced prompt alike.
  auto updateNow = [weakModel] {
    if (auto m = weakModel.lock()) m->cancelJoinMeeting().execute();
  };
  shell::GlobalMethods& methods = shell::GlobalMethods::Shared();
  // Keeps a missing address (nullopt) apart from one that is present but empty; get alone would
  // return an empty string for both.
  const std::optional<std::string> url =
      info.count("updateUrl") ? std::optional<std::string>(get("updateUrl")) : std::nullopt;
  if (prompt == JoinUpdatePrompt::kOptional) {
    methods.optinalUpdate(get("newVersion"), url, true, get("desc"), updateNow, [weakModel, info] {
      // The window takes the keyboard back, and the join goes on.
      JoinRaiseWindow();
      if (auto m = weakModel.lock()) m->onUpdateInfo().OnNext(JoinWithoutNewVersion(info));
    });
  } else {
    // Unlike the optional prompt, this one is given no callback for going on without the update.
    methods.forceUpdate(get("newVersion"), url, true, get("desc"), updateNow);
  }
}

void RegisterJoinMeetingScreen(shell::ControllerFactories& factories, JoinMeetingProgram program) {
  // A view model already registered under this name is kept, so a program can supply its own by
  // registering it first.
  if (!shell::ViewModel::IsRegistered(kJoinMeetingViewModelName))
    shell::ViewModel::Register<JoinMeetingViewModel>(kJoinMeetingViewModelName);
  factories.registerController(kJoinMeetingControllerName,
                               [](std::shared_ptr<shell::ViewModel> vm) -> shell::ControllerPtr {
                                 auto model = std::dynamic_pointer_cast<JoinMeetingViewModel>(vm);
                                 // Null or a view model of another type is replaced by a new one,
                                 // so the screen gets a model of the type it works with.
                                 if (!model) model = shell::ViewModel::Create<JoinMeetingViewModel>();
                                 return std::make_shared<JoinMeetingViewController>(std::move(model));
                               });
  JoinHooks hooks;
  hooks.postEvent = std::move(program.postEvent);
  hooks.openRoute = [](const std::string& path) { return shell::Router::instance().open(path); };
  // The fallback route carries no arguments, so the style and the event prefix are dropped.
  if (program.pushSettings)
    hooks.pushSettings = std::move(program.pushSettings);
  else
    hooks.pushSettings = [](int, const std::string&) { shell::Router::instance().open(shell::routes::kPushSettings); };
  SetJoinHooks(std::move(hooks));
}

bool CancelEnterOnLivingJoinScreen() {
  auto screen = shell::views::BaseViewController::viewControllerInstanceForClass<JoinMeetingViewController>();
  if (!screen) return false;
  screen->cancelEnter();
  // True tells that a join screen was alive, not that a join was actually running.
  return true;
}

}  // namespace home::views
