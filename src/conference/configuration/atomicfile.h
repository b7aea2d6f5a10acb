#pragma once
// Replacing a file of the user's settings or secrets whole.
#include <functional>
#include <string>

namespace confconfig_internal {

// Writes path through a private temporary file beside it (mode 0600 from the
// first byte on) that write fills through its descriptor, syncs it and
// renames it over path: a crash or a full disk leaves either the old or the
// new file, never a torn one. False, with nothing left behind, when any step
// fails.
bool WriteFileAtomic(const std::string& path, const std::function<bool(int fd)>& write);

// Writes all of data to fd (retrying short writes).
bool WriteAll(int fd, const std::string& data);

}  // namespace confconfig_internal
