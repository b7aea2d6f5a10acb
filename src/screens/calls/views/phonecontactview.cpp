// The telephone contact form, its rows, and the contact's detail screen.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/mainloop.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/uikit.h"
#include "screens/calls/views/phonecallviews.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace calls::views {

namespace {

// Builds the telephone contact form, the row widget it shares with the read-only detail screen,
// and the phone book picker. Rows come from view models: a cell shows one row and writes typed
// text straight back to it, while the form object decides whether saving is allowed and carries
// out save, remove and pick. The detail screen opens the form on the same shared model and
// re-reads that model when the form closes. Phone book work passes an authorization check first,
// and answers that arrive later are posted to the main loop and checked against a weak reference
// before a controller is touched.
QString ContactQ(const std::string& s) { return QString::fromStdString(s); }
std::string ContactText(const std::string& key) { return shell::views::LocalizedText(key); }

const QColor kContactBlue(50, 144, 246);
// Grey is the colour of the Save button while the form cannot be saved; blue is its colour once it
// can.
const QColor kContactGrey(0xAD, 0xB0, 0xB5);
const QColor kContactGrouped(0xF0, 0xF2, 0xF6);
const QColor kContactLine(0xDD, 0xDE, 0xE1);

// A plain QWidget does not paint its palette's window colour unless auto fill is on, so both
// settings are needed. The same widget is returned, so a call can wrap the construction of a
// widget.
QWidget* ContactPlainBackground(QWidget* w, const QColor& c) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
  return w;
}

QPushButton* ContactWhiteButton(const QString& title, const QColor& colour, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setFixedHeight(48);
  b->setFont(platform::ui::SystemFontPx(16));
  // name() gives the colour as #rrggbb, so (50, 144, 246) reaches the style sheet as #3290f6; an
  // alpha value would be dropped.
  b->setStyleSheet(QString("QPushButton{background:white;border:none;color:%1;}").arg(colour.name()));
  return b;
}

// Ok carries no handler, so the message asks for nothing further and no code here waits for it.
void ContactAlert(platform::ui::ViewController* from, const std::string& message) {
  auto alert = platform::ui::AlertController::Create("", message);
  alert->addAction({ContactText("Ok"), platform::ui::AlertActionStyle::Cancel, nullptr});
  platform::ui::AlertController::Show(from, alert, true);
}

// A grouped table's rows in a scroll area: a white row of 48 each, a
// one-pixel line under each.
QWidget* ContactRowsHost(QWidget* parent, QVBoxLayout** rowsLayout) {
  auto* host = new QWidget(parent);
  auto* l = new QVBoxLayout(host);
  l->setContentsMargins(0, 0, 0, 0);
  // The separators are not drawn as widgets: the host is filled with the line colour and this
  // one-pixel gap between the white rows lets it show. A row with a transparent background would
  // show the line colour across its whole area.
  l->setSpacing(1);
  ContactPlainBackground(host, kContactLine);
  *rowsLayout = l;
  return host;
}

}  // namespace

// ---------------------------------------------------------------- cell

PhoneCallContactCell::PhoneCallContactCell(QWidget* parent) : QWidget(parent) {
  ContactPlainBackground(this, Qt::white);
  setFixedHeight(48);
  title_ = new QLabel(this);
  title_->setFont(platform::ui::SystemFontPx(16));
  field_ = new QLineEdit(this);
  field_->setFont(platform::ui::SystemFontPx(16));
  field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  field_->setFrame(false);
  field_->setStyleSheet("QLineEdit{background:transparent;border:none;}");
  auto* button = new QToolButton(this);
  button->setObjectName("phonebook");
  button->setIcon(QIcon(platform::ui::NamedImage("phonebook")));
  button->setIconSize(QSize(22, 22));
  button->setAutoRaise(true);
  // The callback is looked up at the moment of the click, so an owner may set it after
  // construction, as buildRows does, or leave it empty.
  QObject::connect(button, &QToolButton::clicked, [this] {
    if (didTapContactBtn) didTapContactBtn();
  });
  contactBtn_ = button;
  // textEdited fires for the user's typing but not for setText, so filling the field in
  // setViewModel does not write back into the row. The row is null until the first setViewModel.
  QObject::connect(field_, &QLineEdit::textEdited, [this](const QString& text) {
    if (row_) row_->setText(text.toStdString());
  });
  layoutParts();
}

