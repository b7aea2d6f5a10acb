#pragma once
// What the contact screens share: the localised texts and their formats,
// the transient tip on the key window, the window the sheet and the bar
// are laid over, the app's contact-call view model, hex colours and the
// pictures at their point sizes. Tests replace the tip and the window.
#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <cstdint>
#include <string>

namespace shell {
class ContactCallPort;
}

namespace contacts::views {

std::string Text(const std::string& key);
QString QText(const std::string& key);
// The key's text with its one "%d" (or "%zd") or "%@" filled in.
std::string TextWithNumber(const std::string& key, long long number);
std::string TextWithString(const std::string& key, const std::string& value);

// The transient text on the key window ("showHUDAddTo:withTip:").
void ShowTip(const std::string& text);
using TipHook = std::function<void(const std::string&)>;
void SetTipHook(TipHook hook);

// What the contact screens show, told as one line at a time to whoever
// listens (the window's console): the rows in view with their places on
// the screen, the sheet's options, the bar's count. Nothing is worked out
// while no one listens.
using ShownHook = std::function<void(const std::string&)>;
void SetShownHook(ShownHook hook);
bool HasShownHook();
void TellShown(const std::string& line);
// "text@x,y": a text and the screen point of the widget's middle.
std::string ShownAt(const std::string& text, const QWidget* widget);

// The widget the action sheet and the selection bar cover: the app's
// window unless a test gave another.
QWidget* KeyWindow();
void SetKeyWindow(QWidget* window);

// The app's contact-call view model (none before the platform sign-in).
std::shared_ptr<shell::ContactCallPort> ContactCallViewModel();

QColor Hex(const char* hex);
// A picture of the app's images scaled to a size in points (null when the
// app has no such picture).
QPixmap Picture(const std::string& name, QSize points);

// The list background of the contact screens.
inline constexpr char kContactsTableColour[] = "#F0F2F6";
inline constexpr char kContactsGreyTextColour[] = "#ADB0B5";
inline constexpr int kContactsRowHeight = 48;

}  // namespace contacts::views

class QObject;
namespace contacts::views {
// Runs fn on the main thread: at once when called there, else posted;
// nothing when the guard went first.
void OnMainThread(QObject* guard, std::function<void()> fn);
// Observes a notification name until the returned id is given to
// StopObserving; deliveries reach the main thread (see OnMainThread).
uint64_t ObserveOnMain(QObject* guard, const std::string& name, std::function<void()> fn);
void StopObserving(uint64_t id);
}  // namespace contacts::views
