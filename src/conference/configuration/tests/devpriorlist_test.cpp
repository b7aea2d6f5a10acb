// The device priority list: reading by kind and rank, gaps, empty texts,
// missing, corrupt and foreign files, and the index limits.
#include <gtest/gtest.h>

#include <string>

#include "conference/devpriorlist.h"
#include "testing/temphome.h"

using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

namespace {

// The items are inserted as raw XML without escaping, so callers must write an ampersand in a name
// as an entity.
std::string Doc(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root><PriorityItem>" + items + "</PriorityItem></Root>\n";
}

class DevPriorListTest : public ::testing::Test {
 protected:
  // Each test gets its own fixture and so its own temporary folder, and no file exists at this
  // path until the test writes one or Load creates it.
  std::string Path() const { return CDevPriorList::PathInFolder(home_.path()); }
  TempHome home_;
  CDevPriorList list_;
};

// The folder may come with or without its trailing slash, and the result has a single separator
// either way.
TEST_F(DevPriorListTest, PathInFolderJoinsOnce) {
  EXPECT_EQ("/a/b/DevPriorlist.xml", CDevPriorList::PathInFolder("/a/b/"));
  EXPECT_EQ("/a/b/DevPriorlist.xml", CDevPriorList::PathInFolder("/a/b"));
}

TEST_F(DevPriorListTest, ReadsKindsInOrderWithNonAsciiNames) {
  // Written out of order in the file: the list is by kind, then rank.
  ASSERT_TRUE(WriteFile(Path(), Doc("<Camera_0>USB 摄像头</Camera_0>"
                                    "<Speaker_0>Kopfhörer</Speaker_0>"
                                    "<Microphone_1>Микрофон</Microphone_1>"
                                    "<Microphone_0>Built-in Mic</Microphone_0>"
                                    "<Camera_1>Integrated &amp; Co</Camera_1>")));
  ASSERT_TRUE(list_.Load(Path().c_str()));
  struct Want {
    int32_t kind;
    const char* name;
  };
  // Microphones come first, then speakers, then cameras, each by the number in its tag:
  // Microphone_0 precedes Microphone_1 although the file has them reversed. The entity in the last
  // name is read back as a plain ampersand.
  const Want want[] = {{kDevKindMicrophone, "Built-in Mic"},
                       {kDevKindMicrophone, "Микрофон"},
                       {kDevKindSpeaker, "Kopfhörer"},
                       {kDevKindCamera, "USB 摄像头"},
                       {kDevKindCamera, "Integrated & Co"}};
  // Stops the test on a wrong count, so the loop does not hand a null name to the string
  // comparison.
  ASSERT_EQ(5, list_.Count());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(want[i].kind, list_.Kind(i));
    EXPECT_STREQ(want[i].name, list_.Name(i));
  }
}

// Reading a kind stops at the first rank that is absent or empty. Microphone_2 is lost behind the
// missing 1, Speaker_2 behind the empty 1, and Camera_1 has no 0 before it, which leaves two
// entries.
TEST_F(DevPriorListTest, GapsAndEmptyTextsEndAKind) {
  ASSERT_TRUE(WriteFile(Path(), Doc("<Microphone_0>A</Microphone_0><Microphone_2>C</Microphone_2>"
                                    "<Speaker_0>S0</Speaker_0><Speaker_1></Speaker_1><Speaker_2>S2</Speaker_2>"
                                    "<Camera_1>late</Camera_1>")));
  ASSERT_TRUE(list_.Load(Path().c_str()));
  ASSERT_EQ(2, list_.Count());
  EXPECT_STREQ("A", list_.Name(0));
  EXPECT_STREQ("S0", list_.Name(1));
}

TEST_F(DevPriorListTest, DuplicatesKeptAndLoadingTwiceAppends) {
  ASSERT_TRUE(WriteFile(Path(), Doc("<Camera_0>X</Camera_0><Camera_1>X</Camera_1>")));
  ASSERT_TRUE(list_.Load(Path().c_str()));
  EXPECT_EQ(2, list_.Count());
  ASSERT_TRUE(list_.Load(Path().c_str()));
  // Load does not clear the list first, so the second pass adds the same two entries again: 2 + 2
  // = 4. A caller wanting a fresh list needs a new object.
  EXPECT_EQ(4, list_.Count());
}

