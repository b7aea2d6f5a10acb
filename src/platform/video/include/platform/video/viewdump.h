#pragma once
// The view dump: when the environment variable KORVANA_VIEW_DUMP names a
// folder, every view that shows pictures writes the last picture read back
// from it into that folder as "view-<process id>-<n>.ppm" (n counts the
// process's views from 1): binary PPM (P6, 8-bit R, G, B, top row first),
// owner-only, replaced atomically (written beside it, then renamed). A view
// writes its first picture, then every kDumpEveryPictures-th, and its last
// one when it goes, so that drawing costs nothing extra in between. The
// folder is made (owner-only) when missing.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::video {

constexpr uint64_t kDumpEveryPictures = 30;

// The dump folder named by KORVANA_VIEW_DUMP; empty when unset or empty.
std::string ViewDumpFolder();

// The file the next view of this process dumps into (empty without a dump
// folder); each call takes the next number.
std::string NextViewDumpPath();

// Writes a width x height R, G, B, A picture (top row first) as a PPM file,
// atomically and owner-only. row is scratch for one row of the file (grown
// to width x 3 when smaller). False with nothing left behind on failure.
bool WriteViewDump(const std::string& path, const uint8_t* rgba, int width, int height, std::vector<uint8_t>* row);

// Reads a dump file back as B, G, R, A pixels (top row first, alpha 255).
// False for a file that is not a binary 8-bit PPM or is cut short.
bool ReadViewDump(const std::string& path, std::vector<uint8_t>* bgra, int* width, int* height);

}  // namespace platform::video
