/*
 * Finds the user's pictures folder and lists the shareable pictures in it. The folder comes from
 * the environment, then the user-dirs file, then a default under the home folder, each step being
 * tried only when the one before gave no absolute path. Listing filters by name before it asks the
 * file system about an entry, sorts by time and only then cuts to the limit, so the newest
 * pictures are the ones kept.
 */
#include "screens/data/imagepickerfiles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace dataarea {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The value of XDG_PICTURES_DIR="..." in a user-dirs.dirs file ("" without).
std::string FromUserDirs(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_PICTURES_DIR=";
  // A file that cannot be opened ends the loop at once and yields an empty string. Commented lines
  // fail the key match, and a value that is not absolute lets the search go on.
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    // The length test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // With home /home/u, $HOME/Bilder becomes /home/u/Bilder.
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    // Only an absolute path names a folder.
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

}  // namespace

std::string PicturesFolder() {
  if (std::string dir = Env("XDG_PICTURES_DIR"); !dir.empty() && dir.front() == '/') return dir;
  const std::string home = Env("HOME");
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') config = home.empty() ? std::string() : home + "/.config";
  if (!config.empty())
    if (std::string dir = FromUserDirs(config + "/user-dirs.dirs", home); !dir.empty()) return dir;
  return home.empty() ? std::string() : home + "/Pictures";
}

bool IsPictureName(const std::string& name) {
  const size_t dot = name.rfind('.');
  // A leading dot alone marks a hidden name, so .png has no extension.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  // tolower is undefined for negative char values, hence the unsigned char parameter.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "bmp" || ext == "gif";
}

std::vector<std::string> ListPictures(const std::string& folder, size_t limit) {
  namespace fs = std::filesystem;
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.' || !IsPictureName(name)) continue;
    std::error_code e;
    // An entry that vanished or cannot be queried is skipped rather than failing the listing.
    if (!entry.is_regular_file(e) || e) continue;
    const auto time = entry.last_write_time(e);
    if (e) continue;
    found.emplace_back(time, entry.path().string());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < found.size() && i < limit; ++i) out.push_back(std::move(found[i].second));
  return out;
}

}  // namespace dataarea
