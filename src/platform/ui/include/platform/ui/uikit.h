#pragma once
// Small services of the UI layer: named images of the app, fonts in pixels,
// text metrics, links opened by the desktop, the screen saver's activity
// call, and subscriptions that end with a widget.
#include <string>

#include <QFont>
#include <QPixmap>
#include <QSize>

#include "platform/reactive/disposable.h"

class QDBusConnection;
class QObject;
class QWidget;

namespace platform::ui {

// The PNG "<name>.png" of the app's images folder (resources/images/, under
// the resources folder); a null pixmap when there is none. Names with a
// path part or ".." are refused. Loaded pictures are kept for reuse.
QPixmap NamedImage(const std::string& name);
bool HasNamedImage(const std::string& name);
// The images folder, ending with "/".
std::string ImagesFolder();

// A font at a size in logical pixels: "Helvetica", "PingFang SC" and the
// system font become DejaVu Sans, "Menlo" DejaVu Sans Mono.
QFont FontPx(const std::string& family, double pixels, bool bold = false);
QFont SystemFontPx(double pixels, bool bold = false);

// The size text takes in a font: on one line when maxWidth is 0, else
// wrapped at words within maxWidth (rounded up to whole pixels).
QSize TextSize(const std::string& text, const QFont& font, int maxWidth = 0);

// Opens a link with the desktop's handler (no shell is involved); false
// when the link is not a valid absolute URL or nothing opened it.
bool OpenLink(const std::string& url);

// Tells the session's screen saver the user is active (the idle tick), by
// org.freedesktop.ScreenSaver SimulateUserActivity on the session bus,
// without waiting for the reply. Nothing (false) when there is no bus.
bool SimulateUserActivity();
// The same on a given bus connection.
bool SimulateUserActivity(const QDBusConnection& bus);

// Keeps a subscription until the object is destroyed.
void DisposeWith(QObject* owner, platform::reactive::Disposable subscription);

}  // namespace platform::ui
