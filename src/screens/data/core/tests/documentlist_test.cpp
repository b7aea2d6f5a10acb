// The room document list's model: kinds and row looks, the folder path and
// the rows of the shown folder, choices, and the room's file events
// (additions, deletions of files and of whole folders, renames, moves).
#include "screens/data/documentlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dataarea::DocumentChoice;
using dataarea::DocumentKind;
using dataarea::DocumentListModel;
using dataarea::DocumentRowLook;

// Entries are tied together by the parent's GUID alone, so a test can name a parent that is not in
// the list or even build a loop.
bridge::FileListItemObj Entry(uint16_t kind, const std::string& guid, const std::string& parent,
                              const std::string& name) {
  bridge::FileListItemObj e;
  e.wFileType = kind;
  e.guidFile = guid;
  e.guidParent = parent;
  e.strFileDisplayName = name;
  return e;
}

// Gives the names of the shown rows in order, so one comparison checks the contents and the
// sequence.
std::vector<std::string> Names(const DocumentListModel& m) {
  std::vector<std::string> out;
  for (const auto& e : m.currentFolder()) out.push_back(e->strFileDisplayName);
  return out;
}

// A top folder "T" with folders "A" and "B" and the file "f.pdf"; "A" holds
// "a1.doc" and the folder "C", which holds "c1.ppt".
std::vector<bridge::FileListItemObj> Room() {
  // "X" names a parent that is not listed. It therefore appears in no folder, and it must still be
  // there after each of the deletions tested below.
  return {Entry(4, "T", "", "Top"),       Entry(0, "A", "T", "Alpha"),   Entry(0, "B", "T", "Beta"),
          Entry(1, "F", "T", "f.pdf"),     Entry(2, "A1", "A", "a1.doc"), Entry(0, "C", "A", "Gamma"),
          Entry(3, "C1", "C", "c1.ppt"),   Entry(1, "X", "elsewhere", "lost.txt")};
}

TEST(DocumentKindTest, KindsAndRowLooks) {
  // Types 1, 2 and 3 look alike. A top folder and the unknown types 5 and 0xFFFF get the empty
  // look, but they differ in kind.
  struct Case {
    uint16_t type;
    DocumentKind kind;
    DocumentRowLook look;
  } cases[] = {
      {0, DocumentKind::Folder, {"folder", true}}, {1, DocumentKind::File, {"file", false}},
      {2, DocumentKind::File, {"file", false}},    {3, DocumentKind::File, {"file", false}},
      {4, DocumentKind::TopFolder, {}},            {5, DocumentKind::None, {}},
      {0xFFFF, DocumentKind::None, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dataarea::DocumentKindOf(c.type), c.kind) << c.type;
    EXPECT_EQ(dataarea::DocumentRowLookOf(c.type), c.look) << c.type;
  }
}

TEST(DocumentListTest, TopFolderStartsThePathAndItsEntriesShowInListOrder) {
  DocumentListModel m;
  m.load(Room());
  ASSERT_EQ(m.folderPath().size(), 1u);
  EXPECT_EQ(m.folderPath()[0]->guidFile, "T");
  EXPECT_EQ(Names(m), (std::vector<std::string>{"Alpha", "Beta", "f.pdf"}));
  EXPECT_EQ(m.rowCount(), 3u);
  // Depth counts the folders below the first one, so the top folder alone gives 0.
  EXPECT_EQ(m.depth(), 0u);
  // The path holds the list's own entries.
  EXPECT_EQ(m.folderPath()[0], m.filelist()[0]);
}

TEST(DocumentListTest, WithoutTopFolderTheListIsEmpty) {
  DocumentListModel m;
  // Both entries name "T" as their parent, but without an entry of type 4 no path begins, and so
  // there are no rows to show or choose.
  m.load({Entry(0, "A", "T", "Alpha"), Entry(1, "F", "T", "f.pdf")});
  EXPECT_TRUE(m.folderPath().empty());
  EXPECT_EQ(m.rowCount(), 0u);
  EXPECT_EQ(m.choose(0).action, DocumentChoice::Action::Nothing);
  EXPECT_FALSE(m.popFolder());
}

