#pragma once
// What one RFB connection knows about itself and its server: the protocol
// version, the framebuffer size, the pixel format and the desktop name.
#include <cstdint>

#include "rfb/pixelformat.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class ConnectionParams {
 public:
  ConnectionParams();
  ~ConnectionParams();
  ConnectionParams(const ConnectionParams&) = delete;
  ConnectionParams& operator=(const ConnectionParams&) = delete;

  // Collects the 12-byte version text "RFB xxx.yyy\n" across calls (a frame
  // may end inside it): done stays false while fewer than 12 characters are
  // held. With all 12 it parses major and minor; the result is whether both
  // numbers were parsed.
  bool readVersionText(rdr::InStream* is, bool* done);
  // "RFB %03d.%03d\n" with the chosen version, then a flush.
  void writeVersionText(rdr::OutStream* os);

  // Throws rdr::Exception "setPF: not 8, 16 or 32 bpp?" for other pixel
  // sizes (the format is then left as it was).
  void setPF(const PixelFormat& pf);
  const PixelFormat& pf() const { return pf_; }
  // Replaces the name by a copy (null counts as "").
  void setName(const char* name);
  const char* name() const { return name_; }

  // Replaces the encoding list by a copy of n encodings.
  void setEncodings(int n, const int32_t* encodings);
  int nEncodings() const { return nEncodings_; }
  const int32_t* encodings() const { return encodings_; }

  bool isVersion(int major, int minor) const { return majorVersion == major && minorVersion == minor; }
  bool beforeVersion(int major, int minor) const {
    return majorVersion < major || (majorVersion == major && minorVersion < minor);
  }

  int majorVersion = 0;
  int minorVersion = 0;
  int width = 0;
  int height = 0;
  bool useCopyRect = false;
  bool supportsLocalCursor = false;
  bool supportsDesktopResize = true;
  bool supportsLastRect = false;
  int currentEncoding = 0;

 private:
  PixelFormat pf_;
  char* name_;
  int nEncodings_ = 0;
  int32_t* encodings_ = nullptr;
  char verStr_[13] = {};
  int verStrPos_ = 0;
};

}  // namespace rfb
