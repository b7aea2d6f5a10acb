// The viewer's RFB connection against a server side written in the test
// from RFC 6143's bytes: version and security handshakes, server
// initialisation, update requests, the pass-through mode and the late flag.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rdr/exception.h"
#include "rfb/decoder.h"
#include "rfb/encoder.h"
#include "rfb/configuration.h"
#include "rfb/desktoplimits.h"
#include "rfb/encodings.h"
#include "rfb/exception.h"
#include "rfbtestutil.h"
#include "vncview/cvncviewconnection.h"
#include "vnchost/vncdatasink.h"

using rfbtest::Bytes;
using Frames = std::vector<std::vector<uint8_t>>;

namespace {

// Keeps the connection's output as one entry per SendVncData call, so a test can check both the
// bytes and how they were split into sends.
class FrameSink : public vnchost::IVncDataSink {
 public:
  void SendVncData(const uint8_t* data, uint32_t length) override { frames.emplace_back(data, data + length); }
  // Swapping with an empty local also clears the member, so each call returns only what was sent
  // since the previous one. Tests call it to drop handshake traffic before the part they check.
  Frames take() {
    Frames f;
    f.swap(frames);
    return f;
  }
  Frames frames;
};

// Stands in for the receiver of pass-through output. It copies each buffer during the call, so the
// checks don't depend on how long the connection keeps its own memory.
class DataSink : public vncview::IVncViewDataSink {
 public:
  int OnPicture(int, int, uint32_t, const uint8_t*) override { return 0; }
  int OnVideoFrame(const uint8_t* data, uint32_t length) override {
    video.emplace_back(data, data + length);
    return 0;
  }
  int OnPixels(const uint8_t* data, uint32_t length) override {
    pixels.emplace_back(data, data + length);
    return 7;
  }
  Frames video;
  Frames pixels;
};

// Records what the connection asks of its view window.
class RecordingView : public vncview::CViewWindow {
 public:
  void setZoomPercent(uint32_t p) override { log("setZoomPercent " + std::to_string(p)); }
  void setAutoScroll(bool b) override { log(std::string("setAutoScroll ") + (b ? "1" : "0")); }
  rfb::PixelFormat getNativePixelFormat() override { return native; }
  // Returning the object's own address lets a test compare GetConfig's hWndViewer with g_lastView.
  void* getViewerWindow() override { return this; }
  void setTitle(const char* t) override { log(std::string("setTitle ") + t); }
  void setViewParam(int v) override { log("setViewParam " + std::to_string(v)); }
  void setPF(const rfb::PixelFormat& p) override {
    pf = p;
    log("setPF " + std::to_string(p.bitsPerPixel));
  }
  rfb::PixelFormat getPF() override { return pf; }
  void setSize(int w, int h) override { log("setSize " + std::to_string(w) + "x" + std::to_string(h)); }
  void setColourMapEntry(int i, uint16_t r, uint16_t g, uint16_t b) override {
    log("setColourMapEntry " + std::to_string(i) + " " + std::to_string(r) + " " + std::to_string(g) + " " +
        std::to_string(b));
  }
  void setCursorShape(int w, int h, const rfb::Point&, const void*, const void*) override {
    log("setCursorShape " + std::to_string(w) + "x" + std::to_string(h));
  }
  void updateDone() override { log("updateDone"); }
  void showServerCutText(const char* t, int) override { log(std::string("showServerCutText ") + t); }
  void fillSolid(const rfb::Rect&, uint32_t p) override { log("fillSolid " + std::to_string(p)); }
  int putImage(const rfb::Rect& r, const void*, const rfb::RectDataInfo&) override {
    log("putImage " + std::to_string(r.width()) + "x" + std::to_string(r.height()));
    return 0;
  }
  void copyArea(const rfb::Rect&, int, int) override { log("copyArea"); }
  void updateColourMap(int first, int count) override {
    log("updateColourMap " + std::to_string(first) + " " + std::to_string(count));
  }
  void setViewRect(const vncview::ViewRect& r) override { log("setViewRect " + std::to_string(r.right)); }
  // A fixed rectangle with four different values, so a swapped field would show when GetConfig
  // hands it back.
  vncview::ViewRect getViewRect() override { return {1, 2, 3, 4}; }
  void setParentWindow(void*, uint32_t mode, vncview::IVncViewDataSink*) override {
    log("setParentWindow " + std::to_string(mode));
  }
  void getDisplaySize(int* w, int* h) override { *w = *h = 0; }
  // Always reports a change with a fixed value, which ConfigurationChangeReachesTheView expects
  // unchanged from CheckViewSizeChanged.
  bool View(uint32_t* w, uint32_t* l) override {
    *w = 0x00640032;
    *l = 7;
    return true;
  }
  void refresh() override { log("refresh"); }
  void setViewExtraFlag(uint8_t f) override { log("setViewExtraFlag " + std::to_string(f)); }