TEST(DocumentListTest, ChoicesByKind) {
  DocumentListModel m;
  m.load({Entry(4, "T", "", "Top"), Entry(4, "T2", "T", "Top inside"), Entry(9, "Q", "T", "odd"),
          Entry(0, "A", "T", "Alpha"), Entry(2, "F", "T", "f.doc")});
  EXPECT_EQ(m.folderPath().size(), 2u) << "every top folder starts the path, in list order";
  // Leaves "T2", so the rows are those of "T": T2, Q, A and F at 0 to 3.
  m.popFolder();
  EXPECT_EQ(m.choose(0).action, DocumentChoice::Action::Nothing) << "a top folder";
  EXPECT_EQ(m.choose(1).action, DocumentChoice::Action::Nothing) << "an unknown kind";
  EXPECT_EQ(m.choose(4).action, DocumentChoice::Action::Nothing) << "past the end";
  EXPECT_EQ(m.folderPath().size(), 1u);
  // Choosing a file hands its entry back and leaves the path alone; shortening the path is left to
  // fileOpened.
  auto file = m.choose(3);
  EXPECT_EQ(file.action, DocumentChoice::Action::OpenFile);
  EXPECT_EQ(file.entry->strFileDisplayName, "f.doc");
  EXPECT_EQ(m.folderPath().size(), 1u);
  auto folder = m.choose(2);
  EXPECT_EQ(folder.action, DocumentChoice::Action::OpenFolder);
  EXPECT_EQ(m.folderPath().back()->guidFile, "A");
}

TEST(DocumentListTest, OpeningAFileThreeLevelsDownKeepsTheFirstFolder) {
  DocumentListModel m;
  m.load(Room());
  ASSERT_EQ(m.choose(0).action, DocumentChoice::Action::OpenFolder);  // Alpha
  EXPECT_EQ(Names(m), (std::vector<std::string>{"a1.doc", "Gamma"}));
  ASSERT_EQ(m.choose(1).action, DocumentChoice::Action::OpenFolder);  // Gamma
  EXPECT_EQ(m.depth(), 2u);
  auto c = m.choose(0);
  ASSERT_EQ(c.action, DocumentChoice::Action::OpenFile);
  EXPECT_EQ(c.entry->guidFile, "C1");
  // Cuts the path from T, A and C back to T, the level that the list shows again after the
  // document.
  m.fileOpened();
  ASSERT_EQ(m.folderPath().size(), 1u);
  EXPECT_EQ(m.folderPath()[0]->guidFile, "T");
}

TEST(DocumentListTest, BackDropsOneFolder) {
  DocumentListModel m;
  m.load(Room());
  m.choose(0);
  // The path shrinks from two folders to one and then to none, so the top folder can be left as
  // well. Only the call on an empty path returns false.
  EXPECT_TRUE(m.popFolder());
  EXPECT_EQ(Names(m), (std::vector<std::string>{"Alpha", "Beta", "f.pdf"}));
  EXPECT_TRUE(m.popFolder());
  EXPECT_FALSE(m.popFolder()) << "an empty path stays empty";
}

TEST(DocumentListTest, AddedEntriesComeLastInTheirFolder) {
  DocumentListModel m;
  m.load(Room());
  m.choose(0);  // Alpha
  auto e = m.addFile(Entry(1, "N", "A", "new.pdf"));
  EXPECT_FALSE(e.uploadParentGuid);
  EXPECT_EQ(Names(m), (std::vector<std::string>{"a1.doc", "Gamma", "new.pdf"}));
  // For a folder the event decides: through addDir it gives no parent for uploads, while through
  // addFile, below, it does.
  e = m.addDir(Entry(0, "D", "A", "Delta"));
  EXPECT_FALSE(e.uploadParentGuid) << "a folder made by the directory event";
  EXPECT_EQ(Names(m).back(), "Delta");
  e = m.addFile(Entry(0, "U", "A", "Uploads"));
  ASSERT_TRUE(e.uploadParentGuid);
  EXPECT_EQ(*e.uploadParentGuid, "U") << "a folder added as a file becomes the uploads' parent";
  EXPECT_EQ(e.levelsToClose, 0u);
}

TEST(DocumentListTest, DeletingAFileRemovesTheFirstWithItsGuidOnly) {
  DocumentListModel m;
  // Two entries share the GUID "F". One deletion takes out "one", the first in the list, and "two"
  // stays.
  m.load({Entry(4, "T", "", "Top"), Entry(1, "F", "T", "one"), Entry(1, "F", "T", "two"), Entry(1, "G", "T", "g")});
  auto e = m.delFile("F");
  EXPECT_EQ(e.levelsToClose, 0u);
  EXPECT_EQ(Names(m), (std::vector<std::string>{"two", "g"}));
  m.delFile("nobody");
  EXPECT_EQ(Names(m), (std::vector<std::string>{"two", "g"}));
}

