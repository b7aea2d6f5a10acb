#pragma once
// File-system helpers shared by both logging stacks for their dated log folders.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Removes a folder with everything under it. Links are removed, never followed.
// Answers 1 when the folder itself was removed, 0 otherwise; a null or empty
// path answers 1 without touching anything.
int RemoveDirectoryTree(const char* path);

// Appends to out the names of the entries of dir (which ends with "/") that are
// directories themselves (links are not followed), except "." and "..".
void ListSubdirectories(const std::string& dirEndingWithSlash, std::vector<std::string>* out);

// Reads a dated folder name "YYYY-MM-DD"; true when three numbers were read.
bool ParseDatedFolderName(const char* name, int* y, int* m, int* d);

// Whole days between now and local midnight of the given date (negative when
// the date lies in the future).
int DaysSinceLocalDate(int y, int m, int d, time_t now);

// Log files and their folders are the user's own: a folder is created
// readable by its owner only (0700), a file likewise (0600), whatever the
// process's umask. An existing folder or file keeps its mode.
// MakePrivateFolder answers true when the folder exists afterwards.
bool MakePrivateFolder(const std::string& path);
// Opens path for appending and reading ("a+"), creating it 0600 when missing;
// null on failure (errno tells why).
FILE* OpenPrivateLogFile(const std::string& path);
