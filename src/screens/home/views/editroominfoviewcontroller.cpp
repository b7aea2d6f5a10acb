/*
 * Builds a scrolling form that creates or edits a room, and a two-row list that picks its login
 * type. Text typed in the form goes through a length and digit filter into a shared view model;
 * the model's signals come back to tint Save, move the switches, show messages and close the form.
 * Positions derive from three animated offsets (nameTop_, chairTop_, roomTop_), which animations
 * change before asking for a full layout. Widgets must exist before binding, and the route data
 * must be applied before the widgets are built, since it picks the mode. The list writes its
 * choice into the same model, which updates the form's login-type row.
 */
#include "screens/home/views/editroominfoviewcontroller.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>
#include <utility>

#include "platform/notificationcenter.h"
#include "platform/ui/animation.h"
#include "platform/ui/textfield.h"
#include "platform/ui/viewcontroller.h"
#include "services/networkuse.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace home::views {

namespace {

using shell::views::AppAdditions;
using shell::views::ColorFromHex;
using shell::views::Localized;
using shell::views::PixelFont;

// The colours are named by role: the same grey serves an off label and a disabled Save, but either
// can change without the other.
constexpr char kRoomFormOnLabelHex[] = "28282D";
constexpr char kRoomFormOffLabelHex[] = "ADB0B5";
constexpr char kRoomFormValidHex[] = "3290F6";
constexpr char kRoomFormInvalidHex[] = "ADB0B5";
constexpr char kRoomFormSeparatorHex[] = "ECEDEE";
constexpr char kRoomFormBackgroundHex[] = "F0F2F6";
constexpr char kRoomFormSectionHex[] = "8C9096";
constexpr char kRoomFormPlaceholderHex[] = "BBBEC3";
constexpr int kRoomFormInset = 15;
// Together with the inset this fixes where fields start: 15 + 136 = 151 pixels from the left edge
// of a row.
constexpr int kRoomFormLabelWidth = 136;

QString RoomFormQ(const std::string& s) { return QString::fromStdString(s); }

// Sets two palette roles because a QLabel draws with WindowText while text inputs draw with Text.
// updatePasswordRow reads WindowText back as the start colour of its fade, so that role has to
// stay in step.
void RoomFormSetTextColor(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  w->setPalette(p);
}

// Blends each channel linearly: t = 0 gives a, t = 1 gives b. Keep t within 0 to 1, as fromRgbF
// expects channels in that range. Alpha is not blended; the result is opaque.
QColor RoomFormMix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                          a.blueF() + (b.blueF() - a.blueF()) * t);
}

// The animation library eases out; the keyboard's lift eases in, as the
// keyboard itself does.
double RoomFormEaseIn(double easedOut) {
  // Inverts the cubic ease-out 1 - (1 - t)^3 to recover linear time, then applies the quadratic
  // ease-in. For example 0.875 gives 1 - cbrt(0.125) = 0.5, and InQuad turns that into 0.25. The
  // max stops an input slightly above 1 from pushing t past 1.
  const double t = 1.0 - std::cbrt(std::max(0.0, 1.0 - easedOut));
  return QEasingCurve(QEasingCurve::InQuad).valueForProgress(t);
}

// A white form row with a separator along its bottom (inset on the left);
// a tappable one reports clicks, Enter and Space.
class RoomFormRow : public QWidget {
 public:
  explicit RoomFormRow(QWidget* parent) : QWidget(parent) {}
  // Being set is what makes a row tappable: without it clicks and keys fall through to QWidget,
  // and no focus frame is drawn.
  std::function<void()> onTap;
  bool chevron = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // Uses the row's last pixel line, so a child that covers the full height would hide it;
    // layoutForm makes the fields one pixel shorter for this reason.
    p.fillRect(QRect(kRoomFormInset, height() - 1, width() - kRoomFormInset, 1), ColorFromHex(kRoomFormSeparatorHex));
    if (chevron) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(ColorFromHex(kRoomFormOffLabelHex), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      // In a row 320 wide the chevron runs from x = 299 to its tip at 304, just inside the
      // 15-pixel inset.
      const double x = width() - kRoomFormInset - 6, y = height() / 2.0;
      p.drawPolyline(QPolygonF({QPointF(x, y - 5), QPointF(x + 5, y), QPointF(x, y + 5)}));
    }
    if (hasFocus() && onTap) {
      p.setPen(QPen(ColorFromHex(kRoomFormValidHex), 1));
      p.setBrush(Qt::NoBrush);
      // With a whole-number rectangle drawRect strokes one pixel beyond its width and height, so
      // the right and bottom edges come in by one more than the left and top.
      p.drawRect(rect().adjusted(1, 1, -2, -2));
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The release has to land inside the row, so pressing and then dragging off it cancels the
    // tap.
    if (onTap && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
      onTap();
      return;
    }
    QWidget::mouseReleaseEvent(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (onTap && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)) {
      onTap();
      return;
    }
    QWidget::keyPressEvent(e);
  }
};

// The navigation bar's Save: a text button in its tint.
class RoomFormBarButton : public QAbstractButton {
 public:
  explicit RoomFormBarButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setFont(PixelFont(16));
    setCursor(Qt::PointingHandCursor);
    // Reachable by Tab, but a click does not move the focus onto the button itself.
    setFocusPolicy(Qt::TabFocus);
  }
  void setTint(const QColor& c) {
    tint_ = c;
    update();
  }
  // Measures the current text, so the text has to be set before the button is sized from this
  // hint.
  QSize sizeHint() const override {
    QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 10, fm.height() + 10};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    // Painting ignores the enabled state: the tint alone shows whether Save is available, so
    // setSaveTint changes both together. A held button is drawn 30% lighter.
    p.setPen(isDown() ? tint_.lighter(130) : tint_);
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  QColor tint_;
};

