// The whiteboard picture cache: "wbFileDictionary" after each kind of
// callback, the files a removed picture or a closed whiteboard leaves
// behind (none of its own, none of another whiteboard's), engine-given names
// that would reach outside the folder, and index changes from several
// threads at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/wbobjects.h"
#include "platform/userdefaults.h"
#include "services/fileutil.h"
#include "services/pictureshrink.h"
#include "services/wbcache.h"
#include "testing/temphome.h"

namespace {

using platform::Value;
using services::WBCache;
namespace fs = std::filesystem;

// Builds the engine's spelling of a GUID: eleven hexadecimal parts with commas, where only the
// final part differs. 0x40 ends in ",18,40" and 1 in ",18,01".
std::string WbcacheGuidText(int last) {
  char text[64];
  std::snprintf(text, sizeof text, "0a1b2c3d,0e0f,1011,12,13,14,15,16,17,18,%02x", last);
  return text;
}
// The braced spelling names the picture's folder on disk and fills "fileGuid" in the index, while
// the cache's methods take the comma spelling.
std::string WbcacheBraced(int last) { return services::FileUtil::formatGuidString(WbcacheGuidText(last)); }

// Type 10 is what the cache takes as a picture; the tests use types 3 and 5 for objects it must
// pass over. The page index is not set here, because the cache fills it in.
std::shared_ptr<bridge::WBPictureGraphics> WbcachePicture(uint32_t id, const std::string& guidText,
                                                          const std::string& name,
                                                          std::vector<std::string> points = {"{1, 2}", "{3, 4}"}) {
  auto pic = std::make_shared<bridge::WBPictureGraphics>();
  pic->m_obj_type = 10;
  pic->m_id = id;
  pic->m_file_guid = guidText;
  pic->m_file_name = name;
  pic->m_point = std::move(points);
  return pic;
}

// The entry of a file that has arrived without its object, so it has no "point" or "objID". Whole
// dictionaries are compared, so an extra key would fail a test too.
WBCache::Entry WbcacheSubEntry(uint32_t wb, int64_t index, const std::string& guid, const std::string& name) {
  return {{"dwWBID", Value(wb)}, {"fileIndex", Value(index)}, {"fileGuid", Value(guid)}, {"fileName", Value(name)}};
}

// The entry that takes over once the file is complete. The page is zero-based, so an object added
// on page 4 is expected with 3 here.
WBCache::Entry WbcachePictureEntry(uint32_t wb, int64_t page, const std::string& guid, const std::string& name,
                                   std::vector<std::string> points, uint32_t objId) {
  return {{"dwWBID", Value(wb)},         {"fileIndex", Value(page)},
          {"fileGuid", Value(guid)},     {"fileName", Value(name)},
          {"point", Value::Strings(points)}, {"objID", Value(objId)}};
}

class WBCacheTest : public ::testing::Test {
 protected:
  // Gives an empty list both for a missing key and for a value that is not a list. Tests that care
  // about the key itself use HasKey.
  std::vector<WBCache::Entry> Entries(uint32_t wb) const {
    std::vector<WBCache::Entry> out;
    // A copy of the index, so the iterator below stays valid until the function returns.
    const auto index = cache_.index();
    auto it = index.find(std::to_string(wb));
    if (it == index.end() || it->second.AsList() == nullptr) return out;
    for (const auto& v : *it->second.AsList())
      if (v.AsDictionary() != nullptr) out.push_back(*v.AsDictionary());
    return out;
  }
  bool HasKey(uint32_t wb) const { return cache_.index().count(std::to_string(wb)) != 0; }
  // Places a file below the whiteboard folder, creating the GUID folder when the path has one, and
  // returns the full path for later checks.
  std::string Put(const std::string& relative, const std::string& bytes = "data") {
    const std::string path = folder_ + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(testing_support::WriteFile(path, bytes));
    return path;
  }

