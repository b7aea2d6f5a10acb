/*
 * Runs the registration form: four fields, a button that requests a message, the register button
 * and a line linking to the agreement. Edits and clicks go to model_, which answers through the
 * closures of a RegisterUserDisplay, and refreshButtons() then reads the buttons' state back from
 * it. viewDidLoad() builds all the widgets first, then sets the display, binds the fields and lays
 * out, because the later steps use the widgets. On success the controller presents a
 * RegisterTipViewController with the new login.
 */
#include "screens/signin/views/registeruserviewcontroller.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "platform/ui/textfield.h"
#include "platform/ui/uikit.h"
#include "screens/signin/views/registertipviewcontroller.h"
#include "screens/signin/views/signinlook.h"
#include "screens/signin/weblinks.h"
#include "shell/globalmethods.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace signin::views {

namespace {

using platform::ui::TextField;
using shell::views::ColorFromHex;

constexpr double kSendFontPx = 13;
constexpr double kAgreementFontPx = 14;
const QColor kAgreementLabelColour(172, 177, 183);
const QColor kAgreementLinkColour(64, 159, 249);
const QColor kAgreementLinkPressedColour(28, 102, 177);
// The navigation bar's tint.
constexpr char kBackArrowTint[] = "28282D";

QString Text(const std::string& key) { return QString::fromStdString(shell::views::Localized(key)); }

// The font at which text fits width: the font itself when it does, else a
// smaller pixel size (never below 1).
QFont FittedFont(const QFont& font, const QString& text, int width) {
  QFont f = font;
  const double natural = QFontMetricsF(f).horizontalAdvance(text);
  // Empty text has no width and a widget not yet laid out may have none, so both leave here before
  // the division below.
  if (natural <= width || natural <= 0 || width <= 0) return f;
  // pixelSize() is -1 for a font set in points; the line height stands in for it.
  double px = f.pixelSize() > 0 ? f.pixelSize() : QFontMetricsF(f).height();
  // For 14 px text that is 100 wide in a space of 75, 14 * 75 / 100 is 10.5, floored to 10. Glyph
  // widths don't scale exactly with the size, so the loop below steps down further while the text
  // is still too wide.
  px = std::max(1.0, std::floor(px * width / natural));
  f.setPixelSize(static_cast<int>(px));
  while (px > 1 && QFontMetricsF(f).horizontalAdvance(text) > width) f.setPixelSize(static_cast<int>(--px));
  return f;
}

TextField* MakeField(QWidget* parent, const std::string& placeholderKey, const char* objectName) {
  auto* field = new TextField(parent);
  field->setObjectName(objectName);
  field->setFont(platform::ui::SystemFontPx(16));
  QPalette pal = field->palette();
  pal.setColor(QPalette::Text, ColorFromHex(kRegisterFieldText));
  field->setPalette(pal);
  StyleRoundField(field, Text(placeholderKey), ColorFromHex(kRegisterFieldBackground));
  return field;
}

// Shows the text the field settled on. Undo stays off in the mobile and
// password fields: a cut clears the history, and so does an edit that
// needed none.
void ShowSettled(TextField* field, const std::string& settled) {
  const QString text = QString::fromStdString(settled);
  // The texts differ when the model kept something other than what was typed; its version then
  // replaces the field's.
  if (text != field->text()) {
    field->SetTextCut(text);
    return;
  }
  if (!field->isUndoAvailable() && !field->isRedoAvailable()) return;
  // setText() puts the cursor at the end. After an edit at position 3 of 8 characters the cursor
  // would jump to 8, so it is put back.
  const int cursor = field->cursorPosition();
  // Setting the same text changes nothing but the history.
  field->QLineEdit::setText(text);
  field->setCursorPosition(cursor);
}

// The agreement link: its title in the link colour, darker while pressed,
// shrinking to fit.
class AgreementLinkButton : public QAbstractButton {
 public:
  explicit AgreementLinkButton(QWidget* parent) : QAbstractButton(parent) {
    setFont(platform::ui::SystemFontPx(kAgreementFontPx));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  QSize sizeHint() const override {
    // Rounded up, so that at this width FittedFont() has no reason to shrink the title.
    return QSize(static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))), kAgreementHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The fitted size is worked out for each paint and never stored in font(), so the title grows
    // back when the button widens.
    p.setFont(FittedFont(font(), text(), width()));
    p.setPen(isDown() ? kAgreementLinkPressedColour : kAgreementLinkColour);
    p.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
      QPen pen(kAgreementLinkColour);
      pen.setStyle(Qt::DotLine);
      p.setPen(pen);
      p.drawLine(0, height() - 1, width(), height() - 1);
    }
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Enter and Return click on the press itself; other keys, Space among them, keep
    // QAbstractButton's handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }
};