// Call this before setViewModel, which reads the flag to decide whether the value goes into the
// text or into the placeholder. Changing the flag later does not move a value already shown.
void PhoneCallContactCell::setEditable(bool editable) {
  editable_ = editable;
  field_->setEnabled(editable);
}

void PhoneCallContactCell::setViewModel(const std::shared_ptr<PhoneCallContactViewModel>& row) {
  row_ = row;
  title_->setText(ContactQ(row->title));
  if (editable_) {
    field_->setPlaceholderText(ContactQ(ContactText(PhoneCallRowPlaceholderKey(*row))));
    field_->setText(ContactQ(row->text()));
  } else {
    // The value shows greyed in the disabled field's placeholder.
    field_->setPlaceholderText(ContactQ(row->text()));
  }
  // The same cell can be bound more than once, so the input hints and the phone book button go
  // back to their defaults before the row's type is applied. Without this, a cell that had shown a
  // phone number would keep the dial characters hint for its next row.
  field_->setInputMethodHints(Qt::ImhNone);
  contactBtn_->hide();
  if (row->type == PhoneCallContactViewModel::kPhoneNumber) field_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
  if (row->type == PhoneCallContactViewModel::kName) contactBtn_->show();
  // A type with no offset of its own leaves trailing_ at the value it already had.
  if (auto offset = PhoneCallRowTrailingOffset(row->type)) trailing_ = *offset;
  // The row is shared and can outlive this cell, since buildRows discards cells while the form may
  // still hold their rows. The QPointer turns null when the cell is destroyed, and the callback
  // then does nothing.
  QPointer<PhoneCallContactCell> weak(this);
  row->setBecomeFirstResponder = [weak] {
    if (!weak) return;
    // The callback is a toggle: calling it on a field that already has the focus takes the focus
    // away.
    if (weak->field_->hasFocus())
      weak->field_->clearFocus();
    else
      weak->field_->setFocus(Qt::OtherFocusReason);
  };
  layoutParts();
}

// Places the children by hand, the title at its natural width and the field in what remains. With
// a width of 375, a title 60 wide and trailing_ at 40, the field starts at 75 and is 375 - 40 - 75
// = 260 wide. A title too long for the row gives the field a width of zero rather than a negative
// one. It must run again after the title, trailing_ or the size changes.
void PhoneCallContactCell::layoutParts() {
  const int titleWidth = title_->sizeHint().width();
  title_->setGeometry(15, 0, titleWidth, height());
  contactBtn_->setGeometry(width() - 40, 0, 40, height());
  const int left = 15 + titleWidth;
  field_->setGeometry(left, 0, std::max(0, width() - trailing_ - left), height());
}

void PhoneCallContactCell::resizeEvent(QResizeEvent*) { layoutParts(); }

// Handles presses on the parts of the row that no child takes, so the whole row works as a target
// for the field. A read-only cell ignores them.
void PhoneCallContactCell::mousePressEvent(QMouseEvent*) {
  if (row_ && row_->setBecomeFirstResponder && editable_) row_->setBecomeFirstResponder();
}

// ---------------------------------------------------------------- form

PhoneCallEditContactViewController::PhoneCallEditContactViewController() {}

void PhoneCallEditContactViewController::setModel(std::shared_ptr<PhoneCallModel> model) { model_ = std::move(model); }

