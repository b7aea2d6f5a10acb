// The diagnostic log package: the engine's folders of the last seven days,
// the app log's folder and the report, copies that never replace, the zip
// as unzip reads it, its name, and no secret anywhere in the package.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "diaglog/logmanager.h"
#include "diaglog/logzip.h"
#include "diaglog/reportxml.h"
#include "platform/userdefaults.h"
#include "logtimezone.h"
#include "testing/temphome.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

// 2024-05-07 12:00:00 UTC.
constexpr std::time_t kPackageMoment = 1715083200;

// Builds an environment that does not depend on the machine: a fixed clock and system name, and a
// device root that the tests do not create. defaults may be null in tests that call just
// CreateLogDoc; the one that also calls CreateXml passes a real store, which is declared before
// the report and so outlives it.
diaglog::ReportEnvironment PackageEnvIn(const TempHome& home, platform::UserDefaults* defaults) {
  diaglog::ReportEnvironment env;
  env.documents = home.path();
  env.defaults = defaults;
  env.device.root = home.path() + "no-device/";
  env.device.uname = [] { return std::make_pair(std::string("Linux"), std::string("x86_64")); };
  env.now = [] { return kPackageMoment; };
  return env;
}

// Writes a file, making its folders.
void PackagePutFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  // A failed ASSERT leaves this helper but not the calling test, which goes on without the file.
  ASSERT_TRUE(WriteFile(path, text)) << path;
}

// The names directly in a folder.
std::set<std::string> PackageNamesIn(const std::string& folder) {
  std::set<std::string> names;
  // With the error code a missing folder gives an empty set instead of an exception, so an empty
  // result alone does not prove that the folder exists.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

// Runs a shell command and answers its standard output; the exit status
// goes into status.
std::string RunUnzip(const std::string& command, int* status) {
  // status receives the wait status from pclose, where 0 means a normal exit with code 0, or -1
  // when the pipe could not be opened. The command goes through a shell, so callers put paths in
  // single quotes, and those paths must not contain one themselves.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return out;
  }
  // Output is appended by byte count, so zero bytes in a binary entry survive.
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *status = ::pclose(pipe);
  return out;
}

std::vector<std::string> ZipEntryNames(const std::string& zip) {
  int status = 0;
  const std::string listing = RunUnzip("unzip -Z1 '" + zip + "'", &status);
  EXPECT_EQ(0, status) << "unzip -Z1 " << zip << " failed; is unzip installed?";
  std::vector<std::string> names;
  std::size_t start = 0;
  // A name counts once its newline is found, and start then moves past it. Names stay in archive
  // order, which lets callers check the order too.
  for (std::size_t nl = listing.find('\n'); nl != std::string::npos; nl = listing.find('\n', start)) {
    names.push_back(listing.substr(start, nl - start));
    start = nl + 1;
  }
  return names;
}

std::string ZipEntryBytes(const std::string& zip, const std::string& name) {
  int status = 0;
  // -p writes the bare contents without headings. unzip reads the name as a pattern, so it should
  // hold no wildcard characters.
  const std::string bytes = RunUnzip("unzip -p '" + zip + "' '" + name + "'", &status);
  EXPECT_EQ(0, status) << "unzip -p " << name;
  return bytes;
}

// The engine logged on three of the last seven days, once eight days ago,
// and the app log and the report are there.
void PlantLogs(const TempHome& home) {
  PackagePutFile(home.path() + "log/2024-05-07/QvDesktop-vm-10-00-00.log", "today\n");
  PackagePutFile(home.path() + "log/2024-05-04/Varnolt-vm-09-00-00.log", "three days ago\n");
  PackagePutFile(home.path() + "log/2024-05-04/sub/inner.log", "inner\n");
  PackagePutFile(home.path() + "log/2024-05-01/Network-vm-08-00-00.log", "six days ago\n");
  // Seven days that include 2024-05-07 reach back to 2024-05-01, which makes this the first folder
  // outside the window in UTC.
  PackagePutFile(home.path() + "log/2024-04-30/Network-vm-08-00-00.log", "seven days ago\n");
  PackagePutFile(home.path() + "log/" + diaglog::kFileLoggerFolder + "/app.log", "app line\n");
  // Neither a dated folder nor the app log's, so it must stay out although it lies in the same log
  // folder.
  PackagePutFile(home.path() + "log/NSLog/other.log", "not packed\n");
  PackagePutFile(home.path() + "Report.xml", "<root></root>\n");
}

