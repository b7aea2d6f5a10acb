#include "conference/xmlpersist.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temphome.h"

namespace {

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

constexpr char kFresh[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root />\n";

class XmlPersistTest : public ::testing::Test {
 protected:
  std::string File() const { return home.path() + "config.xml"; }
  TempHome home;
};

TEST_F(XmlPersistTest, OpenCreatesMissingFileAtOnce) {
  CXmlPersist p;
  ASSERT_FALSE(PathExists(File()));
  EXPECT_EQ(p.Open(File().c_str()), 1);
  EXPECT_EQ(ReadFile(File()), kFresh);
  EXPECT_FALSE(p.Changed());
}

TEST_F(XmlPersistTest, UnusableFilesStartAFreshDocument) {
  // Corrupt or empty files are not errors: the store starts empty and writes
  // a proper file. A well-formed file without "Root" keeps its content and
  // gains a "Root".
  struct Case {
    const char* content;
    const char* expected;
  } cases[] = {
      {"", kFresh},
      {"<Root><Sec><k>v</k></Sec", kFresh},
      {"\x01\x02 not xml at all", kFresh},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Other />\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Other />\n<Root />\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(WriteFile(File(), c.content));
    CXmlPersist p;
    EXPECT_EQ(p.Open(File().c_str()), 1);
    EXPECT_EQ(ReadFile(File()), c.expected);
    EXPECT_EQ(p.SelectSection("Sec"), 1);
    std::string v = "keep";
    EXPECT_EQ(p.ReadString("k", v), 0);
    EXPECT_EQ(v, "keep");
  }
}

TEST_F(XmlPersistTest, RoundTripWritesOnceOnClose) {
  {
    CXmlPersist p;
    ASSERT_EQ(p.Open(File().c_str()), 1);
    ASSERT_EQ(p.SelectSection("System"), 1);
    p.WriteString("Language", "de");
    p.WriteString("Name", "a<b>&\"c\" \xE4\xB8\xAD");
    // Nothing is written before the section closes.
    EXPECT_EQ(ReadFile(File()), kFresh);
    p.CloseSection();
    EXPECT_FALSE(p.Changed());
    EXPECT_EQ(ReadFile(File()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root>\n    <System>\n"
              "        <Language>de</Language>\n"
              "        <Name>a&lt;b&gt;&amp;&quot;c&quot; \xE4\xB8\xAD</Name>\n"
              "    </System>\n</Root>\n");
    ASSERT_EQ(p.SelectSection("System"), 1);
    p.WriteString("Language", "fr");  // replaced, not added
    ASSERT_EQ(p.SelectSection("Video0"), 1);  // closing the previous one saves it
    p.WriteString("Bitrate", "128000");
  }  // destruction saves the open section
  CXmlPersist p;
  ASSERT_EQ(p.Open(File().c_str()), 1);
  ASSERT_EQ(p.FindSection("System"), 1);
  std::string v;
  EXPECT_EQ(p.ReadString("Language", v), 1);
  EXPECT_EQ(v, "fr");
  EXPECT_EQ(p.ReadString("Name", v), 1);
  EXPECT_EQ(v, "a<b>&\"c\" \xE4\xB8\xAD");
  ASSERT_EQ(p.FindSection("Video0"), 1);
  EXPECT_EQ(p.ReadString("Bitrate", v), 1);
  EXPECT_EQ(v, "128000");
  EXPECT_EQ(ReadFile(File()).find("<Language>de"), std::string::npos);
}

TEST_F(XmlPersistTest, ReadTextCutsToTheBufferAndLongStringsSurvive) {
  const std::string longValue(1000, 'x');
  {
    CXmlPersist p;
    ASSERT_EQ(p.Open(File().c_str()), 1);
    ASSERT_EQ(p.SelectSection("S"), 1);
    p.WriteString("long", longValue.c_str());
    p.WriteString("empty", "");
  }
  CXmlPersist p;
  ASSERT_EQ(p.Open(File().c_str()), 1);
  ASSERT_EQ(p.FindSection("S"), 1);
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(p.ReadText("long", buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), "xxxxxxx");
  std::string v;
  EXPECT_EQ(p.ReadString("long", v), 1);
  EXPECT_EQ(v, longValue);
  v = "was";
  EXPECT_EQ(p.ReadString("empty", v), 1);
  EXPECT_EQ(v, "");
}

TEST_F(XmlPersistTest, NothingHappensWithoutASection) {
  CXmlPersist p;
  std::string v = "keep";
  char buf[16] = {};
  // Not even open.
  EXPECT_EQ(p.SelectSection("S"), 0);
  EXPECT_EQ(p.FindSection("S"), 0);
  ASSERT_EQ(p.Open(File().c_str()), 1);
  p.WriteString("k", "v");
  EXPECT_FALSE(p.Changed());
  EXPECT_EQ(p.ReadString("k", v), 0);
  EXPECT_EQ(p.ReadText("k", buf, sizeof buf), 0);
  EXPECT_EQ(v, "keep");
  // A missing section is not created by FindSection.
  EXPECT_EQ(p.FindSection("Missing"), 0);
  p.CloseSection();
  p.Reset();
  EXPECT_EQ(ReadFile(File()), kFresh);
  // Names past the limit and empty names are refused.
  ASSERT_EQ(p.Open(File().c_str()), 1);
  EXPECT_EQ(p.SelectSection(std::string(256, 's').c_str()), 0);
  EXPECT_EQ(p.SelectSection(""), 0);
  EXPECT_EQ(p.SelectSection(nullptr), 0);
  ASSERT_EQ(p.SelectSection("S"), 1);
  p.WriteString(std::string(256, 'k').c_str(), "v");
  EXPECT_EQ(p.ReadString(std::string(256, 'k').c_str(), v), 0);
  EXPECT_EQ(p.Open(std::string(300, 'p').c_str()), 0);
}

TEST_F(XmlPersistTest, UnwritableFileKeepsTheChangeForALaterSave) {
  const std::string dir = home.path() + "missing/dir/config.xml";
  CXmlPersist p;
  EXPECT_EQ(p.Open(dir.c_str()), 1);  // the root exists in memory
  EXPECT_TRUE(p.Changed());           // but could not be written
  EXPECT_FALSE(PathExists(dir));
}

// The file is replaced whole through a private temporary file: what is left
// is the file alone, owner-only, and a file that cannot be replaced keeps its
// old content with no temporary file beside it.
TEST_F(XmlPersistTest, SavingReplacesTheFileWholeAndLeavesNothingBeside) {
  {
    CXmlPersist p;
    ASSERT_EQ(p.Open(File().c_str()), 1);
  }
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(home.path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(), std::vector<std::string>{"config.xml"});
  struct stat st {};
  ASSERT_EQ(0, stat(File().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  EXPECT_EQ(kFresh, ReadFile(File()));

  // A folder in the file's place cannot be replaced by a file.
  const std::string folder = home.path() + "taken";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(folder + "/inside");
  CXmlPersist p;
  EXPECT_EQ(p.Open(folder.c_str()), 1);
  EXPECT_TRUE(p.Changed());
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
  EXPECT_EQ(names(), (std::vector<std::string>{"config.xml", "taken"}));
}

}  // namespace