void PhoneCallEditContactViewController::viewDidLoad() {
  QWidget* v = ContactPlainBackground(view(), Qt::white);
  // The form is built from model_ here, so setModel has to be called before the view loads; a
  // model set later would not reach the form.
  form_ = PhoneCallContactForm::Create(model_, ContactText);
  QWidget* cancelHolder = PhoneCallBarButton(ContactText("Cancel"), kContactBlue, [this] { cancel(); }, &cancel_);
  cancel_->setObjectName("Cancel");
  setLeftBarWidget(cancelHolder);
  auto* outer = new QVBoxLayout(v);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(v);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, and the stretch added at its end keeps the rows at
  // the top when the viewport is taller than they are.
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  auto* content = ContactPlainBackground(new QWidget, kContactGrouped);
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->setSpacing(0);
  QVBoxLayout* rowsLayout = nullptr;
  rowsHost_ = ContactRowsHost(content, &rowsLayout);
  contentLayout->addWidget(rowsHost_);
  // The delete button exists only in edit mode; otherwise delete_ is not assigned here.
  if (form_->editMode()) {
    contentLayout->addSpacing(30);
    auto* del = ContactWhiteButton(ContactQ(ContactText("phoneCallDelete")), QColor(237, 127, 127), content);
    del->setObjectName("phoneCallDelete");
    QObject::connect(del, &QPushButton::clicked, [this] { remove(); });
    contentLayout->addWidget(del);
    delete_ = del;
  }
  contentLayout->addStretch(1);
  // The content widget was made without a parent; the scroll area takes ownership of it here.
  scroll->setWidget(content);
  // The form reports later changes through this hook. The state at the start is set by buildRows,
  // which asks canSave itself.
  form_->onSaveRule = [this](bool can) { saveRule(can); };
  buildRows();
}

void PhoneCallEditContactViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Binds the existing cells to their rows again. Typed text was already passed to the rows by
  // textEdited, so the fields are refilled from there. The double bound keeps the loop within the
  // shorter list if the two differ in length.
  for (size_t i = 0; i < cells_.size() && i < form_->cellViewModels().size(); ++i)
    cells_[i]->setViewModel(form_->cellViewModels()[i]);
}

// Replaces every cell, both at load and after a phone book contact has been taken into the form.
// The cast holds because ContactRowsHost gives the host a QVBoxLayout.
void PhoneCallEditContactViewController::buildRows() {
  auto* layout = static_cast<QVBoxLayout*>(rowsHost_->layout());
  // deleteLater keeps an old cell alive until control returns to the event loop, so a rebuild
  // started from a cell's own handler would not destroy it mid-call. Clearing the list at once
  // keeps viewWillAppear from binding a cell that is about to go.
  for (auto* c : cells_) c->deleteLater();
  cells_.clear();
  for (const auto& row : form_->cellViewModels()) {
    auto* cell = new PhoneCallContactCell(rowsHost_);
    cell->setEditable(true);
    cell->setViewModel(row);
    cell->didTapContactBtn = [this] { selectContact(); };
    layout->addWidget(cell);
    cells_.push_back(cell);
  }
  saveRule(form_->canSave());
}

void PhoneCallEditContactViewController::saveRule(bool canSave) {
  // The bar button is made again each time; grey does nothing.
  QWidget* holder = PhoneCallBarButton(ContactText("Save"), canSave ? kContactBlue : kContactGrey,
                                       canSave ? std::function<void()>([this] { save(); }) : std::function<void()>(), &save_);
  // save_ now points at the new button, and the name and enabled state belong to the widget, so
  // they are set again on each call.
  save_->setObjectName("Save");
  save_->setEnabled(canSave);
  setRightBarWidget(holder);
  if (auto* nav = navigationController()) nav->refreshBar();
}

void PhoneCallEditContactViewController::alert(const std::string& key) { ContactAlert(this, ContactText(key)); }

// The shared way out for cancel, save and remove. Clearing the focus first ends any editing still
// in progress. Inside a navigation controller, as edit() sets it up, that controller is the one
// presented and so the one to dismiss.
void PhoneCallEditContactViewController::close(std::function<void()> then) {
  if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
  platform::ui::ViewController* target = navigationController() ? static_cast<platform::ui::ViewController*>(navigationController()) : this;
  // Both callbacks are held by value because the form may be destroyed by the time the dismissal
  // completes. onClosed runs before the caller's own step: after a delete, the detail screen
  // refreshes first and is popped second.
  auto closed = onClosed;
  target->dismissViewController(true, [closed, then = std::move(then)] {
    if (closed) closed();
    if (then) then();
  });
}