void OpenAgreement() {
  // Without links in the environment the click does nothing.
  if (auto links = shell::GlobalMethods::Shared().environment().links) links->open(AgreementUrl());
}

}  // namespace

// Places the label and the link side by side. When they fit, the pair is centred at its natural
// widths: 100 and 120 on a line of 320 leave 100 over, so the label starts at 50 and the link at
// 150. Otherwise both shrink in proportion and fill the line: 150 and 250 on a line of 200 become
// 75 and 125.
AgreementLine LayoutAgreementLine(double lineWidth, double labelWidth, double linkWidth) {
  AgreementLine line;
  const double both = labelWidth + linkWidth;
  if (both < lineWidth) {
    line.labelX = (lineWidth - both) / 2;
    line.labelWidth = labelWidth;
    line.linkX = line.labelX + labelWidth;
    line.linkWidth = linkWidth;
  } else {
    line.labelX = 0;
    // Both widths can be 0 on a line of width 0, which would divide by zero.
    line.labelWidth = both > 0 ? labelWidth * lineWidth / both : 0;
    line.linkX = line.labelWidth;
    // The link takes what the label leaves, so the two end exactly at the line's end.
    line.linkWidth = lineWidth - line.labelWidth;
  }
  return line;
}

// ---------------------------------------------------------------------------
// ShrinkingLabel

ShrinkingLabel::ShrinkingLabel(QWidget* parent) : QLabel(parent) {}

// Starts from the label's own font each time, so a shrunken label returns to full size when it
// gets room.
QFont ShrinkingLabel::fittedFont() const { return FittedFont(font(), text(), width()); }

void ShrinkingLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(fittedFont());
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---------------------------------------------------------------------------
// SendMessageButton

SendMessageButton::SendMessageButton(QWidget* parent) : QAbstractButton(parent) {
  setFont(platform::ui::SystemFontPx(kSendFontPx));
  setCursor(Qt::PointingHandCursor);
  // A click leaves the keyboard in the field being typed in.
  setFocusPolicy(Qt::TabFocus);
}

void SendMessageButton::setTitles(const QString& normal, const QString& disabled) {
  normal_ = normal;
  disabled_ = disabled;
  // paintEvent() and titleWidth() read shownTitle() directly; this keeps the button's text() in
  // step with them.
  setText(shownTitle());
  update();
}

QColor SendMessageButton::titleColour() const {
  return ColorFromHex(isEnabled() ? kSendTitleColour : kSendTitleDisabledColour);
}

int SendMessageButton::titleWidth() const {
  // Measured at the full font size and rounded up. refreshButtons() gives the button this width,
  // so paintEvent() normally draws without shrinking.
  return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(shownTitle())));
}

QSize SendMessageButton::sizeHint() const { return QSize(titleWidth(), kRegisterRowHeight); }

void SendMessageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QString title = shownTitle();
  p.setFont(FittedFont(font(), title, width()));
  p.setPen(isDown() ? titleColour().darker(130) : titleColour());
  p.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, title);
  if (hasFocus()) {
    QPen pen(titleColour());
    pen.setStyle(Qt::DotLine);
    p.setPen(pen);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel puts the thin line on pixel centres, where antialiasing doesn't smear it over
    // two rows or columns.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 6.5, -0.5, -6.5), 4, 4);
  }
}

void SendMessageButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // refreshButtons() enables or disables the button before it passes new titles, so this may set
  // an old title for a moment; setTitles() replaces it in the same call.
  if (event->type() == QEvent::EnabledChange) setText(shownTitle());
}

void SendMessageButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (isEnabled()) click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// RegisterUserViewController

// The content under the navigation bar: lays itself out with its size, and
// a click on it hides the keyboard.
class RegisterUserViewController::Page : public QWidget {
 public:
  explicit Page(RegisterUserViewController* owner) : owner_(owner) {}

 protected:
  void resizeEvent(QResizeEvent*) override { owner_->layoutContent(); }
  void mousePressEvent(QMouseEvent* event) override {
    owner_->endEditing();
    QWidget::mousePressEvent(event);
  }

 private:
  RegisterUserViewController* owner_;
};

