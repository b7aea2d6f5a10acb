/*
 * Gathers what the analytics reports say about the device and gives it stable ids. DeviceFacts
 * reads the system through the functions and root folder of a DeviceEnvironment, so a caller can
 * replace either; the System environment uses uname, getifaddrs and the modem. Small tables turn
 * machine names into CPU and marketing names. DeviceIdentity looks for an id in a secret store
 * first and creates and stores one only if none is there. GetClientData joins the facts with the
 * user defaults into one record, and StoredZulqUDID is the shortcut to the kit's id.
 */
#include "analytics/deviceinfo.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "analytics/modemcarrier.h"
#include "platform/deviceprops.h"
#include "platform/secretstore.h"

namespace analytics {

using platform::Value;

namespace {

// Flag added to a 32-bit CPU type to mark its 64-bit form: 12 is ARM, and 12 | 0x1000000 =
// 0x100000C is ARM64.
constexpr int kCpuArch64 = 0x1000000;

// A file that cannot be opened gives the same empty text as an empty file, and callers treat both
// as no information.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The casts to unsigned char matter: isspace is undefined for negative values, which a plain char
// may hold for bytes above 127.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// The relative path must not begin with a slash. An empty root means the real one, so "" and
// "etc/os-release" give "/etc/os-release".
std::string JoinRoot(const std::string& root, const std::string& relative) {
  std::string r = root.empty() ? "/" : root;
  if (r.back() != '/') r += '/';
  return r + relative;
}

// Reads exactly 16 bytes from b. The buffer holds 32 hex digits, 4 hyphens and the closing NUL, 37
// in all.
std::string HexUuid(const unsigned char* b) {
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

// The marketing names: identifiers by prefix and ranges of minor numbers.
struct ModelRange {
  const char* family;  // "iPhone10,"
  // Both ends of the range are included; a single model has first equal to last.
  int first;
  int last;
  const char* name;
};

const ModelRange kModels[] = {
    {"iPhone4,", 1, 3, "iPhone 4S"},     {"iPhone5,", 1, 2, "iPhone 5"},       {"iPhone5,", 3, 4, "iPhone 5C"},
    {"iPhone6,", 1, 2, "iPhone 5S"},     {"iPhone7,", 1, 1, "iPhone 6 Plus"},  {"iPhone7,", 2, 2, "iPhone 6"},
    {"iPhone8,", 1, 1, "iPhone 6s"},     {"iPhone8,", 2, 2, "iPhone 6s Plus"}, {"iPhone8,", 4, 4, "iPhone SE"},
    {"iPhone9,", 1, 1, "iPhone 7"},      {"iPhone9,", 3, 3, "iPhone 7"},       {"iPhone9,", 2, 2, "iPhone 7 Plus"},
    {"iPhone9,", 4, 4, "iPhone 7 Plus"}, {"iPhone10,", 1, 1, "iPhone 8"},      {"iPhone10,", 4, 4, "iPhone 8"},
    {"iPhone10,", 2, 2, "iPhone 8 Plus"}, {"iPhone10,", 5, 5, "iPhone 8 Plus"}, {"iPhone10,", 3, 3, "iPhone X"},
    {"iPhone10,", 6, 6, "iPhone X"},     {"iPhone11,", 2, 2, "iPhone XS"},     {"iPhone11,", 4, 4, "iPhone XS Max"},
    {"iPhone11,", 6, 6, "iPhone XS Max"}, {"iPhone11,", 8, 8, "iPhone XR"},     {"iPad1,", 1, 1, "iPad 1"},
    {"iPad2,", 1, 4, "iPad 2"},          {"iPad2,", 5, 7, "iPad mini"},        {"iPad3,", 1, 3, "iPad 3"},
    {"iPad3,", 4, 6, "iPad 4"},          {"iPad4,", 1, 3, "iPad Air"},         {"iPad4,", 4, 6, "iPad mini 2"},
    {"iPad4,", 7, 9, "iPad mini 3"},     {"iPad5,", 1, 2, "iPad mini 4"},      {"iPad5,", 3, 4, "iPad Air 2"},
    {"iPad6,", 3, 4, "iPad Pro"},        {"iPad6,", 7, 8, "iPad Pro"},         {"iPad6,", 11, 12, "iPad 5"},
    {"iPad7,", 1, 2, "iPad Pro 2"},      {"iPad7,", 3, 4, "iPad Pro"},         {"iPad7,", 5, 6, "iPad"},
    {"iPad8,", 1, 4, "iPad Pro"},        {"iPad8,", 5, 8, "iPad Pro 3"},       {"iPad11,", 1, 2, "iPad mini 5"},
    {"iPad11,", 3, 4, "iPad Air 3"},
};

const std::map<std::string, std::string>& ModelTable() {
  // Never destroyed: the device report runs on a worker thread, which may
  // still read it while the program ends.
  static const std::map<std::string, std::string>& table = *[] {
    // Each range is spread into one entry per minor number, so a lookup needs only an exact match:
    // {"iPad2,", 5, 7} becomes "iPad2,5", "iPad2,6" and "iPad2,7", all "iPad mini".
    auto* t = new std::map<std::string, std::string>;
    for (const ModelRange& r : kModels) {
      for (int i = r.first; i <= r.last; ++i) (*t)[std::string(r.family) + std::to_string(i)] = r.name;
    }
    return t;
  }();
  return table;
}

}  // namespace

// The subtype counts only for type 1, where it indexes kVax; one outside the table leaves the bare
// "VAX". An unknown type gives an empty string.
std::string CpuTypeName(int cpu_type, int cpu_subtype) {
  static const char* const kVax[] = {"_VAX_ALL", "_VAX780",  "_VAX785",  "_VAX750",  "_VAX_730",
                                     "_UVAXI",   "_UVAXII",  "_VAX8200", "_VAX8500", "_VAX8600",
                                     "_VAX8650", "_VAX8800", "_UVAXIII"};
  switch (cpu_type) {
    case 1: {
      std::string name = "VAX";
      if (cpu_subtype >= 0 && cpu_subtype < static_cast<int>(std::size(kVax))) name += kVax[cpu_subtype];
      return name;
    }
    case 6: return "MC680x0";
    case 7: return "X86";
    case 10: return "MC98000";
    case 11: return "HPPA";
    case 12: return "ARM";
    case 13: return "MC88000";
    case 14: return "SPARC";
    case 15: return "I860";
    case 18: return "POWERPC";
    case 7 | kCpuArch64: return "X86_64";
    case 12 | kCpuArch64: return "ARM64";
    case 18 | kCpuArch64: return "POWERPC64";
    case -1: return "ANY";
    default: return "";
  }
}

// Maps the machine field of uname to a CPU type and subtype for CpuTypeName. The exact 64-bit
// names have to come before the "arm" prefix test, or "arm64" would be taken for 32-bit ARM;
// "armv7l" reaches that test and gives 12. An unlisted machine gives nullopt, which CpuType turns
// into an empty string.
std::optional<std::pair<int, int>> CpuTypeForMachine(const std::string& m) {
  if (m == "x86_64" || m == "amd64") return std::pair{7 | kCpuArch64, 3};
  if (m == "i386" || m == "i486" || m == "i586" || m == "i686" || m == "x86") return std::pair{7, 3};
  if (m == "aarch64" || m == "arm64" || m == "aarch64_be") return std::pair{12 | kCpuArch64, 0};
  if (m.rfind("arm", 0) == 0) return std::pair{12, 0};
  if (m == "ppc64" || m == "ppc64le") return std::pair{18 | kCpuArch64, 0};
  if (m == "ppc" || m == "ppcle") return std::pair{18, 0};
  if (m == "sparc" || m == "sparc64") return std::pair{14, 0};
  if (m == "parisc" || m == "parisc64") return std::pair{11, 0};
  if (m == "m68k") return std::pair{6, 0};
  return std::nullopt;
}

// An identifier missing from the table comes back unchanged: "iPhone10,3" gives "iPhone X", while
// "x86_64" stays "x86_64".
std::string MarketingName(const std::string& machine_id) {
  auto it = ModelTable().find(machine_id);
  return it == ModelTable().end() ? machine_id : it->second;
}

// Builds the environment that asks the running system. The timeout is captured by value because
// the carrier function is called after this one has returned.
DeviceEnvironment DeviceEnvironment::System(std::chrono::milliseconds modem_timeout) {
  DeviceEnvironment env;
  env.uname = [] {
    struct utsname u {};
    if (::uname(&u) != 0) return std::pair<std::string, std::string>{};
    return std::pair<std::string, std::string>{u.sysname, u.machine};
  };
  env.interfaces = []() -> std::optional<std::vector<InterfaceAddress>> {
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> out;
    // The list has one node per address, so an interface may turn up several times. ifa_addr can
    // be null, hence the check before its family is read. Names are copied into out before the
    // list is freed.
    for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_name == nullptr) continue;
      out.push_back({a->ifa_name, a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET,
                     (a->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
    return out;
  };
  env.carrier = [modem_timeout] { return ModemCarrier(modem_timeout); };
  env.resolution = [] { return std::string(); };
  return env;
}

DeviceFacts::DeviceFacts(DeviceEnvironment env) : env_(std::move(env)) {}

// Only the text before the first newline is kept, then trimmed. A missing file gives an empty
// string.
std::string DeviceFacts::ReadFirstLine(const std::string& relative) const {
  std::string text = ReadWhole(JoinRoot(env_.root, relative));
  size_t nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  return Trim(std::move(text));
}

std::string DeviceFacts::MachineName() const { return env_.uname ? env_.uname().second : std::string(); }
std::string DeviceFacts::SystemName() const { return env_.uname ? env_.uname().first : std::string(); }

// The copy under usr/lib is read only when the one under etc is missing or empty. Without a
// version property the result is empty.
std::string DeviceFacts::SystemVersion() const {
  platform::DeviceProperties props;
  std::string text = ReadWhole(JoinRoot(env_.root, "etc/os-release"));
  if (text.empty()) text = ReadWhole(JoinRoot(env_.root, "usr/lib/os-release"));
  platform::ParseOsRelease(text, props);
  auto it = props.find(platform::kPropOsVersion);
  return it == props.end() ? std::string() : it->second;
}

std::string DeviceFacts::ModelName() const { return ReadFirstLine("sys/class/dmi/id/product_name"); }

std::string DeviceFacts::CpuType() const {
  auto t = CpuTypeForMachine(MachineName());
  return t ? CpuTypeName(t->first, t->second) : std::string();
}

// Wi-Fi counts as available when an interface other than loopback has an IPv4 address and a
// "wireless" entry in sysfs. The interface name becomes part of a path, so names that are empty,
// hold a slash or are dot entries are passed over.
bool DeviceFacts::IsWiFiAvailable() const {
  if (!env_.interfaces) return false;
  auto list = env_.interfaces();
  if (!list) return false;
  for (const InterfaceAddress& a : *list) {
    if (!a.ipv4 || a.loopback || a.name.empty() || a.name.find('/') != std::string::npos || a.name == "." ||
        a.name == "..") {
      continue;
    }
    struct stat st {};
    if (::stat(JoinRoot(env_.root, "sys/class/net/" + a.name + "/wireless").c_str(), &st) == 0) return true;
  }
  return false;
}

// The two codes are joined as text, so leading zeros survive: "262" and "01" give "26201". No
// carrier gives an empty string.
std::string DeviceFacts::MccMnc() const {
  if (!env_.carrier) return {};
  auto c = env_.carrier();
  return c ? c->mcc + c->mnc : std::string();
}

std::string DeviceFacts::Resolution() const { return env_.resolution ? env_.resolution() : std::string(); }

// Later fields build on earlier ones: deviceName is looked up from deviceModel, and osVersion
// starts with os, as in "Linux 22.04". Keep the assignments in this order.
DeviceInfos DeviceFacts::GetDeviceInfo(const std::string& device_id) const {
  DeviceInfos d;
  d.deviceId = device_id;
  d.deviceModel = MachineName();
  d.deviceName = MarketingName(d.deviceModel);
  d.os = SystemName();
  d.osVersion = d.os + " " + SystemVersion();
  d.brand = ModelName();
  d.cpuModel = CpuType();
  d.manufacturer = "Apple";
  return d;
}

// Formats in the local time zone. localtime_r fills the caller's own struct, so threads do not
// share a result; a time it cannot convert gives an empty string.
std::string GetDateStr(std::time_t t) {
  struct tm tm {};
  if (::localtime_r(&t, &tm) == nullptr) return {};
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

std::string GetCurrentTime() { return GetDateStr(std::time(nullptr)); }

// ---- secrets and ids ----

PlatformSecretItems::PlatformSecretItems(std::string folder)
    : store_(std::make_unique<platform::SecretStore>(std::move(folder))) {}

PlatformSecretItems::~PlatformSecretItems() = default;

// The lengths keep different pairs apart: "ab" with "c" gives "item/2:ab1:c", and "a" with "bc"
// gives "item/1:a2:bc". Stored items are found by this name, so changing the format would lose
// them.
std::string PlatformSecretItems::ItemName(const std::string& service, const std::string& account) {
  return "item/" + std::to_string(service.size()) + ":" + service + std::to_string(account.size()) + ":" + account;
}

std::string PlatformSecretItems::DataPath() const { return store_->DataPath(); }

std::optional<std::string> PlatformSecretItems::Read(const std::string& service, const std::string& account) {
  std::string text;
  if (!store_->Get(ItemName(service, account), text)) return std::nullopt;
  return text;
}

bool PlatformSecretItems::Add(const std::string& service, const std::string& account, const std::string& text) {
  return store_->Add(ItemName(service, account), text);
}

DeviceIdentity::DeviceIdentity(SecretStore& store, std::string machine_id_path)
    : store_(store), machine_id_path_(std::move(machine_id_path)) {}

// Accepts only 32 hex digits once surrounding white space is trimmed, so an empty or malformed
// file gives nullopt and the caller falls back to a random id. The same machine id and kService
// always give the same result, which lets the id be rebuilt if the stored copy is lost.
std::optional<std::string> DeviceIdentity::DeriveFromMachineId(const std::string& machine_id) {
  std::string id = Trim(machine_id);
  if (id.size() != 32) return std::nullopt;
  for (char c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // The machine id itself must not leave the machine: the kit's id is a
  // hash of it bound to this application, shaped as a version-5 style UUID.
  const std::string input = std::string(kService) + ":" + id;
  // SHA-256 yields 32 bytes, of which the first 16 become the UUID.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len < 16) {
    return std::nullopt;
  }
  // The high half of byte 6 becomes the version, so 0xAB turns into 0x5B. The top two bits of byte
  // 8 become the variant 10, so 0xFF turns into 0xBF.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  return HexUuid(digest);
}

std::string DeviceIdentity::RandomUuid() {
  std::random_device rd;
  unsigned char b[16];
  for (unsigned char& c : b) c = static_cast<unsigned char>(rd());
  // Same bit layout as in DeriveFromMachineId, but with version 4, the one for random UUIDs: 0xAB
  // becomes 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return HexUuid(b);
}

// Tries the stored id, then one derived from the machine id, then a random one. The mutex covers
// threads sharing this object; the second read after Add covers other processes. If that read
// finds nothing, the id just made is returned. An empty stored value counts as none.
std::string DeviceIdentity::GetZulqUDID() {
  std::lock_guard<std::mutex> lock(mu_);
  auto stored = store_.Read(kService, kAccount);
  if (stored && !stored->empty()) return *stored;
  std::string id = DeriveFromMachineId(ReadWhole(machine_id_path_)).value_or(RandomUuid());
  store_.Add(kService, kAccount, id);
  // Another process may have stored its id first; the stored one wins.
  auto now = store_.Read(kService, kAccount);
  return now && !now->empty() ? *now : id;
}

// The bundle id serves as both service and account, so each bundle has its own id. It is random
// and owes nothing to the machine id.
std::string DeviceIdentity::GetDeviceUUID(const std::string& bundle_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto stored = store_.Read(bundle_id, bundle_id);
  if (stored && !stored->empty()) return *stored;
  std::string id = RandomUuid();
  store_.Add(bundle_id, bundle_id, id);
  return id;
}

// ---- client data and position ----

bool SetLocation(platform::UserDefaults& defaults, const std::string& latitude, const std::string& longitude) {
  return defaults.Set(kLocationKey, ToValue(Location{latitude, longitude}));
}

// A position that was never set and one that FromValue cannot read both give nullopt.
std::optional<Location> StoredLocation(const platform::UserDefaults& defaults) {
  auto v = defaults.Get(kLocationKey);
  Location loc;
  if (!v || !FromValue(*v, loc)) return std::nullopt;
  return loc;
}

ClientData GetClientData(const DeviceFacts& facts, platform::UserDefaults& defaults, const std::string& device_id,
                         const std::string& app_version) {
  ClientData c;
  c.platform = "iOS";
  c.devicename = facts.MachineName();
  c.modulename = facts.ModelName();
  c.os_version = facts.SystemVersion();
  c.time = GetCurrentTime();
  c.resolution = facts.Resolution();
  c.deviceId = device_id;
  auto langs = defaults.GetStringList(kLanguagesKey);
  // Only the first entry of the language list is reported.
  if (langs && !langs->empty()) c.language = langs->front();
  // The coordinates start out as unknown and are replaced only if the location setting is on and a
  // stored position can be read, so a position saved earlier is not reported while the setting is
  // off.
  c.latitude = kUnknownCoordinate;
  c.longitude = kUnknownCoordinate;
  if (defaults.GetBool(kLocationEnabledKey)) {
    if (auto loc = StoredLocation(defaults)) {
      c.latitude = loc->zulq_latitude;
      c.longitude = loc->zulq_longitude;
    }
  }
  c.userid = defaults.GetString(kUserIdKey).value_or("");
  c.mccmnc = facts.MccMnc();
  c.version = app_version;
  c.network = facts.IsWiFiAvailable() ? "WIFI" : "2G/3G/4G";
  return c;
}

// The secret items are a named local so that they outlive the temporary DeviceIdentity working on
// them. Each call makes its own identity and mutex, so concurrent calls depend on the second read
// in GetZulqUDID to agree on one id.
std::string StoredZulqUDID(const std::string& documentsFolder) {
  PlatformSecretItems secrets(documentsFolder);
  return DeviceIdentity(secrets).GetZulqUDID();
}

}  // namespace analytics
