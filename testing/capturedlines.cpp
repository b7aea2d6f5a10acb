/*
 * Keeps one process-wide list of text lines behind a single mutex, so lines added on one thread
 * can be searched or read on another.
 */
#include "testing/capturedlines.h"

#include <mutex>
#include <vector>

namespace testing_support {
namespace {

std::mutex g_mutex;
// A function-local static is built on first use, so adding a line during static initialisation
// elsewhere still finds a constructed list.
std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}

}  // namespace

void CapturedLines::Add(const char* line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Lines().emplace_back(line != nullptr ? line : "");
}

void CapturedLines::Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Lines().clear();
}

std::string CapturedLines::Text() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string all;
  for (const auto& l : Lines()) all += l + "\n";
  return all;
}

bool CapturedLines::Contains(const std::string& part) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto& l : Lines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace testing_support