  void log(const std::string& s) { calls.push_back(s); }
  // Matches a whole log line and ignores order and repetition. Tests that care about order, or
  // about extra calls, compare the whole calls vector instead.
  bool has(const std::string& s) const { return std::find(calls.begin(), calls.end(), s) != calls.end(); }
  std::vector<std::string> calls;
  rfb::PixelFormat pf;
  // Tests may overwrite this before feeding a message, to change what the connection is told about
  // the display's own format.
  rfb::PixelFormat native = rfbtest::rgb888();
};

// Non-owning pointer to the view the factory made last; nothing in the tests deletes it. SetUp
// clears it, so null after a handshake means the factory was not called. It should not be followed
// once the connection has dropped its view.
RecordingView* g_lastView = nullptr;

vncview::CViewWindow* makeRecordingView(uint32_t, void*, vncview::IVncViewDataSink*, vncview::CViewWindow::Callback*) {
  g_lastView = new RecordingView();
  return g_lastView;
}

// Builds ServerInit: two 16-bit sizes, a 16-byte pixel format (4 single bytes, 3 maxima of 2
// bytes, 3 shifts, 3 padding), then the name with a 32-bit length in front. With the name "desk"
// that is 4 + 16 + 4 + 4 = 28 bytes.
Bytes serverInit(int w, int h, const rfb::PixelFormat& pf, const std::string& name) {
  Bytes b;
  b.u16(w).u16(h).u8(pf.bitsPerPixel).u8(pf.depth).u8(pf.bigEndian).u8(pf.trueColour);
  b.u16(pf.redMax).u16(pf.greenMax).u16(pf.blueMax).u8(pf.redShift).u8(pf.greenShift).u8(pf.blueShift).pad(3);
  b.u32(static_cast<uint32_t>(name.size())).text(name);
  return b;
}

// The ten-byte FramebufferUpdateRequest, with its origin fixed at 0,0 because the connection is
// expected to ask for the whole framebuffer. An incremental request for 64x48 is 3, 1, 0 0, 0 0, 0
// 64, 0 48.
std::vector<uint8_t> updateRequest(bool incremental, int w, int h) {
  return Bytes().u8(3).u8(incremental).u16(0).u16(0).u16(w).u16(h).v;
}

// Turns the outcome of f into a string, so a missing exception, a wrong type and a wrong text all
// fail in the same EXPECT_EQ and show what happened. Exceptions not derived from rdr::Exception
// pass through to the test framework.
template <typename E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.str();
  } catch (const rdr::Exception& e) {
    return std::string("other exception: ") + e.str();
  }
  return "no exception";
}

// Gives each test a started connection that writes to out and creates its view through
// makeRecordingView. Tests play the server by calling feed() and then inspect out, data and
// g_lastView. Most begin with handshake(), while the handshake tests feed the opening bytes
// themselves.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    rfb::registerEncodings();
    g_lastView = nullptr;
    // The factory has to be in place before ServerInit is fed, because that is the message on
    // which the view is created.
    conn.SetViewWindowFactory(makeRecordingView);
    conn.Start(&out);
  }
  // The bytes are copied into kept first, so the pointer given to PutData stays valid until the
  // test ends, even when b is a temporary. Growth of the outer vector moves the inner ones and
  // leaves their buffers where they are.
  void feed(const Bytes& b) {
    kept.push_back(b.v);
    conn.PutData(kept.back().data(), static_cast<uint32_t>(kept.back().size()));
  }
  // Version 3.8, security None, ServerInit: the connection is normal and
  // has sent its first update request.
  void handshake(int w = 64, int h = 48, const rfb::PixelFormat& pf = rfbtest::rgb888(),
                 uint32_t renderMode = 0) {
    vncview::VNCViewConfig config;
    config.nZoomPercent = 100;
    config.bServerCutText = 1;
    // Applied before any server data, since the render mode must be known when ServerInit arrives:
    // it decides whether the factory is asked for a view.
    conn.ApplyConfig(config, renderMode, &data);
    feed(Bytes().text("RFB 003.008\n"));
    // A list of one security type, 1 (None). The 32-bit zero fed next is the successful security
    // result that version 3.8 sends even for None.
    feed(Bytes().u8(1).u8(1));
    feed(Bytes().u32(0));
    feed(serverInit(w, h, pf, "desk"));
    ASSERT_EQ(conn.state(), rfb::CConnection::RFBSTATE_NORMAL);
    const Frames sent = out.take();
    // The four sends are the version reply, the chosen security type, ClientInit and the first
    // update request. Taking them here also leaves out empty, so a test sees only the traffic it
    // causes itself.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3], updateRequest(false, w, h));
  }
  // A complete FramebufferUpdate with one 1x1 raw rectangle. The u32(4) is the byte count in front
  // of the pixel data, one pixel of 4 bytes, so it fits the 32-bit format that handshake() uses by
  // default.
  Bytes oneRawUpdate(int x, int y) {
    Bytes b;
    b.u8(0).pad(1).u16(1).rect(x, y, 1, 1, rfb::encodingRaw).u32(4).pixel(4, 0x123456);
    return b;
  }

  // Both sinks are declared before conn, so they are destroyed after it and the pointers it was
  // given stay valid for its whole life.
  FrameSink out;
  DataSink data;
  vncview::CVNCViewConnection conn;
  std::vector<std::vector<uint8_t>> kept;
};

