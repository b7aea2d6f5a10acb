/*
 * Turns a login URL whose host carries percent-encoded key(value) items into saved login settings.
 * openURL resets two delegate flags and calls handleurl2Login, which stores the URL on the
 * delegate, ends a login or room that is under way and then marks the delegate and routes to the
 * root screen. handleURLLoginParam reads the stored URL again and writes the network and login
 * parameters, so it does nothing until a URL has been stored. Both decode the host through the
 * same helpers and therefore see the same items. checkLocalConfig stands apart and seeds default
 * settings.
 */
#include "shell/app/urllogin.h"

#include <climits>
#include <cstdio>
#include <utility>

#include "bridge/configclient.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "platform/value.h"
#include "shell/appdelegate.h"

namespace shell::app {
namespace {

// Good digits give 0 to 15 in either letter case; -1 lets PercentDecodeUTF8 tell a bad digit from
// a real 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rebuilds each code point instead of only matching byte patterns, because the patterns alone
// would let overlong forms and surrogates through. Empty text counts as valid.
bool IsUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte announces, and cp starts with the lead
    // byte's payload bits.
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n and must lie inside the text: a two-byte lead as
    // the final byte has i + 1 == size and fails here, before s[i + k] is read.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: for C3 A9, cp starts at 3 and becomes 3 * 64 + 0x29
      // = 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond the Unicode range.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}


// Visits the items of text in order: (key, value) for each "key(value)".
template <typename Fn>
void ForEachItem(std::string_view text, Fn&& fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t close = text.find(')', pos);
    if (close == std::string_view::npos) break;  // text after the last ")"
    const std::string_view piece = text.substr(pos, close - pos);
    pos = close + 1;
    // The key ends at the first "(" and the value at the first ")", so a value may hold "(" but
    // not ")": "a(b(c)" gives key "a" and value "b(c".
    const size_t open = piece.find('(');
    if (open == std::string_view::npos) continue;  // a piece without "("
    fn(piece.substr(0, open), piece.substr(open + 1));
  }
}

// NSString's boolValue: after blanks and a sign and leading zeros, "Y",
// "y", "T", "t" or a digit 1 to 9.
bool BoolValue(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  // Text made only of blanks, a sign and zeros, such as "000", ends here as false.
  if (i >= s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Keeps absent and empty apart: a missing key gives nullopt, while "key()" gives an empty string.
std::optional<std::string> Item(const URLItems& items, const char* key) {
  auto it = items.find(key);
  if (it == items.end()) return std::nullopt;
  return it->second;
}

// A missing item and one without leading digits both give 0, so callers cannot tell them apart.
int32_t IntItem(const URLItems& items, const char* key) {
  auto it = items.find(key);
  return it == items.end() ? 0 : LeadingInteger(it->second);
}

// The items of a URL's host, or nothing when the host gives no text.
std::optional<std::string> DecodedHost(const std::string& url) {
  const URLParts parts = SplitURL(url);
  if (!parts.host) return std::nullopt;
  auto text = PercentDecodeUTF8(*parts.host);
  // A broken escape, invalid UTF-8 and an empty host all end as nullopt, so callers need a single
  // test.
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

URLParts SplitURL(std::string_view url) {
  URLParts parts;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return parts;
  parts.scheme = std::string(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // substr stops at the end of the text, so a rest shorter than two characters simply compares
  // unequal.
  if (rest.substr(0, 2) != "//") return parts;
  rest.remove_prefix(2);
  // Without a terminator end is npos, and the substr below then takes everything that is left.
  const size_t end = rest.find_first_of("/?#");
  parts.host = std::string(rest.substr(0, end));
  return parts;
}

// All or nothing: one bad escape rejects the whole text, so no half-decoded items reach the
// callers. A "+" stays a plus sign.
std::optional<std::string> PercentDecodeUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be present: for the text "%4", i + 2 equals the size and the decoding
    // fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter A.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked on the decoded bytes, since one character can be spread over several escapes, as in
  // "%C3%A9".
  if (!IsUTF8(out)) return std::nullopt;
  return out;
}

// A repeated key keeps its last value, and entries already in items stay unless the text names
// them again.
void getURLItemArray(std::string_view text, URLItems& items) {
  ForEachItem(text, [&](std::string_view key, std::string_view value) {
    items[std::string(key)] = std::string(value);
  });
}

namespace {

// The leading digits' value, saturated at the 64-bit range.
int64_t LeadingInteger64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  bool negative = false;
  // Steps over the sign as it reads it, so the digit loop starts at the first digit for both "+5"
  // and "-5".
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t v = 0;
  constexpr uint64_t kLimit = uint64_t{INT64_MAX} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (v > kLimit) v = kLimit;
  }
  // The magnitude of INT64_MIN is 2^63, which no positive int64_t can hold, so that value is
  // returned by name and not by negation.
  if (negative) return v >= kLimit ? INT64_MIN : -static_cast<int64_t>(v);
  return v >= kLimit ? INT64_MAX : static_cast<int64_t>(v);
}

}  // namespace

// Clamps instead of cutting off the high bits: "3000000000" gives 2147483647, where a plain cast
// would turn negative.
int32_t LeadingInteger(std::string_view text) {
  const int64_t v = LeadingInteger64(text);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A substring match on ASCII lower case, so "userPwd", "roomPwd" and "umd5pwd" all count as
// secret.
bool IsSecretKey(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower.find("pwd") != std::string::npos || lower.find("password") != std::string::npos;
}

std::string URLForLog(std::string_view url) {
  const URLParts parts = SplitURL(url);
  std::string out = parts.scheme + ":";
  if (!parts.host) return out;
  out += "//";
  auto text = PercentDecodeUTF8(*parts.host);
  // A host that cannot be decoded cannot be split into items either, so all of it is masked.
  if (!text) return out + "***";
  ForEachItem(*text, [&](std::string_view key, std::string_view value) {
    out.append(key).append("(");
    if (IsSecretKey(key))
      out += "***";
    else
      out.append(value);
    out += ")";
  });
  return out;
}

URLLogin::URLLogin(AppDelegate& delegate, URLLoginScreens& screens, URLLoginServices& services,
                   platform::UserDefaults& defaults, platform::NotificationCenter& notifications,
                   platform::MainLoop& loop, URLLoginOptions options)
    : delegate_(delegate),
      screens_(screens),
      services_(services),
      defaults_(defaults),
      notifications_(notifications),
      loop_(loop),
      options_(std::move(options)) {}

void URLLogin::Log(const std::string& line) {
  if (options_.log)
    options_.log(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Reports the URL as handled in every case, also when it holds no items.
bool URLLogin::openURL(const std::string& url) {
  delegate_.isOnMeetingRoom = false;
  delegate_.shouldRotate = false;
  handleurl2Login(url);
  return true;
}

void URLLogin::handleurl2Login(const std::string& url) {
  Log("handleurl2Login: " + URLForLog(url));
  // Set back to true by the task that follow posts; a URL without items returns before that and
  // leaves it false.
  delegate_.cleanedDataBeforeURLLogin = false;
  delegate_.url = url;
  bool fromApps = false;
  // find("") succeeds at position 0, so an empty marker would make every URL look like a callback.
  for (const std::string& marker : options_.socialCallbackMarkers)
    if (!marker.empty() && url.find(marker) != std::string::npos) fromApps = true;
  if (screens_.windowShowsGuide()) screens_.showSignInRoot();
  if (fromApps) {
    delegate_.openWithUrl = false;
    delegate_.openByApps = true;
  }

  const auto text = DecodedHost(url);
  URLItems items;
  if (text) getURLItemArray(*text, items);
  if (items.empty()) {
    // A URL without items never signs out: it only leaves an open room.
    if (services_.meetingStep() == 2) services_.exitMeetingRoom();
    return;
  }

  // Steps 1 and 2 start a sign-out, and signedOut makes the follow-up wait for it. Step 0 only has
  // a pending login to cancel, so it and the remaining values go on at once.
  bool signedOut = false;
  switch (services_.meetingStep()) {
    case 0:
      screens_.cancelLogin();
      screens_.cancelEnter();
      services_.frontManagerLoginout();
      break;
    case 1:
      screens_.cancelStartupRoom();
      screens_.roomListLoginOut();
      signedOut = true;
      break;
    case 2:
      services_.exitMeetingRoom();
      screens_.roomListLoginOut();
      signedOut = true;
      break;
    default:
      break;
  }

  // The arriving URL's own item decides how the room screen's exit path
  // treats this login.
  const bool byLink = IntItem(items, "openByLink") == 1;
  // follow may be kept until the sign-out ends and run after this object is gone. The weak pointer
  // is therefore tested before a member is touched.
  std::weak_ptr<bool> alive = alive_;
  auto follow = [this, byLink, alive] {
    if (alive.expired()) return;
    if (byLink)
      delegate_.openByLink = true;
    else
      delegate_.openWithUrl = true;
    // The posted task captures the delegate alone, so it does not depend on this object still
    // living when the loop runs it; the delegate itself has to.
    AppDelegate* delegate = &delegate_;
    loop_.Post([delegate] { delegate->cleanedDataBeforeURLLogin = true; });
    screens_.route("/popToRoot");
    if (screens_.topIsSignInRoot()) screens_.autoSignUp();
  };
  // The sign-out drops the URL marks: they are set once it is done.
  if (signedOut)
    screens_.afterSignOut(follow);
  else
    follow();
}

// Fills info_ from the items, then updates the network parameters, the login parameters and the
// list of URL logins. Both parameter objects are read first and changed in place, so fields that
// are not assigned here go back as they were read.
void URLLogin::handleURLLoginParam() {
  if (!delegate_.url) return;
  // A copy, so the scheme tested at the end belongs to the same URL as the items even if
  // delegate_.url changes during the service calls.
  const std::string url = *delegate_.url;
  const auto text = DecodedHost(url);
  URLItems items;
  if (text) getURLItemArray(*text, items);
  if (items.empty()) {
    if (services_.appStep() == 4) services_.exitMeetingRoom();
    return;
  }

  URLLoginInfo info;
  info.userName = Item(items, "userName");
  info.roomID = Item(items, "roomID");
  info.userPwd = Item(items, "userPwd");
  info.roomPwd = Item(items, "roomPwd");
  info.nickName = Item(items, "nickName");
  {
    // Reads userType as a signed ten-bit number with bit 9 as its sign: 1023 gives 0x3FF - 0x400 =
    // -1, 512 gives -512, and 1026 wraps to 2.
    const int32_t low = IntItem(items, "userType") & 0x3FF;
    info.userType = (low & 0x200) ? low - 0x400 : low;
  }
  info.autoLogin = IntItem(items, "auto");
  info.openByLink = IntItem(items, "openByLink");
  // Only the first port of a comma list counts: "8080,443" gives 8080. Without a comma find
  // returns npos and the whole text is read.
  if (auto ports = Item(items, "svrPort")) info.svrPort = LeadingInteger(ports->substr(0, ports->find(',')));
  if (auto md5 = Item(items, "umd5pwd")) info.md5Pwd = BoolValue(*md5);
  info_ = info;
  delegate_.openByLinkMD5 = info.md5Pwd;

  bridge::NetworkParamObj net;
  if (services_.readNetParam(&net)) {
    // Port 0 means that the URL names none: the flag is cleared and dwServerPort stays as read.
    if (info.svrPort != 0) {
      net.bSetServerPort = true;
      // Passing through uint32_t prevents sign extension: -1 becomes 4294967295 and not a number
      // with all 64 bits set.
      net.dwServerPort = static_cast<uint64_t>(static_cast<uint32_t>(info.svrPort));
    } else {
      net.bSetServerPort = false;
    }
    services_.writeNetParam(net);
  }

  bridge::LoginParamObj login;
  services_.getConfigLoginParam(&login);
  login.bRunFromCmdLine = true;
  login.nUserLoginType = info.userType;
  login.bLoginWithUnRegister = info.userType == 2;
  login.bAutoLogin = info.autoLogin != 0;
  // Overwritten even when the URL has no room password, so one saved for another room is not
  // carried over. The two names below keep their saved values instead.
  login.strRoomPassword = info.roomPwd && !info.roomPwd->empty() ? *info.roomPwd : std::string();
  if (info.nickName && !info.nickName->empty()) login.strLastNickName = *info.nickName;
  if (info.userName && !info.userName->empty()) login.strLastUserName = *info.userName;
  // The saved password belongs to the saved server: a URL that names a
  // server of its own signs in with its own password or none.
  const auto address = Item(items, "svrAddress");
  if (info.userPwd && !info.userPwd->empty())
    login.strUserPassword = *info.userPwd;
  else if (address && !address->empty())
    login.strUserPassword.clear();
  // Read with the 64-bit reader because LeadingInteger would clamp a room number such as
  // 3000000000 to 2147483647.
  login.dwLoginRoomID =
      info.roomID && !info.roomID->empty() ? static_cast<uint64_t>(LeadingInteger64(*info.roomID)) : 0;
  services_.saveLoginParam2Cache(login);

  const URLParts parts = SplitURL(url);
  // The scheme is compared as written, so a different letter case gives 0 and not 2.
  services_.insertURLLoginInfoWithDic(items, parts.scheme == kPrivateServerScheme ? 2 : 0);
  defaults_.SetInteger("localFeatureVersion", 0);
}

void URLLogin::checkLocalConfig() {
  using platform::Value;
  const std::pair<const char*, Value> table[] = {
      {"config_PrivateNetworkState", Value(int64_t{0})},
      {"PrivateServerLoginInfos", Value(Value::List{})},
      {"configNetWorkSwith", Value(int64_t{1})},
      {"configTipWWANSwith", Value(false)},
      {"configRoomSrvAddr", Value(";")},
      {"configRoomName", Value(";")},
      {"configRoomID", Value("0")},
      {"configDataState", Value("")},
      {"configUserRight", Value("0")},
      {"configLastloginUserID", Value("")},
      {"configlastStrRoomNodeID", Value("1")},
      {"configAudioState", Value("")},
      {"configLastUserName", Value("")},
  };
  // Fills gaps only: a key that already has a value is left alone, so saved settings survive
  // repeated calls.
  for (const auto& [key, value] : table)
    if (!defaults_.Get(key)) defaults_.Set(key, value);
  if (!defaults_.Get("config_HasFirstInit")) {
    // Marked before the call, so initPrivateConfig runs once for these settings and a run that was
    // cut short is not repeated.
    defaults_.SetString("config_HasFirstInit", "1");
    initPrivateConfig();
  }
}

// Gives both services the same default host and port, and posts the notification last so that
// observers find the new settings in place.
void URLLogin::initPrivateConfig() {
  defaults_.SetInteger("config_BeforeUrlLoginPrivateNetworkState", 1);
  services_.updateCurrentServerAddr(options_.defaultPrivateHost, kDefaultPrivatePort);
  services_.savePrivateServerWithAddress(options_.defaultPrivateHost, kDefaultPrivatePort);
  // The settings are written through at every change; nothing to flush.
  notifications_.Post(kServerLoginStyleChange);
}

}  // namespace shell::app
