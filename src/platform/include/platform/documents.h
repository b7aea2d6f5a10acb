#pragma once
#include <string>

namespace platform {

// The application's documents folder, always ending with "/".
// KORVANA_HOME wins; else $XDG_DATA_HOME/korvana/; else ~/.local/share/korvana/.
// The folder is created when missing, readable by its owner only (0700).
std::string DocumentsFolder();

// The caches folder (files the app can fetch or make again: the database,
// whiteboard pictures), always ending with "/": $KORVANA_HOME/caches/ when
// KORVANA_HOME is set (so that tests keep everything in one place); else
// $XDG_CACHE_HOME/korvana/; else ~/.cache/korvana/. Created when missing
// (0700).
std::string CachesFolder();

// The temporary folder of the app's own scratch files: "tmp/" in the caches
// folder, created when missing (0700).
std::string TemporaryFolder();

// Why the documents folder cannot hold the program's files (it could not be
// created, is no folder, or is not writable), as a short phrase; empty when
// it can.
std::string DocumentsFolderProblem(const std::string& folder);

}  // namespace platform