struct VersionCase {
  const char* server;
  const char* answer;  // null: refused
  // Compared only when answer is null.
  const char* error;
};

TEST_F(Connection, VersionExchange) {
  // 3.3, 3.7 and 3.8 are echoed, 3.5 falls back to 3.3, and anything above 3.8 is answered with
  // 3.8, whether the minor number (3.889) or the major one (4.1) is larger. Below 3.3 is refused.
  // The SSH text is exactly 12 characters, the length of a version message, so it is parsed and
  // rejected instead of waiting for more bytes.
  const VersionCase cases[] = {
      {"RFB 003.008\n", "RFB 003.008\n", nullptr}, {"RFB 003.007\n", "RFB 003.007\n", nullptr},
      {"RFB 003.003\n", "RFB 003.003\n", nullptr}, {"RFB 003.005\n", "RFB 003.003\n", nullptr},
      {"RFB 003.889\n", "RFB 003.008\n", nullptr}, {"RFB 004.001\n", "RFB 003.008\n", nullptr},
      {"RFB 002.000\n", nullptr, "Server gave unsupported RFB protocol version 2.0"},
      {"RFB 003.002\n", nullptr, "Server gave unsupported RFB protocol version 3.2"},
      {"SSH-2.0-Open", nullptr, "reading version failed: not an RFB server?"},
  };
  for (const VersionCase& c : cases) {
    // Each row needs its own connection, since a refusal leaves it in the invalid state for good.
    // The sink comes first so that it outlives cc.
    FrameSink sink;
    vncview::CVNCViewConnection cc;
    cc.Start(&sink);
    const std::string text = c.server;
    if (c.answer) {
      cc.PutData(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
      ASSERT_EQ(sink.frames.size(), 1u) << c.server;
      EXPECT_EQ(std::string(sink.frames[0].begin(), sink.frames[0].end()), c.answer);
      EXPECT_EQ(cc.state(), rfb::CConnection::RFBSTATE_SECURITY_TYPES);
    } else {
      EXPECT_EQ(messageOf<rdr::Exception>([&] {
                  cc.PutData(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
                }),
                c.error);
      // A refused server gets no bytes at all, not even a version reply.
      EXPECT_TRUE(sink.frames.empty());
      EXPECT_EQ(cc.state(), rfb::CConnection::RFBSTATE_INVALID);
    }
  }
}

TEST_F(Connection, VersionTextSplitAcrossFrames) {
  // Six of the twelve bytes: the connection must hold them and stay silent. The second half
  // completes the message and produces exactly one reply.
  feed(Bytes().text("RFB 00"));
  EXPECT_TRUE(out.frames.empty());
  feed(Bytes().text("3.008\n"));
  ASSERT_EQ(out.frames.size(), 1u);
  EXPECT_EQ(conn.state(), rfb::CConnection::RFBSTATE_SECURITY_TYPES);
}

TEST_F(Connection, SecurityTypeChoice) {
  feed(Bytes().text("RFB 003.007\n"));
  out.take();
  // The first 2 is the count, followed by types 2 and 1. None is chosen although VncAuth is listed
  // first, so the server's order does not decide.
  feed(Bytes().u8(2).u8(2).u8(1));  // offers VncAuth and None
  const Frames sent = out.take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], Bytes().u8(1).v);  // None
  EXPECT_EQ(sent[1], Bytes().u8(0).v);  // ClientInit (no result read at 3.7)
  EXPECT_EQ(conn.state(), rfb::CConnection::RFBSTATE_INITIALISATION);
}