void PhoneCallEditContactViewController::save() {
  shell::views::AppAdditions::showBusyHUD();
  const PhoneCallContactForm::Outcome outcome = form_->save();
  // The busy display is taken down before the outcome is looked at, so that it covers neither the
  // alert nor the tip. An error leaves the form open with its rows as they are; other outcomes
  // show their tip and close it.
  shell::views::AppAdditions::stopBusyHUD(false);
  if (outcome.kind == PhoneCallContactForm::Outcome::kError) return alert(outcome.key);
  PhoneCallLinks().showTip(ContactText(outcome.key));
  close(nullptr);
}

void PhoneCallEditContactViewController::cancel() { close(nullptr); }

void PhoneCallEditContactViewController::remove() {
  auto confirm = platform::ui::AlertController::Create("", ContactText("phoneCallDeleteContactMessage"));
  // The alert's action holds only a weak reference, so an open alert does not keep the form alive.
  // shared_from_this requires the controller to be owned by a shared_ptr, as it is in edit().
  std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
  confirm->addAction({ContactText("Cancel"), platform::ui::AlertActionStyle::Cancel, nullptr});
  confirm->addAction({ContactText("Ok"), platform::ui::AlertActionStyle::Default, [weak](const platform::ui::AlertAction&) {
                        auto self = std::static_pointer_cast<PhoneCallEditContactViewController>(weak.lock());
                        if (!self) return;
                        const auto outcome = self->form_->remove();
                        PhoneCallLinks().showTip(ContactText(outcome.key));
                        // Copied out of the form before close, so the closure does not depend on
                        // the form still existing.
                        auto callback = self->contactDeleteCallback;
                        self->close([callback] {
                          if (callback) callback();
                        });
                      }});
  platform::ui::AlertController::Show(this, confirm, true);
}

void PhoneCallEditContactViewController::selectContact() {
  // The phone book's cards in a picker layer.
  auto book = PhoneCallViewModel::phoneBook();
  std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
  // Kept as a closure because two paths use it: directly when access is already granted, or from
  // the main loop once the user has answered. It checks for itself that the form still exists.
  auto pickFrom = [weak, book]() {
    auto self = std::static_pointer_cast<PhoneCallEditContactViewController>(weak.lock());
    if (!self || !book) return;
    std::vector<platform::PhoneBookContact> contacts;
    // All cards are read into the vector before the picker is made, so the picker does not depend
    // on the cursor. A null cursor gives an empty list.
    auto cursor = book->openContacts();
    platform::PhoneBookContact c;
    while (cursor && cursor->next(c)) contacts.push_back(c);
    auto picker = std::make_shared<PhoneCallPickerViewController>(
        std::move(contacts), [weak](std::optional<platform::PhoneBookContact> picked) {
          auto s = std::static_pointer_cast<PhoneCallEditContactViewController>(weak.lock());
          // No value means the picker was cancelled, and the form stays unchanged.
          if (!s || !picked) return;
          const auto outcome = s->form_->pick(*picked);
          // A contact that was accepted changes the form's rows, so the cells are built again to
          // show them. Any other outcome shows its key as an alert and leaves the cells alone.
          if (outcome.kind == PhoneCallContactForm::Outcome::kDone)
            s->buildRows();
          else
            s->alert(outcome.key);
        });
    platform::ui::ViewController* from = self->navigationController()
                                             ? static_cast<platform::ui::ViewController*>(self->navigationController())
                                             : self.get();
    from->presentViewController(picker, true);
  };
  if (!book) return ContactAlert(this, ContactText("phoneCallErrorMessage"));
  if (book->authorizationStatus() == platform::PhoneBookAuthorization::kAuthorized) return pickFrom();
  book->requestAccess([weak, pickFrom](bool granted) {
    // Presenting the picker or an alert is interface work, so the answer is moved to the main
    // loop. The form is looked up there rather than here, because it could go away while the task
    // is queued.
    platform::MainLoop::Main().Post([weak, pickFrom, granted] {
      auto self = std::static_pointer_cast<PhoneCallEditContactViewController>(weak.lock());
      if (!self) return;
      if (granted)
        pickFrom();
      else
        ContactAlert(self.get(), ContactText("phoneCallErrorMessage"));
    });
  });
}

