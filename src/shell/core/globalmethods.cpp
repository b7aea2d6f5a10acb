/*
 * Gathers app-wide helpers around a replaceable Environment: edition and language queries, update
 * and privacy alerts, sharing, process load and text conversion. Small accessors such as defaults,
 * loop, readProc and edition use the environment's hook when one is set and the platform's own
 * source otherwise, and the other methods go through them. An alert travels to the presenter as an
 * AlertSpec, and the user's choice comes back through the handlers of its actions. getCPUUsage
 * keeps its last sample in lastCpu_, so its result depends on the call before.
 */
#include "shell/globalmethods.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/configadaptor.h"
#include "bridge/configclient.h"
#include "platform/mainloop.h"
#include "platform/resources.h"
#include "platform/userdefaults.h"
#include "platform/valuejson.h"

namespace shell {

namespace {

// Works byte by byte, so a line break becomes "%0A" and "&" becomes "%26", which keeps them from
// splitting the mail link's query. The unsigned char matters: a negative value would be invalid
// for isalnum and as an index into kHex.
std::string PercentEncode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// An http or https link with a host.
bool IsWebLink(const std::string& url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  size_t hostStart = 0;
  if (lower.rfind("https://", 0) == 0)
    hostStart = 8;
  else if (lower.rfind("http://", 0) == 0)
    hostStart = 7;
  else
    return false;
  if (url.size() <= hostStart) return false;
  const char first = url[hostStart];
  return first != '/' && first != '?' && first != '#';
}

// The alphabet must not be empty, since the distribution's upper bound is inclusive and size() - 1
// would wrap. Each thread seeds its own engine, so no lock is needed.
std::string RandomFrom(const std::string& alphabet, int64_t length) {
  if (length <= 0) return "";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out;
  out.reserve(static_cast<size_t>(length));
  for (int64_t i = 0; i < length; ++i) out.push_back(alphabet[pick(engine)]);
  return out;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // The test is on in and not on ss, because an empty file sets the fail bit of ss and is still a
  // valid, empty result.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// The fields after the command name's closing bracket, the first being the
// state (field 3 of the line).
std::vector<std::string> StatFieldsAfterName(const std::string& stat) {
  std::vector<std::string> fields;
  // The command name may itself contain blanks and brackets, so only the last ")" ends it: "7 (a)
  // b) S 1" gives "S" and "1".
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream in(stat.substr(close + 1));
  std::string f;
  while (in >> f) fields.push_back(f);
  return fields;
}

std::optional<uint64_t> ToUnsigned(const std::string& text) {
  // Nineteen digits stay below 10^19, and uint64_t reaches about 1.8 * 10^19, so the loop cannot
  // overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// The client description through the shared container's configuration;
// none before the container was set up or when the engine cannot answer.
std::optional<EditionInfo> ReadEditionFromClientConfig() {
  auto* container = bridge::ConfDataContainerAdaptor::getInstance();
  if (!container || !container->config) return std::nullopt;
  bridge::ClientConfigObj client;
  if (!container->config->ReadClientConfig(&client)) return std::nullopt;
  return EditionInfo{client.edition, client.strClientVersion};
}

}  // namespace

// An id is the entry's position plus one, which leaves 0 free to mean "no alert". Entries are
// marked as dismissed and not removed, because removal would shift the later ids.
uint64_t AlertPresenterStandIn::presentAlert(AlertSpec alert) {
  const uint64_t id = shown.size() + 1;
  shown.push_back({id, std::move(alert), false});
  return id;
}

void AlertPresenterStandIn::dismissAlert(uint64_t id) {
  if (id >= 1 && id <= shown.size()) shown[id - 1].dismissed = true;
}

// Only the newest alert still open can answer. If it lacks the title the result is false, even
// when an older open alert has it.
bool AlertPresenterStandIn::choose(const std::string& actionTitle) {
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if (it->dismissed) continue;
    for (auto& action : it->alert.actions) {
      if (action.title != actionTitle) continue;
      it->dismissed = true;
      // Marked and copied before the call because a handler may present another alert, as the
      // privacy alert does; that can grow shown and move the entry that it and action refer to.
      auto handler = action.handler;
      if (handler) handler();
      return true;
    }
    return false;
  }
  return false;
}

// An unset or unknown device name leaves the defaults of DeviceProfile in place.
DeviceProfile DeviceProfile::FromEnvironment() {
  DeviceProfile profile;
  const char* device = std::getenv("KORVANA_DEVICE");
  const std::string name = device ? device : "";
  if (name == "notched-phone") {
    profile.bottomSafeAreaInset = 34;
  } else if (name == "tablet" || name == "pad") {
    profile.isPhone = false;
    profile.bottomSafeAreaInset = 20;
  }
  return profile;
}

// Centres the label and puts a line on each side, 30 from the edge and 5 from the label. With a
// view of 320 and text of 100, the label starts at 110 and o is 75: the left line runs from 30 to
// 105, the right one from 215 to 290.
NoticeViewLayout LayoutNoticeView(double viewWidth, double textWidth) {
  const double m = std::clamp(textWidth, 0.0, 250.0);
  NoticeViewLayout l;
  l.label = {(viewWidth - m) / 2, 0, m, 18};
  const double o = (viewWidth - m - 70) / 2;
  l.leftLine = {30, 8.5, o, 0.5};
  l.rightLine = {l.label.x + m + 5, 8.5, o, 0.5};
  return l;
}

LoginPanelLayout LayoutLoginPanel(const LayoutRect& frame, double titleWidth, double subTitleWidth) {
  LoginPanelLayout l;
  l.panel = {frame.x, frame.y, frame.width, 88};
  // Both labels take the wider width so that the two fields line up. Titles of 60 and 80 give 86,
  // the fields start at 10 + 86 + 20 = 116, and a frame of 320 leaves them 204.
  const double labelWidth = std::max(std::clamp(titleWidth, 0.0, 200.0), std::clamp(subTitleWidth, 0.0, 200.0)) + 6;
  l.titleLabel = {10, 0, labelWidth, 44};
  l.subTitleLabel = {10, 44, labelWidth, 44};
  const double fieldX = 10 + labelWidth + 20;
  l.userField = {fieldX, 0, frame.width - fieldX, 44};
  l.passwordField = {fieldX, 44, frame.width - fieldX, 44};
  // Half a unit thick and ending at 44, the lower edge of the first row.
  l.separator = {0, 43.5, frame.width, 0.5};
  return l;
}

GlobalMethods::GlobalMethods() = default;
GlobalMethods::GlobalMethods(Environment env) : env_(std::move(env)) {}

GlobalMethods& GlobalMethods::Shared() {
  static GlobalMethods methods;
  return methods;
}

std::string GlobalMethods::localize(const std::string& key) const { return env_.localize ? env_.localize(key) : key; }

platform::UserDefaults& GlobalMethods::defaults() const {
  return env_.defaults ? *env_.defaults : platform::UserDefaults::Standard();
}

platform::MainLoop& GlobalMethods::loop() const { return env_.loop ? *env_.loop : platform::MainLoop::Main(); }

std::optional<std::string> GlobalMethods::readProc(const std::string& path) const {
  return env_.readProcFile ? env_.readProcFile(path) : ReadWholeFile(path);
}

std::optional<EditionInfo> GlobalMethods::edition() const {
  return env_.readEdition ? env_.readEdition() : ReadEditionFromClientConfig();
}

bool GlobalMethods::isKorvanaStand() const {
  auto info = edition();
  // When the edition cannot be read, the value that a fresh EditionInfo holds decides.
  return (info ? info->edition : EditionInfo{}.edition) == 1;
}

std::string GlobalMethods::productVersion() const {
  auto info = edition();
  return info ? info->clientVersion : std::string();
}

// The split into development and release keys applies to edition 1 only; other editions share one
// key.
std::string GlobalMethods::getAppkey() const {
  if (!isKorvanaStand()) return env_.addresses.otherEditionAppKey;
  return env_.bundle.isDevelopment ? env_.addresses.developmentAppKey : env_.addresses.releaseAppKey;
}

std::string GlobalMethods::getZulqLink() const {
  return env_.bundle.isDevelopment ? env_.addresses.developmentCollectionUrl : env_.addresses.releaseCollectionUrl;
}

std::string GlobalMethods::getCurrentLanguage() const {
  std::string language;
  if (env_.defaultLanguage) {
    language = env_.defaultLanguage();
  } else {
    const auto preferred = platform::PreferredLanguages();
    if (!preferred.empty()) language = preferred.front();
  }
  // Matched by prefix, so "zh-Hans-CN" gives "zh_cn". A bare "zh", other languages and an empty
  // list all end as "en".
  if (language.rfind("zh-Hans", 0) == 0) return "zh_cn";
  if (language.rfind("zh-Hant", 0) == 0) return "zh_tw";
  return "en";
}

std::string GlobalMethods::storePage() const {
  return isKorvanaStand() ? env_.addresses.standardStorePage : env_.addresses.otherStorePage;
}

// Falls back to the store page unless the link is a web link and comes with isNewServer. With
// checkOpenable a missing link opener counts as "cannot open".
std::string GlobalMethods::updateTarget(const std::optional<std::string>& downloadUrl, bool isNewServer,
                                        bool checkOpenable) const {
  if (!downloadUrl || !isNewServer || downloadUrl->empty() || !IsWebLink(*downloadUrl)) return storePage();
  if (checkOpenable && !(env_.links && env_.links->canOpen(*downloadUrl))) return storePage();
  return *downloadUrl;
}

void GlobalMethods::forceUpdate(const std::string& newVersion, const std::optional<std::string>& downloadUrl,
                                bool isNewServer, const std::string& introduction,
                                std::function<void()> clickCallback) {
  // Worked out now and captured by value, because the handler may run long after the downloadUrl
  // reference has ended.
  const std::string target = updateTarget(downloadUrl, isNewServer, false);
  // Weak: the presenter keeps the alert, and with it these handlers.
  std::weak_ptr<AlertPresenter> alerts = env_.alerts;
  std::weak_ptr<LinkOpener> links = env_.links;
  AlertSpec alert;
  alert.title = localize("versionUpdate");
  alert.message = newVersion + localize("forceUpdate") + "\n" + introduction;
  alert.titlePixelSize = 20;
  alert.messagePixelSize = 17;
  alert.messageLeftAligned = true;
  alert.actions.push_back({localize("v2_Exit"), AlertAction::Style::kDefault, true, [alerts, clickCallback] {
                             if (auto a = alerts.lock()) a->makeWindowKeyAndVisible();
                             if (clickCallback) clickCallback();
                           }});
  alert.actions.push_back(
      {localize("immediatelyUpdate"), AlertAction::Style::kDefault, false, [alerts, links, clickCallback, target] {
         // The callback runs before the link opens; in optinalUpdate it runs after.
         if (clickCallback) clickCallback();
         if (auto a = alerts.lock()) a->makeWindowKeyAndVisible();
         if (auto l = links.lock()) l->open(target);
       }});
  if (auto a = alerts.lock()) a->presentAlert(std::move(alert));
}

// Unlike forceUpdate, it accepts the download link only if the opener can open it, and its first
// action calls laterCallback instead of clickCallback.
void GlobalMethods::optinalUpdate(const std::string& newVersion, const std::optional<std::string>& downloadUrl,
                                  bool isNewServer, const std::string& introduction,
                                  std::function<void()> clickCallback, std::function<void()> laterCallback) {
  const std::string target = updateTarget(downloadUrl, isNewServer, true);
  std::weak_ptr<AlertPresenter> alerts = env_.alerts;
  std::weak_ptr<LinkOpener> links = env_.links;
  AlertSpec alert;
  alert.title = localize("versionUpdate");
  alert.message = localize("discoverNewVersion") + newVersion + localize("suggestUpdate") + "\n" + introduction;
  alert.titlePixelSize = 20;
  alert.messagePixelSize = 17;
  alert.messageLeftAligned = true;
  alert.actions.push_back({localize("later"), AlertAction::Style::kDefault, true, [alerts, laterCallback] {
                             if (auto a = alerts.lock()) a->makeWindowKeyAndVisible();
                             if (laterCallback) laterCallback();
                           }});
  alert.actions.push_back(
      {localize("immediatelyUpdate"), AlertAction::Style::kDefault, false, [alerts, links, clickCallback, target] {
         if (auto a = alerts.lock()) a->makeWindowKeyAndVisible();
         if (auto l = links.lock()) l->open(target);
         if (clickCallback) clickCallback();
       }});
  if (auto a = alerts.lock()) a->presentAlert(std::move(alert));
}

// Returns whether an update was due, not whether an alert appeared: without a presenter the result
// is still true.
bool GlobalMethods::showUpdateAlert(const platform::Value::Dictionary& info, std::function<void()> clickCallback,
                                    std::function<void()> laterCallback) {
  auto get = [&](const char* key) -> const platform::Value* {
    auto it = info.find(key);
    return it == info.end() ? nullptr : &it->second;
  };
  // Takes the flag as a boolean or as a number; a missing key or a value that yields neither is
  // false.
  auto truth = [&](const char* key) {
    const auto* v = get(key);
    if (!v) return false;
    if (auto b = v->AsBool()) return *b;
    if (auto i = v->AsInteger()) return *i != 0;
    return false;
  };
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto* v = get(key);
    if (!v) return std::nullopt;
    if (auto s = v->AsString()) return *s;
    return std::nullopt;
  };
  const auto* flag = get("flag");
  // The flag must be present and equal to 0; a missing one does not pass as 0.
  const bool flagZero = flag && flag->AsInteger() && *flag->AsInteger() == 0;
  if (!flagZero || !truth("hasNewVersion")) return false;
  const std::string version = text("newVersion").value_or("");
  const std::string desc = text("desc").value_or("");
  // A forced update offers no postponing, so laterCallback is dropped in the other branch.
  if (truth("optionalUpdate"))
    optinalUpdate(version, text("updateUrl"), true, desc, std::move(clickCallback), std::move(laterCallback));
  else
    forceUpdate(version, text("updateUrl"), true, desc, std::move(clickCallback));
  return true;
}

void GlobalMethods::pushPrivacyHint() {
  if (!isKorvanaStand()) return;
  auto& d = defaults();
  const bool agreed = d.GetBool(kPrivacyStatementKey);
  const auto seenVersion = d.GetString(kBundleVersionKey);
  // Agreement alone is not enough: the stored version must equal the running one, so a version
  // change brings the question back.
  if (agreed && seenVersion && *seenVersion == env_.bundle.bundleVersion) return;
  pushPrivacyAlert();
}

// Opening either document uses up the alert, so those two handlers present it again until the user
// agrees or disagrees. The handlers hold a plain this, so the object must outlive the alert.
void GlobalMethods::pushPrivacyAlert() {
  auto alerts = env_.alerts;
  std::weak_ptr<LinkOpener> links = env_.links;
  if (!alerts) return;
  const std::string site = env_.addresses.makerSite;
  AlertSpec alert;
  alert.title = localize("RegistrationAgreementPrivacyStatement");
  alert.message = localize("RegistrationAgreementPrivacyStatementDetail");
  alert.actions.push_back({localize("RegistrationAgreement"), AlertAction::Style::kDefault, false, [this, links, site] {
                             if (auto l = links.lock()) l->open(site + "/agreement.html");
                             pushPrivacyAlert();
                           }});
  alert.actions.push_back({localize("PrivacyStatement"), AlertAction::Style::kDefault, false, [this, links, site] {
                             if (auto l = links.lock()) l->open(site + "/Privacy.html");
                             pushPrivacyAlert();
                           }});
  alert.actions.push_back({localize("Agree"), AlertAction::Style::kDefault, false,
                           [this] { defaults().SetBool(kPrivacyStatementKey, true); }});
  // Has no handler and stores nothing, so a later pushPrivacyHint asks again.
  alert.actions.push_back({localize("Disagree"), AlertAction::Style::kCancel, false, nullptr});
  alerts->presentAlert(std::move(alert));
}

void GlobalMethods::shareMeetingRoom(const std::string& urlString) {
  const std::string invitation = localize("joinTheMeeting");
  const std::string body = invitation + "\n" + urlString;
  // The clipboard gets the text unencoded and before the mail link is opened, so the invitation is
  // at hand even if no mail program answers.
  if (env_.clipboard) env_.clipboard->setText(body);
  if (env_.links) env_.links->open("mailto:?subject=" + PercentEncode(invitation) + "&body=" + PercentEncode(body));
}

void GlobalMethods::showTip(const std::string& text, std::function<void()> completion) {
  auto alerts = env_.alerts;
  AlertSpec alert;
  alert.title = text;
  // Without a presenter the id is 0 and there is nothing to dismiss, but completion still runs
  // after kTipMs, so a caller waiting for it goes on.
  const uint64_t id = alerts ? alerts->presentAlert(std::move(alert)) : 0;
  // The presenter is held strongly here, so it lives until the task has run. The task belongs to
  // the loop and not to the alert, so this makes no cycle with the presenter.
  loop().PostDelayed(kTipMs, [alerts, id, completion = std::move(completion)] {
    if (alerts && id) alerts->dismissAlert(id);
    if (completion) completion();
  });
}

std::optional<uint64_t> GlobalMethods::ParseStatCpuTicks(const std::string& stat) {
  const auto f = StatFieldsAfterName(stat);
  if (f.size() < 13) return std::nullopt;
  // The list begins with field 3 of the line, so indexes 11 and 12 are fields 14 and 15: the user
  // and system time in clock ticks.
  auto user = ToUnsigned(f[11]), system = ToUnsigned(f[12]);
  if (!user || !system) return std::nullopt;
  return *user + *system;
}

std::optional<uint64_t> GlobalMethods::ParseStatStartTicks(const std::string& stat) {
  const auto f = StatFieldsAfterName(stat);
  if (f.size() < 20) return std::nullopt;
  // Index 19 is field 22, the start time in ticks since boot.
  return ToUnsigned(f[19]);
}

std::optional<uint64_t> GlobalMethods::ParseStatmResidentPages(const std::string& statm) {
  std::istringstream in(statm);
  std::string size, resident;
  // The second number of statm is the resident size, counted in pages.
  if (!(in >> size >> resident)) return std::nullopt;
  return ToUnsigned(resident);
}

// The first call averages over the process's whole life, later ones over the time since the last
// successful reading. With 100 ticks a second, going from 500 to 650 ticks within 3 seconds gives
// 1.5 / 3 * 100 = 50. One fully used core is 100, so several threads can exceed it.
double GlobalMethods::getCPUUsage() {
  const long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) return 0;
  auto stat = readProc("/proc/self/stat");
  if (!stat) return 0;
  auto ticks = ParseStatCpuTicks(*stat);
  if (!ticks) return 0;
  const auto now = std::chrono::steady_clock::now();
  double cpuSeconds = 0, elapsed = 0;
  if (lastCpu_) {
    // min turns a count that went backwards into 0, where the unsigned subtraction would wrap to a
    // huge number.
    cpuSeconds = static_cast<double>(*ticks - std::min(*ticks, lastCpu_->first)) / static_cast<double>(hz);
    elapsed = std::chrono::duration<double>(now - lastCpu_->second).count();
  } else {
    auto start = ParseStatStartTicks(*stat);
    auto uptimeText = readProc("/proc/uptime");
    if (!start || !uptimeText) return 0;
    double uptime = 0;
    std::istringstream in(*uptimeText);
    if (!(in >> uptime)) return 0;
    cpuSeconds = static_cast<double>(*ticks) / static_cast<double>(hz);
    // Uptime and start time both count from boot, so their difference is the age of the process in
    // seconds.
    elapsed = uptime - static_cast<double>(*start) / static_cast<double>(hz);
  }
  // Reached only with a good reading, so a failed call leaves the earlier sample as the base for
  // the next one.
  lastCpu_ = std::make_pair(*ticks, now);
  // Written as a negation so that a NaN would also give 0.
  if (!(elapsed > 0)) return 0;
  return cpuSeconds / elapsed * 100.0;
}