QLabel* RoomFormRowLabel(QWidget* parent, const std::string& key) {
  auto* label = new QLabel(RoomFormQ(Localized(key)), parent);
  label->setFont(PixelFont(15));
  RoomFormSetTextColor(label, ColorFromHex(kRoomFormOnLabelHex));
  return label;
}

// The frameless field with a white base blends into its white row, so it looks like plain text on
// the row.
platform::ui::TextField* RoomFormField(QWidget* parent, const std::string& placeholderKey) {
  auto* field = new platform::ui::TextField(parent);
  field->setFrame(false);
  field->setFont(PixelFont(15));
  field->setPlaceholderText(RoomFormQ(Localized(placeholderKey)));
  QPalette p = field->palette();
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::Text, ColorFromHex(kRoomFormOnLabelHex));
  p.setColor(QPalette::PlaceholderText, ColorFromHex(kRoomFormPlaceholderHex));
  field->setPalette(p);
  return field;
}

}  // namespace

// ---------------------------------------------------------------------------
// The form's widgets

// The screen's view: the scrolling form fills it.
class EditRoomInfoViewController::Page : public QWidget {
 public:
  explicit Page(QWidget* parent = nullptr) : QWidget(parent) {}
  // The two callbacks belong to different instances: the outer page gets onResize to redo the
  // layout, the scrolled inner page gets onTap to end editing. Either may stay empty.
  std::function<void()> onResize;
  std::function<void()> onTap;

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (onResize) onResize();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (onTap) onTap();
    QWidget::mousePressEvent(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    // Qt passes a key that a child leaves unhandled up to its parents, so Escape pressed in a
    // field can arrive here and end editing just as a click on the page does.
    if (e->key() == Qt::Key_Escape && onTap) {
      onTap();
      return;
    }
    QWidget::keyPressEvent(e);
  }
};

// The base class is initialised before the members, so it copies viewModel before model_ moves
// from it. Swapping which of the two moves would leave model_ empty.
EditRoomInfoViewController::EditRoomInfoViewController(std::shared_ptr<EditRoomInfoViewModel> viewModel,
                                                       RoomFormScreenHooks hooks)
    : RoutableScreen(kEditRoomInfoControllerName, viewModel), model_(std::move(viewModel)), hooks_(std::move(hooks)) {
  // Only empty hooks get a default, so one given by the caller stays. After this both can be
  // called without a check, which saveRoomInfo and pushLoginType rely on.
  if (!hooks_.isEnableInterNet)
    hooks_.isEnableInterNet = [] { return services::NetworkConfigUtils::isEnableInterNet(); };
  if (!hooks_.makeLoginTypeScreen) {
    hooks_.makeLoginTypeScreen = [](std::shared_ptr<EditRoomInfoViewModel> vm) {
      return std::make_shared<RoomLoginTypeViewController>(std::move(vm));
    };
  }
}

EditRoomInfoViewController::~EditRoomInfoViewController() = default;

// A view model of another type casts to null, and the base slot then gets that null as well, so
// the two slots agree. viewDidLoad creates a fresh model if it finds none.
void EditRoomInfoViewController::setViewModel(std::shared_ptr<shell::ViewModel> viewModel) {
  model_ = std::dynamic_pointer_cast<EditRoomInfoViewModel>(viewModel);
  RoutableScreen::setViewModel(model_);
}