TEST(DocumentListTest, DeletingAFolderTakesItsSubtreeOut) {
  struct Case {
    std::string deleted;
    // Each row number counts within the folder shown at that moment: {0, 1} opens Alpha and then
    // Gamma, the second of Alpha's rows.
    std::vector<size_t> walk;  // rows chosen before the deletion
    // Counts the open levels that vanish, leaving out the first folder: with T and A open,
    // deleting T gives 1 and not 2.
    size_t levelsToClose;
    std::vector<std::string> remaining;  // GUIDs left, in list order
    std::vector<std::string> rowsAfter;
  } cases[] = {
      // From the top level: Alpha, its file, Gamma and Gamma's file go.
      {"A", {}, 0, {"T", "B", "F", "X"}, {"Beta", "f.pdf"}},
      // Alpha open: its level closes.
      {"A", {0}, 1, {"T", "B", "F", "X"}, {"Beta", "f.pdf"}},
      // Gamma open inside Alpha, Alpha deleted: both levels close.
      {"A", {0, 1}, 2, {"T", "B", "F", "X"}, {"Beta", "f.pdf"}},
      // Gamma open, Gamma deleted: one level closes, Alpha shows.
      {"C", {0, 1}, 1, {"T", "A", "B", "F", "A1", "X"}, {"a1.doc"}},
      // Another folder deleted while Gamma is open: nothing closes.
      {"B", {0, 1}, 0, {"T", "A", "F", "A1", "C", "C1", "X"}, {"c1.ppt"}},
      // An unknown GUID: nothing changes.
      {"nobody", {0}, 0, {"T", "A", "B", "F", "A1", "C", "C1", "X"}, {"a1.doc", "Gamma"}},
      // The top folder itself: the deeper levels close, the root is empty.
      {"T", {0}, 1, {"X"}, {}},
  };
  for (const auto& c : cases) {
    DocumentListModel m;
    m.load(Room());
    for (size_t row : c.walk) ASSERT_EQ(m.choose(row).action, DocumentChoice::Action::OpenFolder);
    auto e = m.delDir(c.deleted);
    // The whole list is compared as well as the rows, because an entry left behind from a deleted
    // folder would show in no row.
    std::vector<std::string> left;
    for (const auto& entry : m.filelist()) left.push_back(entry->guidFile);
    EXPECT_EQ(e.levelsToClose, c.levelsToClose) << c.deleted;
    EXPECT_EQ(left, c.remaining) << c.deleted;
    EXPECT_EQ(Names(m), c.rowsAfter) << c.deleted;
  }
}

TEST(DocumentListTest, DeletingAFolderWithAParentCycleEnds) {
  DocumentListModel m;
  // "A" and "B" name each other as parent, so a walk down from "A" comes back to "A". The deletion
  // has to stop there and take out both, which leaves "T" and "F".
  m.load({Entry(4, "T", "", "Top"), Entry(0, "A", "B", "a"), Entry(0, "B", "A", "b"), Entry(1, "F", "T", "f")});
  m.delDir("A");
  ASSERT_EQ(m.filelist().size(), 2u);
  EXPECT_EQ(Names(m), std::vector<std::string>{"f"});
}

TEST(DocumentListTest, RenameChangesEveryEntryAndRetitlesTheOpenFolderOnly) {
  DocumentListModel m;
  m.load(Room());
  m.choose(0);  // Alpha
  bridge::insideFileOnRenameRep rep{"A1", "renamed.doc", 5};
  // "A1" is a row of the open folder and not the folder itself, so its new name changes the row
  // but gives no new title.
  auto e = m.rename(rep);
  EXPECT_FALSE(e.newTitle);
  EXPECT_EQ(Names(m)[0], "renamed.doc");
  e = m.rename({"A", "Alpha 2", 0});
  ASSERT_TRUE(e.newTitle);
  EXPECT_EQ(*e.newTitle, "Alpha 2");
  EXPECT_EQ(m.folderPath().back()->strFileDisplayName, "Alpha 2") << "the path holds the list's entry";
  // Back in the top folder, Alpha's row has the new name too, since the path and the list share
  // one entry.
  m.popFolder();
  EXPECT_EQ(Names(m)[0], "Alpha 2");
}

TEST(DocumentListTest, MovingAnEntryOutOfTheOpenFolderRemovesItsRow) {
  DocumentListModel m;
  m.load(Room());
  m.choose(0);  // Alpha
  // Rows are picked by parent, so changing the parent is enough: a1.doc leaves Alpha and turns up
  // in Beta.
  m.moveFile({"A1", "B", 1});
  EXPECT_EQ(Names(m), std::vector<std::string>{"Gamma"});
  m.popFolder();
  m.choose(1);  // Beta
  EXPECT_EQ(Names(m), std::vector<std::string>{"a1.doc"});
  // An unknown GUID moves nothing and leaves the rows as they are.
  m.moveFile({"nobody", "T", 0});
  EXPECT_EQ(Names(m), std::vector<std::string>{"a1.doc"});
}

}  // namespace
