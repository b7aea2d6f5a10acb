/*
 * Shows the "More" page: an optional presenter button in a header, then a list of rows. The model
 * is loaded before the widgets are built, because setupViews reads from it whether there is a
 * header and which rows to make. A click hands the row's index to the model, and the action it
 * answers with becomes a pushed screen, an alert or a hook call. Positions are computed by hand in
 * layoutTable, which runs again whenever the page is resized.
 */
#include "screens/home/views/moretableviewcontroller.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "platform/ui/alertcontroller.h"
#include "shell/views/customtoolbarbutton.h"
#include "shell/views/viewhelpers.h"

namespace home::views {

namespace {

constexpr char kPageBackground[] = "F0F2F6";
constexpr char kSeparator[] = "DDDEE1";
constexpr char kPresenterTitle[] = "adb0b5";
constexpr char kRowTitle[] = "28282D";
constexpr int kRowInset = 15;
constexpr int kRowIconGap = 15;

// The table's content: the header, the gap, the rows one below the other at
// the scroll area's width.
class MoreTableContent : public QWidget {
 public:
  using QWidget::QWidget;
  QWidget* header = nullptr;
  // Borrowed from the controller and read without a null check, so it must be set before layoutFor
  // runs; header may stay null.
  std::vector<MoreRowButton*>* rows = nullptr;
  // Places the children and answers the full height, with a gap after the last row too. A header
  // of 100, gaps of 10 and three rows of 50 would give 270.
  int layoutFor(int width) {
    int y = 0;
    if (header != nullptr) {
      header->setGeometry(0, 0, width, MoreTableViewController::kHeaderHeight);
      y = MoreTableViewController::kHeaderHeight;
    }
    y += MoreTableViewController::kSectionGap;
    for (MoreRowButton* r : *rows) {
      r->setGeometry(0, y, width, MoreTableViewController::kRowHeight);
      y += MoreTableViewController::kRowHeight;
    }
    return y + MoreTableViewController::kSectionGap;
  }
};

}  // namespace

MoreRowButton::MoreRowButton(const QString& icon, const QString& title, bool first, QWidget* parent)
    : QAbstractButton(parent),
      icon_(shell::views::ImageNamed(icon)),
      arrow_(shell::views::ImageNamed("IndicatorArrow")),
      first_(first) {
  setText(title);
  setFont(shell::views::PixelFont(16));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(title);
}

QSize MoreRowButton::sizeHint() const { return QSize(320, MoreTableViewController::kRowHeight); }

// Works inwards from both ends, and the title gets what is left. In a row 320 wide with an icon of
// 20 and an arrow of 10, the title runs from 15 + 20 + 15 = 50 to 305 - 10 - 15 = 280. A picture
// that is null takes no room, and a title too long for the space ends in an ellipsis.
void MoreRowButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.fillRect(rect(), isDown() ? QColor(0xd9, 0xd9, 0xd9) : QColor(Qt::white));
  int x = kRowInset;
  if (!icon_.isNull()) {
    // Size in layout units, not image pixels: a 40 pixel picture with a device ratio of 2 takes
    // 20.
    const QSize s = icon_.deviceIndependentSize().toSize();
    p.drawPixmap(QRect(QPoint(x, (height() - s.height()) / 2), s), icon_);
    x += s.width() + kRowIconGap;
  }
  int right = width() - kRowInset;
  if (!arrow_.isNull()) {
    const QSize s = arrow_.deviceIndependentSize().toSize();
    right -= s.width();
    p.drawPixmap(QRect(QPoint(right, (height() - s.height()) / 2), s), arrow_);
    right -= kRowIconGap;
  }
  p.setPen(shell::views::ColorFromHex(kRowTitle));
  p.setFont(font());
  p.drawText(QRect(x, 0, std::max(0, right - x), height()), Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, right - x)));
  // Full-width lines: under every row, and over the first.
  const QColor line = shell::views::ColorFromHex(kSeparator);
  p.fillRect(QRect(0, height() - 1, width(), 1), line);
  if (first_) p.fillRect(QRect(0, 0, width(), 1), line);
  if (hasFocus()) {
    QPen pen(QColor(0x32, 0x90, 0xf6));
    pen.setWidth(2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the edge, so the rectangle is drawn inset; otherwise the
    // widget's border would clip half of the line.
    p.drawRect(rect().adjusted(1, 1, -2, -2));
  }
}

