/*
 * Small services that screens share: pictures by name, fonts and text sizes in pixels, opening
 * links, a sign of user activity on the session bus, and subscriptions tied to an object's life.
 * Pictures are read from the resources folder once and then served from a cache that lasts as long
 * as the process. Most failures come back as a null picture or false and not as an error.
 */
#include "platform/ui/uikit.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QObject>
#include <QUrl>

#include <map>
#include <memory>
#include <mutex>

#include "platform/resources.h"

namespace platform::ui {

std::string ImagesFolder() { return platform::ResourcesFolder() + "images/"; }

namespace {
// A name has to stay a single file name within the images folder, so separators, double dots, null
// characters and empty names are turned away.
bool SafeImageName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}
std::map<std::string, QPixmap>& ImageCache() {
  static std::map<std::string, QPixmap> cache;
  return cache;
}
}  // namespace

QPixmap NamedImage(const std::string& name) {
  if (!SafeImageName(name)) return QPixmap();
  auto& cache = ImageCache();
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  QPixmap pixmap(QString::fromStdString(ImagesFolder() + name + ".png"), "PNG");
  // A failed load is not remembered, so a later call tries the file again.
  if (!pixmap.isNull()) cache.emplace(name, pixmap);
  return pixmap;
}

bool HasNamedImage(const std::string& name) { return !NamedImage(name).isNull(); }

QFont FontPx(const std::string& family, double pixels, bool bold) {
  QString f = QString::fromStdString(family);
  if (f == "Menlo" || f.startsWith("Menlo-") || f == "Courier" || f == "Monaco")
    f = "DejaVu Sans Mono";
  else
    f = "DejaVu Sans";
  QFont font(f);
  // Rounds to the nearest pixel, so 12.5 gives 13, and never goes below 1, because Qt rejects a
  // pixel size of zero.
  font.setPixelSize(std::max(1, static_cast<int>(pixels + 0.5)));
  font.setBold(bold || family.find("Bold") != std::string::npos);
  return font;
}

QFont SystemFontPx(double pixels, bool bold) { return FontPx("", pixels, bold); }

QSize TextSize(const std::string& text, const QFont& font, int maxWidth) {
  QFontMetrics fm(font);
  const QString s = QString::fromStdString(text);
  // A width of zero or less means one unwrapped line.
  if (maxWidth <= 0) return QSize(fm.horizontalAdvance(s), fm.height());
  return fm.boundingRect(QRect(0, 0, maxWidth, 1 << 20), Qt::TextWordWrap, s).size();
}

bool OpenLink(const std::string& url) {
  const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  if (!u.isValid() || u.isRelative()) return false;
  return QDesktopServices::openUrl(u);
}

bool SimulateUserActivity() { return SimulateUserActivity(QDBusConnection::sessionBus()); }

bool SimulateUserActivity(const QDBusConnection& bus) {
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                     "org.freedesktop.ScreenSaver", "SimulateUserActivity");
  // True means the message was queued. No reply is awaited.
  return bus.send(call);
}

void DisposeWith(QObject* owner, platform::reactive::Disposable subscription) {
  if (!owner) return;
  auto held = std::make_shared<platform::reactive::Disposable>(std::move(subscription));
  // The connection's functor (holding the subscription) goes with the owner.
  QObject::connect(owner, &QObject::destroyed, [held] { held->Dispose(); });
}

}  // namespace platform::ui