QWidget* EditRoomInfoViewController::loadView() {
  auto* root = new Page();
  root->setAutoFillBackground(true);
  QPalette bg = root->palette();
  bg.setColor(QPalette::Window, ColorFromHex(kRoomFormBackgroundHex));
  root->setPalette(bg);
  // shared_from_this needs the controller to be owned by a shared_ptr already, so this cannot move
  // into the constructor. The callbacks hold it weakly so that the widgets do not keep it alive.
  std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
  root->onResize = [weak] {
    if (auto self = std::static_pointer_cast<EditRoomInfoViewController>(weak.lock())) self->layoutForm();
  };

  scroll_ = new QScrollArea(root);
  scroll_->setFrameShape(QFrame::NoFrame);
  // layoutForm sizes the inner page itself; a resizable scroll area would override that size.
  scroll_->setWidgetResizable(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  page_ = new Page();
  // A click on an empty part of the form gives the page the focus, so that it can receive Escape.
  page_->setFocusPolicy(Qt::ClickFocus);
  // The scroll area takes ownership of the page, which was created without a parent.
  scroll_->setWidget(page_);
  return root;
}

void EditRoomInfoViewController::viewDidLoad() {
  RoutableScreen::viewDidLoad();
  // Creating the model comes first because everything below dereferences it. The new one also goes
  // into the base slot, which applyRouteData reads.
  if (!model_) {
    model_ = shell::ViewModel::Create<EditRoomInfoViewModel>();
    RoutableScreen::setViewModel(model_);
  }
  // The router keeps the route's data in the base slot; it decides the mode.
  model_->applyRouteData();
  // Has to follow applyRouteData, since the title depends on entranceType.
  setupUI();
  // Entrance type 1 with a positive room ID loads the existing room. The busy HUD shown here is
  // taken down in bindViewModel, by either switch signal or by the query's error handler.
  if (model_->entranceType.Get() == 1 && model_->roomID.Get() > 0) {
    AppAdditions::showBusyHUD();
    model_->queryRoomInfoCommand().execute();
  }
}

void EditRoomInfoViewController::setupUI() {
  auto* page = page_;
  baseInfoLabel_ = new QLabel(RoomFormQ(Localized("BaseInfoSet")), page);
  passwordInfoLabel_ = new QLabel(RoomFormQ(Localized("PasswordSet")), page);
  for (QLabel* section : {baseInfoLabel_, passwordInfoLabel_}) {
    section->setFont(PixelFont(13));
    RoomFormSetTextColor(section, ColorFromHex(kRoomFormSectionHex));
    // The text sits at the bottom of its band, and the margin below lifts it 8 pixels above the
    // first row of its section.
    section->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    section->setContentsMargins(0, 0, 0, 8);
  }

  auto row = [page] { return new RoomFormRow(page); };
  nameView_ = row();
  nameLabel_ = RoomFormRowLabel(nameView_, "ConfName");
  nameField_ = RoomFormField(nameView_, "EnterRoomName");
  userNumberView_ = row();
  userNumberLabel_ = RoomFormRowLabel(userNumberView_, "userPoints");
  userNumberField_ = RoomFormField(userNumberView_, "EnterMaxUserCount");
  // Merely a hint to on-screen keyboards; shouldChangeCharacters is what refuses other characters.
  userNumberField_->setInputMethodHints(Qt::ImhDigitsOnly);

  auto* loginRow = row();
  loginRow->chevron = true;
  // Tab can reach the row, and Enter or Space then opens the login-type screen as a click does.
  loginRow->setFocusPolicy(Qt::TabFocus);
  loginRow->setCursor(Qt::PointingHandCursor);
  loginTypeView_ = loginRow;
  loginTypeLabel_ = RoomFormRowLabel(loginTypeView_, "loginType");
  specificTypeLabel_ = RoomFormRowLabel(loginTypeView_, "anonymousUser");
  specificTypeLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  RoomFormSetTextColor(specificTypeLabel_, ColorFromHex(kRoomFormOffLabelHex));

  // The password rows lie under their switch rows, so that a hidden one
  // slides out from behind its switch.
  chairPasswordView_ = row();
  chairPasswordLabel_ = RoomFormRowLabel(chairPasswordView_, "chairPwd");
  chairPasswordField_ = RoomFormField(chairPasswordView_, "EnterChairPassword");
  roomPasswordView_ = row();
  roomPasswordLabel_ = RoomFormRowLabel(roomPasswordView_, "loginPwd");
  roomPasswordField_ = RoomFormField(roomPasswordView_, "InputConfPassword");
  for (auto* field : {chairPasswordField_, roomPasswordField_}) field->setEchoMode(QLineEdit::Password);

  allowToChairView_ = row();
  allowToChairLabel_ = RoomFormRowLabel(allowToChairView_, "allowChairman");
  allowToChairSwitch_ = new RoomFormSwitch(allowToChairView_);
  enableRoomPasswordView_ = row();
  enableRoomPasswordLabel_ = RoomFormRowLabel(enableRoomPasswordView_, "allowLoginPwd");
  enableRoomPasswordSwitch_ = new RoomFormSwitch(enableRoomPasswordView_);

  // The view model's flags start off: the rows start collapsed.
  chairTop_ = roomTop_ = 0;
  // Offset 0 puts each password row exactly on its switch row. Together with the hiding and the
  // grey labels this matches the state updatePasswordRow leaves after switching off, so a first
  // switch-on animates from the right start.
  chairPasswordView_->hide();
  roomPasswordView_->hide();
  RoomFormSetTextColor(allowToChairLabel_, ColorFromHex(kRoomFormOffLabelHex));
  RoomFormSetTextColor(enableRoomPasswordLabel_, ColorFromHex(kRoomFormOffLabelHex));

  // Qt's default Tab order is creation order, which would visit both password fields before the
  // switches. The chain follows the order on screen; each call relies on the one before it.
  QWidget::setTabOrder(nameField_, userNumberField_);
  QWidget::setTabOrder(userNumberField_, loginTypeView_);
  QWidget::setTabOrder(loginTypeView_, allowToChairSwitch_);
  QWidget::setTabOrder(allowToChairSwitch_, chairPasswordField_);
  QWidget::setTabOrder(chairPasswordField_, enableRoomPasswordSwitch_);
  QWidget::setTabOrder(enableRoomPasswordSwitch_, roomPasswordField_);

  auto* save = new RoomFormBarButton();
  save->setText(RoomFormQ(Localized("Save")));
  save->resize(save->sizeHint());
  saveButton_ = save;
  // Comes after saveButton_ is assigned, because setSaveTint skips a missing button. Save stays
  // disabled until validSaveSignal reports a valid form.
  setSaveTint(false, kRoomFormInvalidHex);
  std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
  QObject::connect(save, &QAbstractButton::clicked, save, [weak] {
    if (auto self = std::static_pointer_cast<EditRoomInfoViewController>(weak.lock())) self->saveRoomInfo();
  });
  setRightBarWidget(save);

  setTitle(Localized(model_->entranceType.Get() != 0 ? "EditMeetingRoom" : "CreateMeetingRoom"));
  shouldBarLineHidden = true;

  page_->onTap = [weak] {
    if (auto self = std::static_pointer_cast<EditRoomInfoViewController>(weak.lock())) self->endEditing();
  };
  layoutForm();
}

// Recomputes the whole form from the three offsets, so it can run at any moment, including in the
// middle of an animation. Callers change an offset and then call this rather than moving a row
// themselves.
void EditRoomInfoViewController::layoutForm() {
  // The view can be resized after loadView but before setupUI has made the rows.
  if (!scroll_ || !nameView_) return;
  QWidget* root = scroll_->parentWidget();
  scroll_->setGeometry(root->rect());
  const int y0 = static_cast<int>(std::lround(nameTop_));
  const int section = y0 + 3 * kRowHeight;
  const int chairRow = section + kNameTop;
  // Each row is placed from the one above. With both offsets 0, the room switch lies one row below
  // the chair switch; chairTop_ at kRowHeight pushes it and its password row down by one more row.
  const int chairPassword = chairRow + static_cast<int>(std::lround(chairTop_));
  const int roomRow = chairPassword + kRowHeight;
  const int roomPassword = roomRow + static_cast<int>(std::lround(roomTop_));
  // The form scrolls when the window is lower than it; the scroll bar then
  // takes its width from the rows. (The viewport follows the scroll area's
  // size only once that is shown, so it is not asked.)
  const int bottom = std::max(roomRow + kRowHeight, roomPassword + kRowHeight) + 20;
  // Starts from the outer view's width and gives up the scroll bar's share if the form is taller
  // than the view. The clamp keeps a very narrow window from producing a negative width.
  int w = root->width();
  if (bottom > root->height()) w -= scroll_->verticalScrollBar()->sizeHint().width();
  w = std::max(w, 0);
  auto place = [w](QWidget* rowView, int y) { rowView->setGeometry(0, y, w, kRowHeight); };
  // The heading fills the band right above the name row; with nameTop_ at kNameTop it starts at y
  // = 0.
  baseInfoLabel_->setGeometry(kRoomFormInset, y0 - kNameTop, w - 2 * kRoomFormInset, kNameTop);
  place(nameView_, y0);
  place(userNumberView_, y0 + kRowHeight);
  place(loginTypeView_, y0 + 2 * kRowHeight);
  passwordInfoLabel_->setGeometry(kRoomFormInset, section, w - 2 * kRoomFormInset, kNameTop);
  place(allowToChairView_, chairRow);
  place(chairPasswordView_, chairPassword);
  place(enableRoomPasswordView_, roomRow);
  place(roomPasswordView_, roomPassword);
  // Keeps both password rows at the bottom of the stack, so that a row being opened stays behind
  // its switch row until it has moved clear.
  chairPasswordView_->lower();
  roomPasswordView_->lower();

  // For w = 320 a field starts at 151 and is 320 - 151 - 15 = 154 wide. Its label ends 8 pixels
  // before it.
  const int fieldLeft = kRoomFormInset + kRoomFormLabelWidth;
  for (auto [label, field] : {std::pair<QLabel*, QWidget*>{nameLabel_, nameField_},
                              {userNumberLabel_, userNumberField_},
                              {chairPasswordLabel_, chairPasswordField_},
                              {roomPasswordLabel_, roomPasswordField_}}) {
    label->setGeometry(kRoomFormInset, 0, kRoomFormLabelWidth - 8, kRowHeight);
    // One pixel short of the row's height, since the white field would otherwise paint over the
    // separator.
    field->setGeometry(fieldLeft, 0, std::max(0, w - fieldLeft - kRoomFormInset), kRowHeight - 1);
  }
  loginTypeLabel_->setGeometry(kRoomFormInset, 0, kRoomFormLabelWidth - 8, kRowHeight);
  // The further 16 pixels leave room for the chevron: at w = 320 the text ends at 289 and the
  // chevron starts at 299.
  specificTypeLabel_->setGeometry(fieldLeft, 0, std::max(0, w - fieldLeft - kRoomFormInset - 16), kRowHeight);
  for (auto [label, sw] : {std::pair<QLabel*, QWidget*>{allowToChairLabel_, allowToChairSwitch_},
                           {enableRoomPasswordLabel_, enableRoomPasswordSwitch_}}) {
    // Right-aligned and centred vertically. At w = 320 the switch starts at 254 and its label ends
    // at 246, leaving a gap of 8.
    sw->setGeometry(w - kRoomFormInset - 51, (kRowHeight - 31) / 2, 51, 31);
    label->setGeometry(kRoomFormInset, 0, std::max(0, w - 2 * kRoomFormInset - 51 - 8), kRowHeight);
  }
  // At least as tall as the view, so that a click below the last row still lands on the page and
  // ends editing.
  page_->resize(w, std::max(bottom, root->height()));
}

// Connects widgets and model in both directions. It dereferences the fields and switches, so
// setupUI has to run before it.
void EditRoomInfoViewController::bindViewModel() {
  RoutableScreen::bindViewModel();
  if (!model_) return;
  model_->applyRouteData();
  std::weak_ptr<platform::ui::ViewController> weakBase = shared_from_this();
  // Handlers lock the controller when they run and do nothing if it is gone. Capturing a shared
  // pointer instead would let the subscriptions keep it alive.
  auto weakSelf = [weakBase] { return std::static_pointer_cast<EditRoomInfoViewController>(weakBase.lock()); };
  auto& b = bindings();
  // Read once and captured by value: a later change of entranceType alters neither the bindings
  // made here nor the success message.
  const bool edit = model_->entranceType.Get() != 0;

  // 1. Fields and view model.
  bindField(nameField_, model_->name, edit);
  bindField(userNumberField_, model_->maxUserCount, edit);
  bindField(chairPasswordField_, model_->chairPassword, edit);
  bindField(roomPasswordField_, model_->roomPassword, edit);
  // Edit mode also needs the way from model to switch. setChecked does not emit clicked, so these
  // handlers do not trigger the ones below and write the flag back; for the same reason they have
  // to move the password row themselves.
  if (edit) {
    b += model_->updateAllowToChairSignal().Subscribe([weakSelf](const bool& on) {
      auto self = weakSelf();
      if (!self) return;
      AppAdditions::stopBusyHUD();
      self->allowToChairSwitch_->setChecked(on);
      self->updateChairPasswordView(on);
    });
    b += model_->updateEnableRoomPasswordSignal().Subscribe([weakSelf](const bool& on) {
      auto self = weakSelf();
      if (!self) return;
      AppAdditions::stopBusyHUD();
      self->enableRoomPasswordSwitch_->setChecked(on);
      self->updateRoomPasswordView(on);
    });
  }

  // 2. The switches.
  QObject::connect(allowToChairSwitch_, &QAbstractButton::clicked, allowToChairSwitch_, [weakSelf](bool on) {
    auto self = weakSelf();
    if (!self) return;
    // A user's click goes to the model first, then opens or closes the password row.
    self->model_->isAllowToChair.Set(on);
    self->updateChairPasswordView(on);
  });
  QObject::connect(enableRoomPasswordSwitch_, &QAbstractButton::clicked, enableRoomPasswordSwitch_,
                   [weakSelf](bool on) {
                     auto self = weakSelf();
                     if (!self) return;
                     self->model_->isEnableRoomPassword.Set(on);
                     self->updateRoomPasswordView(on);
                   });

  // 3. Save follows the form's validity.
  b += model_->validSaveSignal().Subscribe([weakSelf](const bool& valid) {
    if (auto self = weakSelf()) self->setSaveTint(valid, valid ? kRoomFormValidHex : kRoomFormInvalidHex);
  });

  // 4. The server's answer to a save.
  b += model_->response.Signal().Subscribe([weakSelf, edit](const std::optional<EditRoomInfoResponse>& response) {
    auto self = weakSelf();
    // An empty optional means there is no answer to handle, so the HUD and the form are left
    // alone.
    if (!self || !response) return;
    AppAdditions::stopBusyHUD();
    // Code 1 is success: the form closes once its message is dismissed. Any other code shows the
    // server's message and keeps the form open with its input.
    if (response->code == 1) {
      std::weak_ptr<EditRoomInfoViewController> weak = self;
      self->messageBox(edit ? "changeSuccess" : "createSuccess", [weak, edit] {
        // Posted before the controller is locked, so listeners hear of the new room even if this
        // form has gone by then.
        if (!edit) platform::NotificationCenter::Default().Post(kUpdateSegmentedAfterCreateRoom);
        if (auto s = weak.lock()) s->pop();
      });
    } else {
      // Looked up as a key: a server text without one shows unchanged.
      self->messageBox(response->message);
    }
  });

  // 6. The login-type row.
  static_cast<RoomFormRow*>(loginTypeView_)->onTap = [weakSelf] {
    if (auto self = weakSelf()) self->pushLoginType();
  };

  // 7. The chosen login type.
  b += model_->verifyModelType.Signal().Subscribe([weakSelf](const int64_t& type) {
    if (auto self = weakSelf())
      self->specificTypeLabel_->setText(RoomFormQ(Localized(type == 3 ? "anonymousUser" : "registerUser")));
  });

  // 9. While a save runs.
  b += model_->saveCommand().executing().Skip(1).Subscribe([weakSelf](const bool& running) {
    auto self = weakSelf();
    if (!self) return;
    // Skip(1) drops the first value, as a leading false would enable Save before any save had run.
    // Disabling Save during a run also stops Enter from starting a second one, because the fields'
    // shouldReturn tests the button.
    if (running) {
      self->setSaveTint(false, kRoomFormInvalidHex);
      AppAdditions::showBusyHUD();
    } else {
      self->setSaveTint(true, kRoomFormValidHex);
      AppAdditions::stopBusyHUD();
    }
  });

  // 10. A failed query closes the form after its message.
  b += model_->queryRoomInfoCommand().errors().Subscribe([weakSelf](const platform::reactive::Error& error) {
    auto self = weakSelf();
    if (!self) return;
    AppAdditions::stopBusyHUD();
    // An error without a description just ends the busy state; the form stays open.
    if (error.description.empty()) return;
    std::weak_ptr<EditRoomInfoViewController> weak = self;
    self->messageBox(error.description, [weak] {
      if (auto s = weak.lock()) s->pop();
    });
  });

  // Enter in a field saves a form that may be saved.
  for (auto* field : {nameField_, userNumberField_, chairPasswordField_, roomPasswordField_}) {
    field->shouldReturn = [weakSelf] {
      auto self = weakSelf();
      if (self && self->saveButton_->isEnabled()) self->saveRoomInfo();
    };
  }
}

// Typing passes shouldChange first, then editingChanged stores the text in the property. With
// twoWay, changes of the property also go back into the field; a create form leaves that out and
// merely writes.
void EditRoomInfoViewController::bindField(platform::ui::TextField* field,
                                           platform::reactive::Property<std::string>& property, bool twoWay) {
  std::weak_ptr<platform::ui::ViewController> weakBase = shared_from_this();
  platform::ui::TextField* raw = field;
  field->shouldChange = [weakBase, raw](int start, int length, const QString& inserted) {
    auto self = std::static_pointer_cast<EditRoomInfoViewController>(weakBase.lock());
    // Once the controller is gone, edits are refused.
    return self ? self->shouldChangeCharacters(raw, start, length, inserted) : false;
  };
  platform::reactive::Property<std::string>* prop = &property;
  // prop is a plain pointer into the model, so property has to be a member of model_: locking the
  // model is what keeps the pointer valid while it is used.
  std::weak_ptr<EditRoomInfoViewModel> weakModel = model_;
  field->editingChanged = [weakModel, prop, raw] {
    if (auto m = weakModel.lock()) prop->Set(raw->text().toStdString());
  };
  if (!twoWay) return;
  // The subscription may outlive the widget; QPointer turns null when the field is destroyed.
  QPointer<platform::ui::TextField> guard(field);
  bindings() += property.Signal().Subscribe([guard](const std::string& value) {
    if (guard) guard->SetTextCut(RoomFormQ(value));
  });
}

bool EditRoomInfoViewController::shouldChangeCharacters(platform::ui::TextField* field, int start, int length,
                                                        const QString& replacement) {
  Q_UNUSED(start);
  Q_UNUSED(length);
  // Deletions pass whatever the length, so text that is over the limit can still be shortened.
  if (replacement.isEmpty()) return true;
  int limit = kNameLimit;
  if (field == userNumberField_)
    limit = kUserNumberLimit;
  else if (field == chairPasswordField_ || field == roomPasswordField_)
    limit = kPasswordLimit;
  // The field shows the edit already: its length is the text's length
  // less the replaced range plus the replacement.
  if (field->text().size() > limit) return false;
  // Just the inserted text is checked, against ASCII digits: pasting 12a is refused as a whole.
  // QChar::isDigit would also let digits of other scripts through.
  if (field == userNumberField_) {
    for (QChar c : replacement)
      if (c < u'0' || c > u'9') return false;
  }
  return true;
}

void EditRoomInfoViewController::setSaveTint(bool enabled, const char* hex) {
  // Stored even while there is no button yet.
  saveTint_ = ColorFromHex(hex);
  if (!saveButton_) return;
  saveButton_->setEnabled(enabled);
  // The cast relies on setupUI, which puts nothing but a RoomFormBarButton into saveButton_.
  static_cast<RoomFormBarButton*>(saveButton_)->setTint(saveTint_);
}

// Shared by the Save button and Enter in a field. It just starts the command; the outcome arrives
// through the response and executing subscriptions in bindViewModel.
void EditRoomInfoViewController::saveRoomInfo() {
  if (!model_) return;
  if (hooks_.isEnableInterNet()) {
    model_->saveCommand().execute();
  } else {
    messageBox("noInternetTip");
  }
}

void EditRoomInfoViewController::updateChairPasswordView(bool on) {
  updatePasswordRow(on, allowToChairLabel_, chairPasswordView_, &chairTop_);
}

void EditRoomInfoViewController::updateRoomPasswordView(bool on) {
  updatePasswordRow(on, enableRoomPasswordLabel_, roomPasswordView_, &roomTop_);
}

// Fades the switch's label and slides the password row, starting from the current colour and
// offset rather than the nominal ones. A switch flipped back halfway therefore reverses from half
// a row instead of jumping.
void EditRoomInfoViewController::updatePasswordRow(bool on, QLabel* label, QWidget* row, double* top) {
  if (!label) return;
  // The address in top also selects the counter, so it has to be chairTop_ or roomTop_ of this
  // controller. Each call takes a new number: if switching on took 1 and switching off took 2,
  // later steps of the first animation see 2 and do nothing.
  int* generation = top == &chairTop_ ? &chairGeneration_ : &roomGeneration_;
  const int mine = ++*generation;
  const QColor from = label->palette().color(QPalette::WindowText);
  const QColor to = ColorFromHex(on ? kRoomFormOnLabelHex : kRoomFormOffLabelHex);
  const double start = *top;
  const double target = on ? kRowHeight : 0;
  // Hiding is not animated: the row goes at once and the rows below close
  // up over the animation.
  row->setVisible(on);
  std::weak_ptr<platform::ui::ViewController> weakBase = shared_from_this();
  QPointer<QLabel> guard(label);
  platform::ui::Animate(
      label, kRowAnimationMs,
      [weakBase, guard, from, to, start, target, top, generation, mine](double p) {
        auto self = std::static_pointer_cast<EditRoomInfoViewController>(weakBase.lock());
        // The order of the tests matters: generation and top point into the controller, so they
        // may be read only after self is locked.
        if (!self || !guard || *generation != mine) return;
        RoomFormSetTextColor(guard, RoomFormMix(from, to, p));
        *top = start + (target - start) * p;
        self->layoutForm();
      },
      // Cut short, the label is being destroyed.
      [weakBase, guard, to, target, top, generation, mine](bool finished) {
        auto self = std::static_pointer_cast<EditRoomInfoViewController>(weakBase.lock());
        if (!finished || !self || !guard || *generation != mine) return;
        // Sets the exact end values, so no rounding from the blend remains.
        RoomFormSetTextColor(guard, to);
        *top = target;
        self->layoutForm();
      });
}

// Lifts the form if the keyboard would cover the password rows. The row's position in view() is
// compared directly with keyboardEndFrame, so both have to be in the same coordinates.
void EditRoomInfoViewController::keyboardWillShow(const QRect& keyboardEndFrame) {
  if (!roomPasswordField_ || !(roomPasswordField_->hasFocus() || chairPasswordField_->hasFocus())) return;
  // Measures the lower password row even when the chair password has the focus, so that both end
  // up clear.
  const QRect row = shell::views::frameRelativeToView(roomPasswordView_, view());
  const int edge = row.y() + row.height();
  const int keyboardTop = keyboardEndFrame.y();
  // The argument is the new value of nameTop_, not a distance: with the edge at 500 and the
  // keyboard at 400 it is -(100 + kKeyboardMargin).
  if (keyboardTop < edge + kKeyboardMargin) animateNameTop(-(edge - keyboardTop + kKeyboardMargin));
}

void EditRoomInfoViewController::keyboardWillHide() {
  // An exact comparison works here because a completed animation stores the target itself. If the
  // form was not lifted, nothing moves.
  if (nameTop_ != kNameTop) animateNameTop(kNameTop);
}

// Counts generations as updatePasswordRow does, so a hide that arrives during a show takes over
// from the current offset and the older animation stops having an effect.
void EditRoomInfoViewController::animateNameTop(double target) {
  const int mine = ++nameTopGeneration_;
  const double start = nameTop_;
  std::weak_ptr<platform::ui::ViewController> weakBase = shared_from_this();
  // Used by both the steps and the end callback. The end callback ignores its flag, so an
  // animation that is cut short still lands on its target unless a newer one has begun.
  auto set = [weakBase, mine](double value) {
    auto self = std::static_pointer_cast<EditRoomInfoViewController>(weakBase.lock());
    if (!self || self->nameTopGeneration_ != mine) return;
    self->nameTop_ = value;
    self->layoutForm();
  };
  platform::ui::Animate(
      view(), kKeyboardAnimationMs,
      [set, start, target](double p) { set(start + (target - start) * RoomFormEaseIn(p)); },
      [set, target](bool) { set(target); });
}

void EditRoomInfoViewController::endEditing() {
  for (auto* field : {nameField_, userNumberField_, chairPasswordField_, roomPasswordField_}) {
    if (field && field->hasFocus()) {
      field->clearFocus();
      // At most one widget has the keyboard focus, so the search can stop here.
      return;
    }
  }
}

void EditRoomInfoViewController::pushLoginType() {
  auto* nav = navigationController();
  if (!nav || !model_) return;
  // Hands over the form's own model, so the choice comes back through verifyModelType with no
  // result callback. A hook that returns null leaves the form where it is.
  if (auto screen = hooks_.makeLoginTypeScreen(model_)) nav->pushViewController(screen, true);
}

void EditRoomInfoViewController::pop() {
  if (auto* nav = navigationController()) nav->popViewController(true);
}

// ---------------------------------------------------------------------------
// RoomLoginTypeViewController

class RoomLoginTypeViewController::Row : public QWidget {
 public:
  Row(QWidget* parent, const QString& text) : QWidget(parent) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Made in the constructor because resizeEvent uses it without a check.
    label = new QLabel(text, this);
    label->setFont(PixelFont(16));
    RoomFormSetTextColor(label, ColorFromHex(kRoomFormOnLabelHex));
  }
  QLabel* label = nullptr;
  // Changing this does not repaint the row; the caller has to call update().
  bool checked = false;
  std::function<void()> onSelect;

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The 24 pixels kept free hold the tick, which is 14 wide, and a gap of 10.
    label->setGeometry(kRoomFormInset, 0, width() - 2 * kRoomFormInset - 24, height());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // Separators run edge to edge.
    p.fillRect(QRect(0, height() - 1, width(), 1), ColorFromHex(kRoomFormSeparatorHex));
    p.setRenderHint(QPainter::Antialiasing);
    if (checked) {
      p.setPen(QPen(ColorFromHex(kRoomFormValidHex), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      const double x = width() - kRoomFormInset - 14, y = height() / 2.0;
      p.drawPolyline(QPolygonF({QPointF(x, y), QPointF(x + 5, y + 5), QPointF(x + 14, y - 6)}));
    }
    if (hasFocus()) {
      p.setPen(QPen(ColorFromHex(kRoomFormValidHex), 1));
      p.setBrush(Qt::NoBrush);
      // The half-pixel offsets put a one-pixel antialiased line squarely on the pixels. The bottom
      // comes in one further to stay clear of the separator.
      p.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -2.5));
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onSelect) onSelect();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && onSelect) {
      onSelect();
      return;
    }
    QWidget::keyPressEvent(e);
  }
};