void MoreRowButton::keyPressEvent(QKeyEvent* e) {
  // Return and Enter click at once and stop here; other keys, Space among them, keep the base
  // class's handling.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

// The parameter has been moved from by the time the body runs, so the body must read hooks_. A
// seam hook, if given, replaces the product seam.
MoreTableViewController::MoreTableViewController(MorePageHooks hooks) : hooks_(std::move(hooks)) {
  popGestureEnabled = false;
  // Follows the local user's data state from now on.
  model_ = std::make_unique<home::MorePageModel>(hooks_.seam ? hooks_.seam() : home::MorePageProductSeam());
}

// The presenter and contact callbacks hold weak copies of alive_. Dropping it before the members
// are destroyed makes a late callback return without touching this object.
MoreTableViewController::~MoreTableViewController() { alive_.reset(); }

QWidget* MoreTableViewController::loadView() {
  auto* page = new QWidget;
  page->setObjectName("MorePage");
  page->setAutoFillBackground(true);
  QPalette pal = page->palette();
  pal.setColor(QPalette::Window, shell::views::ColorFromHex(kPageBackground));
  page->setPalette(pal);
  return page;
}

void MoreTableViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setTitle(shell::views::Localized("More"));
  model_->load();
  setupViews();
}

void MoreTableViewController::setupViews() {
  QWidget* page = view();
  table_ = new QScrollArea(page);
  table_->setObjectName("MoreTable");
  table_->setFrameShape(QFrame::NoFrame);
  // The rows keep the full width: no bar takes room from them; the wheel
  // and moving the focus scroll the table.
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area must not size the content, because layoutTable sets its width and height
  // itself.
  table_->setWidgetResizable(false);
  QPalette pal = table_->palette();
  pal.setColor(QPalette::Window, shell::views::ColorFromHex(kPageBackground));
  table_->setPalette(pal);
  // Neither the viewport nor the content paints a background, so the page colour shows in the gaps
  // around the rows.
  table_->viewport()->setAutoFillBackground(false);
  auto* content = new MoreTableContent;
  content->setAutoFillBackground(false);
  // Points at the member itself, so the rows added further down are seen when the layout runs.
  content->rows = &rows_;
  content_ = content;

  // Decided once, while the view is built. Without a presenter there is no button, which is why
  // layoutTable and refreshPresenter check for null.
  if (model_->showsPresenter()) {
    header_ = new QWidget(content);
    header_->setObjectName("MorePresenterHeader");
    header_->setAutoFillBackground(true);
    QPalette hp = header_->palette();
    hp.setColor(QPalette::Window, Qt::white);
    header_->setPalette(hp);
    mainSpeak_ = new shell::views::CustomToolBarButton(header_);
    mainSpeak_->setObjectName("MorePresenterButton");
    mainSpeak_->setFocusPolicy(Qt::StrongFocus);
    mainSpeak_->resize(kButtonSide, kButtonSide);
    // The picture takes the upper four fifths and the title the rest: for a side of 100, an 80 by
    // 80 picture at x 10 over a title 20 high.
    mainSpeak_->setImageViewFrame(QRectF(kButtonSide * 0.1, 0, kButtonSide * 0.8, kButtonSide * 0.8));
    mainSpeak_->setTitleViewFrame(QRectF(0, kButtonSide * 0.8, kButtonSide, kButtonSide * 0.2));
    mainSpeak_->setTitleFontPixels(13);
    mainSpeak_->setTitleColor(shell::views::ColorFromHex(kPresenterTitle));
    QObject::connect(mainSpeak_, &QAbstractButton::clicked, mainSpeak_, [this] { mainSpeakerButtonTap(); });
    // Sets the look the button starts with; later ones arrive through the callback below.
    refreshPresenter(model_->presenterLook());
    std::weak_ptr<bool> alive = alive_;
    model_->setPresenterChanged([this, alive](const home::PresenterLook& look) {
      if (alive.lock()) refreshPresenter(look);
    });
  }
  content->header = header_;
  const auto& looks = model_->rows();
  // The index captured here is what the model's selectRow is given, so the buttons must stay in
  // the order of the model's rows.
  for (size_t i = 0; i < looks.size(); ++i) {
    auto* row = new MoreRowButton(QString::fromStdString(looks[i].icon),
                                  QString::fromStdString(shell::views::Localized(looks[i].titleKey)), i == 0, content);
    row->setObjectName(QString::fromStdString("MoreRow_" + looks[i].icon));
    QObject::connect(row, &QAbstractButton::clicked, row, [this, i] { selectRow(static_cast<int>(i)); });
    rows_.push_back(row);
  }
  // The scroll area takes ownership of the content and, with it, of the header and the rows; the
  // pointers in rows_ only borrow them.
  table_->setWidget(content);
  struct Relayout : QObject {
    MoreTableViewController* owner;
    explicit Relayout(MoreTableViewController* o, QObject* parent) : QObject(parent), owner(o) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Resize) owner->layoutTable();
      return false;
    }
  };
  // The filter is a child of the page and goes away with it. It answers false, so the page still
  // gets its own resize event.
  page->installEventFilter(new Relayout(this, page));
  // The page may already have its final size, in which case no resize would follow to trigger
  // this.
  layoutTable();
}