TEST(DiagnosticLogPackage, TakesTheDaysOfTheLastWeekThatExistTheAppLogAndTheReport) {
  diaglog_test::LogTimeZone tz("UTC");
  TempHome home;
  PlantLogs(home);
  diaglog::ReportXml report(PackageEnvIn(home, nullptr));
  report.CreateLogDoc();
  const std::string package = home.path() + "logDoc/";
  // Comparing whole sets also proves what is absent: 2024-04-30 and NSLog.
  EXPECT_EQ((std::set<std::string>{"2024-05-01", "2024-05-04", "2024-05-07", diaglog::kFileLoggerFolder}),
            PackageNamesIn(package + "log"));
  EXPECT_EQ((std::set<std::string>{"Report.xml", "log"}), PackageNamesIn(package));
  EXPECT_EQ("three days ago\n", ReadFile(package + "log/2024-05-04/Varnolt-vm-09-00-00.log"));
  EXPECT_EQ("inner\n", ReadFile(package + "log/2024-05-04/sub/inner.log"));
  EXPECT_EQ("app line\n", ReadFile(package + "log/app/app.log"));
  EXPECT_EQ("<root></root>\n", ReadFile(package + "Report.xml"));
}

TEST(DiagnosticLogPackage, DaysFollowTheLocalCalendar) {
  // 2024-05-07 12:00 UTC is already 2024-05-08 in UTC+14: the window is
  // 2024-05-02 to 2024-05-08.
  diaglog_test::LogTimeZone tz("LINT-14");
  TempHome home;
  PlantLogs(home);
  diaglog::ReportXml report(PackageEnvIn(home, nullptr));
  report.CreateLogDoc();
  // 2024-05-01 has dropped out of the window, and 2024-05-08 is missing because no log was planted
  // for that day.
  EXPECT_EQ((std::set<std::string>{"2024-05-04", "2024-05-07", diaglog::kFileLoggerFolder}),
            PackageNamesIn(home.path() + "logDoc/log"));
}

TEST(DiagnosticLogPackage, CopiesNeverReplaceWhatIsThere) {
  diaglog_test::LogTimeZone tz("UTC");
  TempHome home;
  PlantLogs(home);
  // Left behind by an interrupted upload.
  PackagePutFile(home.path() + "logDoc/log/2024-05-07/old.log", "old copy\n");
  PackagePutFile(home.path() + "logDoc/Report.xml", "old report\n");
  diaglog::ReportXml report(PackageEnvIn(home, nullptr));
  report.CreateLogDoc();
  // A day folder is skipped as a whole when the package already has it: QvDesktop-vm-10-00-00.log
  // is not merged in beside old.log.
  EXPECT_EQ((std::set<std::string>{"old.log"}), PackageNamesIn(home.path() + "logDoc/log/2024-05-07"));
  EXPECT_EQ("old report\n", ReadFile(home.path() + "logDoc/Report.xml"));
  // What was missing is added.
  EXPECT_EQ("six days ago\n", ReadFile(home.path() + "logDoc/log/2024-05-01/Network-vm-08-00-00.log"));
}

TEST(DiagnosticLogPackage, WithoutAnythingToCopyThePackageIsEmpty) {
  diaglog_test::LogTimeZone tz("UTC");
  TempHome home;
  diaglog::ReportXml report(PackageEnvIn(home, nullptr));
  report.CreateLogDoc();
  // The log folder is made even with nothing to put in it, while a missing report is simply left
  // out.
  EXPECT_EQ(std::set<std::string>{"log"}, PackageNamesIn(home.path() + "logDoc"));
  EXPECT_TRUE(PackageNamesIn(home.path() + "logDoc/log").empty());
}