struct RefusalCase {
  // Not just a label: the test searches it for "result 1" and "result 2" to decide whether
  // AuthFailureException is required, so renaming a row can switch that check off.
  const char* name;
  const char* version;
  Bytes security;
  // Also selects a check: the rows whose message is "busy" or "server full!" must raise
  // ConnFailedException.
  const char* message;
};

TEST_F(Connection, HandshakeRefusals) {
  // From 3.7 on the server sends a count and a list, and a count of 0 is followed by a reason with
  // its length. At 3.3 it dictates one 32-bit type, where 0 means a reason follows. Results 1 and
  // 2 carry a reason at 3.8, while 5 is unknown and fails before any text is read. The lengths
  // must match the texts: "go away!!" has 9 characters, "server full!" has 12.
  const RefusalCase cases[] = {
      {"3.7 offers only VncAuth", "RFB 003.007\n", Bytes().u8(1).u8(2), "No matching security types"},
      {"3.8 offers nothing", "RFB 003.008\n", Bytes().u8(0).u32(4).text("busy"), "busy"},
      {"3.3 answers 0", "RFB 003.003\n", Bytes().u32(0).u32(12).text("server full!"), "server full!"},
      {"3.3 answers VncAuth", "RFB 003.003\n", Bytes().u32(2), "No matching security types"},
      {"3.3 answers 16", "RFB 003.003\n", Bytes().u32(16), "Unknown 3.3 security type"},
      {"3.8 result 1", "RFB 003.008\n", Bytes().u8(1).u8(1).u32(1).u32(9).text("go away!!"), "go away!!"},
      {"3.8 result 2", "RFB 003.008\n", Bytes().u8(1).u8(1).u32(2).u32(4).text("many"), "many"},
      {"3.8 result 5", "RFB 003.008\n", Bytes().u8(1).u8(1).u32(5), "Unknown security result from server"},
  };
  for (const RefusalCase& c : cases) {
    FrameSink sink;
    vncview::CVNCViewConnection cc;
    cc.Start(&sink);
    const std::string v = c.version;
    cc.PutData(reinterpret_cast<const uint8_t*>(v.data()), 12);
    std::string got;
    bool connFailed = false;
    bool authFailed = false;
    // The two specific handlers stand before the rdr::Exception one, which would otherwise catch
    // their exceptions first and leave both flags false. All the bytes go in with one call, so a
    // single PutData must carry on from the type list to the result.
    try {
      cc.PutData(c.security.v.data(), static_cast<uint32_t>(c.security.size()));
      got = "no exception";
    } catch (const rfb::ConnFailedException& e) {
      connFailed = true;
      got = e.str();
    } catch (const rfb::AuthFailureException& e) {
      authFailed = true;
      got = e.str();
    } catch (const rdr::Exception& e) {
      got = e.str();
    }
    EXPECT_EQ(got, c.message) << c.name;
    if (std::string(c.name).find("result 1") != std::string::npos ||
        std::string(c.name).find("result 2") != std::string::npos)
      EXPECT_TRUE(authFailed) << c.name;
    if (std::string(c.message) == "busy" || std::string(c.message) == "server full!") EXPECT_TRUE(connFailed) << c.name;
  }
}

TEST_F(Connection, SecurityResultComesInALaterFrame) {
  // 3.8: the server answers the client's choice with its result, so the
  // result is the next frame; the connection waits for it.
  feed(Bytes().text("RFB 003.008\n"));
  feed(Bytes().u8(2).u8(2).u8(1));
  EXPECT_EQ(conn.state(), rfb::CConnection::RFBSTATE_SECURITY_RESULT);
  feed(Bytes().u32(0));
  EXPECT_EQ(conn.state(), rfb::CConnection::RFBSTATE_INITIALISATION);
  EXPECT_EQ(out.take(), (Frames{Bytes().text("RFB 003.008\n").v, Bytes().u8(1).v, Bytes().u8(0).v}));
}

TEST_F(Connection, Version33WithNoneReadsNoSecurityResult) {
  feed(Bytes().text("RFB 003.003\n"));
  out.take();
  // At 3.3 the server decides the type itself, as a 32-bit number, so the client sends no choice
  // back. The only frame after the version reply is therefore ClientInit.
  feed(Bytes().u32(1));
  const Frames sent = out.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Bytes().u8(0).v);  // ClientInit, not shared
  feed(serverInit(32, 16, rfbtest::rgb565(), "x"));
  EXPECT_EQ(out.take(), (Frames{updateRequest(false, 32, 16)}));
}

