// Path splitting, extensions, the three file-type sets and the filter text.
#include "multiwhiteboard/wbfiletypes.h"

#include <gtest/gtest.h>

#include <string>

namespace multiwhiteboard {
namespace {

// The last slash is found first and only a dot after it counts. The folder keeps its trailing
// slash, the extension loses its dot, and earlier dots stay in the name: "/a/b/report.final.pdf"
// gives "/a/b/", "report.final" and "pdf". Without such a dot the call returns false, while a
// trailing dot succeeds with an empty extension.
TEST(WBFileTypesTest, GetFilePathInfoSplitsAtTheLastSlashAndDot) {
  const struct {
    const char* path;
    bool ok;
    const char* folder;
    const char* name;
    const char* ext;
  } cases[] = {
      {"/a/b/report.final.pdf", true, "/a/b/", "report.final", "pdf"},
      {"x.png", true, "", "x", "png"},
      {"/x.png", true, "/", "x", "png"},
      {"dir/.hidden", true, "dir/", "", "hidden"},
      {"a/b.", true, "a/", "b", ""},
      {"C:/Pics/Photo.JPG", true, "C:/Pics/", "Photo", "JPG"},
      {"/tmp/~qvwb.tmp/{guid}/page.1.jpg", true, "/tmp/~qvwb.tmp/{guid}/", "page.1", "jpg"},
      {"nodot", false, "", "", ""},
      {"/a/b/nodot", false, "", "", ""},
      {"", false, "", "", ""},
      {"/a/b/", false, "", "", ""},
      // A dot in a folder name is no extension: the file part has none.
      {"/a.b/file", false, "", "", ""},
      {"~qvwb.tmp/{guid}/1", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Seeded so that a refused path can be shown to leave all three outputs untouched.
    std::string folder = "keep";
    std::string name = "keep";
    std::string ext = "keep";
    ASSERT_EQ(GetFilePathInfo(c.path, &folder, &name, &ext), c.ok);
    if (c.ok) {
      EXPECT_EQ(folder, c.folder);
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(ext, c.ext);
    } else {
      EXPECT_EQ(folder, "keep");
      EXPECT_EQ(name, "keep");
      EXPECT_EQ(ext, "keep");
    }
  }
  // Outputs are optional.
  EXPECT_TRUE(GetFilePathInfo("a/b.c", nullptr, nullptr, nullptr));
}

// Unlike GetFilePathInfo, a name with no dot counts as extension in full: "PNG" gives "png". Only
// ASCII letters are lowered, so in "d.ÄB" the B changes and the Ä stays.
TEST(WBFileTypesTest, GetFileExtensionIsLowerCasedTail) {
  const struct {
    const char* name;
    const char* ext;
  } cases[] = {{"Photo.JPG", "jpg"}, {"a.tar.GZ", "gz"}, {"x.", ""},     {"", ""},
               {"PNG", "png"},       {".Bmp", "bmp"},   {"d.ÄB", "Äb"}};
  for (const auto& c : cases) EXPECT_EQ(GetFileExtension(c.name), c.ext) << c.name;
}

// Only the text after the last dot decides, and it must match in full whatever its case:
// "a.txt.png" is a picture, "a.png.txt" and "a.bmpx" are not.
TEST(WBFileTypesTest, ClassificationByExtension) {
  const struct {
    const char* name;
    bool picture;
  } cases[] = {
      {"a.bmp", true},   {"a.jpg", true},  {"a.jpeg", true}, {"a.png", true},  {"a.ico", true},
      {"a.gif", true},   {"a.cur", true},  {"a.emf", true},  {"a.wmf", true},  {"Photo.JPG", true},
      {"/d/x.PnG", true}, {"a.jpe", false}, {"a.bmpx", false}, {"a.pdf", false}, {"a.doc", false},
      {"x.", false},     {"", false},      {"a.png.txt", false}, {"a.txt.png", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPictureFile(c.name), c.picture) << c.name;
    // Nothing is converted by extension, locally or on the server.
    EXPECT_FALSE(IsLocalConvertFile(c.name)) << c.name;
    EXPECT_FALSE(IsDocumentFile(c.name)) << c.name;
  }
}

// The kinds are bits, and only bit 2 adds text: 7 contains it, 5 (4 + 1) does not.
TEST(WBFileTypesTest, FilterTextByKinds) {
  const std::string pictures = "bmp;cur;emf;gif;ico;jpeg;jpg;png;wmf;";
  const struct {
    uint32_t kinds;
    std::string text;
  } cases[] = {{0, ""}, {1, ""}, {2, pictures}, {4, ""}, {5, ""}, {7, pictures}, {0xFFFFFFFF, pictures}};
  for (const auto& c : cases) {
    // Old content shows that the text is replaced, even by an empty result, and never appended to.
    std::string text = "previous;";
    GetFileFilterText(c.kinds, &text);
    EXPECT_EQ(text, c.text) << c.kinds;
  }
  // A null output must be tolerated; returning at all is the check.
  GetFileFilterText(2, nullptr);
}

}  // namespace
}  // namespace multiwhiteboard