RoomLoginTypeViewController::RoomLoginTypeViewController(std::shared_ptr<EditRoomInfoViewModel> viewModel)
    : model_(std::move(viewModel)) {}

RoomLoginTypeViewController::~RoomLoginTypeViewController() = default;

void RoomLoginTypeViewController::setViewModel(std::shared_ptr<shell::ViewModel> viewModel) {
  // A model of another type becomes null; the screen then still shows its rows, but a selection is
  // stored nowhere.
  model_ = std::dynamic_pointer_cast<EditRoomInfoViewModel>(viewModel);
}

QWidget* RoomLoginTypeViewController::loadView() {
  class Table : public QWidget {
   public:
    std::function<void()> onResize;

   protected:
    void resizeEvent(QResizeEvent*) override {
      if (onResize) onResize();
    }
  };
  auto* table = new Table();
  table->setAutoFillBackground(true);
  QPalette p = table->palette();
  p.setColor(QPalette::Window, Qt::white);
  table->setPalette(p);
  // The index carries meaning: viewDidLoad and didSelectRow both take row 0 as registerUser and
  // row 1 as anonymousUser, so reordering the rows means changing those too.
  rows_[0] = new Row(table, RoomFormQ(Localized("registerUser")));
  rows_[1] = new Row(table, RoomFormQ(Localized("anonymousUser")));
  Row* r0 = rows_[0];
  Row* r1 = rows_[1];
  // The plain pointers hold because both rows are children of the table and the callback is stored
  // in the table itself.
  table->onResize = [table, r0, r1] {
    r0->setGeometry(0, 0, table->width(), kRowHeight);
    r1->setGeometry(0, kRowHeight, table->width(), kRowHeight);
  };
  QWidget::setTabOrder(r0, r1);
  return table;
}

void RoomLoginTypeViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setTitle(Localized("loginType"));
  shouldBarLineHidden = true;
  // Type 3 ticks row 1, as does a missing model; any other type, such as the 4 that didSelectRow
  // writes, ticks row 0.
  checked_ = (!model_ || model_->verifyModelType.Get() == 3) ? 1 : 0;
  std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
  for (int i = 0; i < 2; ++i) {
    rows_[i]->checked = i == checked_;
    rows_[i]->onSelect = [weak, i] {
      if (auto self = std::static_pointer_cast<RoomLoginTypeViewController>(weak.lock())) self->didSelectRow(i);
    };
  }
}

void RoomLoginTypeViewController::didSelectRow(int row) {
  // Choosing the ticked row again does nothing, so the model is not set a second time.
  if (row < 0 || row > 1 || row == checked_) return;
  // Rows exist once loadView has run; without them the choice is still recorded below. The old row
  // is unticked through checked_, so checked_ may change only afterwards.
  if (rows_[0]) {
    rows_[checked_]->checked = false;
    rows_[row]->checked = true;
    rows_[checked_]->update();
    rows_[row]->update();
  }
  checked_ = row;
  // Inverse of the mapping in viewDidLoad: row 0 stores 4, row 1 stores 3. The form's subscription
  // to verifyModelType then updates its label.
  if (model_) model_->verifyModelType.Set(row == 0 ? 4 : 3);
}