TEST_F(Connection, ServerInitialisationSetsUpTheView) {
  handshake(64, 48, rfbtest::rgb565());
  ASSERT_NE(g_lastView, nullptr);
  // The whole list is compared, so order and extra calls both matter: title, size and pixel format
  // from ServerInit come first, then the settings from the configuration that handshake() applied.
  EXPECT_EQ(g_lastView->calls, (std::vector<std::string>{"setTitle desk", "setSize 64x48", "setPF 16",
                                                         "setAutoScroll 0", "setZoomPercent 100", "setViewParam 200",
                                                         "setViewExtraFlag 0"}));
  EXPECT_STREQ(conn.cp.name(), "desk");
  EXPECT_EQ(conn.cp.pf(), rfbtest::rgb565());
  vncview::VNCViewConfig got;
  // GetConfig reads these two fields from the live view, not from the configuration applied
  // earlier, which never set them.
  conn.GetConfig(&got);
  EXPECT_EQ(got.hWndViewer, g_lastView);
  EXPECT_EQ(got.rcView, (vncview::ViewRect{1, 2, 3, 4}));
}

TEST_F(Connection, LaterRequestsAreIncrementalAndCoverTheFramebuffer) {
  handshake();
  // The rectangle is a single pixel at 3,4, yet the next request still covers all of 64x48.
  feed(oneRawUpdate(3, 4));
  EXPECT_EQ(out.take(), (Frames{updateRequest(true, 64, 48)}));
  EXPECT_TRUE(g_lastView->has("putImage 1x1"));
  EXPECT_EQ(g_lastView->calls.back(), "refresh");
  // The request goes out only when the update is done.
  conn.requestRefresh();
  EXPECT_TRUE(out.frames.empty());
  // Exactly one frame is expected, so the earlier requestRefresh() does not add a second request
  // to the one sent at the update's end.
  feed(oneRawUpdate(0, 0));
  EXPECT_EQ(out.take(), (Frames{updateRequest(true, 64, 48)}));
}

TEST_F(Connection, TwentyFourBitsPerPixelEndsTheConnection) {
  feed(Bytes().text("RFB 003.008\n"));
  feed(Bytes().u8(1).u8(1).u32(0));
  rfb::PixelFormat pf = rfbtest::rgb888();
  pf.bitsPerPixel = 24;
  EXPECT_EQ(messageOf<rdr::Exception>([&] { feed(serverInit(64, 48, pf, "d")); }), "setPF: not 8, 16 or 32 bpp?");
}

TEST_F(Connection, DesktopSizesBeyondTheLimitAreRefused) {
  feed(Bytes().text("RFB 003.008\n"));
  feed(Bytes().u8(1).u8(1).u32(0));
  // 60000 still fits the 16-bit size fields, so it is the desktop limit that refuses it and not a
  // wrapped number. The exception comes before the factory is called, which is why no view exists.
  EXPECT_THROW(feed(serverInit(60000, 60000, rfbtest::rgb888(), "d")), rdr::BadDataException);
  EXPECT_EQ(g_lastView, nullptr);
}

TEST_F(Connection, DesktopSizeMessageBeyondTheLimitIsRefused) {
  handshake();
  Bytes b;
  // For this pseudo-encoding the rectangle's width and height are the new desktop size. Taking the
  // limit from the setting keeps the case exactly one pixel over if the limit changes.
  b.u8(0).pad(1).u16(1).rect(0, 0, rfb::maxDesktopWidth.getValue() + 1, 100, rfb::pseudoEncodingDesktopSize);
  EXPECT_THROW(feed(b), rdr::BadDataException);
  // The old width must survive, so the size has to be checked before it is stored.
  EXPECT_EQ(conn.cp.width, 64);
}

TEST_F(Connection, DesktopSizeMessageResizesTheView) {
  handshake();
  Bytes b;
  b.u8(0).pad(1).u16(1).rect(0, 0, 100, 80, rfb::pseudoEncodingDesktopSize);
  feed(b);
  EXPECT_TRUE(g_lastView->has("setSize 100x80"));
  // The request that ends this same update already uses the new size, and it stays incremental.
  EXPECT_EQ(out.take(), (Frames{updateRequest(true, 100, 80)}));
}

