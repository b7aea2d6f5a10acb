// Report.xml against documents written by hand: a manual report with the
// run information of the last room, a crash report with nothing known, an
// unknown machine, and a report that cannot be saved.
#include "diaglog/reportxml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "bridge/configclient.h"
#include "platform/userdefaults.h"
#include "logtimezone.h"
#include "testing/temphome.h"

namespace {

using diaglog::ReportEnvironment;
using diaglog::ReportXml;
using testing_support::TempHome;

// 2024-05-01 05:45:10 UTC.
constexpr std::time_t kReportMoment = 1714542310;

// A report environment in home: a fake device root with the given machine
// and os-release, and the given client configuration.
ReportEnvironment ReportEnvIn(const TempHome& home, platform::UserDefaults* defaults, const std::string& machine,
                              const std::string& osRelease, bool configReadable) {
  ReportEnvironment env;
  // The tests read Report.xml back from this folder. Paths here are built by plain joining, so
  // home.path() has to end in a slash, as the device root below does for "etc".
  env.documents = home.path();
  env.defaults = defaults;
  env.device.root = home.path() + "device/";
  // An empty osRelease leaves the device root without the file at all, which is how the crash test
  // gets "x86_64;" with nothing after the semicolon.
  if (!osRelease.empty()) {
    std::filesystem::create_directories(env.device.root + "etc");
    testing_support::WriteFile(env.device.root + "etc/os-release", osRelease);
  }
  // The machine name is captured by value because the environment is returned and the lambda runs
  // long after this function's parameters are gone.
  env.device.uname = [machine] { return std::make_pair(std::string("Linux"), machine); };
  // The unreadable case returns false before touching config, so product id and version stay empty
  // in the report. The readable case gives the "30" and "5.2.1" that the expected document
  // repeats.
  env.readClientConfig = [configReadable](bridge::ClientConfigObj* config) {
    if (!configReadable) return false;
    config->strProductID = "30";
    config->strClientVersion = "5.2.1";
    return true;
  };
  // With a fixed clock, the time in the report depends on TZ alone, so every test sets the zone
  // before it builds a report.
  env.now = [] { return kReportMoment; };
  return env;
}

// Fills the keys behind the runinfo line. The room name carries & and < so that escaping shows,
// and the room address ends in its own semicolon, which gives the double ";;" in the expected
// text. The user id is stored as an integer, unlike the other values.
void PlantLastRoom(platform::UserDefaults& defaults) {
  defaults.SetString("configUserRight", "3");
  defaults.SetString("configDataState", "2");
  defaults.SetString("configRoomID", "880011");
  defaults.SetString("configRoomName", "Weekly & <sync>");
  defaults.SetString("configRoomSrvAddr", "TCP:10.0.0.5:1089;");
  defaults.SetString("configLastloginSrvAddr", "login.example.com");
  defaults.SetString("configAudioState", "1");
  defaults.SetString("configLastUserName", "ann");
  defaults.SetInteger("configLastloginUserID", 4711);
}

TEST(ReportXmlDocument, ManualReportCarriesTheFormAndTheLastRoom) {
  // POSIX zone signs run the other way: CST-8 is eight hours ahead of UTC, so 05:45:10 becomes
  // 13:45:10.
  diaglog_test::LogTimeZone tz("CST-8");
  TempHome home;
  platform::UserDefaults defaults(home.path() + "userdefaults.json");
  PlantLastRoom(defaults);
  // iPhone10,3 must come out as "iPhone X", and the quotes around 12.1 must be gone: "iPhone
  // X;12.1".
  ReportXml report(ReportEnvIn(home, &defaults, "iPhone10,3", "NAME=\"Debian\"\nVERSION_ID=\"12.1\"\n", true));
  // The last argument marks a manual report: code and text stay empty and the room values are
  // taken from the defaults. With false, the crash test expects 2001 and "crash" instead.
  ASSERT_TRUE(report.CreateXml(std::string("Video froze <after> 5 min & \"audio\""), std::string("ann@example.com"),
                               true));
  const std::string expected =
      "<root>"
      "<time>2024-05-01 13:45:10</time>"
      "<osinfo>iPhone X;12.1</osinfo>"
      "<cpuinfo></cpuinfo>"
      "<meminfo></meminfo>"
      "<productid>30</productid>"
      "<product>Korvana Meeting</product>"
      "<version>5.2.1</version>"
      "<runinfo>LoginSrvAddr:login.example.com;RoomSrvAddr:TCP:10.0.0.5:1089;;UserName:ann;UserID:4711;"
      "Right:3;AudioState:1;DataState:2;RoomID:880011;RoomName:Weekly &amp; &lt;sync&gt;</runinfo>"
      "<audiocap>"
      "<device>麦克风</device>"
      "<device></device>"
      "</audiocap>"
      "<audioplay>"
      "<device>扬声器</device>"
      "</audioplay>"
      "<videocap>"
      "<device>USB 视频设备</device>"
      "</videocap>"
      "<error>"
      "<item>"
      "<code></code>"
      "<text></text>"
      "</item>"
      "<desc>Video froze &lt;after&gt; 5 min &amp; &quot;audio&quot;</desc>"
      "</error>"
      "<contact>ann@example.com</contact>"
      "</root>";
  // The whole file is compared as one string, so element order, the empty elements and the lack of
  // whitespace between tags are part of what is checked.
  EXPECT_EQ(expected, testing_support::ReadFile(home.path() + "Report.xml"));
  struct stat st {};
  ASSERT_EQ(0, ::stat((home.path() + "Report.xml").c_str(), &st));
  // The mask drops the file type bits. What is left must be read and write for the owner only,
  // since the report holds a contact, a user name and server addresses.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST(ReportXmlDocument, CrashReportWithNothingKnownHasEmptyValues) {
  diaglog_test::LogTimeZone tz("UTC");
  TempHome home;
  platform::UserDefaults defaults(home.path() + "userdefaults.json");
  // An unknown machine is named by its identifier; no os-release, no
  // configuration, no run information.
  ReportXml report(ReportEnvIn(home, &defaults, "x86_64", "", false));
  // Missing description and contact must give empty elements, not leave them out.
  ASSERT_TRUE(report.CreateXml(std::nullopt, std::nullopt, false));
  const std::string expected =
      "<root>"
      "<time>2024-05-01 05:45:10</time>"
      "<osinfo>x86_64;</osinfo>"
      "<cpuinfo></cpuinfo>"
      "<meminfo></meminfo>"
      "<productid></productid>"
      "<product>Korvana Meeting</product>"
      "<version></version>"
      "<runinfo>LoginSrvAddr:;RoomSrvAddr:;UserName:;UserID:;Right:;AudioState:;DataState:;RoomID:;RoomName:"
      "</runinfo>"
      "<audiocap>"
      "<device>麦克风</device>"
      "<device></device>"
      "</audiocap>"
      "<audioplay>"
      "<device>扬声器</device>"
      "</audioplay>"
      "<videocap>"
      "<device>USB 视频设备</device>"
      "</videocap>"
      "<error>"
      "<item>"
      "<code>2001</code>"
      "<text>crash</text>"
      "</item>"
      "<desc></desc>"
      "</error>"
      "<contact></contact>"
      "</root>";
  EXPECT_EQ(expected, testing_support::ReadFile(home.path() + "Report.xml"));
}

TEST(ReportXmlDocument, MachineNamesAndRunInformationOfANewReport) {
  diaglog_test::LogTimeZone tz("UTC");
  TempHome home;
  platform::UserDefaults defaults(home.path() + "userdefaults.json");
  // The room values are planted on purpose: the loop below shows that Gather leaves them out
  // although they are there to be read.
  PlantLastRoom(defaults);
  const struct {
    const char* machine;
    const char* osinfo;
  } cases[] = {{"iPad6,11", "iPad 5;12"}, {"iPhone11,8", "iPhone XR;12"}, {"iPhone12,1", "iPhone12,1;12"},
               {"", ";12"}};
  // The first two machines have a marketing name. iPhone12,1 has none and passes through
  // unchanged, and an empty machine still keeps the separator, giving ";12". VERSION_ID stands
  // here without quotes, unlike in the manual report test.
  for (const auto& c : cases) {
    const diaglog::ReportData data =
        diaglog::ReportData::Gather(ReportEnvIn(home, &defaults, c.machine, "VERSION_ID=12\n", true));
    EXPECT_EQ(c.osinfo, data.osinfo) << c.machine;
    // A new report's run information holds only the user defaults' user;
    // the room values are set by the report itself.
    EXPECT_EQ("LoginSrvAddr:;RoomSrvAddr:;UserName:ann;UserID:4711;Right:;AudioState:;DataState:;RoomID:;RoomName:",
              data.runinfo);
    // Gathered data starts as a crash report; the manual test shows these two values empty once
    // CreateXml is called with true.
    EXPECT_EQ("2001", data.code);
    EXPECT_EQ("crash", data.text);
  }
}

TEST(ReportXmlDocument, AReportThatCannotBeSavedKeepsTheEarlierOne) {
  diaglog_test::LogTimeZone tz("UTC");
  TempHome home;
  platform::UserDefaults defaults(home.path() + "userdefaults.json");
  ReportXml report(ReportEnvIn(home, &defaults, "x86_64", "", true));
  ASSERT_TRUE(report.CreateXml(std::string("first"), std::nullopt, true));
  const std::string first = testing_support::ReadFile(home.path() + "Report.xml");
  ASSERT_NE(std::string::npos, first.find("<desc>first</desc>"));
  // A folder where the new file would be written.
  std::filesystem::create_directories(home.path() + "Report.xml.tmp/x");
  // The folder holds a child, so a file can't be opened under that name and a plain remove() of it
  // fails too. The call must report the failure and leave the first report byte for byte as it
  // was.
  EXPECT_FALSE(report.CreateXml(std::string("second"), std::nullopt, true));
  EXPECT_EQ(first, testing_support::ReadFile(home.path() + "Report.xml"));
  // remove_all is needed because the folder is not empty; once it is gone, the same ReportXml
  // object must be able to save again.
  std::filesystem::remove_all(home.path() + "Report.xml.tmp");
  // A later report replaces it.
  ASSERT_TRUE(report.CreateXml(std::string("third"), std::nullopt, true));
  EXPECT_NE(std::string::npos, testing_support::ReadFile(home.path() + "Report.xml").find("<desc>third</desc>"));
}

}  // namespace