QWidget* RoomLoginTypeViewController::rowView(int row) const { return row >= 0 && row < 2 ? rows_[row] : nullptr; }

// Gives null for an index outside 0 and 1, and also when the row has not been created.
QLabel* RoomLoginTypeViewController::rowLabel(int row) const {
  return row >= 0 && row < 2 && rows_[row] ? rows_[row]->label : nullptr;
}

// ---------------------------------------------------------------------------

void RegisterRoomFormScreens(shell::ControllerFactories& factories, RoomFormProgram program) {
  // The check lets this function run again without registering the view model twice.
  if (!shell::ViewModel::IsRegistered("EditRoomInfoViewModel"))
    shell::ViewModel::Register<EditRoomInfoViewModel>("EditRoomInfoViewModel");
  // The login-type hook keeps this pointer and uses it when the row is tapped, so factories has to
  // outlive the forms made here.
  shell::ControllerFactories* f = &factories;
  RoomFormScreenHooks hooks;
  // May be empty; the form's constructor then fills in its default.
  hooks.isEnableInterNet = std::move(program.isEnableInterNet);
  hooks.makeLoginTypeScreen =
      [f](std::shared_ptr<EditRoomInfoViewModel> vm) -> std::shared_ptr<platform::ui::ViewController> {
    shell::ControllerPtr scene = f->makeScene(kRoomListStoryboard, kRoomLoginTypeScene);
    if (!scene) return nullptr;
    // Replaces whatever model the scene was made with by the form's own, so that both screens
    // share one.
    scene->setViewModel(std::move(vm));
    return std::dynamic_pointer_cast<platform::ui::ViewController>(scene);
  };
  // Each form gets its own copy of the hooks. A null or foreign view model is passed on as null,
  // and viewDidLoad then creates one.
  auto makeForm = [hooks](std::shared_ptr<shell::ViewModel> vm) -> shell::ControllerPtr {
    return std::make_shared<EditRoomInfoViewController>(std::dynamic_pointer_cast<EditRoomInfoViewModel>(vm), hooks);
  };
  // The same maker serves both lookups, by controller name and by storyboard scene, so a form
  // opened either way has the same hooks.
  factories.registerController(kEditRoomInfoControllerName, makeForm);
  factories.registerScene(kRoomListStoryboard, kEditRoomInfoScene, makeForm);
  factories.registerScene(
      kRoomListStoryboard, kRoomLoginTypeScene, [](std::shared_ptr<shell::ViewModel> vm) -> shell::ControllerPtr {
        return std::make_shared<RoomLoginTypeViewController>(std::dynamic_pointer_cast<EditRoomInfoViewModel>(vm));
      });
}

}  // namespace home::views
