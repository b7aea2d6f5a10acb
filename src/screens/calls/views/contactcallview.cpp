/*
 * Draws the full-screen call view and turns its button clicks into view-model commands. The
 * constructor creates the widgets that suit the call's type, then binds the model, then follows
 * the parent's size. Names flow from the model through showName into layOut, which measures the
 * texts, asks LayOutContactCall for the rectangles and applies them. A resize goes through layOut
 * too, so the full texts are kept in members and shortened afresh each time.
 */
#include "screens/calls/views/contactcallview.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>

#include "screens/calls/contactcalllayout.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"
#include "platform/ui/appwindow.h"

namespace calls::views {

namespace {

QString Localized(const char* key) { return QString::fromStdString(shell::views::Localized(key)); }

QRect Rect(const CallRect& r) { return QRect(r.x, r.y, r.width, r.height); }

// The text cut at its end with an ellipsis so that it fits the lines.
QString ElideToLines(const QString& text, const QFont& font, int width, int lines) {
  QFontMetrics fm(font);
  const int maxHeight = fm.lineSpacing() * lines;
  // Measures the word-wrapped height at the given width; 100000 is merely tall enough not to limit
  // it. With a line spacing of 20 and two lines, a text fits up to 40 pixels.
  auto fits = [&](const QString& t) {
    return fm.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, t).height() <= maxHeight;
  };
  if (width <= 0 || fits(text)) return text;
  // Binary search for the longest prefix that fits with the ellipsis added. Rounding mid up is
  // what ends the loop: with lo 3 and hi 4 it tries 4, whereas rounding down would try 3 again
  // forever. If no prefix fits, lo stays 0 and the ellipsis alone is returned.
  int lo = 0, hi = static_cast<int>(text.size());
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (fits(text.left(mid) + QChar(0x2026)))
      lo = mid;
    else
      hi = mid - 1;
  }
  return text.left(lo) + QChar(0x2026);
}

}  // namespace

ContactCallCustumButton::ContactCallCustumButton(QWidget* parent) : QAbstractButton(parent) {
  setFont(shell::views::PixelFont(17));
  setCursor(Qt::PointingHandCursor);
}

void ContactCallCustumButton::setImages(const QPixmap& normal, const QPixmap& highlighted) {
  normal_ = normal;
  highlighted_ = highlighted;
  update();
}

void ContactCallCustumButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  CallRect image, title;
  LayOutCallButton(width(), height(), imageTitleSpace, &image, &title);
  // The pressed picture is used only while the button is down and one was set; otherwise the
  // normal one stays.
  const QPixmap& pix = isDown() && !highlighted_.isNull() ? highlighted_ : normal_;
  if (!pix.isNull()) p.drawPixmap(Rect(image), pix);
  p.setPen(Qt::white);
  p.setFont(font());
  p.drawText(Rect(title), Qt::AlignHCenter | Qt::AlignTop, text());
}

ContactCallView::ContactCallView(QWidget* parent, std::shared_ptr<ContactCallViewModel> viewModel)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
  setObjectName("ContactCallView");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, shell::views::ColorFromHex(kCallViewBackground));
  setPalette(pal);
  // The widgets must exist before bindViewModel, which lays them out at once through showName, and
  // before setGeometry, whose resize event does the same.
  setupSubviews();
  bindViewModel();
  if (parent) {
    // The view is not in a Qt layout, so it watches its parent's resize events to go on covering
    // it.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  // Making the view starts the ring, the vibration when incoming and the
  // call's time-out.
  if (viewModel_) viewModel_->shakeSoundPlay();
}

ContactCallView::~ContactCallView() = default;

ContactCallView* ContactCallView::showContactCallViewWithViewModel(const std::shared_ptr<ContactCallViewModel>& vm) {
  QWidget* window = shell::views::AppAdditions::mainWindow();
  // The window owns the view as its Qt child, so the returned pointer is not the caller's to keep:
  // it dies with the window or with deleteLater.
  auto* view = new ContactCallView(window, vm);
  view->show();
  view->raise();
  return view;
}

// Type 0 gets a cancel button, any other type refuse and answer. Widgets that are not created stay
// null, which is why later code tests for them. Without a model both values count as 0, giving an
// outgoing call to one person.
void ContactCallView::setupSubviews() {
  const int64_t type = viewModel_ ? viewModel_->contactCallType() : 0;
  const int64_t obj = viewModel_ ? viewModel_->contactCallObj() : 0;
  picture_ = new QLabel(this);
  picture_->setObjectName("contactCallHeaderImagview");
  picture_->setScaledContents(true);
  const QString image = obj == 0 ? "call_user" : obj == 1 ? "call_group_user" : QString();
  if (!image.isEmpty()) picture_->setPixmap(shell::views::ImageNamed(image));
  name_ = new QLabel(this);
  name_->setObjectName("contactCallObjLabel");
  name_->setFont(shell::views::PixelFont(20));
  name_->setAlignment(Qt::AlignCenter);
  name_->setStyleSheet("color:#ffffff;");
  // obj can be 1 only when there is a model, so the model is used below without a test.
  if (type == 0 && obj == 1) {
    many_ = new QLabel(this);
    many_->setObjectName("manyPeoplesCalledNameLabel");
    many_->setFont(shell::views::PixelFont(17));
    many_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    many_->setWordWrap(true);
    many_->setStyleSheet("color:#ffffff;");
    // The names may break after each comma.
    manyText_ = QString::fromStdString(viewModel_->callManyPeoplesName()).replace(",", QString(",") + QChar(0x200B));
  }
  tip_ = new QLabel(this);
  tip_->setObjectName("contactCallTipLabel");
  tip_->setFont(shell::views::PixelFont(17));
  tip_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  tip_->setWordWrap(true);
  tip_->setStyleSheet(QString("color:#%1;").arg(kCallTipColor));
  tip_->setText(type == 0 ? Localized("waitingForTheOtherPartyToAcceptTheInvitation")
                          : Localized("inviteYouToJoinTheMeeting"));
  auto button = [this](const char* name, const char* title, const char* normal, const char* pressed) {
    auto* b = new ContactCallCustumButton(this);
    b->setObjectName(name);
    b->setText(Localized(title));
    b->setImages(shell::views::ImageNamed(normal), shell::views::ImageNamed(pressed));
    return b;
  };
  if (type == 0) {
    cancel_ = button("cancleButton", "cancelCall", "callbtn_refuse", "callbtn_refuse_press");
  } else {
    reject_ = button("rejectButton", "refuse", "callbtn_refuse", "callbtn_refuse_press");
    accept_ = button("acceptButton", "answer", "callbtn_answer", "callbtn_answer_pressed");
  }
}