RegisterUserViewController::RegisterUserViewController(RegisterUserPorts ports, RegisterTipPorts tipPorts)
    : RoutableScreen(kRegisterUserControllerName),
      model_(RegisterUserModel::Create(std::move(ports))),
      tipPorts_(std::move(tipPorts)) {}

// The display's closures hold a bare this, and model_ is shared, so the model may outlive the
// controller. An empty display takes the closures away before this is gone.
RegisterUserViewController::~RegisterUserViewController() { model_->setDisplay({}); }

QWidget* RegisterUserViewController::loadView() {
  auto* view = new QWidget;
  view->setAutoFillBackground(true);
  QPalette pal = view->palette();
  pal.setColor(QPalette::Window, ColorFromHex(kRegisterBackground));
  view->setPalette(pal);
  scroll_ = new QScrollArea(view);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content follows the viewport's size but never goes below its minimum height.
  // layoutContent() sets that minimum, and scrolling in short windows depends on it.
  scroll_->setWidgetResizable(true);
  scroll_->setFocusPolicy(Qt::NoFocus);
  content_ = new Page(this);
  content_->setObjectName("registerContent");
  content_->setAutoFillBackground(true);
  content_->setPalette(pal);
  content_->setFocusPolicy(Qt::ClickFocus);
  scroll_->setWidget(content_);
  scroll_->viewport()->setAutoFillBackground(true);
  scroll_->viewport()->setPalette(pal);
  // The scroll area fills the view.
  class Filler : public QObject {
   public:
    Filler(QWidget* view, QScrollArea* scroll) : QObject(view), scroll_(scroll) { view->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
      // The cast holds because the filter is installed on the view alone. Returning false lets the
      // view handle its events as usual.
      if (event->type() == QEvent::Resize) scroll_->setGeometry(static_cast<QWidget*>(watched)->rect());
      return false;
    }

   private:
    QScrollArea* scroll_;
  };
  // The view is its parent and deletes it.
  new Filler(view, scroll_);
  return view;
}