  // The order of the members matters: the defaults file lies in the temporary home and the cache
  // uses the defaults, so each must be built after the one it needs and destroyed before it.
  testing_support::TempHome home_;
  platform::UserDefaults defaults_{home_.path() + "defaults.json"};
  mutable WBCache cache_{&defaults_};
  // Read once at the start, so the tests can still name the folder after the cache has deleted it.
  const std::string folder_ = cache_.wbFolderName();
};

TEST_F(WBCacheTest, IndexFollowsDataSubFilesAndFiles) {
  // The whiteboard's data: pictures join the list on their zero-based page,
  // the document file lying in the folder gets a document entry.
  Put("photo.jpg");
  auto data = std::make_shared<bridge::WBData>();
  data->m_document.m_file_name = "photo.jpg";
  auto page = std::make_shared<bridge::WBPageData>();
  page->m_page_index = 3;
  auto drawn = WbcachePicture(40, WbcacheGuidText(0x40), "drawn.png");
  auto line = std::make_shared<bridge::WBPencilGraphics>();
  line->m_obj_type = 3;
  // One pencil line and one picture on the same page. Only the picture may join the list, which is
  // why its size is 1 below.
  page->m_graphicsobj_list = {line, drawn};
  data->m_document.m_page_vector = {page};
  cache_.initWB(9, *data);
  EXPECT_EQ(drawn->m_page_index, 2);
  ASSERT_EQ(cache_.wbPictureObjectArray().size(), 1u);
  EXPECT_EQ(Entries(9), (std::vector<WBCache::Entry>{
                            {{"dwWBID", Value(9)}, {"fileIndex", Value(0)}, {"fileName", Value("photo.jpg")}}}));
  // A document file that is not in the folder gets none.
  data->m_document.m_file_name = "elsewhere.jpg";
  // The same data again under another number: its picture joins the list a second time, though no
  // index entry is made for the missing document.
  cache_.initWB(10, *data);
  EXPECT_FALSE(HasKey(10));

  // Two sub-files: two entries in arrival order (a repeat is kept).
  const std::string g = WbcacheGuidText(1);
  cache_.recvSubFile(5, 0, WbcachePicture(0, g, "page0.png").get());
  cache_.recvSubFile(5, 1, WbcachePicture(0, g, "page1.png").get());
  // A null picture still adds an entry, with an empty GUID and an empty name.
  cache_.recvSubFile(5, 1, nullptr);
  EXPECT_EQ(Entries(5), (std::vector<WBCache::Entry>{WbcacheSubEntry(5, 0, WbcacheBraced(1), "page0.png"),
                                                     WbcacheSubEntry(5, 1, WbcacheBraced(1), "page1.png"),
                                                     WbcacheSubEntry(5, 1, "", "")}));
  EXPECT_EQ(cache_.fileExtension(5), "png");
  // A whiteboard with no entries falls back to "jpg".
  EXPECT_EQ(cache_.fileExtension(77), "jpg");

  // The file completes: every entry of its GUID gives way to the picture
  // entry of the last picture object of that file.
  auto first = WbcachePicture(7, g, "shot.png", {"{0, 0}"});
  auto second = WbcachePicture(8, g, "shot.png", {"{5, 5}", "{9, 9}"});
  cache_.addObject(5, 2, first);
  cache_.addObject(5, 4, second);
  auto notPicture = std::make_shared<bridge::WBRectGraphics>();
  notPicture->m_obj_type = 5;
  cache_.addObject(5, 1, notPicture);
  EXPECT_EQ(cache_.wbPictureObjectArray().size(), 4u);  // with the picture of board 10's data
  // Takes the comma spelling and matches it to the braced one in the index. The result has one
  // entry for each picture object of the file, two here, while the index keeps just the last.
  const auto shrink = cache_.recvFile(5, g);
  ASSERT_EQ(shrink.size(), 2u);
  const auto last = WbcachePictureEntry(5, 3, WbcacheBraced(1), "shot.png", {"{5, 5}", "{9, 9}"}, 8);
  EXPECT_EQ(shrink[1], last);
  // Of the three entries, the two with this GUID go and the empty one stays. The new entry goes to
  // the end and shows object 8, which was added on page 4 and is stored as 3.
  EXPECT_EQ(Entries(5), (std::vector<WBCache::Entry>{WbcacheSubEntry(5, 1, "", ""), last}));
  EXPECT_TRUE(HasKey(9));  // other keys are copied unchanged
}

TEST_F(WBCacheTest, ModifiedAndRemovedPicturesChangeOnlyTheirOwnEntryAndFile) {
  const std::string ga = WbcacheGuidText(0xa), gb = WbcacheGuidText(0xb);
  const std::string fileA = Put(WbcacheBraced(0xa) + "/a.png");
  const std::string fileB = Put(WbcacheBraced(0xb) + "/b.png");
  // An entry of a third file at the head of the list. It shows that the changes below touch
  // neither its content nor its place.
  cache_.recvSubFile(3, 0, WbcachePicture(0, WbcacheGuidText(0xc), "doc.png").get());
  cache_.addObject(3, 1, WbcachePicture(21, ga, "a.png"));
  cache_.addObject(3, 1, WbcachePicture(22, gb, "b.png"));
  cache_.recvFile(3, ga);
  cache_.recvFile(3, gb);
  ASSERT_EQ(Entries(3).size(), 3u);

  // Moved: the held object takes the new points, its entry is rebuilt in place.
  auto moved = WbcachePicture(21, ga, "a.png", {"{7, 7}"});
  // Page 2 becomes index 1 both in the object passed in and in its entry. The entry stays second
  // in the list, between the document's and picture 22's.
  cache_.modifyObject(3, 2, moved);
  EXPECT_EQ(moved->m_page_index, 1);
  EXPECT_EQ(cache_.wbPictureObjectArray()[0]->m_point, (std::vector<std::string>{"{7, 7}"}));
  auto entries = Entries(3);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1], WbcachePictureEntry(3, 1, WbcacheBraced(0xa), "a.png", {"{7, 7}"}, 21));

  // Removed: its file and entry go, the others keep their order.
  cache_.removeObject(3, 21);
  EXPECT_FALSE(testing_support::PathExists(fileA));
  EXPECT_TRUE(testing_support::PathExists(fileB));
  entries = Entries(3);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], WbcacheSubEntry(3, 0, WbcacheBraced(0xc), "doc.png"));
  EXPECT_EQ(entries[1].at("objID"), Value(22));
  EXPECT_EQ(cache_.wbPictureObjectArray().size(), 1u);
  // An id the list does not hold changes nothing.
  const auto before = cache_.index();
  cache_.removeObject(3, 999);
  EXPECT_EQ(cache_.index(), before);
}