void ContactCallView::bindViewModel() {
  showName();
  if (viewModel_) {
    std::weak_ptr<ContactCallViewModel> weak = viewModel_;
    // The callback captures this, so the connection is kept in a member and lasts as long as the
    // view.
    names_ = viewModel_->namesChanged.Connect([this] { showName(); });
  }
  // Turns a model command, given as a member pointer, into a click handler, so that the three
  // buttons share the same lifetime handling.
  auto run = [this](void (ContactCallViewModel::*command)()) {
    return [this, command] {
      // The model ends the call and takes this view away; keep it alive
      // while the command runs.
      auto vm = viewModel_;
      if (vm) ((*vm).*command)();
    };
  };
  if (cancel_) connect(cancel_, &QAbstractButton::clicked, this, run(&ContactCallViewModel::cancelCommand));
  if (reject_) connect(reject_, &QAbstractButton::clicked, this, run(&ContactCallViewModel::rejectCallCommand));
  if (accept_) connect(accept_, &QAbstractButton::clicked, this, run(&ContactCallViewModel::acceptCallCommand));
}

// A type 0 call with obj 1 shows the group's name, any other the callName. The text is set in
// layOut, since how much of it fits depends on the width.
void ContactCallView::showName() {
  if (!viewModel_) return;
  const bool several = viewModel_->contactCallType() == 0 && viewModel_->contactCallObj() == 1;
  nameText_ = QString::fromStdString(several ? viewModel_->callGroupName() : viewModel_->callName());
  layOut();
}

void ContactCallView::layOut() {
  ContactCallLayoutInput in;
  in.width = width();
  in.height = height();
  in.contactCallType = viewModel_ ? static_cast<int>(viewModel_->contactCallType()) : 0;
  in.contactCallObj = viewModel_ ? static_cast<int>(viewModel_->contactCallObj()) : 0;
  in.groupNameEmpty = viewModel_ && viewModel_->callGroupName().empty();
  // Leaves 120 pixels for the margins: a width of 400 gives 280, and anything under 120 gives 0
  // instead of a negative width.
  const int labelWidth = std::max(0, in.width - 120);
  in.nameHeight = QFontMetrics(name_->font()).height();
  QString many;
  if (many_) {
    many = ElideToLines(manyText_, many_->font(), labelWidth, 2);
    QFontMetrics fm(many_->font());
    // At label width 0 ElideToLines returns the text uncut, and measuring it 1 pixel wide would
    // give a huge height; the limit of two lines keeps the layout steady there too.
    in.manyHeight = std::min(fm.boundingRect(QRect(0, 0, std::max(1, labelWidth), 100000), Qt::TextWordWrap, many)
                                 .height(),
                             fm.lineSpacing() * 2);
  }
  {
    QFontMetrics fm(tip_->font());
    // Up to four lines: with a line spacing of 20 the tip gets at most 80 pixels. Unlike the
    // names, its text is not shortened.
    in.tipHeight = std::min(
        fm.boundingRect(QRect(0, 0, std::max(1, labelWidth), 100000), Qt::TextWordWrap, tip_->text()).height(),
        fm.lineSpacing() * 4);
  }
  const ContactCallLayout l = LayOutContactCall(in);
  picture_->setGeometry(Rect(l.pictureRect));
  name_->setGeometry(Rect(l.name));
  // One line, cut at its end.
  name_->setText(QFontMetrics(name_->font()).elidedText(nameText_, Qt::ElideRight, std::max(0, l.name.width)));
  if (many_) {
    many_->setGeometry(Rect(l.many));
    many_->setText(many);
  }
  tip_->setGeometry(Rect(l.tip));
  if (cancel_) cancel_->setGeometry(Rect(l.cancel));
  if (reject_) reject_->setGeometry(Rect(l.refuse));
  if (accept_) accept_->setGeometry(Rect(l.answer));
}

void ContactCallView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layOut();
}

bool ContactCallView::eventFilter(QObject* watched, QEvent* e) {
  // setGeometry leads to resizeEvent when the size changes, and so to a new layout. The event is
  // then passed on, so the parent still handles its own resize.
  if (watched == parentWidget() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, e);
}

}  // namespace calls::views
