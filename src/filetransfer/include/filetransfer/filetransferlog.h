#pragma once
// The two module logs of this library: "FileMP" for file transfers and
// "filemanager" for the room's file list. One handle each for the whole
// process, set by whoever registers the module logger; until then a statement
// costs one null check.
#include "framework/modulelog.h"

inline ModuleLogHandle g_fileMPLog;
inline ModuleLogHandle g_fileManagerLog;

#define FILEMP_LOG(...) KV_MODULE_LOG(g_fileMPLog, 2, __VA_ARGS__)
#define FILEMGR_LOG(...) KV_MODULE_LOG(g_fileManagerLog, 2, __VA_ARGS__)