TEST_F(WBCacheTest, ClosingAWhiteboardDeletesAllItsFilesButNoOtherWhiteboards) {
  const std::string g1 = WbcacheGuidText(1), g2 = WbcacheGuidText(2);
  Put(WbcacheBraced(1) + "/p0.png");
  Put(WbcacheBraced(1) + "/p1.png");
  Put(WbcacheBraced(2) + "/shared.png");
  const std::string photo = Put("12345.jpg");
  auto data = std::make_shared<bridge::WBData>();
  // The document file lies directly in the whiteboard folder and its entry has no GUID, so closing
  // has to find it by name alone.
  data->m_document.m_file_name = "12345.jpg";
  data->m_document.m_page_vector = {std::make_shared<bridge::WBPageData>()};
  cache_.initWB(5, *data);
  cache_.recvSubFile(5, 0, WbcachePicture(0, g1, "p0.png").get());
  cache_.recvSubFile(5, 1, WbcachePicture(0, g1, "p1.png").get());
  cache_.recvSubFile(5, 0, WbcachePicture(0, g2, "shared.png").get());
  // Whiteboard 6 lists the same file as whiteboard 5, so closing 5 must leave that file on disk
  // although 5 lists it too.
  cache_.recvSubFile(6, 0, WbcachePicture(0, g2, "shared.png").get());

  cache_.removeSubFileList(5);
  // Checks the GUID folder itself, so an empty folder left behind would fail as well.
  EXPECT_FALSE(testing_support::PathExists(folder_ + "/" + WbcacheBraced(1)));
  EXPECT_FALSE(testing_support::PathExists(photo));
  EXPECT_TRUE(testing_support::PathExists(folder_ + "/" + WbcacheBraced(2) + "/shared.png"));
  EXPECT_FALSE(HasKey(5));
  EXPECT_EQ(Entries(6).size(), 1u);
  EXPECT_TRUE(testing_support::PathExists(folder_));
}

