/*
 * Checks device facts, client data, persistent ids and time text against inputs the tests control.
 * FakeDeviceRoot builds a small etc and sys tree in a temporary folder and passes its path, with
 * fixed uname and interface answers, to DeviceFacts through a DeviceEnvironment; GetClientData
 * then joins those facts with values from a UserDefaults file. The id tests keep the secret store
 * and the machine id file in a temporary folder, and open a second store on the same folder to
 * stand for a restart.
 */
#include "analytics/deviceinfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "scopedtimezone.h"
#include "testing/temphome.h"

namespace analytics {
namespace {

using platform::UserDefaults;
using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

// Subtypes change the name for type 1 only in these rows: 0, 4 and 12 have names of their own,
// while 13 and -1 lie outside the named range and fall back to "VAX". The 64-bit names sit at the
// 32-bit type plus 16777216, so 7 is X86 and 16777223 is X86_64; 16777216 with no base type gives
// empty text.
TEST(AnalyticsCpuType, NamesByTypeAndVaxSubtype) {
  struct Case {
    int type;
    int subtype;
    const char* name;
  } cases[] = {
      {1, 0, "VAX_VAX_ALL"}, {1, 4, "VAX_VAX_730"}, {1, 12, "VAX_UVAXIII"}, {1, 13, "VAX"},
      {1, -1, "VAX"},        {6, 0, "MC680x0"},     {7, 3, "X86"},          {10, 0, "MC98000"},
      {11, 0, "HPPA"},       {12, 9, "ARM"},        {13, 0, "MC88000"},     {14, 0, "SPARC"},
      {15, 0, "I860"},       {18, 0, "POWERPC"},    {16777223, 3, "X86_64"}, {16777228, 0, "ARM64"},
      {16777234, 0, "POWERPC64"}, {-1, 0, "ANY"},   {8, 0, ""},             {16777216, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CpuTypeName(c.type, c.subtype), c.name) << c.type << "/" << c.subtype;
}

TEST(AnalyticsCpuType, MachineTypesOfUname) {
  struct Case {
    const char* machine;
    const char* name;
  } cases[] = {{"x86_64", "X86_64"}, {"i686", "X86"},         {"aarch64", "ARM64"},   {"armv7l", "ARM"},
               {"ppc64le", "POWERPC64"}, {"ppc", "POWERPC"}, {"sparc64", "SPARC"},   {"riscv64", ""},
               {"", ""}};
  for (const Case& c : cases) {
    auto t = CpuTypeForMachine(c.machine);
    // A machine text without a CPU type yields no pair. It is turned into empty text here so that
    // "riscv64" and "" fit the same table as the known machines.
    EXPECT_EQ(t ? CpuTypeName(t->first, t->second) : std::string(), c.name) << c.machine;
  }
}

// An id without an entry comes back unchanged, and that includes gaps inside a known family:
// "iPhone8,4" has a name, "iPhone8,3" does not.
TEST(AnalyticsMarketingName, TableEntriesRangesAndUnknownIds) {
  struct Case {
    const char* id;
    const char* name;
  } cases[] = {
      {"iPhone4,3", "iPhone 4S"},     {"iPhone5,3", "iPhone 5C"},  {"iPhone8,4", "iPhone SE"},
      {"iPhone9,4", "iPhone 7 Plus"}, {"iPhone10,3", "iPhone X"},  {"iPhone10,6", "iPhone X"},
      {"iPhone11,8", "iPhone XR"},    {"iPad2,4", "iPad 2"},       {"iPad2,5", "iPad mini"},
      {"iPad6,12", "iPad 5"},         {"iPad7,5", "iPad"},         {"iPad8,8", "iPad Pro 3"},
      {"iPad11,4", "iPad Air 3"},     {"iPhone8,3", "iPhone8,3"},  {"iPad6,5", "iPad6,5"},
      {"iPhone12,1", "iPhone12,1"},   {"x86_64", "x86_64"},        {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MarketingName(c.id), c.name) << c.id;
  // The table names exactly 79 identifiers.
  int named = 0;
  // Because unknown ids are returned as they are, a differing answer marks a table entry. The
  // sweep tries 2 families, 15 majors and 16 minors, 480 ids in all; an entry outside those ranges
  // would not be counted.
  for (const char* family : {"iPhone", "iPad"}) {
    for (int major = 1; major <= 15; ++major) {
      for (int minor = 0; minor <= 15; ++minor) {
        std::string id = std::string(family) + std::to_string(major) + "," + std::to_string(minor);
        if (MarketingName(id) != id) ++named;
      }
    }
  }
  // An entry added or removed within the swept ranges shifts this count, so the number has to
  // change along with the table.
  EXPECT_EQ(named, 79);
}

// A device described by files under a temporary root.
class FakeDeviceRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path() + "root";
    std::filesystem::create_directories(root_ + "/etc");
    std::filesystem::create_directories(root_ + "/sys/class/dmi/id");
    // The "wireless" subfolder is the one difference between wlan0 and eth0 in this tree, and the
    // Wi-Fi test depends on it.
    std::filesystem::create_directories(root_ + "/sys/class/net/wlan0/wireless");
    std::filesystem::create_directories(root_ + "/sys/class/net/eth0");
    // VERSION_ID is quoted here and bare in the fallback file of a later test; both forms must
    // read as the plain number.
    ASSERT_TRUE(WriteFile(root_ + "/etc/os-release",
                          "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                          "VERSION_ID=\"12\"\nID=debian\n"));
    // The line ends with a newline that the expected brand lacks, so the reader has to strip it.
    ASSERT_TRUE(WriteFile(root_ + "/sys/class/dmi/id/product_name", "ThinkPad X1 Carbon\n"));
  }
  // Carrier and resolution stay as DeviceEnvironment initialises them; a test that needs them sets
  // them on the returned value.
  DeviceEnvironment Env(std::string machine, std::vector<InterfaceAddress> ifs = {}) {
    DeviceEnvironment env;
    env.root = root_;
    // Both lambdas capture by copy, since the environment is used after this method's parameters
    // are gone.
    env.uname = [machine] { return std::pair<std::string, std::string>{"Linux", machine}; };
    env.interfaces = [ifs]() -> std::optional<std::vector<InterfaceAddress>> { return ifs; };
    return env;
  }
  TempHome home_;
  std::string root_;
};

TEST_F(FakeDeviceRoot, DeviceParametersFromTheFiles) {
  DeviceFacts facts(Env("iPhone10,3"));
  DeviceInfos d = facts.GetDeviceInfo("ID-1");
  EXPECT_EQ(d.deviceId, "ID-1");
  // The uname machine text feeds three fields: the name goes through the marketing table, the
  // model keeps the raw id, and the CPU name is empty because "iPhone10,3" is no known machine
  // type.
  EXPECT_EQ(d.deviceName, "iPhone X");
  EXPECT_EQ(d.deviceModel, "iPhone10,3");
  EXPECT_EQ(d.os, "Linux");
  // The uname system name and VERSION_ID are joined with a space: "Linux" and "12" give "Linux
  // 12".
  EXPECT_EQ(d.osVersion, "Linux 12");
  EXPECT_EQ(d.brand, "ThinkPad X1 Carbon");
  EXPECT_EQ(d.cpuModel, "");
  EXPECT_EQ(d.manufacturer, "Apple");
  EXPECT_FALSE(d.bpartnerId.has_value());

  DeviceInfos pc = DeviceFacts(Env("aarch64")).GetDeviceInfo("");
  EXPECT_EQ(pc.deviceName, "aarch64");  // not in the table: unchanged
  EXPECT_EQ(pc.cpuModel, "ARM64");
}

TEST_F(FakeDeviceRoot, MissingFilesGiveEmptyTextAndOsReleaseFallsBack) {
  std::filesystem::remove(root_ + "/etc/os-release");
  std::filesystem::remove(root_ + "/sys/class/dmi/id/product_name");
  DeviceFacts bare(Env("x86_64"));
  EXPECT_EQ(bare.SystemVersion(), "");
  EXPECT_EQ(bare.ModelName(), "");
  std::filesystem::create_directories(root_ + "/usr/lib");
  ASSERT_TRUE(WriteFile(root_ + "/usr/lib/os-release", "VERSION_ID=13\n"));
  // The same object answered with empty text before this file was written, so the version has to
  // be read at each call and not kept from the first one.
  EXPECT_EQ(bare.SystemVersion(), "13");
  // Only the root is set, and it does not exist. Facts that cannot be found must become empty text
  // and not stop the call.
  DeviceEnvironment none;
  none.root = root_ + "/nothing";
  DeviceInfos d = DeviceFacts(none).GetDeviceInfo("");
  EXPECT_EQ(d.os, "");
  EXPECT_EQ(d.deviceModel, "");
  EXPECT_EQ(d.cpuModel, "");
}

// Two conditions must hold for one interface: it has an IPv4 address, and the tree has a wireless
// folder for it. "../net/wlan0" would reach the real wlan0 folder if it were pasted into the path,
// so its false result shows that such names are refused.
TEST_F(FakeDeviceRoot, WifiOnlyWhenAWirelessInterfaceHasIPv4) {
  struct Case {
    const char* what;
    std::vector<InterfaceAddress> ifs;
    bool wifi;
  } cases[] = {
      {"wireless with IPv4", {{"lo", true, true}, {"wlan0", true, false}}, true},
      {"wireless without IPv4", {{"wlan0", false, false}}, false},
      {"wired with IPv4 (cellular-like)", {{"eth0", true, false}}, false},
      {"unknown interface", {{"wwan0", true, false}}, false},
      {"name leaving the folder", {{"../net/wlan0", true, false}}, false},
      {"none", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceFacts(Env("x86_64", c.ifs)).IsWiFiAvailable(), c.wifi) << c.what;
  DeviceEnvironment unreadable = Env("x86_64");
  // No list at all, as opposed to the empty list of the last case, also counts as no Wi-Fi.
  unreadable.interfaces = []() -> std::optional<std::vector<InterfaceAddress>> { return std::nullopt; };
  EXPECT_FALSE(DeviceFacts(unreadable).IsWiFiAvailable());
}

TEST_F(FakeDeviceRoot, ClientDataSnapshot) {
  UserDefaults ud(home_.path() + "ud.json");
  // The only connected interface is wired, so the network text below is the one for everything
  // that is not Wi-Fi.
  DeviceEnvironment env = Env("x86_64", {{"eth0", true, false}});
  env.resolution = [] { return std::string("1920x1080"); };
  ClientData c = GetClientData(DeviceFacts(env), ud, "DEV", "3.1");
  EXPECT_EQ(c.platform, "iOS");
  EXPECT_EQ(c.devicename, "x86_64");
  EXPECT_EQ(c.modulename, "ThinkPad X1 Carbon");
  // The bare version is used here, without the system name that GetDeviceInfo puts in front of it.
  EXPECT_EQ(c.os_version, "12");
  EXPECT_EQ(c.resolution, "1920x1080");
  EXPECT_EQ(c.deviceId, "DEV");
  EXPECT_EQ(c.version, "3.1");
  EXPECT_EQ(c.network, "2G/3G/4G");
  EXPECT_EQ(c.mccmnc, "");  // no modem
  EXPECT_EQ(c.userid, "");
  EXPECT_EQ(c.language, "");
  // This exact text stands for a missing position in both coordinates, and the location tests
  // compare with it too.
  EXPECT_EQ(c.latitude, "unknow");
  EXPECT_EQ(c.longitude, "unknow");
  // The time comes from the running clock, so only its shape can be checked.
  EXPECT_TRUE(std::regex_match(c.time, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << c.time;

  ASSERT_TRUE(ud.SetString("userid", "u42"));
  ASSERT_TRUE(ud.SetStringList("AppleLanguages", {"de-DE", "en"}));
  // The codes are text and are joined as they stand, which keeps the leading zero: "460" and "01"
  // give "46001".
  env.carrier = []() -> std::optional<CarrierCodes> { return CarrierCodes{"460", "01"}; };
  c = GetClientData(DeviceFacts(env), ud, "DEV", "3.1");
  EXPECT_EQ(c.userid, "u42");
  // The first entry of the language list is the one reported.
  EXPECT_EQ(c.language, "de-DE");
  EXPECT_EQ(c.mccmnc, "46001");
}

TEST_F(FakeDeviceRoot, PositionOnlyWhenTheUserTurnedLocationOn) {
  UserDefaults ud(home_.path() + "ud.json");
  DeviceFacts facts(Env("x86_64"));
  // Storing a position is not enough to report it: the switch is still unset, so both coordinates
  // stay unknown.
  ASSERT_TRUE(SetLocation(ud, "31.230000", "121.470000"));
  ClientData off = GetClientData(facts, ud, "", "1");
  EXPECT_EQ(off.latitude, "unknow");
  EXPECT_EQ(off.longitude, "unknow");
  ASSERT_TRUE(ud.SetBool(kLocationEnabledKey, true));
  // A second UserDefaults on the same file checks that the position and the switch can be read
  // back from disk.
  UserDefaults reread(home_.path() + "ud.json");
  ClientData on = GetClientData(facts, reread, "", "1");
  EXPECT_EQ(on.latitude, "31.230000");
  EXPECT_EQ(on.longitude, "121.470000");
  // The switch stays on here, so the unknown text now comes from the missing position alone.
  ASSERT_TRUE(reread.Remove(kLocationKey));
  EXPECT_EQ(GetClientData(facts, reread, "", "1").latitude, "unknow");
}

class AnalyticsDeviceIdTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two paths below are built from it while the fixture is
  // constructed.
  TempHome home_;
  // The folder of the secret store.
  std::string secrets_ = home_.path();
  // Only a path. The file exists once a test writes it.
  std::string machine_id_ = home_.path() + "machine-id";
};

TEST_F(AnalyticsDeviceIdTest, DerivedFromMachineIdStoredAndKeptAcrossRestarts) {
  ASSERT_TRUE(WriteFile(machine_id_, "0123456789abcdef0123456789abcdef\n"));
  std::string first;
  {
    // The scope ends this store and its identity before others open the same folder, as a restart
    // would.
    PlatformSecretItems store(secrets_);
    DeviceIdentity ids(store, machine_id_);
    first = ids.GetZulqUDID();
    // The pattern is an upper-case UUID of version 5, the name-based kind, with the variant digit
    // limited to 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << first;
    EXPECT_EQ(first.find("0123456789"), std::string::npos);
    EXPECT_EQ(store.Read("ZulqAgent", "ZulqAgentUDID"), first);
  }
  struct stat st {};
  ASSERT_EQ(::stat(PlatformSecretItems(secrets_).DataPath().c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type; only the owner may read or write
  // the store.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // After a restart and a changed machine id the stored id stays.
  ASSERT_TRUE(WriteFile(machine_id_, "fedcba9876543210fedcba9876543210\n"));
  PlatformSecretItems store(secrets_);
  DeviceIdentity ids(store, machine_id_);
  EXPECT_EQ(ids.GetZulqUDID(), first);
  // The file's text ended with a newline and this one does not, yet the ids agree, so the line end
  // plays no part in the derivation.
  EXPECT_EQ(DeviceIdentity::DeriveFromMachineId("0123456789abcdef0123456789abcdef"), first);
}

TEST_F(AnalyticsDeviceIdTest, StoredIdWinsAndUnusableMachineIdGivesAStableRandomOne) {
  {
    PlatformSecretItems store(secrets_);
    ASSERT_TRUE(store.Add("ZulqAgent", "ZulqAgentUDID", "PRESET"));
    EXPECT_FALSE(store.Add("ZulqAgent", "ZulqAgentUDID", "OTHER"));  // never replaced
    DeviceIdentity ids(store, machine_id_);
    // "PRESET" is not a UUID and still comes back, so a stored text is used without a check of its
    // form.
    EXPECT_EQ(ids.GetZulqUDID(), "PRESET");
  }
  // In order: empty, too short, 32 characters with a "g" that is no hex digit, and 34 hex digits.
  for (const char* bad : {"", "short", "0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcdef00"}) {
    EXPECT_FALSE(DeviceIdentity::DeriveFromMachineId(bad).has_value()) << bad;
  }
  ASSERT_TRUE(WriteFile(machine_id_, "not a machine id"));
  // The first folder already holds "PRESET", so a fresh one is needed to reach the random id.
  const std::string other = home_.path() + "other";
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  PlatformSecretItems store(other);
  DeviceIdentity ids(store, machine_id_);
  std::string id = ids.GetZulqUDID();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(ids.GetZulqUDID(), id);
  EXPECT_NE(DeviceIdentity::RandomUuid(), DeviceIdentity::RandomUuid());
}

TEST_F(AnalyticsDeviceIdTest, BundleBoundIdIsMadeOnceUnderItsService) {
  PlatformSecretItems store(secrets_);
  DeviceIdentity ids(store, machine_id_);
  std::string a = ids.GetDeviceUUID("com.korvana.app");
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(ids.GetDeviceUUID("com.korvana.app"), a);
  // The bundle id serves as both service and account, which keeps one id per bundle.
  EXPECT_EQ(store.Read("com.korvana.app", "com.korvana.app"), a);
  EXPECT_NE(ids.GetDeviceUUID("com.other"), a);
}

TEST_F(AnalyticsDeviceIdTest, ItemsOfDifferentServiceAndAccountPairsNeverShareAName) {
  // Pairs whose joined texts agree, made to collide under a naive join.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"ab", "c"}, {"a", "bc"}, {"a:", "b"}, {"a", ":b"}, {"", "ab"}, {"ab", ""},
      {"1:a", "b"}, {"1", "a1:b"}, {"a/b", "c"}, {"a", "b/c"}, {"ZulqAgent", "ZulqAgentUDID"},
  };
  std::set<std::string> names;
  for (const auto& [service, account] : pairs) names.insert(PlatformSecretItems::ItemName(service, account));
  EXPECT_EQ(names.size(), pairs.size());
  // Each part carries its length in front, here 9 and 13, so the border between them cannot shift:
  // "ab" with "c" becomes 2:ab1:c, while "a" with "bc" becomes 1:a2:bc.
  EXPECT_EQ(PlatformSecretItems::ItemName("ZulqAgent", "ZulqAgentUDID"), "item/9:ZulqAgent13:ZulqAgentUDID");

  PlatformSecretItems store(secrets_);
  // All pairs are added before the first is read, so an item overwritten by a later one would show
  // up in the second loop.
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_TRUE(store.Add(pairs[i].first, pairs[i].second, "text" + std::to_string(i))) << i;
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(store.Read(pairs[i].first, pairs[i].second), "text" + std::to_string(i)) << i;
  }
  EXPECT_FALSE(store.Add("ab", "c", "again"));
  EXPECT_FALSE(store.Add("new", "item", "")) << "an empty text is not stored";
  EXPECT_EQ(store.Read("new", "item"), std::nullopt);
  // The id is sealed: the file does not show it.
  EXPECT_EQ(ReadFile(store.DataPath()).find("text0"), std::string::npos);
}

TEST(AnalyticsTimeText, LocalTimePattern) {
  ScopedTimeZone tz("UTC");
  EXPECT_EQ(GetDateStr(0), "1970-01-01 00:00:00");
  EXPECT_EQ(GetDateStr(1546257600), "2018-12-31 12:00:00");
  // POSIX zone texts count hours west of UTC, so "CST-8" lies eight hours east and 12:00 becomes
  // 20:00.
  tz.Set("CST-8");
  EXPECT_EQ(GetDateStr(1546257600), "2018-12-31 20:00:00");
}

}  // namespace
}  // namespace analytics
