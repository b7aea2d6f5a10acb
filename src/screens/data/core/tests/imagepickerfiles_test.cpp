// The picture picker's files: the user's pictures folder as the XDG
// settings name it, picture names, and the listing of a folder.
#include "screens/data/imagepickerfiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testing/temphome.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the test's life.
class ScopedEnv {
 public:
  // The old value is copied into a string because the pointer getenv returns may not survive the
  // setenv below. A null value removes the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept and the destructor reads it again, so the name must outlive the
  // object; the tests pass literals.
  const char* name_;
  // Empty when the variable was not set before, which the destructor restores by unsetting rather
  // than by writing an empty string.
  std::optional<std::string> old_;
};

void Touch(const fs::path& p, int ageSeconds) {
  std::ofstream(p) << "x";
  // Dating files back from now makes the order depend on the given ages, not on the order or speed
  // of creation.
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
}

TEST(ImagePickerFilesTest, PictureNames) {
  struct Case {
    const char* name;
    bool picture;
  } cases[] = {{"a.png", true},  {"a.PNG", true},   {"b.Jpg", true},     {"c.jpeg", true}, {"d.bmp", true},
               {"e.GIF", true},  {"f.txt", false},  {"png", false},      {".png", false},  {"g.png.txt", false},
               {"h.", false},    {"i.webp", false}};
  for (const auto& c : cases) EXPECT_EQ(dataarea::IsPictureName(c.name), c.picture) << c.name;
}

TEST(ImagePickerFilesTest, ListsPicturesNewestFirstAndLeavesTheRestOut) {
  testing_support::TempHome home;
  const fs::path dir = fs::path(home.path()) / "pics";
  // Creates pics as well, and gives the listing a directory whose name alone would pass as a
  // picture.
  fs::create_directories(dir / "folder.png");
  Touch(dir / "old.png", 300);
  Touch(dir / "new.JPG", 10);
  Touch(dir / "mid.gif", 100);
  Touch(dir / "notes.txt", 5);
  // With an age of 1 second this would head the list if hidden names were let in.
  Touch(dir / ".hidden.png", 1);
  const auto list = dataarea::ListPictures(dir.string());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(fs::path(list[0]).filename(), "new.JPG");
  EXPECT_EQ(fs::path(list[1]).filename(), "mid.gif");
  EXPECT_EQ(fs::path(list[2]).filename(), "old.png");
  EXPECT_EQ(dataarea::ListPictures(dir.string(), 2).size(), 2u);
  EXPECT_TRUE(dataarea::ListPictures((dir / "missing").string()).empty());
}

TEST(ImagePickerFilesTest, PicturesFolderFollowsTheXdgSettings) {
  testing_support::TempHome home;
  std::string h = home.path();
  // Without this the expected h + "/Pictures" would hold a double slash.
  h.pop_back();  // its final "/"
  ScopedEnv homeEnv("HOME", h.c_str());
  const std::string config = h + "/conf";
  ScopedEnv configEnv("XDG_CONFIG_HOME", config.c_str());
  {
    // Unset here so that the settings file decides; the block ends before the variable gets a
    // value below.
    ScopedEnv pics("XDG_PICTURES_DIR", nullptr);
    EXPECT_EQ(dataarea::PicturesFolder(), h + "/Pictures") << "no settings";
    fs::create_directories(config);
    std::ofstream(config + "/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                 "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                 "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(dataarea::PicturesFolder(), h + "/Bilder");
    // Opening truncates the file, so the Bilder line is gone, and the temporary stream closes at
    // the end of the statement, before the folder is read.
    std::ofstream(config + "/user-dirs.dirs") << "XDG_PICTURES_DIR=\"relative/path\"\n";
    EXPECT_EQ(dataarea::PicturesFolder(), h + "/Pictures") << "a relative path names no folder";
  }
  // The file still holds the relative path, so the expected folder can only come from the
  // environment.
  ScopedEnv pics("XDG_PICTURES_DIR", "/srv/photos");
  EXPECT_EQ(dataarea::PicturesFolder(), "/srv/photos");
}

}  // namespace
