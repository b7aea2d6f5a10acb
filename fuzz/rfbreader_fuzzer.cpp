// The viewer's RFB client under arbitrary server bytes: the frames after the
// screen-share framing go into the view connection from the version exchange
// on (or after a well-formed handshake, so that most runs reach the update
// messages), through the reader, every decoder and the memory view or the
// pass-through road. A protocol error ends the run as it ends the viewer;
// anything else (a crash, a sanitizer report, a huge allocation, a hang, an
// exception of another kind) is a fault.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "rdr/exception.h"
#include "rfb/decoder.h"
#include "rfb/desktoplimits.h"
#include "vnchost/vncdatasink.h"
#include "vncview/cvncviewconnection.h"
#include "viewwindowmem.h"
#include "wvideo/videocodec.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fuzz_support::Check;

// What the viewer sends back: every message is a whole frame.
struct Sink : vnchost::IVncDataSink {
  void SendVncData(const uint8_t* data, uint32_t length) override {
    Check(length == 0 || data != nullptr);
    for (uint32_t i = 0; i < length; i++) sum += data[i];
  }
  uint32_t sum = 0;
};

// Reads every byte it is handed, so that a short buffer shows up under the
// sanitizer.
struct DataSink : vncview::IVncViewDataSink {
  int OnPicture(int width, int height, uint32_t byteCount, const uint8_t* i420) override {
    Check(width >= 0 && height >= 0 && i420 != nullptr);
    Check(byteCount >= static_cast<uint64_t>(width) * height * 3 / 2);
    touch(i420, byteCount);
    return 0;
  }
  int OnVideoFrame(const uint8_t* data, uint32_t length) override {
    touch(data, length);
    return 0;
  }
  int OnPixels(const uint8_t* data, uint32_t length) override {
    touch(data, length);
    return 0;
  }
  void touch(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) sum += p[i];
  }
  uint32_t sum = 0;
};

vncview::CViewWindow* MakeMemoryView(uint32_t, void* parent, vncview::IVncViewDataSink* sink,
                                     vncview::CViewWindow::Callback* callback) {
  return new vncview::mem::CViewWindowMem(callback, parent, sink);
}

// Server pixel formats: bits per pixel, depth, big endian, true colour,
// maxima and shifts, as the server initialisation carries them.
struct Format {
  uint8_t bpp, depth, bigEndian, trueColour;
  uint16_t redMax, greenMax, blueMax;
  uint8_t redShift, greenShift, blueShift;
};
constexpr Format kFormats[] = {
    {32, 24, 0, 1, 255, 255, 255, 16, 8, 0}, {32, 24, 0, 1, 255, 255, 255, 0, 8, 16},
    {32, 24, 1, 1, 255, 255, 255, 16, 8, 0}, {16, 16, 0, 1, 31, 63, 31, 11, 5, 0},
    {16, 15, 0, 1, 31, 31, 31, 10, 5, 0},    {16, 16, 1, 1, 31, 63, 31, 11, 5, 0},
    {8, 8, 0, 1, 7, 7, 3, 0, 3, 6},          {8, 8, 0, 0, 0, 0, 0, 0, 0, 0},
};

void Put16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}

// Version 3.8, security types [None] and result OK (3.3: the server's one
// type None, no result), then the initialisation of a desktop of the given
// size and format named "fz", each as its own frame.
std::vector<Bytes> Handshake(int width, int height, const Format& f, bool v33) {
  std::vector<Bytes> frames;
  const char* version = "RFB 003.008\n";
  frames.emplace_back(version, version + 12);
  if (v33) {
    frames.push_back({0, 0, 0, 1});
  } else {
    frames.push_back({1, 1});
    frames.push_back({0, 0, 0, 0});
  }
  Bytes init;
  Put16(&init, width);
  Put16(&init, height);
  init.insert(init.end(), {f.bpp, f.depth, f.bigEndian, f.trueColour});
  Put16(&init, f.redMax);
  Put16(&init, f.greenMax);
  Put16(&init, f.blueMax);
  init.insert(init.end(), {f.redShift, f.greenShift, f.blueShift, 0, 0, 0});
  init.insert(init.end(), {0, 0, 0, 2, 'f', 'z'});
  frames.push_back(init);
  return frames;
}

