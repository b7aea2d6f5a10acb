#pragma once
// Opening a file that another program, a damaged disk or a user may have
// replaced: only a regular file is read. A device or a pipe named in its
// place would never end (or, a pipe without a writer, never open).

#include <cstdio>
#include <string>

namespace WBASELIB {

// Opens path for reading when it names a regular file of at most maxBytes
// bytes (no limit when maxBytes is negative). On failure answers nullptr and,
// when why is given, says why ("not a regular file", "too large" or the
// system's text). The caller closes the file with fclose.
FILE* OpenRegularFile(const char* path, long long maxBytes = -1, std::string* why = nullptr);

}  // namespace WBASELIB
