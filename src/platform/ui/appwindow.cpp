/*
 * Provides the main window, which shows the view of one root controller over its whole area. It
 * tells that controller when it appears and disappears, and names the window after the screen now
 * in front. A single slot holds the current main window, through which the screen-changed hook
 * finds it. Changes between minimised, active and their opposites are passed on to the lifecycle
 * callbacks.
 */
#include "platform/ui/appwindow.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include "platform/ui/uikit.h"
#include "platform/ui/viewcontroller.h"

namespace platform::ui {

namespace {
AppWindow*& MainWindowSlot() {
  static AppWindow* window = nullptr;
  return window;
}
}  // namespace

// Follows the presented controllers to the topmost one, then enters its selected tab, then the
// visible screen of a navigation. The order matters, since a tab may itself hold a navigation. A
// null root gives null.
std::shared_ptr<ViewController> CurrentController(const std::shared_ptr<ViewController>& root) {
  auto vc = root;
  while (vc && vc->presentedViewController()) vc = vc->presentedViewController();
  if (auto* tabs = dynamic_cast<TabBarController*>(vc.get())) {
    if (auto sel = tabs->selectedViewController()) vc = sel;
  }
  if (auto* nav = dynamic_cast<NavigationController*>(vc.get())) {
    if (auto visible = nav->visibleViewController()) vc = visible;
  }
  return vc;
}

void AppWindow::ConfigureApplication() {
  QCoreApplication::setApplicationName("korvana");
  QGuiApplication::setApplicationDisplayName("Korvana");
  QGuiApplication::setDesktopFileName("korvana");
  const QPixmap icon = NamedImage("AppIcon");
  if (!icon.isNull()) QApplication::setWindowIcon(QIcon(icon));
  QApplication::setFont(SystemFontPx(14));
}

// Shrinks 480 x 800 in proportion to at most 90 percent of the available area and never enlarges
// it. For 1366 x 768 the height decides: 691.2 / 800 = 0.864, which gives 414 x 691.
QSize AppWindow::DefaultSize(const QSize& available) {
  const QSize wanted(480, 800);
  if (!available.isValid() || available.isEmpty()) return wanted;
  const double fit = std::min({1.0, available.width() * 0.9 / wanted.width(), available.height() * 0.9 / wanted.height()});
  return QSize(static_cast<int>(wanted.width() * fit), static_cast<int>(wanted.height() * fit));
}

AppWindow* AppWindow::Main() { return MainWindowSlot(); }

std::string AppWindow::TitleFor(const std::string& screenTitle) {
  return screenTitle.empty() ? "Korvana" : "Korvana - " + screenTitle;
}

AppWindow::AppWindow() {
  MainWindowSlot() = this;
  // Closing only hides the window; its owner deletes it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAutoFillBackground(true);
  setMinimumSize(320, 320);
  QScreen* screen = QGuiApplication::primaryScreen();
  resize(DefaultSize(screen ? screen->availableGeometry().size() : QSize()));
  const QPixmap icon = NamedImage("AppIcon");
  if (!icon.isNull()) setWindowIcon(QIcon(icon));
  setWindowTitle(QString::fromStdString(TitleFor("")));
  ViewController::SetScreenChangedHook([] {
    if (AppWindow* w = MainWindowSlot()) w->updateTitle();
  });
}

AppWindow::~AppWindow() {
  // A window created later may have taken the slot and the hook, and then both must stay.
  if (MainWindowSlot() == this) {
    MainWindowSlot() = nullptr;
    ViewController::SetScreenChangedHook(nullptr);
  }
  // Detached, because the QWidget destructor would otherwise delete a view that belongs to the
  // controller.
  if (root_ && root_->isViewLoaded()) root_->view()->setParent(nullptr);
}

void AppWindow::setRootViewController(const std::shared_ptr<ViewController>& root) {
  if (root_ == root) return;
  // Keeps the old controller alive until the change is complete.
  auto old = root_;
  if (old) {
    if (isVisible()) old->beginAppearanceTransition(false, false);
    // Layers the old root presented go with it.
    if (old->presentedViewController()) old->dismissViewController(false);
    if (old->isViewLoaded()) {
      old->view()->hide();
      old->view()->setParent(nullptr);
    }
    if (isVisible()) old->endAppearanceTransition();
  }
  root_ = root;
  // While the window is hidden this stays false, and showEvent later tells the root that it
  // appears.
  rootShown_ = false;
  if (root_) {
    QWidget* v = root_->view();
    v->setParent(this);
    v->setGeometry(rect());
    v->show();
    v->lower();
    if (isVisible()) {
      root_->beginAppearanceTransition(true, false);
      root_->endAppearanceTransition();
      rootShown_ = true;
    }
  }
  updateTitle();
}

void AppWindow::updateTitle() {
  auto current = CurrentController(root_);
  setWindowTitle(QString::fromStdString(TitleFor(current ? current->title() : std::string())));
}

void AppWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (root_ && root_->isViewLoaded()) root_->view()->setGeometry(rect());
}

void AppWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (root_ && !rootShown_) {
    // Set before the calls, so that a show event arising within them does not announce the root
    // twice.
    rootShown_ = true;
    root_->beginAppearanceTransition(true, false);
    root_->endAppearanceTransition();
  }
}

void AppWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange) {
    const bool minimised = windowState() & Qt::WindowMinimized;
    // Qt sends this event for maximising too, so only a real change of the minimised state is
    // reported.
    if (minimised != background_) {
      background_ = minimised;
      if (lifecycle_.backgroundChanged) lifecycle_.backgroundChanged(background_);
    }
  } else if (e->type() == QEvent::ActivationChange) {
    const bool active = isActiveWindow();
    if (active != active_) {
      active_ = active;
      if (lifecycle_.activeChanged) lifecycle_.activeChanged(active_);
    }
  }
}

}  // namespace platform::ui
