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

// Eight (length) random decimal digits, until the shell's global methods
// give them.
std::string RandomDigitsStandIn(int length);

// "yyyy-MM-dd-HH-mm-ss-{<8 random digits>}.zip" for a moment, local time.
std::string PackageArchiveName(std::time_t t);

}  // namespace diaglog
