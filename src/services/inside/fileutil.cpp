/*
 * Builds and checks paths for the whiteboard folder, rewrites GUID text and prints debug messages.
 * The path and GUID helpers report failure as an empty string, which childPath() also refuses as a
 * folder.
 */
#include "services/fileutil.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/documents.h"

namespace services {

std::string FileUtil::wbFolderPath() { return platform::CachesFolder() + "whiteboard"; }

std::string FileUtil::rootFolder() {
  const std::string path = wbFolderPath();
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return path;
}

// Needs at least eleven parts and ignores further ones: "a,b,c,1,2,3,4,5,6,7,8" becomes
// "{a-b-c-12-345678}".
std::string FileUtil::formatGuidString(const std::string& guidText) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = guidText.find(',', start);
    parts.push_back(guidText.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() < 11) return "";
  return "{" + parts[0] + "-" + parts[1] + "-" + parts[2] + "-" + parts[3] + parts[4] + "-" + parts[5] + parts[6] +
         parts[7] + parts[8] + parts[9] + parts[10] + "}";
}

bool FileUtil::isPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A slash would lead into another folder, and a zero byte would cut the name short in C file
  // calls.
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string FileUtil::childPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || !isPlainName(name)) return "";
  return folder + "/" + name;
}

void WBDebugPrint(const char* file, int line, const char* method, const std::string& text) {
  // Only the part after the last slash is printed: "src/a.cpp" shows as "a.cpp", and a null file
  // as nothing.
  const char* slash = file != nullptr ? std::strrchr(file, '/') : nullptr;
  const char* base = slash != nullptr ? slash + 1 : (file != nullptr ? file : "");
  std::fprintf(stderr, "\n\n\n<%s | line:%d | method:%s> Print: %s\n\n\n", base, line, method, text.c_str());
  std::fflush(stderr);
}

}  // namespace services
