#pragma once
#include <string>

namespace platform {

// The application's documents folder, always ending with "/".
// KORVANA_HOME wins; else $XDG_DATA_HOME/korvana/; else ~/.local/share/korvana/.
// The folder is created when missing.
std::string DocumentsFolder();

}  // namespace platform
