#pragma once
// Whole-file reads and crash-safe replacement of the files the app keeps for
// its user (settings, lists, secrets, cached pictures).
#include <string>
#include <string_view>

namespace platform {

// The whole file; false when it cannot be read, with errno telling why
// (ENOENT: there is none).
bool ReadWholeFile(const std::string& path, std::string& out);

// Writes all of bytes to fd (retrying short and interrupted writes).
bool WriteAllTo(int fd, std::string_view bytes);

// Replaces path with bytes through a private temporary file beside it (mode
// 0600 from the first byte on), synced and renamed over path, then syncs the
// folder: a crash or a full disk leaves either the old or the new file,
// never a torn one. False (errno set, nothing left behind) when any step
// fails.
bool ReplaceFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace platform
