/*
 * Table-driven checks of the helpers that build and judge FTP addresses. The address tables pair
 * an input with the exact text expected, where nullopt stands for input that has to be refused.
 * Further tests tell image addresses from others, draw temporary paths to see that they differ,
 * and take a counter of network operations through starts and stops. The tests share no state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "diaglog/ftpurl.h"

namespace {

struct SmartUrlCase {
  const char* address;
  std::optional<std::string> url;
};

TEST(FtpSmartUrl, NormalisesAddressTexts) {
  const SmartUrlCase cases[] = {
      {"host/ios/manual/", "ftp://host/ios/manual/"},
      {" FTP://host/x ", "FTP://host/x"},
      {"\tftp://host/x\t ", "ftp://host/x"},
      {"fTp://host:2121/a", "fTp://host:2121/a"},
      {"127.0.0.1:2121/ios/crash/", "ftp://127.0.0.1:2121/ios/crash/"},
      {"user@host/x", "ftp://user@host/x"},
      // Other schemes, nothing, or no usable URL.
      {"http://host/x", std::nullopt},
      {"sftp://host/x", std::nullopt},
      {"ftps://host/x", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {" \t ", std::nullopt},
      {"host/x\n", std::nullopt},  // newlines are not trimmed
      {"\nhost/x", std::nullopt},
      {"host name/x", std::nullopt},
      {"ftp://", std::nullopt},
      {"ftp:///path", std::nullopt},
      {"://host", std::nullopt},
      {"/ios/manual/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diaglog::SmartFtpUrl(c.address), c.url) << "address: \"" << c.address << "\"";
  }
}

struct AppendCase {
  const char* url;
  const char* name;
  bool folder;
  std::optional<std::string> result;
};

TEST(FtpSmartUrl, AppendsFolderAndFileNames) {
  // A slash is added between url and name only where the url lacks one; a folder result also ends
  // in one. The name is percent-escaped, so "a b%#?.zip" becomes "a%20b%25%23%3F.zip", yet braces
  // stay.
  const AppendCase cases[] = {
      {"ftp://h/ios/crash/", "d", true, "ftp://h/ios/crash/d/"},
      {"ftp://h/ios/crash", "d", true, "ftp://h/ios/crash/d/"},
      {"ftp://h/ios/manual/d", "a.zip", false, "ftp://h/ios/manual/d/a.zip"},
      {"ftp://h/ios/manual/d/", "a.zip", false, "ftp://h/ios/manual/d/a.zip"},
      {"ftp://h/x/", "2026-01-02-03-04-05-{12345678}.zip", false, "ftp://h/x/2026-01-02-03-04-05-{12345678}.zip"},
      {"ftp://h/x/", "a b%#?.zip", false, "ftp://h/x/a%20b%25%23%3F.zip"},
      {"ftp://h/x/", "", true, std::nullopt},
      {"ftp://h/x/", ".", true, std::nullopt},
      {"ftp://h/x/", "..", false, std::nullopt},
      {"ftp://h/x/", "a/b", false, std::nullopt},
      {"ftp://h/x/", "a\nb", false, std::nullopt},
      {"ftp://h/x?y=1", "a", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = c.folder ? diaglog::AppendFolder(c.url, c.name) : diaglog::AppendFile(c.url, c.name);
    EXPECT_EQ(got, c.result) << c.url << " + \"" << c.name << "\"";
  }
}

TEST(FtpSmartUrl, TellsImageAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"ftp://h/a.png", true},        {"http://h/dir/b.JPG", true}, {"https://h/c.Gif?x=1", true},
      {"/local/d.jpg", true},         {"ftp://h/a.jpeg", false},    {"ftp://h/a.png.zip", false},
      {"ftp://h/png", false},         {"ftp://h/dir.png/a", false}, {"ftp://h.png", false},
      {"ftp://h/.png", false},        {"", false},
  };
  for (const auto& [url, image] : cases) EXPECT_EQ(diaglog::IsImageUrl(url), image) << url;
}

TEST(FtpSmartUrl, TemporaryPathsAreFreshAndPrefixed) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string path = diaglog::PathForTemporaryFileWithPrefix("upload");
    const size_t slash = path.rfind('/');
    ASSERT_NE(slash, std::string::npos);
    const std::string name = path.substr(slash + 1);
    // "upload-" and an upper-case UUID: 8-4-4-4-12 hexadecimal digits.
    ASSERT_EQ(name.size(), 7u + 36u) << name;
    EXPECT_EQ(name.substr(0, 7), "upload-");
    for (size_t k = 7; k < name.size(); ++k) {
      // Index within the UUID. Its hyphens follow groups of 8, 4, 4 and 4 digits: 8, then 8+1+4 =
      // 13, 18 and 23.
      const size_t at = k - 7;
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        EXPECT_EQ(name[k], '-') << name;
      } else {
        // isxdigit also accepts a to f, hence the islower test.
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(name[k])) && !std::islower(name[k])) << name;
      }
    }
    seen.insert(path);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(FtpSmartUrl, OperationCountNeverGoesBelowZero) {
  diaglog::NetworkOperations ops;
  // A stop without a start must be ignored: if it counted as -1, the two starts and one stop below
  // would end at 0, not 1.
  ops.DidStop();
  EXPECT_EQ(ops.count(), 0u);
  ops.DidStart();
  ops.DidStart();
  ops.DidStop();
  EXPECT_EQ(ops.count(), 1u);
}

}  // namespace
