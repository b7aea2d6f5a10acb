#pragma once
// A loopback screen-share server for tests and the demo.
//
// It accepts sessions on our own session layer (TCP and UDP on 127.0.0.1,
// one application id), checks the viewer's login message 0x1302 (32 bytes,
// version 1), answers 0x1312 with the scripted result and then serves RFB
// for a synthetic desktop over the screen-share framing: the scripted
// version text, security (None, or a scripted refusal), ServerInit in the
// scripted pixel format, and framebuffer updates whose rectangles come from
// libvncserver's encoders (Raw, RRE, Hextile, ZRLE, Tight) with the payload
// length in front of each. It answers a non-incremental update request with
// the whole desktop and an incremental one with what changed (held until
// something does). Every RFB message goes out as one frame of 0x1304
// sub-packets; a frame plan may lose, repeat or reorder sub-packets, and
// frames can be held back. What the viewer sends is recorded, both as parsed
// client messages and as raw frames.
//
// Every public operation is safe to call from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/frameunknown.h"
#include "servers/screenshare/screensharepixels.h"

namespace servers::screenshare {

class ScreenShareServer {
 public:
  using PixelFormat = screenshare::PixelFormat;
  using Format = screenshare::Format;

  // How the RFB side behaves; read when a viewer logs in.
  struct Script {
    uint16_t loginResult = 0;              // 0x1312 result; not 0: no RFB
    std::string version = "RFB 003.008\n";  // sent as it is (any 12 bytes)
    // 3.7 and later: the offered types; empty: a failure with the reason.
    std::vector<uint8_t> securityTypes = {1};
    // 3.3: the server's choice (0: a failure with the reason).
    uint32_t securityType33 = 1;
    // 3.8: the security result (0 success; else followed by the reason).
    uint32_t securityResult = 0;
    std::string failureReason = "refused by the test server";
    Format format = Format::kRgb888;
    uint16_t width = 320;
    uint16_t height = 240;
    uint32_t seed = 1;  // the desktop's
    std::string name = "korvana test desktop";
    // Encodings of the rectangles of an update, used in turn: 0, 2, 4, 5,
    // 6, 7, 16 (libvncserver), 8 (the video hook), 1007 (Tight gradient, built
    // here). An update is cut into bands of bandHeight rows, each band one
    // call of the next encoding.
    std::vector<int32_t> encodings = {0};
    uint16_t bandHeight = 64;
    screenshare::TightOptions tight;
    // Colour-map formats: the map is sent before the first update.
    bool sendColourMap = true;
    // Updates end with a LastRect rectangle and announce 0xFFFF rectangles.
    bool lastRect = false;
  };

  // The sub-packet indexes to send for a frame, in order (an index may be
  // missing, repeated or moved); called with the frame's number (0 for the
  // first RFB message of a session) and its sub-packet count.
  using FramePlan = std::function<std::vector<int>(uint32_t frameNo, int count)>;
  // Encoding 8: the payload (U32 L, codec byte, codec data) for a
  // rectangle's pixels in the format; false: the rectangle is left out.
  using VideoHook = std::function<bool(const uint8_t* pixels, int width, int height, const PixelFormat& pf,
                                       std::vector<uint8_t>* payload)>;

  struct Login {
    uint16_t sessionId = 0;
    uint8_t shareId[16] = {};
    uint32_t localUserId = 0;
    uint32_t remoteUserId = 0;
    uint32_t shareValue = 0;
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point at;  // when it arrived
  };

  // One message the viewer sent after the handshake.
  struct ClientMessage {
    uint8_t type = 0;
    // 3 update request: incremental, x, y, w, h; 4 key: down, key; 5
    // pointer: mask, x, y; 6 cut text: text.
    uint8_t flag = 0;
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint32_t key = 0;
    std::string text;
    std::vector<uint8_t> bytes;  // the message as sent
  };

  explicit ScreenShareServer(IComponentFactory* factory);
  ~ScreenShareServer();
  ScreenShareServer(const ScreenShareServer&) = delete;
  ScreenShareServer& operator=(const ScreenShareServer&) = delete;