// Whole mebibytes, rounded down by the shift: 25600 pages of 4096 bytes give 100. A failed reading
// is -1 here, while getCPUUsage returns 0.
double GlobalMethods::getMemoryUsage() const {
  auto statm = readProc("/proc/self/statm");
  if (!statm) return -1;
  auto pages = ParseStatmResidentPages(*statm);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (!pages || pageSize <= 0) return -1;
  return static_cast<double>((*pages * static_cast<uint64_t>(pageSize)) >> 20);
}

bool GlobalMethods::isiPhoneX() const {
  const DeviceProfile d = env_.device ? env_.device() : DeviceProfile::FromEnvironment();
  // The profile named "notched-phone" passes with its inset of 34; a tablet fails on isPhone
  // whatever its inset is.
  return d.isPhone && (d.bottomSafeAreaInset == 34 || d.bottomSafeAreaInset == 21);
}

std::optional<platform::Value::Dictionary> GlobalMethods::dictionaryWithJsonString(const std::string& text) {
  platform::Value::Dictionary out;
  // nullopt keeps a failed parse apart from a valid but empty dictionary.
  if (!platform::DictionaryFromJson(text, out)) return std::nullopt;
  return out;
}

// Rewrites a bracketed list as JSON by quoting the keys: "(a:1,b:2)" becomes {a":1,"b":2} and,
// with the quote inserted at 1, {"a":1,"b":2}. Values are not quoted, so they must already be
// valid JSON, and a colon, comma or round bracket inside one would be rewritten as well.
std::optional<platform::Value::Dictionary> GlobalMethods::dictionaryWithTransferredData(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::string s;
  for (char c : text) s.push_back(c == '(' ? '{' : c == ')' ? '}' : c);
  std::string quoted;
  for (char c : s) {
    if (c == ':') {
      quoted += "\":";
    } else if (c == ',') {
      quoted += ",\"";
    } else {
      quoted.push_back(c);
    }
  }
  // The first key has no comma before it, so its opening quote is added here. The test for empty
  // text above guarantees that position 1 exists.
  quoted.insert(1, "\"");
  return dictionaryWithJsonString(quoted);
}

std::string GlobalMethods::splicingStrWithArray(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += t;
  return out;
}

std::string GlobalMethods::randomStringWithLength(int64_t length) {
  return RandomFrom("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", length);
}

std::string GlobalMethods::randomNumberStringWithLength(int64_t length) { return RandomFrom("0123456789", length); }

double GlobalMethods::currentTimeInterval() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Adds the zone's offset to the current time, so at UTC+2 the result is 7200 seconds ahead and
// shows the local clock when printed as UTC. It must not be compared with real instants such as
// system_clock::now().
std::chrono::system_clock::time_point GlobalMethods::localCurrentTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  if (!localtime_r(&t, &local)) return now;
  return now + std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace shell