TEST_F(DevPriorListTest, IndexLimits) {
  ASSERT_TRUE(WriteFile(Path(), Doc("<Speaker_0>S</Speaker_0>")));
  ASSERT_TRUE(list_.Load(Path().c_str()));
  ASSERT_EQ(1, list_.Count());
  // With one entry the only valid index is 0, so 1 is the first one past the end. Both accessors
  // answer such an index with a none value.
  EXPECT_EQ(kDevKindNone, list_.Kind(1));
  EXPECT_EQ(nullptr, list_.Name(1));
  EXPECT_EQ(kDevKindNone, list_.Kind(-1));
  EXPECT_EQ(nullptr, list_.Name(-1));
}

TEST_F(DevPriorListTest, MissingCorruptAndForeignFiles) {
  struct Case {
    const char* label;
    const char* content;  // null: no file
  };
  // Every one of these counts as a successful load of an empty list, not as an error.
  const Case cases[] = {
      {"missing", nullptr},
      {"corrupt", "<Root><PriorityItem><Microphone_0>A</Micro"},
      {"not xml", "\x01\x02 binary"},
      {"empty", ""},
      {"wrong root", "<?xml version=\"1.0\" ?><Other><PriorityItem><Microphone_0>A</Microphone_0>"
                     "</PriorityItem></Other>"},
      {"no section", "<Root><Other><Microphone_0>A</Microphone_0></Other></Root>"},
  };
  for (const Case& k : cases) {
    // A new folder for each case, because Load leaves a file behind that would otherwise be found
    // by the next case.
    TempHome home;
    std::string path = CDevPriorList::PathInFolder(home.path());
    if (k.content != nullptr) ASSERT_TRUE(WriteFile(path, k.content));
    CDevPriorList list;
    EXPECT_TRUE(list.Load(path.c_str())) << k.label;
    EXPECT_EQ(0, list.Count()) << k.label;
    // The file exists afterwards and holds a Root element.
    EXPECT_NE(std::string::npos, ReadFile(path).find("<Root")) << k.label;
  }
}

// Unlike a missing file, which is created, a null or empty path gives Load nothing to open or
// create, and it reports failure.
TEST_F(DevPriorListTest, UnopenablePathFails) {
  EXPECT_FALSE(list_.Load(nullptr));
  EXPECT_FALSE(list_.Load(""));
  EXPECT_EQ(0, list_.Count());
}

TEST_F(DevPriorListTest, OverlongNameIsCutAtACharacterBoundary) {
  std::string longName;
  // The letter takes two bytes in UTF-8, so 200 of them make 400.
  for (int i = 0; i < 200; ++i) longName += "é";  // 400 bytes
  ASSERT_TRUE(WriteFile(Path(), Doc("<Microphone_0>" + longName + "</Microphone_0>")));
  ASSERT_TRUE(list_.Load(Path().c_str()));
  ASSERT_EQ(1, list_.Count());
  std::string name = list_.Name(0);
  // 254 bytes are 127 whole letters. A cut at 255 would leave half of the 128th and make the name
  // invalid UTF-8.
  EXPECT_EQ(254u, name.size());
  // The kept part must be an unchanged prefix of the long name.
  EXPECT_EQ(0, longName.compare(0, name.size(), name));
}

TEST_F(DevPriorListTest, ReadingNeverWritesEntries) {
  const std::string content = Doc("<Microphone_0>A</Microphone_0>");
  ASSERT_TRUE(WriteFile(Path(), content));
  ASSERT_TRUE(list_.Load(Path().c_str()));
  // Compared byte for byte, so even a rewrite with different spacing would fail. Only files
  // without a usable Root may be changed by loading.
  EXPECT_EQ(content, ReadFile(Path()));
}

}  // namespace
