/*
 * Decides which rows the settings list shows, what each one says and opens, and when the user
 * header appears. The free functions work on plain values: SettingsRecords gives the ordered
 * candidates, and VisibleSettingsRows drops those that Shows refuses and fills in the detail keys.
 * SettingsListModel feeds them from its seam, which facts() asks anew on each call, so rows must
 * be built again after a change. Seam calls used here may be unset; each then has a default.
 */
#include "screens/settings/settingslist.h"

#include <cctype>
#include <utility>

namespace settings {

std::string PrefixOfStyle(int style) {
  switch (style) {
    case kStyleBeforeJoin:
      return kPrefixBeforeJoin;
    case kStyleBeforeLogin:
      return kPrefixBeforeLogin;
    case kStyleHome:
      return kPrefixHome;
    case kStyleMeeting:
      return kPrefixMeeting;
    default:
      return "";
  }
}

std::vector<SettingsRecord> SettingsRecords(int style, bool loggedOut) {
  std::vector<SettingsRecord> records = {
      {"loginPrivateServer", "", SettingsItem::PrivateServer},
      {"ReciveVideo", "", SettingsItem::ReceiveVideo},
      {"CallSetting", "", SettingsItem::CallSetting},
      {"MyDevice", "FindWriteBoard", SettingsItem::MyDevice},
      {"About", "", SettingsItem::About},
      {"feedback", "", SettingsItem::Feedback},
  };
  // Index 2 is CallSetting, so this erase depends on the order of the list above; a row inserted
  // ahead of it would shift the wrong one into its place.
  if (IsLoginBefore(style) || loggedOut) records.erase(records.begin() + 2);
  return records;
}

// Anything outside 0 to 2 counts as 0, so a stored 3 or -1 shows as "onlyWifi" and the array
// access in ReceptionModeKey stays in bounds.
int64_t ReceptionModeIndex(int64_t stored) { return stored >= 0 && stored <= 2 ? stored : 0; }

std::string ReceptionModeKey(int64_t stored) {
  static const char* const keys[] = {"onlyWifi", "Wifi&WWAN", "NoRecive"};
  return keys[ReceptionModeIndex(stored)];
}

namespace {

// The CallSetting case repeats the condition under which SettingsRecords erases that record, so a
// change to when the row shows has to be made in both places.
bool Shows(const SettingsFacts& f, SettingsItem item) {
  switch (item) {
    case SettingsItem::PrivateServer:
      return IsLoginBefore(f.style);
    case SettingsItem::ReceiveVideo:
    case SettingsItem::About:
      return true;
    case SettingsItem::CallSetting:
      return !IsLoginBefore(f.style) && !f.loggedOut;
    case SettingsItem::MyDevice:
      return f.style == kStyleMeeting && !f.listener;
    case SettingsItem::Feedback:
      return f.publicLogin;
  }
  return false;
}

}  // namespace

std::vector<SettingsRow> VisibleSettingsRows(const SettingsFacts& facts) {
  std::vector<SettingsRow> rows;
  for (const SettingsRecord& r : SettingsRecords(facts.style, facts.loggedOut)) {
    if (!Shows(facts, r.item)) continue;
    // Starts empty for each row, and stays so for items without a case of their own below.
    std::string detail;
    switch (r.item) {
      case SettingsItem::PrivateServer:
        detail = facts.setAddress ? "privateServerStateYES" : "privateServerStateNO";
        break;
      case SettingsItem::ReceiveVideo:
        detail = ReceptionModeKey(facts.receptionMode);
        break;
      case SettingsItem::MyDevice:
        detail = r.detailKey;
        break;
      default:
        break;
    }
    rows.push_back({r.item, r.titleKey, std::move(detail)});
  }
  return rows;
}

SettingsRowAction ActionOfSettingsItem(SettingsItem item) {
  switch (item) {
    case SettingsItem::PrivateServer:
      return {kPrivateServerControllerName, false, ""};
    case SettingsItem::ReceiveVideo:
      return {kSetInternetControllerName, true, "_setting_receive"};
    case SettingsItem::CallSetting:
      return {kCallSetControllerName, false, ""};
    case SettingsItem::MyDevice:
      return {kSearchPeripheralControllerName, false, "_setting_mydevice"};
    case SettingsItem::About:
      return {kSetAboutControllerName, true, "_setting_about"};
    case SettingsItem::Feedback:
      return {kFeedbackControllerName, true, "_setting_feedback"};
  }
  return {};
}

bool WantsUserInfoHeader(int style, bool anonymousLogin, bool onMeetingRoom, bool showUserInfo) {
  return !IsLoginBefore(style) && !anonymousLogin && !onMeetingRoom && showUserInfo;
}

namespace {

// A host name or IPv4 address, with an optional port: letters, digits,
// dots and hyphens, nothing that would move the URL's path or user part.
bool PlainHost(const std::string& host) {
  // The 253 limit applies to the whole string, port included.
  if (host.empty() || host.size() > 253) return false;
  const size_t colon = host.find(':');
  // Without a colon, find gives npos and substr then takes the whole string as the name.
  const std::string name = host.substr(0, colon);
  if (name.empty() || name.front() == '.' || name.front() == '-') return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  if (colon == std::string::npos) return true;
  const std::string port = host.substr(colon + 1);
  // Five digits at most keep std::stol from overflowing; 99999 still gets through here and is
  // refused by the range check.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const long value = std::stol(port);
  return value > 0 && value <= 65535;
}

// Works byte by byte, so a space becomes %20 and a two-byte UTF-8 character becomes two escapes.
// The unsigned char keeps c >> 4 within 0 to 15 for bytes above 127.
std::string FormEncoded(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// The host goes into the URL as it is, so it has to pass PlainHost first; the token is escaped
// instead. An empty token still gives a URL, ending in "accessToken=".
std::optional<std::string> TokenLoginUrl(const std::string& host, const std::string& token) {
  if (!PlainHost(host)) return std::nullopt;
  return "https://" + host + "/index/tokenLogin.json?accessToken=" + FormEncoded(token);
}

SettingsListModel::SettingsListModel(int style, std::string prefix, SettingsSeam seam)
    : style_(style), prefix_(std::move(prefix)), seam_(std::move(seam)) {}

SettingsFacts SettingsListModel::facts() const {
  SettingsFacts f;
  f.style = style_;
  // This one defaults to true when unset, which keeps the feedback row visible; the other flags
  // fall back to false.
  f.publicLogin = seam_.publicLogin ? seam_.publicLogin() : true;
  f.setAddress = seam_.setAddress && seam_.setAddress();
  f.loggedOut = seam_.isLogOut && seam_.isLogOut();
  f.listener = seam_.isListener && seam_.isListener();
  f.receptionMode = seam_.receptionMode ? seam_.receptionMode() : 0;
  return f;
}

bool SettingsListModel::wantsHeader(bool showUserInfo) const {
  return WantsUserInfoHeader(style_, seam_.cachedAnonymous && seam_.cachedAnonymous(),
                             seam_.isOnMeetingRoom && seam_.isOnMeetingRoom(), showUserInfo);
}

std::string SettingsListModel::nickName() const { return seam_.cachedNickName ? seam_.cachedNickName() : ""; }

// An unset call counts as the standard edition, so the header then reacts to taps.
bool SettingsListModel::headerReactsToTaps() const { return !seam_.isStandardEdition || seam_.isStandardEdition(); }

// Posts the usage event before returning the action; an empty suffix, as for PrivateServer and
// CallSetting, posts nothing.
SettingsRowAction SettingsListModel::select(SettingsItem item) {
  SettingsRowAction action = ActionOfSettingsItem(item);
  if (!action.eventSuffix.empty()) post(action.eventSuffix);
  return action;
}

std::optional<std::string> SettingsListModel::accountPageUrl() const {
  const std::string host = seam_.accountWebHost ? seam_.accountWebHost() : kDefaultAccountWebHost;
  return TokenLoginUrl(host, seam_.accountToken ? seam_.accountToken() : "");
}

void SettingsListModel::post(const std::string& suffix) {
  if (seam_.postEvent) seam_.postEvent(SettingsEventName(prefix_, suffix));
}

}  // namespace settings