// Hands one frame to the connection in an exact-size copy; false once the
// connection has given up on the stream.
bool Put(vncview::CVNCViewConnection* c, const uint8_t* data, size_t size) {
  const Bytes copy(data, data + size);
  try {
    c->PutData(copy.empty() ? nullptr : copy.data(), static_cast<uint32_t>(copy.size()));
  } catch (const rdr::Exception&) {
    return false;
  }
  return true;
}

}  // namespace

// The first byte: bit 0 pass-through instead of the memory view, bit 1 a
// well-formed handshake first, bits 2-4 the server's pixel format, bit 5
// the client asks for protocol 3.3. The next two: the desktop's width and
// height (1 to 256). Then records: control 0-5 a frame of server bytes,
// 6 the late flag, 7 input from the view.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    // As the module's start: the decoders, and the codecs encoding 8 uses.
    rfb::registerDecoders();
    WVideo::VideoCodecLoader().Load(nullptr);
    // A desktop of the largest allowed size takes seconds to set up under
    // the sanitizers; smaller limits keep the runs quick and lose no code.
    rfb::maxDesktopWidth.setParam(1024);
    rfb::maxDesktopHeight.setParam(1024);
    return true;
  }();
  (void)registered;
  if (size < 3) return 0;
  const uint8_t setup = data[0];
  const int width = 1 + data[1];
  const int height = 1 + data[2];

  Sink out;
  DataSink pictures;
  vncview::CVNCViewConnection connection;
  connection.SetViewWindowFactory(MakeMemoryView);
  vncview::VNCViewConfig config{};
  config.bServerCutText = 1;
  config.bSendPointerEvent = 1;
  config.bSendKeyboardEvent = 1;
  config.bSendClipboard = 1;
  config.nZoomPercent = 100;
  connection.ApplyConfig(config, (setup & 1) ? vncview::kRenderPassThrough : vncview::kRenderMemory, &pictures);
  connection.useProtocol3_3 = (setup & 0x20) != 0;
  connection.Start(&out);

  if (setup & 2) {
    for (const Bytes& f : Handshake(width, height, kFormats[(setup >> 2) & 7], connection.useProtocol3_3)) {
      if (!Put(&connection, f.data(), f.size())) return 0;
    }
    Check(connection.state() == rfb::CConnection::RFBSTATE_NORMAL);
  }

  fuzz_support::RecordReader records(data, size, 3);
  fuzz_support::Record r;
  while (records.Next(&r)) {
    const uint8_t op = r.control & 7;
    if (op <= 5) {
      if (!Put(&connection, r.data(), r.size())) break;
    } else if (op == 6) {
      try {
        connection.SetLate((r.control & 8) != 0);
      } catch (const rdr::Exception&) {
        break;
      }
    } else if (r.size() >= 5) {
      // What the view window passes on; it never throws.
      const int x = r.bytes[0] | (r.bytes[1] << 8);
      const int y = r.bytes[2] | (r.bytes[3] << 8);
      switch (r.control >> 3 & 3) {
        case 0: connection.sendPointerEvent(rfb::Point(x, y), r.bytes[4]); break;
        case 1: connection.sendKeyEvent(static_cast<uint32_t>(x) << 16 | y, r.bytes[4] & 1); break;
        case 2:
          connection.sendClientCutText(reinterpret_cast<const char*>(r.data()) + 5,
                                       static_cast<int>(r.size() - 5));
          break;
        default: connection.requestRefresh(); break;
      }
    }
  }
  uint32_t w = 0, l = 0;
  connection.CheckViewSizeChanged(&w, &l);
  connection.Close("done");
  return 0;
}
