/*
 * Supplies placeholder screens for controller class names and reads login URLs into items or
 * loggable text. One static table maps a class name to two text keys; NotBuiltStandIn resolves the
 * title key when constructed and the line key when its view is loaded. LoginUrlItems splits the
 * URL, percent-decodes the host part and then parses it, and MaskedLoginUrl builds its log text on
 * that result.
 */
#include "shell/window/standins.h"

#include <QBoxLayout>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cctype>
#include <cstdio>
#include <optional>

#include "bridge/configclient.h"
#include "platform/mainloop.h"
#include "platform/ui/videowidget.h"
#include "services/frontservice.h"
#include "shell/app/urllogin.h"
#include "shell/appdelegate.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowprogram.h"

namespace shell::window {

namespace {

QFont WindowStandInFont(int px, bool bold = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(px);
  font.setBold(bold);
  return font;
}

// Each stand-in's title and line (text keys), by the class name routes use.
struct StandInWords {
  const char* className;
  StandInTextKeys keys;
};

// Built once, on the first call; its order is also the order of the names StandInClassNames
// returns.
const std::vector<StandInWords>& StandInWordsTable() {
  static const std::vector<StandInWords> table = {
      {"SettingsViewController", {"Settings", "SettingsStandInLine"}},
      {"ContactsViewController", {"addressbook", "ContactsStandInLine"}},
      {"PhoneCallViewController", {"PhoneCallStandInTitle", "PhoneCallStandInLine"}},
      {"PhoneCallPlaceholderViewController", {"PhoneCallStandInTitle", "PhoneCallStandInLine"}},
      {"DocumentViewController", {"DocumentsStandInTitle", "DocumentsStandInLine"}},
      {"MoreTableViewController", {"More", "NotBuiltYet"}},
      {"JoinMeetingViewController", {"JoinMeetingStandInTitle", "NotBuiltYet"}},
      {"LoginSuccessViewController", {"SignedIn", "NotBuiltYet"}},
      {"EditRoomInfoViewController", {"EditRoomStandInTitle", "NotBuiltYet"}},
      {"SignInViewController", {"LoginRootTitle", "NotBuiltYet"}},
      {"LoginRootViewController", {"LoginRootTitle", "NotBuiltYet"}},
      {"RoomListViewController", {"Meeting", "NotBuiltYet"}},
      {"MeetingMainViewController", {"MeetingMainTitle", "NotBuiltYet"}},
      {"PrivateServerViewController", {"loginServer", "NotBuiltYet"}},
  };
  return table;
}

}  // namespace

// Compares by content, first match wins. "MoreTableViewController" gives "More" and "NotBuiltYet";
// a name outside the table gets the generic pair, so the result is never empty.
StandInTextKeys StandInTextKeysOf(const std::string& className) {
  for (const StandInWords& w : StandInWordsTable())
    if (className == w.className) return w.keys;
  return {"StandInTitle", "NotBuiltYet"};
}

std::vector<std::string> StandInClassNames() {
  std::vector<std::string> names;
  for (const StandInWords& w : StandInWordsTable()) names.emplace_back(w.className);
  return names;
}

// The items are emptied first, so a false return leaves none from an earlier call. `items` must
// not be null; `scheme` may be.
bool LoginUrlItems(const std::string& url, std::map<std::string, std::string>* items, std::string* scheme) {
  items->clear();
  const app::URLParts parts = app::SplitURL(url);
  // Set before the checks that can fail, because MaskedLoginUrl still names the scheme of a URL it
  // cannot decode.
  if (scheme) *scheme = parts.scheme;
  if (!parts.host) return false;
  const std::optional<std::string> text = app::PercentDecodeUTF8(*parts.host);
  if (!text) return false;
  app::URLItems parsed;
  app::getURLItemArray(*text, parsed);
  items->insert(parsed.begin(), parsed.end());
  return true;
}

std::string OneLineText(std::string text) {
  // Without the cast, UTF-8 bytes above 0x7f would be negative where char is signed, and would be
  // blanked as control characters. The length stays the same: "a\nb" becomes "a b".
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

std::string MaskedLoginUrl(const std::string& url) {
  std::map<std::string, std::string> items;
  std::string scheme;
  // None of the undecodable text is repeated, since a password in it could not be told apart and
  // masked.
  if (!LoginUrlItems(url, &items, &scheme)) return scheme.empty() ? "(no URL)" : scheme + "://(undecodable)";
  std::string out = scheme + "://";
  // Items come out in the map's key order, not the URL's; a key "a" that is not secret, with value
  // 1, prints as a(1).
  for (const auto& [key, value] : items) {
    out += key + "(" + (app::IsSecretKey(key) ? std::string("***") : value) + ")";
  }
  return out;
}

// The class name goes to the base, and loadView gets it back through controllerClassName() to find
// the matching line.
NotBuiltStandIn::NotBuiltStandIn(const std::string& className) : RoutableScreen(className) {
  setTitle(shell::views::LocalizedText(StandInTextKeysOf(className).title));
}

QWidget* NotBuiltStandIn::loadView() {
  auto* view = new QWidget;
  view->setObjectName("NotBuiltStandIn");
  // A plain child QWidget does not paint its palette's background by default, so the white set
  // below would not show.
  view->setAutoFillBackground(true);
  QPalette pal = view->palette();
  pal.setColor(QPalette::Window, QColor(0xff, 0xff, 0xff));
  view->setPalette(pal);
  auto* layout = new QVBoxLayout(view);
  const std::string line = shell::views::LocalizedText(StandInTextKeysOf(controllerClassName()).line);
  auto* label = new QLabel(QString::fromStdString(line), view);
  label->setObjectName("NotBuiltText");
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setFont(WindowStandInFont(15));
  layout->addWidget(label);
  return view;
}

}  // namespace shell::window