TEST_F(WBCacheTest, NamesFromTheEngineStayInTheWhiteboardFolder) {
  const std::string victim = home_.path() + "victim.jpg";
  const std::string bytes = "precious";
  ASSERT_TRUE(testing_support::WriteFile(victim, bytes));
  // A second file outside the whiteboard folder, the one the "keep.txt" names below point to.
  const std::string sibling = home_.path() + "caches/keep.txt";
  ASSERT_TRUE(testing_support::WriteFile(sibling, "keep"));
  struct Case {
    std::string guidText;
    std::string name;
  } cases[] = {
      {WbcacheGuidText(1), "../../victim.jpg"},
      {WbcacheGuidText(1), victim},                                 // absolute
      {WbcacheGuidText(1), ".."},
      {"..,..,..,..,..,..,..,..,..,/,..", "victim.jpg"},             // a "/" in the GUID
      {"a/../../..,0e0f,1011,12,13,14,15,16,17,18,19", "keep.txt"},  // the same through the first part
      {"", ""},                                                     // empty names: never the folder itself
      {"", "../keep.txt"},
      {"1,2,3", ""},
  };
  uint32_t objId = 100;
  // Takes each name through every step that uses it as a path: arrival, shrinking, completion,
  // removal of the object and closing. The outside files are read again after each case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guidText + " | " + c.name);
    // The object id doubles as the whiteboard number and grows with each case, so no case meets
    // entries of an earlier one.
    const uint32_t wb = objId;
    auto pic = WbcachePicture(objId, c.guidText, c.name);
    const auto entry = cache_.recvSubFile(wb, 0, pic.get());
    cache_.compressImage(entry, 10);
    cache_.addObject(wb, 1, pic);
    for (const auto& e : cache_.recvFile(wb, c.guidText)) cache_.compressImage(e, 10);
    cache_.removeObject(wb, objId);
    // Lists the file once more, so that closing the whiteboard has an entry with this name to work
    // on.
    cache_.recvSubFile(wb, 0, pic.get());
    cache_.removeSubFileList(wb);
    ++objId;
    // Comparing the bytes notices a file that was rewritten as well as one that was deleted.
    EXPECT_EQ(testing_support::ReadFile(victim), bytes);
    EXPECT_EQ(testing_support::ReadFile(sibling), "keep");
    EXPECT_TRUE(testing_support::PathExists(folder_));
  }
  // A link in a GUID folder is not followed when the picture is shrunk.
  const std::string g = WbcacheBraced(3);
  fs::create_directories(folder_ + "/" + g);
  // Here the names themselves are plain and it is the file system that leads outside, so checking
  // the text of the path would not be enough.
  fs::create_symlink(victim, folder_ + "/" + g + "/linked.jpg");
  cache_.compressImage(WbcacheSubEntry(1, 0, g, "linked.jpg"), 10);
  EXPECT_EQ(testing_support::ReadFile(victim), bytes);
  // ... nor when its whiteboard closes: the link goes, its target stays.
  cache_.recvSubFile(1, 0, WbcachePicture(0, WbcacheGuidText(3), "linked.jpg").get());
  cache_.removeSubFileList(1);
  EXPECT_EQ(testing_support::ReadFile(victim), bytes);
  EXPECT_FALSE(testing_support::PathExists(folder_ + "/" + g));
}

