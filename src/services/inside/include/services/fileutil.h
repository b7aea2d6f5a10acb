#pragma once
// The whiteboard folder and the names inside it. Received whiteboard files
// live in one sub-folder per file GUID (its braced form), the photos the
// user opens as whiteboards directly in the folder. GUID texts and file
// names come from the whiteboard engine and the index; before one becomes
// part of a path it must be one plain name, so that nothing outside the
// folder is ever read, written or deleted.
#include <string>

namespace services {

class FileUtil {
 public:
  // The whiteboard folder ("whiteboard" in the caches folder) when it
  // exists and is a folder; empty otherwise. Never creates it.
  static std::string rootFolder();
  // The whiteboard folder's path, whether or not it exists (no "/" at the
  // end).
  static std::string wbFolderPath();

  // The braced form of the bridge's GUID text: split at ","; with fewer
  // than 11 parts the empty text, otherwise
  // "{" p0 "-" p1 "-" p2 "-" p3 p4 "-" p5 ... p10 "}" (parts as they are,
  // parts past the eleventh ignored).
  static std::string formatGuidString(const std::string& guidText);

  // Whether a name from the engine or the index may name an entry of a
  // folder: not empty, not "." or "..", without "/" or NUL.
  static bool isPlainName(const std::string& name);
  // folder + "/" + name when name is plain; empty otherwise.
  static std::string childPath(const std::string& folder, const std::string& name);
};

// The app's debug print for failures of local file work: the line
// "\n\n\n<file | line:N | method:M> Print: text\n\n\n" on standard error
// (which the launch sends to a file). Such failures never stop the work
// that met them.
void WBDebugPrint(const char* file, int line, const char* method, const std::string& text);

}  // namespace services

#define KORVANA_WB_PRINT(text) ::services::WBDebugPrint(__FILE__, __LINE__, __func__, (text))
