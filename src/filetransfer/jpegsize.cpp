#include "filetransfer/jpegsize.h"

// jpeglib.h needs the stdio types first.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

// A broken or foreign file must not end the process: libjpeg's errors jump
// back here instead of exiting.
struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf back;
};

void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1); }
void OnJpegMessage(j_common_ptr) {}

}  // namespace

bool ReadJpegSize(const char* path, uint32_t* width, uint32_t* height) {
  *width = 0;
  *height = 0;
  if (path == nullptr) return false;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.base);
  error.base.error_exit = &OnJpegError;
  error.base.output_message = &OnJpegMessage;
  volatile bool ok = false;
  if (setjmp(error.back) == 0) {
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
      *width = info.image_width;
      *height = info.image_height;
      ok = true;
    }
  }
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return ok;
}
