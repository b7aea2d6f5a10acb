#pragma once
// The file transfers' staging folders ("Send-..." and "Recv-...") left
// below a folder: a transfer that ended cleanly leaves none.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

// Paths below root whose last part starts with a staging folder's prefix.
inline std::vector<std::string> StagingFolders(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("Send-", 0) == 0 || name.rfind("Recv-", 0) == 0) found.push_back(it->path().string());
  }
  return found;
}

}  // namespace testing_support