void RegisterUserViewController::viewDidLoad() {
  RoutableScreen::viewDidLoad();
  // The arrow in the navigation bar's tint: the picture is drawn for dark
  // bars and would vanish on the white one.
  auto* back = shell::views::createTintedBackArrow(ColorFromHex(kBackArrowTint), [this] { back2UserLogin(); });
  backItem_ = back;
  setLeftBarWidget(back);
  setTitle(shell::views::Localized("register"));

  tfCompanyName_ = MakeField(content_, "CompanyName", "tfCompanyName");
  tfNickName_ = MakeField(content_, "NickName", "tfNickName");
  tfMobile_ = MakeField(content_, "mobileNum", "tfMobile");
  // The hint only steers input methods and doesn't filter a hardware keyboard; what stays in the
  // field is decided by mobileChanged(), bound in bindFields().
  tfMobile_->setInputMethodHints(Qt::ImhDigitsOnly);
  tfPwd_ = MakeField(content_, "LoginPassword", "tfPwd");
  tfPwd_->setEchoMode(QLineEdit::Password);
  tfPwd_->setInputMethodHints(Qt::ImhLatinOnly | Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);

  btnSendMessage_ = new SendMessageButton(content_);
  btnSendMessage_->setObjectName("btnSendMessage");
  // The button lies over the right end of tfMobile_, where refreshButtons() puts it, so it has to
  // stay above the field to be seen and clicked.
  btnSendMessage_->raise();
  QObject::connect(btnSendMessage_, &QAbstractButton::clicked, btnSendMessage_, [this] { model_->sendMessage(); });

  btnRegister_ = MakePrimaryButton(Text("register"), content_);
  btnRegister_->setObjectName("btnRegister");
  btnRegister_->setAutoDefault(true);
  QObject::connect(btnRegister_, &QAbstractButton::clicked, btnRegister_, [this] { model_->registerUser(); });

  agreementLabel_ = new ShrinkingLabel(content_);
  agreementLabel_->setObjectName("agreementLabel");
  agreementLabel_->setFont(platform::ui::SystemFontPx(kAgreementFontPx));
  QPalette labelPal = agreementLabel_->palette();
  labelPal.setColor(QPalette::WindowText, kAgreementLabelColour);
  agreementLabel_->setPalette(labelPal);
  agreementLabel_->setText(Text("clickAgree"));
  auto* link = new AgreementLinkButton(content_);
  link->setObjectName("agreementLink");
  link->setText(Text("qelAgreement"));
  QObject::connect(link, &QAbstractButton::clicked, link, [] { OpenAgreement(); });
  agreementLink_ = link;

  // Each call moves its second widget to just after its first, so the chain is built from the
  // front; calls in another order could break a link already made.
  QWidget::setTabOrder(tfCompanyName_, tfNickName_);
  QWidget::setTabOrder(tfNickName_, tfMobile_);
  QWidget::setTabOrder(tfMobile_, btnSendMessage_);
  QWidget::setTabOrder(btnSendMessage_, tfPwd_);
  QWidget::setTabOrder(tfPwd_, btnRegister_);
  QWidget::setTabOrder(btnRegister_, agreementLink_);

  // Esc goes back, as the back item does; during a registration it ends
  // the wait, as the busy overlay's Cancel does.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), view(), nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  QObject::connect(escape, &QShortcut::activated, view(), [this] {
    if (model_->isRegistering()) return model_->cancelRegistration();
    back2UserLogin();
  });

  RegisterUserDisplay display;
  display.changed = [this] { refreshButtons(); };
  display.messageBox = [this](const std::string& text) { messageBox(text); };
  display.showTip = [this](const std::string& text) { showTip(text); };
  // The wait on the server ends by the user's Cancel (or Esc) too.
  std::weak_ptr<RegisterUserModel> weakModel = model_;
  // The closures hold the model weakly. The model keeps this display, so a strong pointer would
  // make it own itself and never be freed. The overlay's Cancel may also come after the model has
  // gone, and it still takes the overlay down.
  display.showBusy = [weakModel](const std::string& key) {
    shell::views::AppAdditions::showBusyHUD(nullptr, shell::views::Localized(key), [weakModel] {
      if (auto model = weakModel.lock()) model->cancelRegistration();
      shell::views::AppAdditions::stopBusyHUD();
    });
  };
  display.stopAnyLoading = [this] { stopAnyLoading(); };
  // Only these two fields give up the focus; a name field being typed in keeps it.
  display.endMobileAndPasswordEditing = [this] {
    for (TextField* field : {tfMobile_, tfPwd_})
      if (field->hasFocus()) field->clearFocus();
  };
  display.presentSuccess = [this](const std::string& user, const std::string& password) {
    presentSuccess(user, password);
  };
  // Set before bindFields(), whose first calls already reach the model, so that whatever it
  // reports in answer has somewhere to go.
  model_->setDisplay(std::move(display));
  bindFields();
  // Resizes that came before the fields existed were dropped, so the first layout is done by hand.
  layoutContent();
}

void RegisterUserViewController::bindFields() {
  tfCompanyName_->editingChanged = [this] { model_->companyNameChanged(tfCompanyName_->text().toStdString()); };
  tfNickName_->editingChanged = [this] { model_->nickNameChanged(tfNickName_->text().toStdString()); };
  tfMobile_->editingChanged = [this] {
    // The model returns the text to keep, and ShowSettled() writes it back into the field.
    ShowSettled(tfMobile_, model_->mobileChanged(tfMobile_->text().toStdString()));
  };
  tfPwd_->editingChanged = [this] { ShowSettled(tfPwd_, model_->passwordChanged(tfPwd_->text().toStdString())); };
  // Return moves on to the next field; in the last one it registers when
  // the form is complete.
  tfCompanyName_->shouldReturn = [this] { tfNickName_->setFocus(Qt::TabFocusReason); };
  tfNickName_->shouldReturn = [this] { tfMobile_->setFocus(Qt::TabFocusReason); };
  tfMobile_->shouldReturn = [this] { tfPwd_->setFocus(Qt::TabFocusReason); };
  tfPwd_->shouldReturn = [this] {
    if (btnRegister_->isEnabled()) btnRegister_->click();
  };
  // The fields' texts at once (empty on a new screen), then every edit.
  tfCompanyName_->editingChanged();
  tfNickName_->editingChanged();
  tfMobile_->editingChanged();
  tfPwd_->editingChanged();
}

