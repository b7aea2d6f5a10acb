#pragma once
// `korvana log`: the program's log files as plain text. The engine's files of
// a client are scrambled as they are written; this reader gives their text
// back, and shows plain files (the console log) as they are.
#include <cstdio>
#include <string>
#include <vector>

namespace host {

// The log files under folder (its dated sub-folders included), newest first.
// Links are not followed.
std::vector<std::string> ListLogFiles(const std::string& folder);

// Prints one file, or every log file of a folder newest first (each under a
// "==> path <==" line), as plain text with LF line ends. path empty: the
// documents folder's "log" folder. Answers the exit code: 0, or 1 after one
// error line on err when nothing could be read.
int RunLogReader(const std::string& path, FILE* out, FILE* err);

}  // namespace host
