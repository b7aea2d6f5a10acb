#pragma once
// Checks on the sub-file names the file server hands a download: a name
// becomes a path below the transfer's local folder, so it must stay there.

// True when name is a relative path that stays inside its folder: not empty,
// at most 1040 bytes, not absolute, no empty level (no "//" and no trailing
// '/'), and no level "." or "..".
bool IsConfinedSubFileName(const char* name);

// True when a level of name that already exists below folder (folder + "a",
// folder + "a/b", ... up to the whole name) is a symbolic link, which could
// lead a write out of the folder. Levels that do not exist yet end the walk.
bool SubFilePathHasLink(const char* folder, const char* name);