void RegisterUserViewController::refreshButtons() {
  // Runs on the model's changed call and at the end of placing the rows. It takes the whole state
  // from the model each time, so repeated calls do no harm.
  if (!btnSendMessage_) return;
  const QString normal = Text(model_->sendTitleKey());
  // With no countdown running, the disabled button keeps the normal title.
  const QString disabled =
      model_->sendCountdownTitle().empty() ? normal : QString::fromStdString(model_->sendCountdownTitle());
  btnSendMessage_->setEnabled(model_->sendEnabled());
  btnSendMessage_->setTitles(normal, disabled);
  btnRegister_->setEnabled(model_->registerEnabled());
  // The send button's width follows its title.
  const int w = btnSendMessage_->titleWidth();
  const QRect mobile = tfMobile_->geometry();
  // right() is the last column inside the field, hence the 1. For a field at 15 that is 290 wide,
  // right() is 304 and the edge 305; with an inset of 10 and a title of 70 the button starts at
  // 225.
  btnSendMessage_->setGeometry(mobile.right() + 1 - kSendButtonRightInset - w, mobile.top(), w, kRegisterRowHeight);
}

void RegisterUserViewController::layoutContent() {
  // viewDidLoad() creates this field first, so without it there is nothing to place.
  if (!tfCompanyName_) return;
  const int width = content_->width();
  const int fieldWidth = std::max(0, width - 2 * kRegisterSideMargin);
  int y = kRegisterFirstTop;
  // The list's order is the order on screen, from the top down.
  for (QWidget* row : std::initializer_list<QWidget*>{tfCompanyName_, tfNickName_, tfMobile_, tfPwd_, btnRegister_}) {
    row->setGeometry(kRegisterSideMargin, y, fieldWidth, kRegisterRowHeight);
    y += kRegisterRowHeight + kRegisterRowGap;
  }
  // Must follow the loop, as the send button is placed from tfMobile_'s new geometry.
  refreshButtons();
  // The agreement line, measured within the line's width.
  const int lineTop = btnRegister_->geometry().bottom() + 1 + kAgreementGap;
  const auto natural = [width](const QFont& font, const QString& text) {
    // The cap keeps one very long text from squeezing out the other. On a line of 300, a label of
    // 100 beside a link of 500 counts the link as 300, so the label gets 75 instead of 50.
    return std::min<double>(width, std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
  };
  const AgreementLine line = LayoutAgreementLine(width, natural(agreementLabel_->font(), agreementLabel_->text()),
                                                 natural(agreementLink_->font(), agreementLink_->text()));
  const int labelX = static_cast<int>(std::lround(line.labelX));
  // Edges are rounded, not widths, and the link starts at this same edge, so no gap or overlap can
  // appear. With a label of 100 and a link of 120 on a line of 321, the edges 50.5, 150.5 and
  // 270.5 become 51, 151 and 271.
  const int labelRight = static_cast<int>(std::lround(line.labelX + line.labelWidth));
  agreementLabel_->setGeometry(labelX, lineTop, labelRight - labelX, kAgreementHeight);
  agreementLink_->setGeometry(
      labelRight, lineTop, static_cast<int>(std::lround(line.linkX + line.linkWidth)) - labelRight, kAgreementHeight);
  // Short windows scroll to the end of the agreement line.
  content_->setMinimumHeight(lineTop + kAgreementHeight + kAgreementGap);
}

void RegisterUserViewController::viewDidAppear(bool animated) {
  RoutableScreen::viewDidAppear(animated);
  model_->appeared();
}

void RegisterUserViewController::back2UserLogin() {
  // Outside a navigation controller there is nothing to pop, and the call does nothing.
  if (auto* nav = navigationController()) nav->popViewController(true);
}

void RegisterUserViewController::endEditing() {
  if (!content_) return;
  // focusWidget() may name a child that had the focus earlier, or content_ itself, which
  // isAncestorOf() rules out.
  QWidget* focus = content_->focusWidget();
  if (focus != nullptr && content_->isAncestorOf(focus)) focus->clearFocus();
  // The focus stays inside the view because the Esc shortcut from viewDidLoad() works only while
  // the view or one of its children has it.
  content_->setFocus(Qt::OtherFocusReason);
}

void RegisterUserViewController::presentSuccess(const std::string& user, const std::string& password) {
  auto tip = std::make_shared<RegisterTipViewController>(tipPorts_);
  // The login goes in before presenting, since the tip's button saves whatever it holds when
  // clicked.
  tip->setUser(user);
  tip->setPassword(password);
  presentViewController(tip, platform::ui::PresentOptions{}, true);
}

// The view model passed in is ignored; the controller creates its own RegisterUserModel.
shell::ControllerPtr MakeRegisterUserViewController(std::shared_ptr<shell::ViewModel>) {
  return std::make_shared<RegisterUserViewController>();
}

}  // namespace signin::views