  // Listens on 127.0.0.1 (free ports) for the application id.
  bool Start(uint16_t appId = 1);
  void Stop();
  std::string AddrLink() const;  // "tcp:127.0.0.1:P;UDP:127.0.0.1:Q;"
  std::string TcpLink() const;
  uint16_t AppId() const;

  void SetScript(const Script& script);
  Script GetScript() const;
  void SetFramePlan(FramePlan plan);  // null: every sub-packet once, in order
  void SetSubPacketData(uint32_t bytes);  // data bytes per sub-packet (1..64512)
  void HoldFrames(bool hold);  // while set, frames wait
  void ReleaseHeld();           // sends what waits, in order
  void SetVideoHook(VideoHook hook);

  // -- driving the share --
  // Every viewer logged in watches one desktop (the first viewer while
  // nobody else watches gets it fresh from the script); these three change
  // it for all of them (false when nobody watches).
  // Redraws a rectangle; each viewer's incremental request (now or next)
  // gets it.
  bool Change(int x, int y, int w, int h, uint32_t seed);
  // Copies a rectangle and sends it at once as a CopyRect update.
  bool SendCopyRect(int srcX, int srcY, int w, int h, int dstX, int dstY);
  // A new desktop size, sent as a desktop-size rectangle; each viewer's next
  // update request gets the new desktop.
  bool SendDesktopSize(uint16_t width, uint16_t height);
  // The rest go to the newest viewer only (false without one).
  // A cursor rectangle (w x h, hotspot) in the current format.
  bool SendCursor(uint16_t width, uint16_t height, uint16_t hotX, uint16_t hotY);
  // Message type 10: later updates come in the new format (encoder streams
  // start afresh).
  bool SendPixelFormat(Format format);
  bool SendPixelFormatRaw(const PixelFormat& pf);
  bool SendColourMap(uint16_t first, uint16_t count);
  bool SendBell();
  bool SendCutText(const std::string& text);
  // One update of the rectangle with one encoding (any of the script's,
  // plus 1009: Tight raw under 12 bytes).
  bool SendRect(int x, int y, int w, int h, int32_t encoding);
  // Any bytes as one frame (malformed input).
  bool SendFrame(const std::vector<uint8_t>& rfb);
  // Any packet as it is (bad framing).
  bool SendPacket(const std::vector<uint8_t>& packet);
  // The stop message 0x1303 with the login's ids.
  bool SendStop();
  // Closes the viewer's session.
  bool CloseViewer();

  // -- serving over another carrier --
  // One viewer whose packets travel another way (a screen share carried by
  // a media stream): every framing message the server sends goes to `out`,
  // one message a call, and the carrier hands each message of the viewer
  // to LinkPacket. A link has no login: OpenLink starts the RFB handshake
  // at once, as an accepted login does. Only while the server is not
  // started and no link is open; `out` is called with the server's lock
  // held, so it must not call back into the server.
  using PacketOut = std::function<void(const uint8_t* data, uint32_t length)>;
  bool OpenLink(PacketOut out);
  void LinkPacket(const uint8_t* data, uint32_t length);
  void CloseLink();

  // -- what happened --
  std::vector<Login> Logins() const;
  uint32_t BadLogins() const;
  std::vector<ClientMessage> ClientMessages() const;
  std::vector<std::vector<uint8_t>> ViewerFrames() const;  // reassembled RFB frames from the viewer
  std::string ViewerVersion() const;  // the 12 bytes the viewer answered
  int ViewerSecurityType() const;     // -1 until chosen (3.7 and later)
  int ViewerShared() const;           // ClientInit's flag, -1 until sent
  uint32_t UpdatesSent() const;
  uint32_t FramesSent() const;
  // The current desktop and format (what the viewer should show).
  screenshare::Desktop CurrentDesktop() const;
  PixelFormat CurrentFormat() const;
  // The server's framebuffer in the current format.
  std::vector<uint8_t> ExpectedPixels() const;

  bool WaitForLogins(size_t n, uint32_t timeoutMs = 10000) const;
  bool WaitForClientMessages(size_t n, uint32_t timeoutMs = 10000) const;
  bool WaitForUpdateRequests(size_t n, uint32_t timeoutMs = 10000) const;
  bool WaitForOpenSessions(uint32_t n, uint32_t timeoutMs = 10000) const;
  uint32_t OpenSessions() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace servers::screenshare
