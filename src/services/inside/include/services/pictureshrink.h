#pragma once
// Pictures of the whiteboard cache made smaller: decoded from JPEG or PNG,
// scaled, encoded as JPEG at the highest quality and written back in one
// step (a new file renamed over the old), so that a reader sees the old or
// the new picture, never a part.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace services {

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// Packed 8-bit RGB rows, top row first.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// The largest picture decoded: a side of at most 16384 pixels and at most
// 100 million pixels, so that a hostile header cannot ask for gigabytes.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr int64_t kMaxPicturePixels = 100'000'000;

// Decodes JPEG or PNG bytes (told by their signature). Transparency is laid
// on black. False with a reason for anything else or a damaged file.
bool DecodePicture(const std::string& bytes, RgbPicture* out, std::string* error);
bool LoadPictureFile(const std::string& path, RgbPicture* out, std::string* error);
// Scales to width x height (bicubic).
bool ScalePicture(const RgbPicture& in, int width, int height, RgbPicture* out, std::string* error);
// Quality 0 to 100.
bool EncodeJpeg(const RgbPicture& picture, int quality, std::string* out, std::string* error);
// Writes a new file beside path (owner-only) and renames it over path.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error);

// The limit of a received picture: the larger side of the main screen in
// pixels, at most 3000.
int ScreenPixelLimit(double widthPoints, double heightPoints, double scale);
// The size a received picture of w x h is shrunk to under limit: a
// portrait picture taller than the limit becomes (limit*w/h, limit), a
// landscape one wider than it (limit, limit*h/w); nothing otherwise (a
// square picture is never shrunk).
std::optional<PictureSize> ReceivedPictureSize(int w, int h, int limit);
// The size a picked photo is redrawn at: portrait 640 wide, otherwise 1136
// high, the other side in proportion (truncated).
PictureSize PhotoSize(int w, int h);

enum class ShrinkResult { kShrunk, kUnchanged, kFailed };
// Shrinks the picture file at path under limit (ReceivedPictureSize) and
// writes it back as JPEG; kUnchanged when it is small enough or square.
ShrinkResult ShrinkPictureFile(const std::string& path, int limit, std::string* error);

}  // namespace services
