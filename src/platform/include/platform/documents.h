#pragma once
#include <string>

namespace platform {

// The application's documents folder, always ending with "/".
// KORVANA_HOME wins; else $XDG_DATA_HOME/korvana/; else ~/.local/share/korvana/.
// The folder is created when missing, readable by its owner only (0700).
std::string DocumentsFolder();

// Why the documents folder cannot hold the program's files (it could not be
// created, is no folder, or is not writable), as a short phrase; empty when
// it can.
std::string DocumentsFolderProblem(const std::string& folder);

}  // namespace platform