TEST_F(Connection, ALateUpdateEndOwesItsRequestUntilTheQueueCatchesUp) {
  handshake();
  conn.SetLate(true);
  feed(oneRawUpdate(1, 1));
  EXPECT_TRUE(out.frames.empty());  // late: no request, nothing drawn
  EXPECT_FALSE(g_lastView->has("putImage 1x1"));
  EXPECT_FALSE(g_lastView->has("refresh"));
  // No further message comes (the server waits for the request): the
  // viewer clears the flag when its queue is empty, and the request goes.
  conn.SetLate(false);
  EXPECT_EQ(out.take(), (Frames{updateRequest(false, 64, 48)}));  // whole: a picture was not drawn
  EXPECT_TRUE(g_lastView->has("refresh"));
  conn.SetLate(false);
  EXPECT_TRUE(out.frames.empty());  // owed once only
  // Once the whole-picture request has gone out, requests go back to incremental.
  feed(oneRawUpdate(1, 1));
  EXPECT_EQ(out.take(), (Frames{updateRequest(true, 64, 48)}));
}

TEST_F(Connection, ATimelyMessageAfterALateOneSendsTheRequest) {
  handshake();
  conn.SetLate(true);
  Bytes b;
  // With a rectangle count of 0 there is no picture to skip, so being late creates no debt.
  b.u8(0).pad(1).u16(0);  // an empty update: no update end
  feed(b);
  conn.SetLate(false);
  EXPECT_TRUE(out.frames.empty());  // nothing owed
  conn.SetLate(true);
  feed(oneRawUpdate(0, 0));
  conn.SetLate(false);
  // A bell. One request in total is expected by now: clearing the flag already pays the debt, as
  // the previous test shows, and the next message must not pay it again.
  feed(Bytes().u8(2));  // the next, timely message
  EXPECT_EQ(out.take(), (Frames{updateRequest(false, 64, 48)}));
}

TEST_F(Connection, PassThroughVideoFrame) {
  handshake(640, 480, rfbtest::rgb888(), vncview::kRenderPassThrough);
  EXPECT_EQ(g_lastView, nullptr);  // the null view
  Bytes b;
  b.u8(0).pad(1).u16(1).rect(8, 8, 100, 60, rfb::encodingVideo);
  // The outer length, 10, covers the inner length field (4), one byte (0x31) and five data bytes.
  // The inner length, 6, counts only what follows it.
  b.u32(4 + 1 + 5).u32(6).u8(0x31).u8(0xA0).u8(0xA1).u8(0xA2).u8(0xA3).u8(0xA4);
  feed(b);
  ASSERT_EQ(data.video.size(), 1u);
  const std::vector<uint8_t>& f = data.video[0];
  // An 8-byte header plus the five data bytes. This has to be an ASSERT, because the loop below
  // reads f[0] to f[7].
  ASSERT_EQ(f.size(), 6u + 7u);
  uint64_t header = 0;
  // Builds the header with its lowest byte first, whatever the host's byte order. The cast comes
  // before the shift because shifting an int by 32 or more is undefined. Together the checks below
  // fix the low 32 bits as 0x00700C33, so the frame starts with 33 0C 70 00.
  for (int i = 0; i < 8; i++) header |= static_cast<uint64_t>(f[i]) << (8 * i);
  EXPECT_EQ(header & 0xF, 3u);
  EXPECT_EQ((header >> 4) & 1, 1u);
  EXPECT_EQ((header >> 5) & 1, 1u);
  EXPECT_EQ((header >> 6) & 3, 0u);
  // 12 and 7 are the rectangle's 100 and 60 divided by 8 and rounded down.
  EXPECT_EQ((header >> 8) & 0xFFF, 12u);
  EXPECT_EQ((header >> 20) & 0xFFF, 7u);
  EXPECT_EQ(header >> 59, 0u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 8, f.end()), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
  EXPECT_EQ(out.take(), (Frames{updateRequest(true, 640, 480)}));
}

TEST_F(Connection, PassThroughVideoLengthBeyondTheRectangleIsRefused) {
  handshake(640, 480, rfbtest::rgb888(), vncview::kRenderPassThrough);
  // L claims 1000 bytes; the rectangle carries 10. The bell after it must
  // still be read as a message, and nothing goes to the sink.
  Bytes b;
  b.u8(0).pad(1).u16(1).rect(0, 0, 100, 60, rfb::encodingVideo);
  b.u32(10).u32(1000).u8(0x31).pad(5);
  b.u8(2);
  // A valid frame with one data byte, giving 8 + 1 = 9 bytes at the sink. It can only be decoded
  // if the bad rectangle was skipped by its outer length of 10, and not by the 1000 it claims.
  b.u8(0).pad(1).u16(1).rect(0, 0, 100, 60, rfb::encodingVideo).u32(4 + 2).u32(2).u8(0x30).u8(0xEE);
  feed(b);
  ASSERT_EQ(data.video.size(), 1u);
  EXPECT_EQ(data.video[0].size(), 9u);
  EXPECT_EQ(data.video[0][8], 0xEE);
}

