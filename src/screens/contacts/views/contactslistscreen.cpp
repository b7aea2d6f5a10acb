#include "screens/contacts/views/contactslistscreen.h"

#include <QEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>

#include "platform/ui/uikit.h"
#include "screens/contacts/contactselection.h"
#include "screens/contacts/views/contactselectresultview.h"
#include "screens/contacts/views/contactsviewsupport.h"

namespace contacts::views {

namespace {
// Lays the screen out again whenever its view changes size.
class ResizeWatcher : public QObject {
 public:
  ResizeWatcher(QObject* parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) fn_();
    return false;
  }

 private:
  std::function<void()> fn_;
};
}  // namespace

ContactsListScreen::ContactsListScreen() = default;

ContactsListScreen::~ContactsListScreen() {
  subs_.Dispose();
  for (uint64_t id : observers_) StopObserving(id);
}

QAbstractButton* ContactsListScreen::ImageBarButton(const std::string& image, std::function<void()> action,
                                                    const std::string& name) {
  auto* b = new QToolButton;
  b->setObjectName(QString::fromStdString(name));
  b->setAutoRaise(true);
  b->setIcon(QIcon(platform::ui::NamedImage(image)));
  b->setIconSize(QSize(22, 22));
  b->setFixedSize(40, 40);
  b->setFocusPolicy(Qt::NoFocus);
  QObject::connect(b, &QToolButton::clicked, b, [action = std::move(action)] {
    if (action) action();
  });
  return b;
}

QWidget* ContactsListScreen::loadView() {
  auto* v = new QWidget;
  v->setAutoFillBackground(true);
  QPalette p = v->palette();
  p.setColor(QPalette::Window, Hex(kContactsTableColour));
  v->setPalette(p);
  v->resize(375, 667);
  return v;
}

void ContactsListScreen::viewDidLoad() {
  BoundViewController::viewDidLoad();
  QWidget* v = view();
  table_ = new platform::ui::ReuseList(v);
  table_->setRowHeight(kContactsRowHeight);
  table_->setAutoFillBackground(true);
  QPalette p = table_->viewport()->palette();
  p.setColor(QPalette::Window, Hex(kContactsTableColour));
  p.setColor(QPalette::Base, Hex(kContactsTableColour));
  table_->viewport()->setPalette(p);
  table_->viewport()->setAutoFillBackground(true);
  footer_ = new QWidget;
  footer_->resize(375, 100);
  countLab_ = new QLabel(footer_);
  countLab_->setObjectName("userCountLab");
  countLab_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  countLab_->setFont(platform::ui::SystemFontPx(16));
  countLab_->setTextFormat(Qt::PlainText);
  QPalette lp = countLab_->palette();
  lp.setColor(QPalette::WindowText, Hex(kContactsGreyTextColour));
  lp.setColor(QPalette::Text, Hex(kContactsGreyTextColour));
  countLab_->setPalette(lp);
  countLab_->setGeometry(0, 25, 375, 22);
  table_->setFooterView(footer_);
  empty_ = new shell::views::EmptyDataView;
  table_->setEmptyView(empty_);
  v->installEventFilter(new ResizeWatcher(v, [this] { layoutScreen(); }));
  layoutScreen();
}

void ContactsListScreen::bindViewModel() {
  if (viewModel()) BoundViewController::bindViewModel();
}

void ContactsListScreen::layoutScreen() {
  QWidget* v = view();
  const int top = topStripHeight();
  layoutTopStrip(v);
  if (table_) {
    table_->setGeometry(0, top, v->width(), std::max(0, v->height() - top - bottomInset_));
    footer_->resize(v->width(), 100);
    countLab_->setGeometry(0, 25, v->width(), 22);
  }
}

void ContactsListScreen::setFooterCount(const std::string& text, bool shown) {
  countLab_->setText(QString::fromStdString(text));
  countLab_->setVisible(shown);
}

void ContactsListScreen::followSelectionBar() {
  if (mode_ == kContactsModeBrowse) return;
  auto& bar = ContactSelection::instance();
  std::weak_ptr<int> alive = alive_;
  subs_.Add(bar.pushSheet().Subscribe([this, alive](const platform::reactive::Unit&) {
    if (alive.expired()) return;
    bottomInset_ = ContactSelectResultView::barHeight();
    layoutScreen();
  }));
  subs_.Add(bar.popSheet().Subscribe([this, alive](const platform::reactive::Unit&) {
    if (alive.expired()) return;
    bottomInset_ = 0;
    layoutScreen();
  }));
  if (bar.count() > 0) {
    bottomInset_ = ContactSelectResultView::barHeight();
    layoutScreen();
  }
}

void ContactsListScreen::observe(const std::string& name, std::function<void()> fn) {
  observers_.push_back(ObserveOnMain(view(), name, std::move(fn)));
}

void ContactsListScreen::addCloseButton() {
  std::weak_ptr<int> alive = alive_;
  setLeftBarWidget(ImageBarButton(
      "close",
      [this, alive] {
        if (!alive.expired()) didClickCloseBtn();
      },
      "closeButton"));
}

void ContactsListScreen::didClickCloseBtn() {
  ContactSelection::instance().dismiss();
  platform::ui::ViewController* stack = navigationController();
  if (!stack) stack = this;
  stack->dismissViewController(true);
}

}  // namespace contacts::views