TEST_F(WBCacheTest, LookupFindsTheWhiteboardWhoseFirstEntryShowsTheFile) {
  cache_.recvSubFile(12, 0, WbcachePicture(0, WbcacheGuidText(4), "page.png").get());
  cache_.recvSubFile(12, 1, WbcachePicture(0, WbcacheGuidText(5), "other.png").get());
  // The first entry is the file of page 0, so the GUID of a later page does not lead to its
  // whiteboard. A text with too few parts finds nothing either.
  EXPECT_EQ(cache_.lookupDocument(WbcacheGuidText(4)), 12u);
  EXPECT_EQ(cache_.lookupDocument(WbcacheGuidText(5)), std::nullopt);  // not the first entry
  EXPECT_EQ(cache_.lookupDocument("1,2"), std::nullopt);
}

TEST_F(WBCacheTest, ClearingRemovesIndexAndFolder) {
  cache_.recvSubFile(1, 0, WbcachePicture(0, WbcacheGuidText(1), "x.png").get());
  Put(WbcacheBraced(1) + "/x.png");
  cache_.clearWBFileCache();
  EXPECT_FALSE(defaults_.Get(WBCache::kIndexKey).has_value());
  EXPECT_FALSE(testing_support::PathExists(folder_));
  EXPECT_EQ(services::FileUtil::rootFolder(), "");
  // Written to the file, not only in memory.
  platform::UserDefaults reread(home_.path() + "defaults.json");
  EXPECT_FALSE(reread.Get(WBCache::kIndexKey).has_value());
  ::testing::internal::CaptureStderr();
  // The folder is already gone, so this second clearing fails. It reports that on the error output
  // and does not throw.
  cache_.clearWBFileCache();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Print: delete whiteboard cache failed!"), std::string::npos);
}

// All whiteboards share one index. If two changes read the same state and each wrote its own
// result back, the later one would drop the other's entry, so reading and writing have to happen
// as one step.
TEST_F(WBCacheTest, ChangesFromSeveralThreadsAtOnceLoseNoEntry) {
  constexpr int kEach = 60;
  std::thread a([&] {
    for (int i = 0; i < kEach; ++i) cache_.recvSubFile(1, i, WbcachePicture(0, WbcacheGuidText(1), "a.png").get());
  });
  std::thread b([&] {
    for (int i = 0; i < kEach; ++i) {
      cache_.recvSubFile(2, i, WbcachePicture(0, WbcacheGuidText(2), "b.png").get());
      // Adding an object changes the held list but makes no index entry, so whiteboard 2 still
      // ends with 60 entries and not 120.
      cache_.addObject(2, 1, WbcachePicture(1000 + i, WbcacheGuidText(2), "b.png"));
    }
  });
  for (int i = 0; i < kEach; ++i) {
    // Adds and closes whiteboard 3 again and again while the other two grow, so removals compete
    // with the additions as well.
    cache_.recvSubFile(3, 0, WbcachePicture(0, WbcacheGuidText(3), "c.png").get());
    cache_.removeSubFileList(3);
  }
  a.join();
  b.join();
  EXPECT_EQ(Entries(1).size(), static_cast<size_t>(kEach));
  EXPECT_EQ(Entries(2).size(), static_cast<size_t>(kEach));
  EXPECT_FALSE(HasKey(3));
  // Only the second thread adds objects, 60 in total. The counts are read after both joins, when
  // nothing is changing the cache any more.
  EXPECT_EQ(cache_.wbPictureObjectArray().size(), static_cast<size_t>(kEach));
}

}  // namespace