// ---------------------------------------------------------------- picker

PhoneCallPickerViewController::PhoneCallPickerViewController(
    std::vector<platform::PhoneBookContact> contacts, std::function<void(std::optional<platform::PhoneBookContact>)> done)
    : contacts_(std::move(contacts)), done_(std::move(done)) {}

QWidget* PhoneCallPickerViewController::loadView() {
  auto* root = ContactPlainBackground(new QWidget, Qt::white);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = ContactPlainBackground(new QWidget(root), Qt::white);
  bar->setFixedHeight(platform::ui::kNavigationBarHeight);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(8, 0, 8, 0);
  auto* title = new QLabel(ContactQ(ContactText("addressbook")), bar);
  title->setFont(platform::ui::SystemFontPx(17));
  QAbstractButton* cancel = nullptr;
  QWidget* cancelHolder = PhoneCallBarButton(ContactText("Cancel"), kContactBlue, [this] { pick(std::nullopt); }, &cancel);
  cancel->setObjectName("Cancel");
  cancel_ = cancel;
  barLayout->addWidget(cancelHolder);
  barLayout->addStretch(1);
  barLayout->addWidget(title);
  barLayout->addStretch(1);
  // Balances the Cancel button so that the title sits in the middle of the bar. If the button is
  // 60 wide, 60 are also kept free on the right, and the two equal stretches share the rest.
  barLayout->addSpacing(cancelHolder->sizeHint().width());
  layout->addWidget(bar);
  table_ = new PhoneCallRowsView(root);
  std::vector<PhoneCallRowsView::Row> rows;
  // Rows keep the order of contacts_, so the index from onTap is also the index of the contact.
  // The names are joined with the family name first and no space between, and a contact without
  // numbers gets an empty detail text.
  for (const auto& c : contacts_)
    rows.push_back({c.familyName + c.givenName, c.phoneNumbers.empty() ? std::string() : c.phoneNumbers[0], std::nullopt});
  table_->setRows(std::move(rows));
  table_->onTap = [this](size_t i) { pick(i); };
  layout->addWidget(table_, 1);
  return root;
}

// Ends the picker once, either with a tapped index or with nullopt for Cancel. Moving done_ out
// first means a second tap during the dismissal finds it empty and returns, so the receiver is not
// called twice.
void PhoneCallPickerViewController::pick(std::optional<size_t> index) {
  auto done = std::move(done_);
  done_ = nullptr;
  if (!done) return;
  std::optional<platform::PhoneBookContact> picked;
  // The contact is copied, as the closure may run after the picker and its list are gone.
  if (index && *index < contacts_.size()) picked = contacts_[*index];
  // The picker goes first; a refusal's alert then shows over the form.
  dismissViewController(true, [done, picked] { done(picked); });
}

// ---------------------------------------------------------------- detail

PhoneCallContactViewController::PhoneCallContactViewController() {}

void PhoneCallContactViewController::setModel(std::shared_ptr<PhoneCallModel> model) { model_ = std::move(model); }

void PhoneCallContactViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  QWidget* v = ContactPlainBackground(view(), Qt::white);
  QWidget* editHolder = PhoneCallBarButton(ContactText("phoneCallEdit"), kContactBlue, [this] { edit(); }, &edit_);
  edit_->setObjectName("phoneCallEdit");
  setRightBarWidget(editHolder);
  auto* outer = new QVBoxLayout(v);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(v);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  auto* content = ContactPlainBackground(new QWidget, kContactGrouped);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = ContactPlainBackground(new QWidget(content), Qt::white);
  header->setObjectName("contactHeader");
  header->setFixedHeight(150);
  auto* picture = new QLabel(header);
  picture->setObjectName("contact_user");
  picture->setPixmap(platform::ui::NamedImage("contact_user").scaled(68, 68, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  name_ = new QLabel(header);
  name_->setObjectName("contactName");
  name_->setAlignment(Qt::AlignCenter);
  name_->setFont(platform::ui::SystemFontPx(15));
  name_->setStyleSheet("color: rgb(173,176,181);");
  // Positions the picture and name whenever the header is resized, as the header has no layout. At
  // a width of 375 the picture starts at (375 - 68) / 2 = 153, and the name starts at 26 + 68 + 14
  // = 108 with a width of 355. Returning false lets the header still handle the event itself.
  struct HeaderLayout : QObject {
    QLabel* picture;
    QLabel* name;
    HeaderLayout(QLabel* p, QLabel* n, QObject* parent) : QObject(parent), picture(p), name(n) {}
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Resize) {
        auto* w = static_cast<QWidget*>(o);
        picture->setGeometry((w->width() - 68) / 2, 26, 68, 68);
        name->setGeometry(10, 26 + 68 + 14, std::max(0, w->width() - 20), name->sizeHint().height());
      }
      return false;
    }
  };
  // The filter is a child of the header and is destroyed with it.
  header->installEventFilter(new HeaderLayout(picture, name_, header));
  layout->addWidget(header);
  QVBoxLayout* rowsLayout = nullptr;
  rowsHost_ = ContactRowsHost(content, &rowsLayout);
  layout->addWidget(rowsHost_);
  layout->addSpacing(15);
  auto* call = ContactWhiteButton(ContactQ("  " + ContactText("phoneCallCalling")), kContactBlue, content);
  call->setObjectName("phoneCallCalling");
  call->setIcon(QIcon(platform::ui::NamedImage("user_meeting_call")));
  QObject::connect(call, &QPushButton::clicked, [this] { this->call(); });
  layout->addWidget(call);
  callBtn_ = call;
  layout->addSpacing(15);
  auto* save = ContactWhiteButton(ContactQ(ContactText("phoneCallSaveContact")), kContactBlue, content);
  save->setObjectName("phoneCallSaveContact");
  QObject::connect(save, &QPushButton::clicked, [this] { saveContact(); });
  layout->addWidget(save);
  saveBtn_ = save;
  layout->addStretch(1);
  scroll->setWidget(content);
}

void PhoneCallContactViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // Fills the screen on each appearance, so viewDidLoad only has to build empty parts.
  configViewModel();
}

void PhoneCallContactViewController::configViewModel() {
  // Nothing to show without a model, and nowhere to show it before the view has loaded. The
  // rowsHost_ check covers name_ too, because viewDidLoad creates name_ first.
  if (!model_ || !rowsHost_) return;
  name_->setText(ContactQ(model_->name));
  auto* layout = static_cast<QVBoxLayout*>(rowsHost_->layout());
  for (auto* c : cells_) c->deleteLater();
  cells_.clear();
  for (const auto& row : PhoneCallDetailRows(*model_, ContactText)) {
    auto* cell = new PhoneCallContactCell(rowsHost_);
    // This has to come before setViewModel, so that the value is placed in the greyed placeholder.
    cell->setEditable(false);
    cell->setViewModel(row);
    layout->addWidget(cell);
    cells_.push_back(cell);
  }
}

void PhoneCallContactViewController::edit() {
  auto form = std::make_shared<PhoneCallEditContactViewController>();
  // The form gets the same shared model, not a copy, so configViewModel can show saved changes by
  // reading model_ again.
  form->setModel(model_);
  std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
  // Runs after a cancel as well as after a save or delete, since all three go through the form's
  // close.
  form->onClosed = [weak] {
    if (auto self = std::static_pointer_cast<PhoneCallContactViewController>(weak.lock())) self->configViewModel();
  };
  // With the contact deleted, its detail screen is popped too. This runs once the form has been
  // dismissed, so the pop acts on a stack that is no longer covered.
  form->contactDeleteCallback = [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto* nav = self->navigationController()) nav->popViewController(true);
  };
  // The wrapper gives the form a bar for its Cancel and Save buttons, and it is what the form's
  // close dismisses.
  auto nav = std::make_shared<shell::views::StyledNavigationController>(form);
  presentViewController(nav, true);
}

