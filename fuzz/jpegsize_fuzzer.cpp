// Feeds arbitrary files to the pixel-size reader of received pictures (the
// file list's JPEG header reader over libjpeg-turbo): a foreign or broken
// file must answer false, never end the process.
//
// Input: the file's bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filetransfer/jpegsize.h"
#include "fuzzsupport.h"

using fuzz_support::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 300000) return 0;
  static const std::string path = fuzz_support::TempFolder() + "picture.jpg";
  fuzz_support::WriteFile(path, data, size);
  uint32_t width = 7;
  uint32_t height = 7;
  if (ReadJpegSize(path.c_str(), &width, &height)) {
    Check(width > 0 && height > 0);
  } else {
    Check(width == 0 && height == 0);
  }
  return 0;
}
