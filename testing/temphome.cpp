/*
 * Gives a test a home directory of its own by pointing KORVANA_HOME at a directory from mkdtemp,
 * and puts the earlier value back on destruction. The variable belongs to the whole process, so
 * the lifetimes of several TempHome objects must nest. The other helpers poll a condition and
 * handle small files.
 */
#include "testing/temphome.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

TempHome::TempHome() {
  char tmpl[] = "/tmp/korvana-test-XXXXXX";
  char* dir = mkdtemp(tmpl);
  path_ = std::string(dir ? dir : "/tmp") + "/";
  if (const char* prev = std::getenv("KORVANA_HOME")) {
    previous_ = prev;
    had_previous_ = true;
  }
  setenv("KORVANA_HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (had_previous_) {
    setenv("KORVANA_HOME", previous_.c_str(), 1);
  } else {
    unsetenv("KORVANA_HOME");
  }
  RemoveTree(path_);
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    // One last check after the deadline, since pred may have come true during the sleep.
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose runs even after a short write, and its flush can fail too.
  return fclose(f) == 0 && written;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace testing_support
