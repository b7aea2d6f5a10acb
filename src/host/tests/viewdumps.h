#pragma once
// What the client programs drew: the pictures their views dump
// (KORVANA_VIEW_DUMP) and the end report's line per shown camera.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace hosttest {

// The size of the picture in a dump file (false when it is not one).
inline bool DumpSize(const std::string& file, int* width, int* height) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return false;
  const bool ok = std::fscanf(f, "P6 %d %d", width, height) == 2;
  std::fclose(f);
  return ok;
}

// The one dump file in a folder (empty when there is none, or more than one:
// a client showing one camera makes one view that draws). With a size, only
// the dumps of views of that size count (a client showing a camera and a
// shared screen has a view of each size).
inline std::string DumpFile(const std::string& folder, int width = 0, int height = 0) {
  std::string found;
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().extension() != ".ppm") continue;
    int w = 0, h = 0;
    if (width > 0 && (!DumpSize(e.path().string(), &w, &h) || w != width || h != height)) continue;
    found = e.path().string();
    ++n;
  }
  return n == 1 ? found : std::string();
}

// Whether a view's dump was written again since it was first seen. The dump
// is written at a view's first picture and at every 30th after it, each time
// as a new file renamed into place: a second file means 30 more pictures.
class DumpWatch {
 public:
  explicit DumpWatch(std::string folder, int width = 0, int height = 0)
      : folder_(std::move(folder)), width_(width), height_(height) {}
  bool Rewritten() {
    const std::string file = DumpFile(folder_, width_, height_);
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return false;
    if (first_ == 0) first_ = st.st_ino;
    return st.st_ino != first_;
  }

 private:
  std::string folder_;
  int width_;
  int height_;
  ino_t first_ = 0;
};

struct ReportedVideo {
  unsigned long long received = 0, decoded = 0, drawn = 0;
};

// The end report's line for a participant's camera 0: "video: NAME (camera
// 0): received R frames, decoded D, drawn W".
inline bool FindVideoReport(const std::string& out, const std::string& name, ReportedVideo* r) {
  const std::string head = "video: " + name + " (camera 0): received ";
  const size_t at = out.find(head);
  if (at == std::string::npos) return false;
  return std::sscanf(out.c_str() + at + head.size(), "%llu frames, decoded %llu, drawn %llu", &r->received,
                     &r->decoded, &r->drawn) == 3;
}

}  // namespace hosttest