void PhoneCallContactViewController::call() {
  if (!PhoneCallLinks().isEnableInterNet()) {
    PhoneCallLinks().showTip(ContactText("noInternetTip"));
    return;
  }
  auto calling = std::make_shared<PhoneCallingViewController>();
  // The calling screen is given a list holding a copy of this one model. model_ must not be null
  // here.
  calling->setModels({*model_});
  presentViewController(calling, false);
}

// Chooses by access state: granted goes on to the confirmation, undecided asks the user, and
// anything else goes to the refusal with its way to the settings.
void PhoneCallContactViewController::saveContact() {
  auto book = PhoneCallViewModel::phoneBook();
  if (!book) return refusal();
  const auto status = book->authorizationStatus();
  if (status == platform::PhoneBookAuthorization::kAuthorized) return confirmSave();
  if (status != platform::PhoneBookAuthorization::kNotDetermined) return refusal();
  std::weak_ptr<bool> alive = alive_;
  book->requestAccess([this, alive](bool granted) {
    // The answer may come on another thread: the alerts go on the main one.
    platform::MainLoop::Main().Post([this, alive, granted] {
      // The token is checked inside the posted task, just before this is used, because the
      // controller may have gone between the answer and the task's turn.
      if (alive.expired()) return;
      if (granted)
        confirmSave();
      else
        refusal();
    });
  });
}

void PhoneCallContactViewController::confirmSave() {
  auto confirm = platform::ui::AlertController::Create("", ContactText("phoneCallSaveContact"));
  std::weak_ptr<bool> alive = alive_;
  confirm->addAction({ContactText("Cancel"), platform::ui::AlertActionStyle::Cancel, nullptr});
  confirm->addAction({ContactText("Ok"), platform::ui::AlertActionStyle::Default, [this, alive](const platform::ui::AlertAction&) {
                        if (alive.expired()) return;
                        // The book is fetched again when Ok is tapped, not carried over from the
                        // access check.
                        auto book = PhoneCallViewModel::phoneBook();
                        if (!book) return;
                        platform::PhoneBookContact c;
                        // familyName stays empty, so the picker, which joins family and given
                        // name, shows this contact under exactly the model's name.
                        c.givenName = model_->name;  // the whole name, not split
                        c.phoneNumbers = {model_->phoneNumber};
                        c.organization = PhoneCallText(model_->company);
                        c.email = PhoneCallText(model_->email);
                        c.jobTitle = PhoneCallText(model_->position);
                        std::string error;
                        if (book->addContact(c, &error)) PhoneCallLinks().showTip(ContactText("phoneCallContactSaved"));
                      }});
  platform::ui::AlertController::Show(this, confirm, true);
}

// Offers the settings when access is missing. If the user comes back with access granted, saving
// resumes at the confirmation; otherwise nothing more is shown. The token is checked at the tap
// and again on the main loop, as the stay in the settings may outlast this screen.
void PhoneCallContactViewController::refusal() {
  auto alert = platform::ui::AlertController::Create("", ContactText("phoneCallErrorMessage"));
  std::weak_ptr<bool> alive = alive_;
  alert->addAction({ContactText("go to settings"), platform::ui::AlertActionStyle::Default,
                    [this, alive](const platform::ui::AlertAction&) {
                      if (alive.expired()) return;
                      if (auto book = PhoneCallViewModel::phoneBook())
                        book->openSettings([this, alive](bool granted) {
                          platform::MainLoop::Main().Post([this, alive, granted] {
                            if (!alive.expired() && granted) confirmSave();
                          });
                        });
                    }});
  alert->addAction({ContactText("Cancel"), platform::ui::AlertActionStyle::Cancel, nullptr});
  platform::ui::AlertController::Show(this, alert, true);
}

}  // namespace calls::views
