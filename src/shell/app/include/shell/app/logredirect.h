#pragma once
// Standard output and standard error of a launch go into a file of the
// Documents folder named after the launch's local wall-clock time, so the
// debug prints of a run can be read afterwards. The newest few such files
// are kept.
#include <cstddef>
#include <ctime>
#include <string>

namespace shell::app {

// How many launch logs stay in the folder (the newest, by name).
inline constexpr size_t kKeptLaunchLogs = 7;

// "2024-05-01 13:45:10 +0000.log" for a launch at 13:45:10 local time on
// 1 May 2024: the local time printed as if it were GMT.
std::string LaunchLogFileName(std::time_t now);

// Whether name has the form LaunchLogFileName gives.
bool IsLaunchLogFileName(const std::string& name);

// Reopens standard error and then standard output, appending, on the file
// of now in folder (ending with "/"; the file readable by its owner only),
// then removes the older launch logs beyond kKeptLaunchLogs. Answers the
// file's path; empty (streams unchanged) with a one-line *error when the
// file could not be opened.
std::string RedirectLogToDocumentFolder(const std::string& folder, std::time_t now, std::string* error);

// Removes the launch logs of folder except the keep newest.
void PruneLaunchLogs(const std::string& folder, size_t keep);

}  // namespace shell::app
