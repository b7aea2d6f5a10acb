/*
 * Hands log file reading on to the framework's reader, result and error text included.
 */
#include "bridge/logfiles.h"

#include "framework/logwriters.h"

namespace bridge {

bool ReadLogFileText(const std::string& path, std::string* text, std::string* error) {
  return Korvana::ReadLogFileText(path, text, error);
}

}  // namespace bridge
