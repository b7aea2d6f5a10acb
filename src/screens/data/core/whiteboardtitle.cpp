/*
 * Small rules for the whiteboard's title bar and for saving its picture: who sees the save button,
 * how tall the bar is, and where the file goes. WBAlbumFolder() looks for the pictures folder in
 * the environment, then in the user-dirs file, then under the home folder, and WBAlbumFileName()
 * picks a free name inside the folder it is given.
 */
#include "screens/data/whiteboardtitle.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace dataarea {

bool WBSaveButtonVisible(WBUserRole role, bool roomEnablesSave) {
  switch (role) {
    case WBUserRole::Listener:
      return false;
    case WBUserRole::Attender:
      return roomEnablesSave;
    case WBUserRole::Chair:
      return true;
  }
  return false;
}

// An inset of 44 gives 74, while 20 or less counts as no inset and gives 30.
double WBTitleBarHeight(double topSafeInset) { return topSafeInset > 20 ? topSafeInset + 30 : 30; }

namespace {

std::string WBTitleEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// XDG_PICTURES_DIR="$HOME/Pictures" in user-dirs.dirs; a relative or
// unreadable entry is not taken.
std::string WBTitlePicturesFromUserDirs(const std::string& home) {
  std::string config = WBTitleEnv("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') config = home + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_PICTURES_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With /home/me as home, $HOME/Pictures becomes /home/me/Pictures. Other variables are not
    // expanded, so an entry that starts with one fails the next test.
    if (v.compare(0, 5, "$HOME") == 0) v = home + v.substr(5);
    if (!v.empty() && v[0] == '/') return v;
  }
  return {};
}

}  // namespace

std::optional<std::string> WBAlbumFolder(bool standardEdition) {
  const char* album = standardEdition ? "Velmarin" : "tessaro";
  std::string pictures = WBTitleEnv("XDG_PICTURES_DIR");
  if (pictures.empty() || pictures[0] != '/') {
    const std::string home = WBTitleEnv("HOME");
    if (home.empty() || home[0] != '/') return std::nullopt;
    pictures = WBTitlePicturesFromUserDirs(home);
    if (pictures.empty()) pictures = home + "/Pictures";
  }
  while (pictures.size() > 1 && pictures.back() == '/') pictures.pop_back();
  return pictures + "/" + album;
}

std::string WBAlbumFileName(const std::string& folder, int64_t secondsSinceEpoch) {
  const auto t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = folder + "/whiteboard-" + stamp;
  std::string name = base + ".png";
  struct stat st {};
  // lstat() counts a dangling link as taken too. The second picture within one second ends in -2,
  // the third in -3.
  for (int i = 2; ::lstat(name.c_str(), &st) == 0; ++i) name = base + "-" + std::to_string(i) + ".png";
  return name;
}

}  // namespace dataarea
