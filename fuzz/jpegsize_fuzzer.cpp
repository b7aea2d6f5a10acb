// Feeds arbitrary files to the pixel-size reader of received pictures (the
// file list's JPEG header reader over libjpeg-turbo): a foreign or broken
// file must answer false, never end the process.
//
// Input: the file's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "filetransfer/jpegsize.h"
#include "fuzzsupport.h"

using fuzz_support::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 300000) return 0;
  static const std::string path = [] {
    char tmpl[] = "/tmp/korvana-jpegsize-fuzz-XXXXXX";
    Check(::mkdtemp(tmpl) != nullptr);
    return std::string(tmpl) + "/picture.jpg";
  }();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  uint32_t width = 7;
  uint32_t height = 7;
  if (ReadJpegSize(path.c_str(), &width, &height)) {
    Check(width > 0 && height > 0);
  } else {
    Check(width == 0 && height == 0);
  }
  return 0;
}
