/*
 * Prints log files as plain text, either one named file or those found below a folder. For a
 * folder, Collect walks the tree, ListLogFiles sorts what it found with the newest first, and
 * RunLogReader prints each file under a heading with its path. The texts go to out and the
 * complaints to err, so piped output holds logs alone. The result is meant as an exit code: 1 when
 * the path cannot be read or the folder has no logs.
 */
#include "host/logreader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "bridge/logfiles.h"
#include "platform/documents.h"

namespace host {

namespace {

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Dated folders hold the files; deeper trees are not the logs' layout.
constexpr int kMaxDepth = 3;

// The folder must end in "/", as entry names are appended directly. One that cannot be opened adds
// nothing and raises no error.
void Collect(const std::string& folder, int depth, std::vector<std::pair<timespec, std::string>>* files) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::string path = folder + entry->d_name;
    struct stat st {};
    // Unlike stat, lstat does not follow symbolic links, so links are neither listed nor entered
    // and cannot lead the walk in a circle.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The starting folder has depth 0, so a/b/c/x.log below it is found while a/b/c/d/ is not
      // entered.
      if (depth < kMaxDepth) Collect(path + "/", depth + 1, files);
    } else if (S_ISREG(st.st_mode) && EndsWith(path, ".log")) {
      files->emplace_back(st.st_mtim, path);
    }
  }
  closedir(dir);
}

// Records end in CR LF; a terminal or a pager wants LF alone.
void PrintText(const std::string& text, FILE* out) {
  size_t start = 0;
  while (start < text.size()) {
    // "ab\r\ncd" is written as "ab", a line feed and "cd"; the check after the loop adds the last
    // line feed. A CR or LF on its own passes unchanged.
    size_t cr = text.find("\r\n", start);
    if (cr == std::string::npos) cr = text.size();
    std::fwrite(text.data() + start, 1, cr - start, out);
    if (cr == text.size()) break;
    std::fputc('\n', out);
    start = cr + 2;
  }
  if (!text.empty() && text.back() != '\n') std::fputc('\n', out);
}

}  // namespace

std::vector<std::string> ListLogFiles(const std::string& folder) {
  std::vector<std::pair<timespec, std::string>> files;
  // An empty name stays empty and lists nothing; with a slash added it would mean the root of the
  // file system.
  Collect(folder.empty() || folder.back() == '/' ? folder : folder + "/", 0, &files);
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec > b.first.tv_sec;
    if (a.first.tv_nsec != b.first.tv_nsec) return a.first.tv_nsec > b.first.tv_nsec;
    // Files with equal times are ordered by path, descending, so the result does not depend on the
    // order readdir gives.
    return a.second > b.second;
  });
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (auto& f : files) paths.push_back(std::move(f.second));
  return paths;
}

int RunLogReader(const std::string& path, FILE* out, FILE* err) {
  const std::string target = path.empty() ? platform::DocumentsFolder() + "log/" : path;
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) {
    std::fprintf(err, "korvana: cannot read %s: %s\n", target.c_str(), std::strerror(errno));
    return 1;
  }
  std::string text;
  std::string error;
  // A file named directly is read whatever its ending; the ".log" test applies only to the folder
  // walk.
  if (!S_ISDIR(st.st_mode)) {
    if (!bridge::ReadLogFileText(target, &text, &error)) {
      std::fprintf(err, "korvana: %s\n", error.c_str());
      return 1;
    }
    PrintText(text, out);
    return 0;
  }
  const std::vector<std::string> files = ListLogFiles(target);
  if (files.empty()) {
    std::fprintf(err, "korvana: no log files in %s\n", target.c_str());
    return 1;
  }
  bool first = true;
  for (const std::string& file : files) {
    if (!bridge::ReadLogFileText(file, &text, &error)) {
      // One unreadable file does not hide the others.
      std::fprintf(err, "korvana: %s\n", error.c_str());
      continue;
    }
    std::fprintf(out, "%s==> %s <==\n", first ? "" : "\n", file.c_str());
    first = false;
    PrintText(text, out);
  }
  return 0;
}

}  // namespace host
