#pragma once
// Collects the lines given to a plain log function. The logging layers take
// a function without a context, so the store is one per process.
#include <string>

namespace testing_support {

struct CapturedLines {
  // The log function to install.
  static void Add(const char* line);
  static void Clear();
  // Every line so far, each ended by a newline.
  static std::string Text();
  static bool Contains(const std::string& part);
};

}  // namespace testing_support
