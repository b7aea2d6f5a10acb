#pragma once
// The zip archive of the diagnostic log package and its name.
#include <ctime>
#include <string>

namespace diaglog {

// Writes a zip of everything under folder (folders as entries ending with
// "/", files with their bytes), named relative to folder, into zipPath
// (replacing it). False with a one-line error when the archive could not be
// written whole; a partial archive is removed.
bool ZipFolder(const std::string& folder, const std::string& zipPath, std::string* error);

// "yyyy-MM-dd-HH-mm-ss-{<digits>}.zip" for a moment, local time; the
// caller draws the digits (eight random ones, the shell's global methods'
// randomNumberStringWithLength).
std::string PackageArchiveName(std::time_t t, const std::string& digits);

}  // namespace diaglog
