#pragma once
// The pixel size of a JPEG picture, read from its header only.
#include <cstdint>

// True with the width and height when the file is a readable JPEG picture;
// false, with both 0, for anything else.
bool ReadJpegSize(const char* path, uint32_t* width, uint32_t* height);
