/*
 * Shows a stack of pages under a bar with a title and a back button. PushPage and PopPage change
 * the QStackedWidget and then call ShowTop, which works out the bar and the window title from the
 * last page. The stack is the only record of the navigation, so no second list has to be kept in
 * step. The back button, Escape, Alt+Left and the mouse's back button all go through PopPage,
 * which refuses to remove the root page.
 */
#include "shell/window/shellwindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace shell::window {

namespace {
constexpr int kBarHeight = 44;
}

// A width or height of zero or less counts as unknown and keeps the default; 1920x700 gives
// 480x700.
QSize DefaultWindowSize(const QSize& available) {
  int width = 480;
  int height = 800;
  if (available.width() > 0) width = std::min(width, available.width());
  if (available.height() > 0) height = std::min(height, available.height());
  return QSize(width, height);
}

ShellWindow::ShellWindow() {
  setObjectName("ShellWindow");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xff, 0xff, 0xff));
  setPalette(pal);

  auto* bar = new QWidget(this);
  bar->setObjectName("ShellBar");
  bar->setFixedHeight(kBarHeight);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(8, 0, 8, 0);
  back_ = new QPushButton(QStringLiteral("\u2039 Back"), bar);
  back_->setObjectName("ShellBack");
  back_->setFlat(true);
  // The title stays centred when the back button hides.
  QSizePolicy keep = back_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  back_->setSizePolicy(keep);
  title_ = new QLabel(bar);
  title_->setObjectName("ShellTitle");
  title_->setAlignment(Qt::AlignCenter);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(17);
  font.setBold(true);
  title_->setFont(font);
  barLayout->addWidget(back_);
  barLayout->addWidget(title_, 1);
  // Keeps the title centred against the back button.
  auto* spacer = new QWidget(bar);
  spacer->setFixedWidth(back_->sizeHint().width());
  barLayout->addWidget(spacer);

  stack_ = new QStackedWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar);
  layout->addWidget(stack_, 1);
  QObject::connect(back_, &QPushButton::clicked, this, [this] { PopPage(); });
  // With no page yet, this leaves the title empty, the back button hidden and the window named
  // plain "Korvana".
  ShowTop();
}

void ShellWindow::PushPage(QWidget* page, const QString& title) {
  // The title travels with the page as a dynamic property, which ShowTop reads back when a pop
  // uncovers the page again.
  page->setProperty("korvanaTitle", title);
  stack_->addWidget(page);
  stack_->setCurrentWidget(page);
  ShowTop();
}

bool ShellWindow::PopPage() {
  if (stack_->count() <= 1) return false;
  QWidget* top = stack_->widget(stack_->count() - 1);
  stack_->removeWidget(top);
  // removeWidget does not delete the page. Deletion waits for the event loop, so a page whose own
  // handler led to the pop is not destroyed while that handler runs.
  top->deleteLater();
  stack_->setCurrentIndex(stack_->count() - 1);
  ShowTop();
  return true;
}

void ShellWindow::PopToRoot() {
  while (PopPage()) {
  }
}

int ShellWindow::depth() const { return stack_->count(); }

QWidget* ShellWindow::topPage() const { return stack_->count() ? stack_->widget(stack_->count() - 1) : nullptr; }

void ShellWindow::ShowTop() {
  QWidget* top = topPage();
  QString title = top ? top->property("korvanaTitle").toString() : QString();
  title_->setText(title);
  back_->setVisible(stack_->count() > 1);
  setWindowTitle(title.isEmpty() ? QStringLiteral("Korvana") : QStringLiteral("Korvana - ") + title);
}

void ShellWindow::Raise() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void ShellWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || (event->key() == Qt::Key_Left && (event->modifiers() & Qt::AltModifier))) {
    // At the root nothing is popped, and the key goes on to Qt's default handling.
    if (PopPage()) return;
  }
  QWidget::keyPressEvent(event);
}

void ShellWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::BackButton && PopPage()) return;
  QWidget::mousePressEvent(event);
}

void ShellWindow::closeEvent(QCloseEvent* event) {
  // The callback is told of the close but cannot stop it.
  if (onClose_) onClose_();
  event->accept();
}

}  // namespace shell::window
