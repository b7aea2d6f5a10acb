/*
 * Helpers shared by the contacts screens: localized texts with a value filled in, tips, reports of
 * what is shown, colours and pictures, and delivery of callbacks on the main thread. The two hooks
 * and the window are program-wide settings that replace or extend the normal behaviour while they
 * are set. Code reacting to model events or notifications passes through OnMainThread before it
 * touches widgets.
 */
#include "screens/contacts/views/contactsviewsupport.h"

#include <QPointer>

#include <vector>

#include "platform/ui/uikit.h"
#include "shell/appdelegate.h"
#include "shell/views/basescreens.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace contacts::views {

namespace {
TipHook& Tips() {
  static TipHook hook;
  return hook;
}
ShownHook& Shown() {
  static ShownHook hook;
  return hook;
}
// A QPointer becomes null when the window is destroyed, and KeyWindow then falls back to the
// application's window.
QPointer<QWidget>& Window() {
  static QPointer<QWidget> window;
  return window;
}
// Replaces one marker, found in the order of the list and not of the text: "%@ of %d" with the
// number 5 becomes "%@ of 5", because "%d" is tried before "%@". A format without a marker comes
// back unchanged.
std::string Fill(std::string format, const std::string& value, bool number) {
  static const std::vector<std::string> kNumber = {"%zd", "%ld", "%d", "%@"};
  static const std::vector<std::string> kText = {"%@", "%s"};
  for (const std::string& marker : number ? kNumber : kText) {
    const size_t at = format.find(marker);
    if (at != std::string::npos) return format.replace(at, marker.size(), value);
  }
  return format;
}
}  // namespace

std::string Text(const std::string& key) { return shell::views::LocalizedText(key); }
QString QText(const std::string& key) { return QString::fromStdString(Text(key)); }

std::string TextWithNumber(const std::string& key, long long number) {
  return Fill(Text(key), std::to_string(number), true);
}
std::string TextWithString(const std::string& key, const std::string& value) { return Fill(Text(key), value, false); }

// A tip hook takes the place of the HUD entirely; setting an empty hook brings the HUD back.
void ShowTip(const std::string& text) {
  if (Tips()) {
    Tips()(text);
    return;
  }
  shell::views::AppAdditions::showHUDAddTo(nullptr, text);
}
void SetTipHook(TipHook hook) { Tips() = std::move(hook); }

void SetShownHook(ShownHook hook) { Shown() = std::move(hook); }
// Lets callers skip the work of building a line nobody would receive.
bool HasShownHook() { return static_cast<bool>(Shown()); }
void TellShown(const std::string& line) {
  if (Shown()) Shown()(line);
}
// Adds the widget's centre in global coordinates. A row of 375 by 60 at the screen's origin gives
// "Ann@187,29", as QRect's centre rounds down.
std::string ShownAt(const std::string& text, const QWidget* widget) {
  const QPoint at = widget->mapToGlobal(widget->rect().center());
  return text + "@" + std::to_string(at.x()) + "," + std::to_string(at.y());
}

QWidget* KeyWindow() {
  if (Window()) return Window();
  return shell::views::AppWindow();
}
void SetKeyWindow(QWidget* window) { Window() = window; }

std::shared_ptr<shell::ContactCallPort> ContactCallViewModel() {
  return shell::AppDelegate::Shared().contactCallViewModel;
}

// Text that is not a valid colour gives black instead of an invalid QColor.
QColor Hex(const char* hex) {
  QColor c(QString::fromLatin1(hex));
  return c.isValid() ? c : QColor(Qt::black);
}

QPixmap Picture(const std::string& name, QSize points) {
  const QPixmap pix = platform::ui::NamedImage(name);
  // A missing picture is returned null, so the caller can test for it. Others are fitted into the
  // size with their proportions kept: 40 by 20 in a 22 by 22 box becomes 22 by 11.
  if (pix.isNull()) return pix;
  return pix.scaled(points, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace contacts::views

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "platform/notificationcenter.h"

namespace contacts::views {

// On the main thread fn runs at once, before this call returns. From another thread it is queued
// to the guard, and Qt drops it if the guard is destroyed first. Without a guard the application
// object takes that part, and without either the call is dropped.
void OnMainThread(QObject* guard, std::function<void()> fn) {
  QPointer<QObject> g(guard);
  if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
    if (!guard || g) fn();
    return;
  }
  QObject* ctx = guard ? guard : QCoreApplication::instance();
  if (!ctx) return;
  QMetaObject::invokeMethod(ctx, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

// The caller must keep the id and give it to StopObserving. Until then the observer stays
// registered, though it does nothing once the guard is gone.
uint64_t ObserveOnMain(QObject* guard, const std::string& name, std::function<void()> fn) {
  QPointer<QObject> g(guard);
  return platform::NotificationCenter::Default().AddObserver(name, [g, fn](const platform::Notification&) {
    if (!g) return;
    OnMainThread(g, fn);
  });
}

void StopObserving(uint64_t id) {
  // 0 stands for no observer, so an id that was never set or already cleared can be passed.
  if (id) platform::NotificationCenter::Default().RemoveObserver(id);
}

}  // namespace contacts::views