TEST(DiagnosticLogZip, EntriesAreRelativeToThePackageAndReadBackWhole) {
  diaglog_test::LogTimeZone tz("UTC");
  TempHome home;
  PlantLogs(home);
  std::string binary;
  // As 7 is odd, each full run of 256 bytes holds all byte values, zero and newline among them,
  // and n / 256 shifts the next run by one: n = 0 gives 0, n = 256 gives 1. The 70000 bytes are
  // more than a 16-bit size can express.
  for (int n = 0; n < 70000; ++n) binary += static_cast<char>((n * 7 + n / 256) & 0xff);
  PackagePutFile(home.path() + "log/2024-05-07/binary.dat", binary);
  diaglog::ReportXml report(PackageEnvIn(home, nullptr));
  report.CreateLogDoc();
  const std::string zip = home.path() + "package.zip";
  std::string error;
  ASSERT_TRUE(diaglog::ZipFolder(home.path() + "logDoc", zip, &error)) << error;
  // Entries come in byte order, so upper case sorts first: "Report.xml" before "log/", "QvDesktop"
  // before "binary". Folders get no entries of their own.
  EXPECT_EQ((std::vector<std::string>{"Report.xml", "log/2024-05-01/Network-vm-08-00-00.log",
                                      "log/2024-05-04/Varnolt-vm-09-00-00.log", "log/2024-05-04/sub/inner.log",
                                      "log/2024-05-07/QvDesktop-vm-10-00-00.log", "log/2024-05-07/binary.dat",
                                      "log/app/app.log"}),
            ZipEntryNames(zip));
  EXPECT_EQ("<root></root>\n", ZipEntryBytes(zip, "Report.xml"));
  EXPECT_EQ("inner\n", ZipEntryBytes(zip, "log/2024-05-04/sub/inner.log"));
  // Comparing inside EXPECT_TRUE keeps a failure from printing all 70000 bytes.
  EXPECT_TRUE(ZipEntryBytes(zip, "log/2024-05-07/binary.dat") == binary);
  int status = 0;
  // -t unpacks the entries in memory and checks them against their stored checksums.
  RunUnzip("unzip -tq '" + zip + "'", &status);
  EXPECT_EQ(0, status);
  EXPECT_FALSE(testing_support::PathExists(zip + ".part"));
  struct stat st {};
  ASSERT_EQ(0, ::stat(zip.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST(DiagnosticLogZip, AnArchiveThatCannotBeWrittenIsReportedAndLeavesNothing) {
  TempHome home;
  PackagePutFile(home.path() + "logDoc/a.log", "a\n");
  std::string error;
  EXPECT_FALSE(diaglog::ZipFolder(home.path() + "missing", home.path() + "x.zip", &error));
  EXPECT_NE(std::string::npos, error.find("missing")) << error;
  EXPECT_FALSE(testing_support::PathExists(home.path() + "x.zip"));
  // Cleared so that the check for a message below cannot pass on the text of the previous failure.
  error.clear();
  EXPECT_FALSE(diaglog::ZipFolder(home.path() + "logDoc", home.path() + "no/such/x.zip", &error));
  EXPECT_FALSE(error.empty());
  // An entry that cannot be read fails the archive, which is then removed.
  if (::geteuid() != 0) {
    // Skipped for root, who can read a file whatever its mode, so that the archive would succeed.
    PackagePutFile(home.path() + "logDoc/locked.log", "locked\n");
    ::chmod((home.path() + "logDoc/locked.log").c_str(), 0);
    error.clear();
    EXPECT_FALSE(diaglog::ZipFolder(home.path() + "logDoc", home.path() + "y.zip", &error));
    EXPECT_NE(std::string::npos, error.find("locked.log")) << error;
    EXPECT_FALSE(testing_support::PathExists(home.path() + "y.zip"));
    EXPECT_FALSE(testing_support::PathExists(home.path() + "y.zip.part"));
  }
}

TEST(DiagnosticLogZip, ArchiveNameIsTheTimeAndTheDigitsDrawn) {
  diaglog_test::LogTimeZone tz("UTC");
  EXPECT_EQ("2024-05-07-12-00-00-{01234567}.zip", diaglog::PackageArchiveName(kPackageMoment, "01234567"));
}

// A password, a token and a key planted in the user defaults, a settings
// file, the analytics records and behind a link in a log folder appear
// nowhere in the report or the zip.
TEST(DiagnosticLogSecrets, PlantedSecretsStayOutOfReportAndZip) {
  diaglog_test::LogTimeZone tz("UTC");
  TempHome home;
  PlantLogs(home);
  // Distinctive strings, so that a hit in the report or the zip can hardly be chance.
  const std::vector<std::string> secrets = {"pw-S3cr3t!pass", "tok-9f8e7d6c5b", "key-ABCDEF012345"};
  platform::UserDefaults defaults(home.path() + platform::UserDefaults::kFileName);
  // The user name may appear in the report. Finding it later shows that the defaults were really
  // read, which gives the absence of the password from the same store its meaning.
  defaults.SetString("configLastUserName", "ann");
  defaults.SetString("configLastUserPassword", secrets[0]);
  defaults.SetString("paasToken", secrets[1]);
  defaults.SetString("reportServerKey", secrets[2]);
  PackagePutFile(home.path() + "settings.json",
          "{\"password\":\"" + secrets[0] + "\",\"token\":\"" + secrets[1] + "\",\"key\":\"" + secrets[2] + "\"}");
  PackagePutFile(home.path() + "caches/Vembri_Log", "{\"records\":[{\"token\":\"" + secrets[1] + "\"}]}");
  PackagePutFile(home.path() + "secret.txt", secrets[2]);
  // Both links sit in day folders that do get packed. A copy that followed them would bring in the
  // key from secret.txt and the token from caches/Vembri_Log.
  fs::create_symlink(home.path() + "secret.txt", home.path() + "log/2024-05-07/linked.log");
  fs::create_directory_symlink(home.path() + "caches", home.path() + "log/2024-05-04/caches");

  diaglog::ReportXml report(PackageEnvIn(home, &defaults));
  // Has to come before CreateLogDoc, which copies the Report.xml it finds: in the other order the
  // package would hold the planted "<root></root>" and the check for "UserName:ann" would fail.
  ASSERT_TRUE(report.CreateXml(std::string("it broke"), std::string("ann@example.com"), true));
  report.CreateLogDoc();
  // The archive goes beside logDoc, not into it, so it cannot take itself in as an entry.
  const std::string zip = home.path() + diaglog::PackageArchiveName(kPackageMoment, "20240507");
  std::string error;
  ASSERT_TRUE(diaglog::ZipFolder(home.path() + "logDoc", zip, &error)) << error;

  const std::string xml = ReadFile(home.path() + "Report.xml");
  ASSERT_NE(std::string::npos, xml.find("UserName:ann")) << xml;
  std::string unpacked;
  const std::vector<std::string> names = ZipEntryNames(zip);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    // Names are searched along with contents, which also lets the last check look for
    // "linked.log".
    unpacked += name + "\n";
    unpacked += ZipEntryBytes(zip, name);
  }
  // The report is in the zip, so the search below covers real content.
  ASSERT_NE(std::string::npos, unpacked.find("UserName:ann"));
  for (const std::string& secret : secrets) {
    EXPECT_EQ(std::string::npos, xml.find(secret)) << secret;
    EXPECT_EQ(std::string::npos, unpacked.find(secret)) << secret;
  }
  // The link is dropped altogether, not stored as an entry under its own name.
  EXPECT_EQ(std::string::npos, unpacked.find("linked.log"));
}

}  // namespace
