/*
 * Decodes JPEG and PNG pictures into packed RGB, scales them and writes them back as JPEG.
 * ShrinkPictureFile runs the whole path: load, choose a size, scale, encode, replace the file. The
 * steps share RgbPicture, three bytes a pixel with no padding between rows. A step that fails
 * returns false and puts a message into error when the caller gave one, and the size functions
 * only calculate.
 */
#include "services/pictureshrink.h"


#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <jpeglib.h>
#include <png.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/files.h"

namespace services {
namespace {

// The 64-bit parameters keep w * h from overflowing. The decoders call this before they allocate
// pixels, so a header that claims a huge size costs no memory.
bool PictureSizeAllowed(int64_t w, int64_t h) {
  return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide && w * h <= kMaxPicturePixels;
}

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the call that started the work.
struct JpegErrorJump {
  // pub must stay the first member: JpegErrorExit casts libjpeg's pointer to it back to the whole
  // struct.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorJump*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // The text is formatted before the jump, because the code jumped to destroys cinfo.
  longjmp(err->jump, 1);
}

// Warnings and trace messages are dropped instead of going to stderr.
void JpegQuiet(j_common_ptr, int) {}

// Only plain locals live between setjmp and the jump back.
bool DecodeJpeg(const std::string& bytes, RgbPicture* out, std::string* error) {
  jpeg_decompress_struct cinfo;
  JpegErrorJump err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.emit_message = JpegQuiet;
  err.message[0] = '\0';
  // setjmp returns 0 on the direct call; after JpegErrorExit control comes back here with 1,
  // whichever libjpeg call failed.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (error) *error = std::string("JPEG: ") + err.message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // libjpeg reads straight from bytes, so the string must stay unchanged until decoding ends.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (!PictureSizeAllowed(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    if (error) *error = "JPEG: picture too large";
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // The buffer and the row offsets below count on exactly three bytes a pixel.
  if (cinfo.output_components != 3) {
    jpeg_destroy_decompress(&cinfo);
    if (error) *error = "JPEG: unsupported colour space";
    return false;
  }
  out->width = static_cast<int>(cinfo.output_width);
  out->height = static_cast<int>(cinfo.output_height);
  out->pixels.assign(static_cast<size_t>(out->width) * out->height * 3, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Rows are read one at a time and libjpeg advances output_scanline. At width 100, row 2 starts
    // at byte 2 * 100 * 3 = 600.
    JSAMPROW row = out->pixels.data() + static_cast<size_t>(cinfo.output_scanline) * out->width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool DecodePng(const std::string& bytes, RgbPicture* out, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    if (error) *error = std::string("PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  if (!PictureSizeAllowed(image.width, image.height)) {
    png_image_free(&image);
    if (error) *error = "PNG: picture too large";
    return false;
  }
  // Makes libpng convert grey, palette and 16-bit pictures to 8-bit RGB. The row stride of 0 below
  // means rows without padding.
  image.format = PNG_FORMAT_RGB;
  // Transparent parts are laid on the buffer's black.
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    if (error) *error = std::string("PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->pixels = std::move(pixels);
  png_image_free(&image);
  return true;
}

}  // namespace

// The leading bytes choose the decoder, not a file name. Input too short for a signature ends in
// the error.
bool DecodePicture(const std::string& bytes, RgbPicture* out, std::string* error) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8 &&
      static_cast<unsigned char>(bytes[2]) == 0xFF)
    return DecodeJpeg(bytes, out, error);
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) return DecodePng(bytes, out, error);
  if (error) *error = "not a JPEG or PNG picture";
  return false;
}

bool LoadPictureFile(const std::string& path, RgbPicture* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream data;
  data << in.rdbuf();
  // An empty file is not a read error; DecodePicture refuses it as neither kind.
  if (in.bad()) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  return DecodePicture(data.str(), out, error);
}

bool ScalePicture(const RgbPicture& in, int width, int height, RgbPicture* out, std::string* error) {
  // The source buffer is checked against its stated size because the scaler reads by width and
  // stride alone and would run past a shorter one.
  if (in.width <= 0 || in.height <= 0 || in.pixels.size() < static_cast<size_t>(in.width) * in.height * 3 ||
      !PictureSizeAllowed(width, height)) {
    if (error) *error = "bad picture size";
    return false;
  }
  SwsContext* sws = sws_getContext(in.width, in.height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_RGB24,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (sws == nullptr) {
    if (error) *error = "no scaler for that size";
    return false;
  }
  // Scaled into a separate picture, so out is untouched on failure and may even be the input.
  RgbPicture scaled;
  scaled.width = width;
  scaled.height = height;
  scaled.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  const uint8_t* srcSlice[1] = {in.pixels.data()};
  // Strides are in bytes: a row 640 pixels wide takes 1920.
  const int srcStride[1] = {in.width * 3};
  uint8_t* dst[1] = {scaled.pixels.data()};
  const int dstStride[1] = {width * 3};
  const int rows = sws_scale(sws, srcSlice, srcStride, 0, in.height, dst, dstStride);
  sws_freeContext(sws);
  // sws_scale returns the number of rows it wrote, so a smaller number or a negative error code
  // both fail here.
  if (rows != height) {
    if (error) *error = "scaling failed";
    return false;
  }
  *out = std::move(scaled);
  return true;
}

namespace {

// On success *buffer holds memory that libjpeg allocated with malloc; EncodeJpeg copies it and
// frees it.
bool EncodeJpegRaw(const RgbPicture& picture, int quality, unsigned char** buffer, unsigned long* size,
                   std::string* error) {
  jpeg_compress_struct cinfo;
  JpegErrorJump err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.emit_message = JpegQuiet;
  err.message[0] = '\0';
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    if (error) *error = std::string("JPEG: ") + err.message;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = static_cast<JDIMENSION>(picture.width);
  cinfo.image_height = static_cast<JDIMENSION>(picture.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's row type is not const, but compression only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(picture.pixels.data() + static_cast<size_t>(cinfo.next_scanline) * picture.width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

bool EncodeJpeg(const RgbPicture& picture, int quality, std::string* out, std::string* error) {
  // 65500 is the longest side libjpeg accepts.
  if (picture.width <= 0 || picture.height <= 0 || picture.width > 65500 || picture.height > 65500 ||
      picture.pixels.size() < static_cast<size_t>(picture.width) * picture.height * 3) {
    if (error) *error = "bad picture size";
    return false;
  }
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Quality outside the range is clamped: 120 becomes 100, -5 becomes 0.
  const bool ok = EncodeJpegRaw(picture, std::clamp(quality, 0, 100), &buffer, &size, error);
  if (ok) out->assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  if (platform::ReplaceFileAtomically(path, bytes)) return true;
  if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
  return false;
}

int ScreenPixelLimit(double widthPoints, double heightPoints, double scale) {
  const double pixels = std::max(widthPoints, heightPoints) * scale;
  // Written as a negated test so that NaN gives 0 too, which ReceivedPictureSize takes as no
  // shrinking.
  if (!(pixels > 0)) return 0;
  // A screen of 375 by 667 points at scale 2 gives 1334; larger results stop at 3000, before the
  // cast to int could overflow.
  return static_cast<int>(std::min(pixels, 3000.0));
}

// The longer side becomes limit and the other follows in proportion, rounded down: 4000 by 3000
// with limit 1334 gives 1334 by 1000. No value means that the picture keeps its size. The 64-bit
// product cannot overflow.
std::optional<PictureSize> ReceivedPictureSize(int w, int h, int limit) {
  if (w <= 0 || h <= 0 || limit <= 0) return std::nullopt;
  if (h > limit && h > w) return PictureSize{static_cast<int>(int64_t{limit} * w / h), limit};
  if (w > limit && w > h) return PictureSize{limit, static_cast<int>(int64_t{limit} * h / w)};
  return std::nullopt;
}

// An upright picture gets width 640, others height 1136, and the other side follows: 1200 by 1600
// gives 640 by 853, 1600 by 1200 gives 1514 by 1136. Smaller pictures are enlarged: 320 by 480
// becomes 640 by 960.
PictureSize PhotoSize(int w, int h) {
  if (w <= 0 || h <= 0) return {};
  if (w < h) return {640, static_cast<int>(int64_t{h} * 640 / w)};
  return {static_cast<int>(int64_t{w} * 1136 / h), 1136};
}

ShrinkResult ShrinkPictureFile(const std::string& path, int limit, std::string* error) {
  RgbPicture picture;
  if (!LoadPictureFile(path, &picture, error)) return ShrinkResult::kFailed;
  const std::optional<PictureSize> size = ReceivedPictureSize(picture.width, picture.height, limit);
  // The file is not rewritten here, so a picture within the limit loses no quality by encoding it
  // again.
  if (!size) return ShrinkResult::kUnchanged;
  RgbPicture scaled;
  std::string jpeg;
  // The write comes last, so a failure in scaling or encoding leaves the old file as it was. A
  // shrunk PNG becomes JPEG data under its old name, which DecodePicture still reads because it
  // goes by content.
  if (!ScalePicture(picture, size->width, size->height, &scaled, error) || !EncodeJpeg(scaled, 100, &jpeg, error) ||
      !WriteFileAtomically(path, jpeg, error))
    return ShrinkResult::kFailed;
  return ShrinkResult::kShrunk;
}

}  // namespace services
