#pragma once
// The engine's log files as the app reads them back: the files a client
// writes are scrambled as they are written; this gives their text.
#include <string>

namespace bridge {

// Reads a log file whole and answers its plain text (a plain file comes as
// it is); false with a one-line error naming the file when it cannot be
// read.
bool ReadLogFileText(const std::string& path, std::string* text, std::string* error);

}  // namespace bridge
