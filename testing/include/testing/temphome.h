#pragma once
// Shared test fixtures: a fresh documents folder per test, bounded waits and
// small file helpers.
#include <chrono>
#include <functional>
#include <string>

namespace testing_support {

// Creates a fresh temporary folder, points KORVANA_HOME at it and removes it
// (with everything under it) on destruction.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  // The folder, ending with "/".
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool had_previous_ = false;
};

// Polls pred until it holds or the bound passes; answers whether it held.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds bound = std::chrono::milliseconds(10000));

// Reads a whole file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// Writes text as the whole content of a file; answers whether it could.
bool WriteFile(const std::string& path, const std::string& text);
// Whether anything stands at path, a final link counted as itself (not followed).
bool PathExists(const std::string& path);
// Removes a folder tree.
void RemoveTree(const std::string& path);

}  // namespace testing_support