void MoreTableViewController::layoutTable() {
  if (table_ == nullptr) return;
  QWidget* page = view();
  table_->setGeometry(page->rect());
  auto* content = static_cast<MoreTableContent*>(content_);
  const int w = page->width();
  const int h = content->layoutFor(w);
  // The content may be taller than the table, and that surplus is what can be scrolled.
  content_->resize(w, std::max(h, 0));
  if (mainSpeak_ != nullptr) {
    // Centres the button in the header: on a page 400 wide, a button of 100 would sit at x 150.
    mainSpeak_->move((w - kButtonSide) / 2, (kHeaderHeight - kButtonSide) / 2);
  }
}

void MoreTableViewController::refreshPresenter(const home::PresenterLook& look) {
  if (mainSpeak_ == nullptr) return;
  using S = shell::views::CustomToolBarButton::State;
  mainSpeak_->setTitle(QString::fromStdString(shell::views::Localized(look.titleKey)));
  mainSpeak_->setImageName(S::Normal, QString::fromStdString(look.image));
  mainSpeak_->setImageName(S::Highlighted, QString::fromStdString(look.pressedImage));
  // Read back from the button, so it has to come after the title is set.
  mainSpeak_->setAccessibleName(mainSpeak_->text());
}

void MoreTableViewController::viewDidAppear(bool animated) {
  BaseViewController::viewDidAppear(animated);
  model_->appeared();
}

void MoreTableViewController::mainSpeakerButtonTap() { model_->tapPresenter(); }

void MoreTableViewController::push(const std::shared_ptr<platform::ui::ViewController>& vc) {
  // A hook that is not set arrives here as null, so choosing its row does nothing; the same holds
  // when the page is in no navigation stack.
  if (!vc) return;
  if (auto* nav = navigationController()) nav->pushViewController(vc, true);
}

// Takes a localization key, not the text to show. The single Ok action has no handler, so the
// alert only informs.
void MoreTableViewController::alert(const std::string& key) {
  auto box = platform::ui::AlertController::Create("", shell::views::Localized(key));
  box->addAction({shell::views::Localized("Ok"), platform::ui::AlertActionStyle::Cancel, nullptr});
  platform::ui::AlertController::Show(this, box, true);
}

// The model judges what the row may do; this method only carries out the answer.
void MoreTableViewController::selectRow(int index) {
  switch (model_->selectRow(index)) {
    case home::MoreAction::None:
      return;
    case home::MoreAction::PushMeetingInfo:
      // The member holds on to the latest meeting info screen; each new selection replaces it,
      // with null if there is no hook.
      confInfo_ = hooks_.makeMeetingInfo ? hooks_.makeMeetingInfo() : nullptr;
      push(confInfo_);
      return;
    case home::MoreAction::AlertNoCallRight:
      alert("phoneCallNoRight");
      return;
    case home::MoreAction::PushPhoneCall:
      push(hooks_.makePhoneCall ? hooks_.makePhoneCall() : nullptr);
      return;
    case home::MoreAction::PushPhonePlaceholder:
      push(hooks_.makePhoneCallPlaceholder ? hooks_.makePhoneCallPlaceholder() : nullptr);
      return;
    case home::MoreAction::SelectContacts: {
      if (!hooks_.selectContacts) return;
      // The contacts may be chosen after this page is gone, so the callback checks alive before it
      // uses this or the model.
      std::weak_ptr<bool> alive = alive_;
      hooks_.selectContacts(*this, 1, [this, alive](std::vector<home::SelectedContact> chosen) {
        if (!alive.lock()) return;
        auto users = model_->invitationsFrom(chosen);
        // The model can still refuse after the contacts were chosen. That shows the same message
        // as a refusal up front, and nothing is passed on.
        if (!users) {
          alert("noInviteAuthority");
          return;
        }
        if (hooks_.addMeetingUserWithUserList) hooks_.addMeetingUserWithUserList(std::move(*users));
      });
      return;
    }
    case home::MoreAction::AlertNoInviteRight:
      alert("noInviteAuthority");
      return;
    case home::MoreAction::PushSettings:
      push(hooks_.makeSettings ? hooks_.makeSettings(home::kMoreSettingsStyle, home::kMoreSettingsPrefix) : nullptr);
      return;
  }
}

// Drops all screens above this page at once, however many were pushed.
void MoreTableViewController::backToMore() {
  if (auto* nav = navigationController()) nav->popToViewController(this, true);
}

void RegisterMorePage(shell::ControllerFactories& factories, MorePageHooks hooks) {
  // Each page gets its own copy of the hooks. The view model passed in is ignored, since the page
  // creates its own model.
  factories.registerController(kMoreTableControllerName, [hooks](std::shared_ptr<shell::ViewModel>) {
    return std::make_shared<MoreTableViewController>(hooks);
  });
}

}  // namespace home::views