TEST_F(Connection, PassThroughTightPixels) {
  handshake(640, 480, rfbtest::rgb565(), vncview::kRenderPassThrough);
  const uint16_t px[6] = {1, 2, 3, 4, 5, 6};
  rfb::RectDataInfo info;
  info.encoding = rfb::encodingTight;
  info.bytes = 12;
  // Called directly instead of through a decoder. The rectangle is given by its corners, right and
  // bottom excluded: 3 wide and 2 high, so 6 pixels of 2 bytes make the 12 in info.bytes.
  conn.putImage(rfb::Rect(300, 2, 303, 4), px, info);
  ASSERT_EQ(data.pixels.size(), 1u);
  const std::vector<uint8_t>& p = data.pixels[0];
  ASSERT_EQ(p.size(), 18u + 12u);
  EXPECT_EQ(p[0], 1);
  // An 18-byte header precedes the pixels, with its 16-bit fields low byte first. An x of 300
  // needs both bytes (0x2C, 0x01), so a swapped order or a cut to 8 bits would fail here.
  EXPECT_EQ(p[1] | (p[2] << 8), 300);
  EXPECT_EQ(p[3] | (p[4] << 8), 2);
  EXPECT_EQ(p[5] | (p[6] << 8), 3);
  EXPECT_EQ(p[7] | (p[8] << 8), 2);
  EXPECT_EQ(std::string(p.begin() + 9, p.begin() + 13), "RGBA");
  EXPECT_EQ(p[17], 0);
  EXPECT_EQ(std::memcmp(p.data() + 18, px, 12), 0);
}

TEST_F(Connection, ColourMapAndServerPixelFormat) {
  handshake(64, 48, rfbtest::colourMap8());
  g_lastView->calls.clear();
  // First entry 4, count 2, then two red-green-blue triples. Each entry is set on its own, and one
  // updateColourMap for the range follows.
  feed(Bytes().u8(1).pad(1).u16(4).u16(2).u16(1).u16(2).u16(3).u16(4).u16(5).u16(6));
  EXPECT_EQ(g_lastView->calls, (std::vector<std::string>{"setColourMapEntry 4 1 2 3", "setColourMapEntry 5 4 5 6",
                                                         "updateColourMap 4 2"}));
  g_lastView->calls.clear();
  // Makes the display itself look palette-based before the format changes. The expected calls then
  // include an update of all 256 entries after setPF.
  g_lastView->native = rfbtest::colourMap8();
  // Message 10 carries a new pixel format after three padding bytes: 16 bits, little-endian, true
  // colour, maxima 31, 63, 31 and shifts 11, 5, 0, which equals rgb565.
  feed(Bytes().u8(10).pad(3).u8(16).u8(16).u8(0).u8(1).u16(31).u16(63).u16(31).u8(11).u8(5).u8(0).pad(3));
  EXPECT_EQ(conn.cp.pf(), rfbtest::rgb565());
  EXPECT_EQ(g_lastView->calls, (std::vector<std::string>{"setPF 16", "updateColourMap 0 256"}));
  EXPECT_EQ(messageOf<rdr::Exception>([&] {
              feed(Bytes().u8(10).pad(3).u8(24).u8(24).u8(0).u8(1).u16(255).u16(255).u16(255).u8(16).u8(8).u8(0).pad(3));
            }),
            "setPF: not 8, 16 or 32 bpp?");
  // The refused 24-bit format must not replace the one in use, or later pixels would be read with
  // the wrong size.
  EXPECT_EQ(conn.cp.pf(), rfbtest::rgb565());
}

TEST_F(Connection, CutTextAndInputFollowTheConfiguration) {
  handshake();
  feed(Bytes().u8(3).pad(3).u32(2).text("hi"));
  EXPECT_TRUE(g_lastView->has("showServerCutText hi"));
  conn.sendKeyEvent(0x41, true);
  conn.sendPointerEvent(rfb::Point(1, 2), 1);
  conn.sendClientCutText("x", 1);
  EXPECT_TRUE(out.frames.empty());  // none enabled
  // A fresh configuration replaces the earlier one and is not merged with it. bServerCutText is
  // left unset here, which is why the second cut text at the end no longer reaches the view.
  vncview::VNCViewConfig config;
  config.bSendKeyboardEvent = config.bSendPointerEvent = config.bSendClipboard = 1;
  conn.ApplyConfig(config, 0, nullptr);
  conn.sendKeyEvent(0x41, true);
  // Positions are clamped to the 64x48 framebuffer before sending: -1 becomes 0, and 200 becomes
  // 47, the last row.
  conn.sendPointerEvent(rfb::Point(-1, 200), 1);
  conn.sendClientCutText("x", 1);
  EXPECT_EQ(out.take(), (Frames{Bytes().u8(4).u8(1).pad(2).u32(0x41).v, Bytes().u8(5).u8(1).u16(0).u16(47).v,
                                Bytes().u8(6).pad(3).u32(1).text("x").v}));
  g_lastView->calls.clear();
  feed(Bytes().u8(3).pad(3).u32(2).text("hi"));
  EXPECT_FALSE(g_lastView->has("showServerCutText hi"));
}

TEST_F(Connection, ConfigurationChangeReachesTheView) {
  handshake();
  g_lastView->calls.clear();
  vncview::VNCViewConfig config;
  int parent = 0;
  // The recording view ignores this pointer and logs only the mode, so the address of a local is
  // enough.
  config.hWndParent = &parent;
  config.rcView = {0, 0, 640, 480};
  config.nZoomPercent = 50;
  config.bEnableMouseAutoScroll = 1;
  conn.ApplyConfig(config, 0, nullptr);
  conn.RefreshView();
  // The list covers ApplyConfig and RefreshView together. Title, size and pixel format are missing
  // because they come from the server and not from the configuration.
  EXPECT_EQ(g_lastView->calls, (std::vector<std::string>{"setParentWindow 0", "setViewRect 640", "setAutoScroll 1",
                                                         "setZoomPercent 50", "setViewExtraFlag 0"}));
  uint32_t w = 0, l = 0;
  EXPECT_TRUE(conn.CheckViewSizeChanged(&w, &l));
  EXPECT_EQ(w, 0x00640032u);
}

TEST_F(Connection, CloseDropsTheViewAndLaterDataIsIgnored) {
  handshake();
  conn.Close("Close");
  // Asks the connection instead of following g_lastView, which may no longer point to a live view
  // after Close.
  EXPECT_EQ(conn.viewWindow(), nullptr);
  feed(oneRawUpdate(0, 0));
  conn.requestRefresh();
  conn.sendKeyEvent(1, true);
  EXPECT_TRUE(out.frames.empty());
  uint32_t w, l;
  EXPECT_FALSE(conn.CheckViewSizeChanged(&w, &l));
}

TEST_F(Connection, BadDataInAnUpdateIsRaised) {
  handshake();
  Bytes b;
  // 65 pixels wide on a framebuffer of 64: one column too many is enough to be refused.
  b.u8(0).pad(1).u16(1).rect(0, 0, 65, 1, rfb::encodingRaw).u32(4).pad(4);
  EXPECT_THROW(feed(b), rdr::BadDataException);
}

TEST_F(Connection, UnknownMessageTypeIsRaised) {
  handshake();
  EXPECT_THROW(feed(Bytes().u8(77)), rdr::BadDataException);
}

TEST(ConnectionStates, UninitialisedAndInvalid) {
  vncview::CVNCViewConnection c;
  rfb::CConnection& base = c;
  // Start has not been called yet, so there is no state in which a message could be read.
  EXPECT_EQ(messageOf<rdr::Exception>([&] { base.processMsg(); }), "CConnection::processMsg: not initialised yet?");
  FrameSink sink;
  c.Start(&sink);
  const std::string v = "RFB 001.000\n";
  EXPECT_THROW(c.PutData(reinterpret_cast<const uint8_t*>(v.data()), 12), rdr::Exception);
  // A failed version exchange is final: every later attempt to process a message raises this
  // error.
  EXPECT_EQ(messageOf<rdr::Exception>([&] { base.processMsg(); }), "CConnection::processMsg: invalid state");
  // The same type is added each time, so duplicates are not merged and each takes a place. Seven
  // more fit beside whatever the connection already holds, and the next one is refused.
  for (int i = 0; i < 7; i++) base.addSecType(1);
  EXPECT_EQ(messageOf<rdr::Exception>([&] { base.addSecType(1); }), "too many security types");
}

}  // namespace
