/*
 * Serves a generated desktop to remote viewers over RFB, behaving as a Script dictates, and
 * records what the viewers send so that callers can compare both sides. Packets arrive either from
 * a session manager through the Worker thread or from a link through LinkPacket, and both paths
 * meet in OnPacket, which handles the login and joins sub-packets into the RFB byte stream that
 * OnRfb parses. Outgoing RFB messages pass SendRfb, CutFrame and Flush, which cut them into
 * numbered sub-packets and queue them per session. One mutex guards the desktop, sessions, script
 * and records; a second one serialises Start and Stop and is taken before it.
 */
#include "servers/screenshare/screenshareserver.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/serverhost.h"
#include "servers/sessionhost/sessionworker.h"

namespace servers::screenshare {

using screenshare::Desktop;
using screenshare::PutRectHeader;
using screenshare::PutU16;
using screenshare::PutU32;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kLogin = 0x1302;
constexpr uint16_t kStop = 0x1303;
constexpr uint16_t kSub = 0x1304;
constexpr uint16_t kLoginResult = 0x1312;
// Most payload bytes one sub-packet may carry, not counting its 6-byte header. CutFrame drops a
// frame that would need larger pieces.
constexpr uint32_t kMaxData = 64512;
// The send result that means "try again later": Flush keeps the packet queued on this value,
// whereas other results remove it.
constexpr HRESULT kSendFull = static_cast<HRESULT>(0x8000000A);
// The id a link's viewer goes by (a link serves without a session manager,
// so no session can have it).
constexpr uint16_t kLinkSession = 1;

// The packet headers around the RFB data are little-endian, while RFB itself is big-endian, so
// both families of helpers are needed and must not be mixed. None of them checks bounds; callers
// test the length first.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit
  // in a signed int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// A session moves forward through these as the viewer's bytes arrive. Viewers below minor version
// 7 skip kSecType, and a refused handshake ends in kDone, where further RFB input is thrown away.
enum class Phase : uint8_t { kLogin, kVersion, kSecType, kClientInit, kNormal, kDone };

// Encodings built here rather than by libvncserver.
constexpr int32_t kTightGradient = 1007;
// These two numbers are internal selectors for EncodeRect; on the wire such rectangles carry
// encoding 7.
constexpr int32_t kTightSmallRaw = 1009;

}  // namespace

struct ScreenShareServer::Impl {
  // State of one viewer, created when its session is accepted, when its first packet comes or when
  // a link opens. Guarded by Impl::lock, like the map that holds it.
  struct Session {
    Phase phase = Phase::kLogin;
    Login login;
    int minor = 8;  // the version the viewer chose
    // Viewer frames being gathered.
    uint16_t gatherSeq = 0;
    // Index of the sub-packet expected next, or -1 while waiting for an index 0 to start a new
    // frame.
    int gatherNext = -1;
    Bytes gather;
    Bytes input;  // RFB bytes from the viewer not yet parsed
    // Sending.
    uint16_t seq = 0;
    // Counts frames without the 16-bit wrap of seq, and is what the frame plan is given.
    uint32_t frameNo = 0;
    std::deque<Bytes> out;   // sub-packets waiting for the session
    std::deque<Bytes> held;  // whole frames held back
    // This viewer's side of the share (the desktop itself is the server's).
    PixelFormat pf;
    screenshare::RectEncoder encoder;
    // Position in the script's list of encodings. It carries on from one update to the next, so
    // successive bands keep rotating through the list.
    size_t encodingTurn = 0;
    // An incremental request came while nothing had changed; the next MarkDirty answers it.
    bool requestPending = false;
    // The changed parts not yet sent (none: nothing changed): x0, y0, x1, y1
    // each. Kept apart, as a desktop server keeps its changed region, so
    // that scattered changes do not go out as the large rectangle around
    // them.
    std::vector<std::array<int, 4>> dirtyRects;
  };

  explicit Impl(IComponentFactory* f) : factory(f) {}

  ISessionManager2* Mgr() { return static_cast<ISessionManager2*>(mgr); }
  // Listening for sessions, or serving a link.
  bool Serving() const { return mgr != nullptr || static_cast<bool>(linkOut); }

  void Worker() {
    uint16_t id = 0;
    // Woken at least every 10 ms to send what met a full send buffer.
    while (notices.Next(std::chrono::milliseconds(10), &id)) {
      std::lock_guard<std::mutex> g(lock);
      if (mgr == nullptr) continue;
      // An id of 0 names no session, so nothing is drained, but the loop still goes on to flush
      // the queues.
      if (id != 0) Drain(id);
      // Sub-packets that met a full send buffer go out as room comes.
      for (auto& [sid, s] : sessions) Flush(sid, &s);
    }
  }

  // Handles the waiting events of one session. Worker calls it with lock held, so the callbacks
  // below may touch the sessions directly and must not lock again.
  void Drain(uint16_t id) {
    servers::sessionhost::DrainSessionEvents(
        Mgr(), id,
        [&](const SESSION_EVENT2& e) {
          if (e.event == SESSION_EVENT_ACCEPTED) {
            sessions[id];
          } else if (e.event == SESSION_EVENT_DATA) {
            if (e.data != nullptr && e.length > 0) OnPacket(id, e.data, e.length);
          } else if (e.event == SESSION_EVENT_SEND_READY) {
            auto it = sessions.find(id);
            if (it != sessions.end()) Flush(id, &it->second);
          }
        },
        [&] {
          // When the newest viewer goes, no other session is promoted: viewer stays 0 until the
          // next successful login, and calls aimed at the newest viewer return false meanwhile.
          sessions.erase(id);
          if (viewer == id) viewer = 0;
        });
  }

  // ---- framing ----

  void Flush(uint16_t id, Session* s) {
    // Sends in queue order until the queue is empty or the send buffer is full. On a full buffer
    // the packet stays at the front, to be retried on a SEND_READY event or by Worker's next pass.
    while (!s->out.empty()) {
      const Bytes& p = s->out.front();
      if (linkOut) {
        // The callback runs with lock held, so it must not call back into a method of this server
        // that locks, or the thread would deadlock.
        linkOut(p.data(), static_cast<uint32_t>(p.size()));
        s->out.pop_front();
        continue;
      }
      const HRESULT hr = Mgr()->SendData(id, p.data(), static_cast<uint32_t>(p.size()));
      if (hr == kSendFull) return;
      s->out.pop_front();
    }
  }

  void SendPacket(uint16_t id, Session* s, Bytes packet) {
    s->out.push_back(std::move(packet));
    Flush(id, s);
  }

  // One RFB message as one frame.
  void SendRfb(uint16_t id, Session* s, const Bytes& rfb) {
    // Counted here, even when the frame is held, so releasing it later does not count it twice.
    ++framesSent;
    if (hold) {
      // Held frames are stored uncut; they get their sequence number, frame number and plan only
      // when ReleaseHeld cuts them.
      s->held.push_back(rfb);
      return;
    }
    CutFrame(id, s, rfb);
  }

  // Cuts a message into sub-packets of 6 header bytes (type, sequence, count, index) plus data.
  // The sequence number is shared by the pieces, which lets the receiver tell frames apart.
  void CutFrame(uint16_t id, Session* s, const Bytes& rfb) {
    const uint32_t frameNo = s->frameNo++;
    const uint16_t seq = s->seq++;
    uint32_t piece = subData;
    // Count and index are single bytes, so a frame may have at most 255 pieces and the piece grows
    // when needed. With subData 1 and 1000 bytes, piece becomes (1000 + 254) / 255 = 4, giving 250
    // pieces.
    if (rfb.size() > static_cast<size_t>(piece) * 255) piece = static_cast<uint32_t>((rfb.size() + 254) / 255);
    // An empty frame, or one above 255 * 64512 bytes, is not sent, though it has already used up
    // its numbers.
    if (piece > kMaxData || rfb.empty()) return;
    const int count = static_cast<int>((rfb.size() + piece - 1) / piece);
    std::vector<int> order;
    if (plan) {
      // The plan lists the indexes to send, in order. It may leave some out, repeat or reorder
      // them; those outside 0 to count - 1 are skipped below. It runs with lock held.
      order = plan(frameNo, count);
    } else {
      for (int i = 0; i < count; ++i) order.push_back(i);
    }
    for (int i : order) {
      if (i < 0 || i >= count) continue;
      const size_t off = static_cast<size_t>(i) * piece;
      // The last piece is shorter unless the size divides evenly: 10 bytes in pieces of 4 give 4,
      // 4 and 2.
      const size_t n = rfb.size() - off < piece ? rfb.size() - off : piece;
      Bytes p(6 + n);
      PutLe16(p.data(), kSub);
      PutLe16(p.data() + 2, seq);
      p[4] = static_cast<uint8_t>(count);
      p[5] = static_cast<uint8_t>(i);
      std::memcpy(p.data() + 6, rfb.data() + off, n);
      s->out.push_back(std::move(p));
    }
    Flush(id, s);
  }

  // Entry point for incoming packets of both sessions and links; the caller holds lock. Types and
  // lengths that match no branch are ignored.
  void OnPacket(uint16_t id, const uint8_t* data, uint32_t len) {
    Session& s = sessions[id];
    if (len < 3) return;
    const uint16_t type = Le16(data);
    if (type == kLogin) {
      OnLogin(id, &s, data, len);
    } else if (type == kStop) {
      if (len == 28) ++stopsReceived;
    } else if (type == kSub && len >= 7) {
      const uint16_t seq = Le16(data + 2);
      const int count = data[4];
      const int index = data[5];
      // Index 0 starts a frame afresh, dropping whatever an unfinished one had gathered.
      if (index == 0) {
        s.gather.clear();
        s.gatherSeq = seq;
        s.gatherNext = 0;
      }
      // A gap, a repeat or a piece of another frame abandons the current one. As no index equals
      // -1, the remaining pieces are ignored until an index 0 comes.
      if (seq != s.gatherSeq || index != s.gatherNext) {
        s.gatherNext = -1;
        return;
      }
      s.gather.insert(s.gather.end(), data + 6, data + len);
      s.gatherNext = index + 1;
      // Frame borders need not match RFB message borders: the finished frame is appended to input,
      // and OnRfb takes out as many whole messages as it finds.
      if (index == count - 1) {
        s.gatherNext = -1;
        viewerFrames.push_back(s.gather);
        s.input.insert(s.input.end(), s.gather.begin(), s.gather.end());
        OnRfb(id, &s);
      }
    }
  }

  void OnLogin(uint16_t id, Session* s, const uint8_t* data, uint32_t len) {
    // A login is accepted once per session, at exactly 32 bytes and with the second word 1. A
    // rejected one gets no reply and only raises the counter.
    if (len != 32 || Le16(data + 2) != 1 || s->phase != Phase::kLogin) {
      ++badLogins;
      return;
    }
    // Layout read here: share id at 4, local user at 20, remote user at 24, share value at 28. The
    // login is recorded before the script's result is looked at, so refused logins show up in
    // Logins too.
    Login l;
    l.sessionId = id;
    std::memcpy(l.shareId, data + 4, 16);
    l.localUserId = Le32(data + 20);
    l.remoteUserId = Le32(data + 24);
    l.shareValue = Le32(data + 28);
    l.bytes.assign(data, data + len);
    l.at = Clock::now();
    logins.push_back(l);
    s->login = l;
    Bytes reply(30, 0);
    PutLe16(reply.data(), kLoginResult);
    PutLe16(reply.data() + 4, script.loginResult);
    std::memcpy(reply.data() + 6, l.shareId, 16);
    PutLe32(reply.data() + 22, l.localUserId);
    PutLe32(reply.data() + 26, l.remoteUserId);
    SendPacket(id, s, std::move(reply));
    // A non-zero result leaves the session in kLogin, so the viewer may log in again.
    if (script.loginResult != 0) return;
    BeginRfb(id, s);
  }

  // Whether a session other than `id` is in the RFB phases (it shows the
  // desktop, or is about to).
  bool OthersWatch(uint16_t id) const {
    // Sessions still logging in or already refused do not count, so they cannot keep an old
    // desktop alive.
    for (const auto& [sid, s] : sessions)
      if (sid != id && s.phase != Phase::kLogin && s.phase != Phase::kDone) return true;
    return false;
  }

  // The viewer is in: the RFB handshake starts with the version. Every
  // viewer watches the one desktop; the first of them (nobody else
  // watching) gets it fresh from the script.
  void BeginRfb(uint16_t id, Session* s) {
    viewer = id;
    // The desktop must exist before the phase leaves kLogin, since the later phases use it without
    // checking. While others watch it is kept, changes included, and the script's size and seed
    // have no effect.
    if (!desktop || !OthersWatch(id)) desktop = std::make_unique<Desktop>(script.width, script.height, script.seed);
    s->pf = screenshare::FormatOf(script.format);
    s->phase = Phase::kVersion;
    SendRfb(id, s, Bytes(script.version.begin(), script.version.end()));
  }

  // Ends the handshake with a reason. msg already holds the part that announces failure, which
  // differs by caller: a 32-bit zero security type, a zero count byte, or a non-zero 32-bit
  // security result. The length and text of the reason follow it.
  void Refuse(uint16_t id, Session* s, Bytes msg) {
    PutU32(&msg, static_cast<uint32_t>(script.failureReason.size()));
    msg.insert(msg.end(), script.failureReason.begin(), script.failureReason.end());
    SendRfb(id, s, msg);
    s->phase = Phase::kDone;
  }

  void SendServerInit(uint16_t id, Session* s) {
    Bytes m;
    PutU16(&m, desktop->Width());
    PutU16(&m, desktop->Height());
    uint8_t pf[16];
    screenshare::WritePixelFormat(s->pf, pf);
    m.insert(m.end(), pf, pf + 16);
    PutU32(&m, static_cast<uint32_t>(script.name.size()));
    m.insert(m.end(), script.name.begin(), script.name.end());
    SendRfb(id, s, m);
    // The phase changes before the colour map goes out; from here on the session counts as a
    // watcher and receives changes.
    s->phase = Phase::kNormal;
    if (!s->pf.trueColour && script.sendColourMap) SendRfb(id, s, ColourMap(0, 256));
  }

  // Builds a SetColourMapEntries message for the entries first to first + count - 1, at 6 bytes
  // each after a 6-byte header.
  static Bytes ColourMap(uint16_t first, uint16_t count) {
    Bytes m = {1, 0};
    PutU16(&m, first);
    PutU16(&m, count);
    // The index is 32 bits wide so that a range reaching the last entry ends: with first 65535 and
    // count 1 the bound is 65536, which a 16-bit counter could not reach.
    for (uint32_t i = first; i < static_cast<uint32_t>(first) + count; ++i) {
      uint16_t r, g, b;
      screenshare::ColourMapEntry(i, &r, &g, &b);
      PutU16(&m, r);
      PutU16(&m, g);
      PutU16(&m, b);
    }
    return m;
  }

  // Parses what the viewer sent, as far as it is whole.
  void OnRfb(uint16_t id, Session* s) {
    // Each pass consumes one step of the handshake or one message and looks again, because one
    // frame may bring several. It stops when the current phase needs more bytes than are there,
    // leaving them for the next frame.
    for (;;) {
      Bytes& in = s->input;
      switch (s->phase) {
        case Phase::kLogin:
        case Phase::kDone:
          in.clear();
          return;
        case Phase::kVersion: {
          if (in.size() < 12) return;
          viewerVersion.assign(in.begin(), in.begin() + 12);
          int major = 0, minor = 0;
          // "RFB 003.008" gives minor 8. Text that does not parse is treated as version 3.3, the
          // oldest form of the handshake.
          if (std::sscanf(viewerVersion.c_str(), "RFB %03d.%03d", &major, &minor) != 2) minor = 3;
          s->minor = minor;
          in.erase(in.begin(), in.begin() + 12);
          // Before 3.7 the server decides on the security type and sends it as a 32-bit value;
          // from 3.7 on it offers a list and the viewer picks one in kSecType.
          if (minor < 7) {
            Bytes m;
            PutU32(&m, script.securityType33);
            if (script.securityType33 == 0) {
              Refuse(id, s, m);
            } else if (script.securityType33 == 1) {
              SendRfb(id, s, m);
              s->phase = Phase::kClientInit;
            } else {
              // VncAuth: a challenge the viewer cannot answer.
              m.resize(m.size() + 16, 0x5A);
              SendRfb(id, s, m);
              s->phase = Phase::kDone;
            }
          } else if (script.securityTypes.empty()) {
            Refuse(id, s, Bytes{0});
          } else {
            Bytes m = {static_cast<uint8_t>(script.securityTypes.size())};
            m.insert(m.end(), script.securityTypes.begin(), script.securityTypes.end());
            SendRfb(id, s, m);
            s->phase = Phase::kSecType;
          }
          break;
        }
        case Phase::kSecType: {
          if (in.empty()) return;
          viewerSecType = in[0];
          in.erase(in.begin());
          // From 3.8 on the viewer waits for a security result; a 3.7 viewer gets none and goes
          // straight to ClientInit.
          if (s->minor >= 8) {
            Bytes m;
            PutU32(&m, script.securityResult);
            if (script.securityResult != 0) {
              Refuse(id, s, m);
              break;
            }
            SendRfb(id, s, m);
          }
          s->phase = Phase::kClientInit;
          break;
        }
        case Phase::kClientInit:
          if (in.empty()) return;
          viewerShared = in[0];
          in.erase(in.begin());
          SendServerInit(id, s);
          break;
        case Phase::kNormal:
          if (!ClientMessageStep(id, s)) return;
          break;
      }
    }
  }

  // One client message; false when it is not whole yet.
  bool ClientMessageStep(uint16_t id, Session* s) {
    // The length is worked out first and the message is taken only when it is complete, so a
    // partial one stays in input untouched. The whole message is recorded, and update requests are
    // also answered.
    Bytes& in = s->input;
    if (in.empty()) return false;
    ClientMessage m;
    m.type = in[0];
    size_t len = 0;
    switch (m.type) {
      case 0: len = 20; break;
      case 2:
        if (in.size() < 4) return false;
        // The count sits in bytes 2 and 3, hence the check for 4 bytes first. Three encodings make
        // 4 + 4 * 3 = 16 bytes. The list is recorded but does not steer the encoding, which comes
        // from the script.
        len = 4 + 4u * Be16(in.data() + 2);
        break;
      case 3: len = 10; break;
      case 4: len = 8; break;
      case 5: len = 6; break;
      case 6:
        if (in.size() < 8) return false;
        len = 8 + Be32(in.data() + 4);
        break;
      default:
        // Nothing after an unknown message can be read.
        m.bytes = in;
        clientMessages.push_back(m);
        in.clear();
        return false;
    }
    if (in.size() < len) return false;
    m.bytes.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(len));
    const uint8_t* p = m.bytes.data();
    if (m.type == 3) {
      m.flag = p[1];
      m.x = Be16(p + 2);
      m.y = Be16(p + 4);
      m.w = Be16(p + 6);
      m.h = Be16(p + 8);
    } else if (m.type == 4) {
      m.flag = p[1];
      m.key = Be32(p + 4);
    } else if (m.type == 5) {
      m.flag = p[1];
      m.x = Be16(p + 2);
      m.y = Be16(p + 4);
    } else if (m.type == 6) {
      m.text.assign(reinterpret_cast<const char*>(p + 8), len - 8);
    }
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(len));
    clientMessages.push_back(m);
    if (m.type == 3) {
      ++updateRequests;
      // A non-incremental request is answered with the whole desktop, whatever area it names. That
      // covers the noted changes too, so they are dropped first, as is a waiting request.
      if (m.flag == 0) {
        s->dirtyRects.clear();
        s->requestPending = false;
        SendUpdate(id, s, 0, 0, desktop->Width(), desktop->Height());
      } else if (!s->dirtyRects.empty()) {
        SendDirty(id, s);
      } else {
        s->requestPending = true;
      }
    }
    return true;
  }

  // Answers an incremental request with one update holding the kept parts. Corners are turned into
  // sizes here: {10, 20, 50, 40} becomes 40 by 20 at (10, 20).
  void SendDirty(uint16_t id, Session* s) {
    s->requestPending = false;
    Bytes rects;
    int n = 0;
    for (const auto& r : s->dirtyRects) AppendRegion(s, r[0], r[1], r[2] - r[0], r[3] - r[1], &rects, &n);
    s->dirtyRects.clear();
    SendRects(id, s, rects, n);
  }

  // Appends the rectangles of one encoding; their count, -1 on failure.
  int EncodeRect(Session* s, int32_t enc, int x, int y, int w, int h, Bytes* out) {
    // The count may be above 1 or 0, so callers must add up what is returned rather than count
    // their calls.
    const Desktop& d = *desktop;
    if (enc == kTightGradient || enc == kTightSmallRaw) {
      Bytes payload;
      const bool ok = enc == kTightGradient ? screenshare::TightGradientPayload(d, s->pf, x, y, w, h, &payload)
                                            : screenshare::TightSmallRawPayload(d, s->pf, x, y, w, h, &payload);
      // If the gradient payload cannot be made, the encoder's own encoding 7 is used instead; the
      // small raw form has no such fallback and fails.
      if (!ok) return enc == kTightGradient ? s->encoder.Encode(d, s->pf, 7, x, y, w, h, out, script.tight) : -1;
      PutRectHeader(out, x, y, w, h, 7);
      PutU32(out, static_cast<uint32_t>(payload.size()));
      out->insert(out->end(), payload.begin(), payload.end());
      return 1;
    }
    if (enc == 8) {
      // Without a hook, or when it declines, nothing is appended and the result is 0, which is not
      // counted as a failure. The hook runs with lock held.
      if (!videoHook) return 0;
      const Bytes px = d.Pixels(s->pf, x, y, w, h);
      Bytes payload;
      if (!videoHook(px.data(), w, h, s->pf, &payload)) return 0;
      PutRectHeader(out, x, y, w, h, 8);
      PutU32(out, static_cast<uint32_t>(payload.size()));
      out->insert(out->end(), payload.begin(), payload.end());
      return 1;
    }
    return s->encoder.Encode(d, s->pf, enc, x, y, w, h, out, script.tight);
  }

  // One framebuffer update of the region, cut into bands.
  void SendUpdate(uint16_t id, Session* s, int x, int y, int w, int h) {
    Bytes rects;
    int n = 0;
    AppendRegion(s, x, y, w, h, &rects, &n);
    SendRects(id, s, rects, n);
  }

  // The rectangles of a region, cut into bands, each band in the next
  // encoding; n counts them.
  void AppendRegion(Session* s, int x, int y, int w, int h, Bytes* rects, int* n) {
    // A height of 100 with bandHeight 32 gives bands of 32, 32, 32 and 4. Zero or less means one
    // band of the full height.
    const int band = script.bandHeight > 0 ? script.bandHeight : h;
    for (int by = y; by < y + h; by += band) {
      const int bh = y + h - by < band ? y + h - by : band;
      const std::vector<int32_t>& encs = script.encodings;
      const int32_t enc = encs.empty() ? 0 : encs[s->encodingTurn++ % encs.size()];
      const int got = EncodeRect(s, enc, x, by, w, bh, rects);
      // A failed band is counted and left out of the update, while the bands after it still go
      // out.
      if (got < 0) {
        ++encodeFailures;
        continue;
      }
      *n += got;
    }
  }

  void SendRects(uint16_t id, Session* s, const Bytes& rects, int n) {
    Bytes m = {0, 0};
    // With lastRect the count is given as 0xFFFF and the end is marked by the closing
    // pseudo-rectangle -224 instead.
    PutU16(&m, script.lastRect ? 0xFFFF : static_cast<uint16_t>(n));
    m.insert(m.end(), rects.begin(), rects.end());
    if (script.lastRect) PutRectHeader(&m, 0, 0, 0, 0, -224);
    ++updatesSent;
    SendRfb(id, s, m);
  }

  // The newest viewer, or null unless it has reached kNormal. The pointer holds only under lock
  // and until the session is erased.
  Session* Viewer() {
    if (!Serving() || viewer == 0) return nullptr;
    auto it = sessions.find(viewer);
    if (it == sessions.end() || it->second.phase != Phase::kNormal) return nullptr;
    return &it->second;
  }

  // Every session that shows the desktop (past ServerInit), the newest
  // viewer's among them.
  std::vector<std::pair<uint16_t, Session*>> Watchers() {
    // The pointers stay valid while lock is held and no session is erased, as map nodes do not
    // move.
    std::vector<std::pair<uint16_t, Session*>> all;
    if (!Serving() || !desktop) return all;
    for (auto& [sid, s] : sessions)
      if (s.phase == Phase::kNormal) all.emplace_back(sid, &s);
    return all;
  }

  // Adds a changed part to the session's region: a part that overlaps a
  // kept one joins it (and whatever the joined part then overlaps); past
  // kMaxDirtyRects parts the region becomes the rectangle around them all.
  static void AddDirty(Session* s, std::array<int, 4> r) {
    auto around = [](const std::array<int, 4>& a, const std::array<int, 4>& b) {
      return std::array<int, 4>{std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
    };
    auto& v = s->dirtyRects;
    // The scan restarts after a join because the grown part may now overlap one already passed.
    // With {0,0,10,10} and {20,0,30,10} kept, adding {5,0,25,10} joins both into {0,0,30,10}.
    // Parts that merely touch stay apart, as the comparisons are strict.
    for (size_t i = 0; i < v.size();) {
      const auto& o = v[i];
      if (o[0] < r[2] && r[0] < o[2] && o[1] < r[3] && r[1] < o[3]) {
        r = around(o, r);
        v.erase(v.begin() + static_cast<long>(i));
        i = 0;
      } else {
        ++i;
      }
    }
    v.push_back(r);
    if (v.size() > kMaxDirtyRects) {
      std::array<int, 4> all = v.front();
      for (const auto& o : v) all = around(all, o);
      v.assign(1, all);
    }
  }
  static constexpr size_t kMaxDirtyRects = 16;

  // Notes a changed part of the desktop for every watcher; a watcher whose
  // incremental request waits gets it at once.
  void MarkDirty(int x, int y, int x1, int y1) {
    for (auto& [id, s] : Watchers()) {
      AddDirty(s, {x, y, x1, y1});
      if (s->requestPending) SendDirty(id, s);
    }
  }

  // The shared desktop, from the first viewer's login on.
  std::unique_ptr<Desktop> desktop;
  IComponentFactory* factory;
  // Serialises Start and Stop. It is taken before lock, and Stop joins the worker while holding
  // this one alone, since the worker needs lock to finish its pass.
  std::mutex startStop;
  CWSessionManager* mgr = nullptr;
  uint16_t appId = 1;
  uint16_t tcpPort = 0;
  uint16_t udpPort = 0;

  // Guards the fields from here to encodeFailures, as well as the desktop, mgr, linkOut and the
  // ports. It is not recursive, so Impl's methods expect it held and do not take it.
  mutable std::mutex lock;
  std::map<uint16_t, Session> sessions;
  uint16_t viewer = 0;
  Script script;
  FramePlan plan;
  VideoHook videoHook;
  uint32_t subData = kMaxData;
  bool hold = false;
  std::vector<Login> logins;
  uint32_t badLogins = 0;
  uint32_t stopsReceived = 0;
  std::vector<ClientMessage> clientMessages;
  std::vector<Bytes> viewerFrames;
  std::string viewerVersion;
  int viewerSecType = -1;
  int viewerShared = -1;
  uint32_t updatesSent = 0;
  uint32_t framesSent = 0;
  uint32_t updateRequests = 0;
  uint32_t encodeFailures = 0;

  servers::sessionhost::SessionNotices notices;
  std::thread worker;
  // Set while a link serves the viewer.
  PacketOut linkOut;
};

ScreenShareServer::ScreenShareServer(IComponentFactory* factory) : impl_(std::make_unique<Impl>(factory)) {}

// The worker uses Impl, and destroying a thread that is still joinable would end the program, so
// it is stopped first.
ScreenShareServer::~ScreenShareServer() { Stop(); }

bool ScreenShareServer::Start(uint16_t appId) {
  // Called before startStop is taken, because Stop locks the same mutex; the clean-up after a
  // failed registration stands outside the block for that reason too.
  Stop();
  bool registered = false;
  {
    std::lock_guard<std::mutex> run(impl_->startStop);
    Impl& d = *impl_;
    if (d.factory == nullptr) return false;
    CWSessionManager* mgr = servers::sessionhost::StartSessionManager(d.factory);
    if (mgr == nullptr) return false;
    ISessionManager2* m = static_cast<ISessionManager2*>(mgr);
    uint16_t tcpPort = 0, udpPort = 0;
    if (servers::sessionhost::ListenOnLoopback(m, true, 0, &tcpPort) == 0 || servers::sessionhost::ListenOnLoopback(m, false, 0, &udpPort) == 0) {
      servers::sessionhost::StopSessionManager(mgr);
      return false;
    }
    {
      // The manager is published before the worker starts and before registering, so the first
      // notice already finds it.
      std::lock_guard<std::mutex> g(d.lock);
      d.mgr = mgr;
      d.appId = appId;
      d.tcpPort = tcpPort;
      d.udpPort = udpPort;
    }
    d.notices.Open();
    d.worker = std::thread([&d] { d.Worker(); });
    registered = d.notices.Register(m, appId, 0) == S_OK;
  }
  if (!registered) Stop();
  return registered;
}

// Does nothing when no manager is running, so it may be called repeatedly. It does not close a
// link; CloseLink does that.
void ScreenShareServer::Stop() {
  std::lock_guard<std::mutex> run(impl_->startStop);
  Impl& d = *impl_;
  CWSessionManager* mgr = nullptr;
  {
    std::lock_guard<std::mutex> g(d.lock);
    mgr = d.mgr;
  }
  if (mgr == nullptr) return;
  ISessionManager2* m = static_cast<ISessionManager2*>(mgr);
  {
    std::lock_guard<std::mutex> g(d.lock);
    for (auto& [id, s] : d.sessions) m->CloseSession(id);
  }
  // The order matters: the manager stops first, then closing the notices lets the worker leave its
  // loop and be joined. Only then are the sessions cleared and the manager released, as the worker
  // uses both.
  m->Stop();
  d.notices.Close();
  if (d.worker.joinable()) d.worker.join();
  d.notices.Clear();
  {
    std::lock_guard<std::mutex> g(d.lock);
    d.sessions.clear();
    d.viewer = 0;
    d.mgr = nullptr;
  }
  mgr->NonDelegatingRelease();
}

namespace {
// One entry of an address link, or nothing for port 0. The closing semicolon lets entries simply
// be joined, and the longest one for these callers has 20 characters.
std::string Item(const char* protocol, uint16_t port) {
  if (port == 0) return std::string();
  char text[48];
  std::snprintf(text, sizeof(text), "%s:127.0.0.1:%u;", protocol, static_cast<unsigned>(port));
  return text;
}

template <typename Pred>
bool WaitFor(Pred pred, uint32_t timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Tested before the deadline, so a timeout of 0 still checks once. The predicates lock for
    // themselves; a caller holding lock would deadlock.
    if (pred()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
}  // namespace

std::string ScreenShareServer::AddrLink() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return Item("tcp", impl_->tcpPort) + Item("UDP", impl_->udpPort);
}

std::string ScreenShareServer::TcpLink() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return Item("tcp", impl_->tcpPort);
}

uint16_t ScreenShareServer::AppId() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->appId;
}

void ScreenShareServer::SetScript(const Script& script) {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Most settings are read when they are used, so new encodings apply from the next band, but size
  // and seed wait until BeginRfb makes a desktop.
  impl_->script = script;
}

ScreenShareServer::Script ScreenShareServer::GetScript() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->script;
}

void ScreenShareServer::SetFramePlan(FramePlan plan) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->plan = std::move(plan);
}

void ScreenShareServer::SetSubPacketData(uint32_t bytes) {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Kept between 1 and kMaxData; a zero would make CutFrame divide by zero.
  impl_->subData = bytes == 0 ? 1 : (bytes > kMaxData ? kMaxData : bytes);
}

// Affects frames sent from now on. Turning it off does not send those already held, which wait for
// ReleaseHeld.
void ScreenShareServer::HoldFrames(bool hold) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->hold = hold;
}

void ScreenShareServer::ReleaseHeld() {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  if (!d.Serving()) return;
  for (auto& [id, s] : d.sessions) {
    while (!s.held.empty()) {
      // Goes to CutFrame directly, since SendRfb would put the frame back in the queue while hold
      // is set.
      d.CutFrame(id, &s, s.held.front());
      s.held.pop_front();
    }
  }
}

void ScreenShareServer::SetVideoHook(VideoHook hook) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->videoHook = std::move(hook);
}

bool ScreenShareServer::Change(int x, int y, int w, int h, uint32_t seed) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  if (d.Watchers().empty()) return false;
  d.desktop->Change(x, y, w, h, seed);
  // The far corner is taken before x and y are clamped. For x = -5 and w = 10 it is 5, so columns
  // 0 to 4 are marked; clamping first would mark 0 to 9.
  const int x1 = std::min<int>(x + w, d.desktop->Width()), y1 = std::min<int>(y + h, d.desktop->Height());
  x = std::max(x, 0);
  y = std::max(y, 0);
  // A change wholly outside the desktop still counts as done, but there is nothing to send.
  if (x1 <= x || y1 <= y) return true;
  d.MarkDirty(x, y, x1, y1);
  return true;
}

bool ScreenShareServer::SendCopyRect(int srcX, int srcY, int w, int h, int dstX, int dstY) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  const auto watchers = d.Watchers();
  if (watchers.empty()) return false;
  // The server's copy is moved as well, so that it matches what the viewers show once they follow
  // the rectangle.
  d.desktop->Copy(srcX, srcY, w, h, dstX, dstY);
  Bytes r;
  PutRectHeader(&r, dstX, dstY, w, h, 1);
  PutU32(&r, 4);
  PutU16(&r, static_cast<uint16_t>(srcX));
  PutU16(&r, static_cast<uint16_t>(srcY));
  // Sent at once to each watcher, without waiting for an update request. One buffer serves them
  // all because it holds no pixels and so does not depend on the pixel format.
  for (auto& [id, s] : watchers) d.SendRects(id, s, r, 1);
  return true;
}

bool ScreenShareServer::SendDesktopSize(uint16_t width, uint16_t height) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  const auto watchers = d.Watchers();
  if (watchers.empty()) return false;
  d.desktop->Resize(width, height, d.script.seed + 1);
  Bytes r;
  PutRectHeader(&r, 0, 0, width, height, -223);
  for (auto& [id, s] : watchers) {
    d.SendRects(id, s, r, 1);
    // Parts noted for the old size may lie outside the new one, so they are replaced by the whole
    // new desktop. Its pixels are not sent here but wait in dirtyRects.
    s->dirtyRects.assign(1, {0, 0, width, height});
  }
  return true;
}

bool ScreenShareServer::SendCursor(uint16_t width, uint16_t height, uint16_t hotX, uint16_t hotY) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Session* s = d.Viewer();
  if (s == nullptr) return false;
  Bytes r;
  PutRectHeader(&r, hotX, hotY, width, height, -239);
  // The pixels come from a small desktop made just for the shape, in the viewer's current format;
  // the shared desktop is not touched.
  const Desktop shape(width, height, 77);
  const Bytes px = shape.Pixels(s->pf, 0, 0, width, height);
  r.insert(r.end(), px.begin(), px.end());
  // An arrow: row y shows its first y + 1 pixels.
  const int rowBytes = (width + 7) / 8;
  // The mask follows the pixels, leftmost pixel in the highest bit and rows padded to whole bytes.
  // A width of 10 takes 2 bytes a row: row 0 is 80 00, row 2 is E0 00 and row 9 is FF C0.
  for (int y = 0; y < height; ++y)
    for (int b = 0; b < rowBytes; ++b) {
      uint8_t bits = 0;
      for (int k = 0; k < 8; ++k)
        if (b * 8 + k <= y) bits |= static_cast<uint8_t>(0x80 >> k);
      r.push_back(bits);
    }
  d.SendRects(d.viewer, s, r, 1);
  return true;
}

bool ScreenShareServer::SendPixelFormat(Format format) { return SendPixelFormatRaw(screenshare::FormatOf(format)); }

bool ScreenShareServer::SendPixelFormatRaw(const PixelFormat& pf) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Session* s = d.Viewer();
  if (s == nullptr) return false;
  Bytes m = {10, 0, 0, 0};
  uint8_t w[16];
  screenshare::WritePixelFormat(pf, w);
  m.insert(m.end(), w, w + 16);
  d.SendRfb(d.viewer, s, m);
  // The message goes out first, so rectangles in the new format follow it. A format with a zero
  // maximum is sent but not adopted, and the server keeps encoding in the old one.
  if (pf.redMax != 0 && pf.greenMax != 0 && pf.blueMax != 0) {
    s->pf = pf;
    s->encoder.Reset();
  }
  return true;
}

bool ScreenShareServer::SendColourMap(uint16_t first, uint16_t count) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Session* s = d.Viewer();
  if (s == nullptr) return false;
  d.SendRfb(d.viewer, s, Impl::ColourMap(first, count));
  return true;
}

bool ScreenShareServer::SendBell() { return SendFrame(Bytes{2}); }

bool ScreenShareServer::SendCutText(const std::string& text) {
  Bytes m = {3, 0, 0, 0};
  PutU32(&m, static_cast<uint32_t>(text.size()));
  m.insert(m.end(), text.begin(), text.end());
  return SendFrame(m);
}

bool ScreenShareServer::SendRect(int x, int y, int w, int h, int32_t encoding) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Session* s = d.Viewer();
  if (s == nullptr) return false;
  Bytes r;
  // A result of 0 still sends an update, one without rectangles, and returns true; only a failed
  // encoding returns false.
  const int n = d.EncodeRect(s, encoding, x, y, w, h, &r);
  if (n < 0) return false;
  d.SendRects(d.viewer, s, r, n);
  return true;
}

bool ScreenShareServer::SendFrame(const std::vector<uint8_t>& rfb) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Session* s = d.Viewer();
  if (s == nullptr) return false;
  d.SendRfb(d.viewer, s, rfb);
  return true;
}

// Queues the bytes as they are, with no framing and regardless of HoldFrames. Unlike SendFrame it
// does not need kNormal, so it also works during the handshake.
bool ScreenShareServer::SendPacket(const std::vector<uint8_t>& packet) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  if (!d.Serving() || d.viewer == 0) return false;
  auto it = d.sessions.find(d.viewer);
  if (it == d.sessions.end()) return false;
  d.SendPacket(d.viewer, &it->second, packet);
  return true;
}

bool ScreenShareServer::SendStop() {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  if (!d.Serving() || d.viewer == 0) return false;
  auto it = d.sessions.find(d.viewer);
  if (it == d.sessions.end()) return false;
  // The stop message names the share by the ids from the viewer's own login, and like SendPacket
  // it bypasses held frames.
  const Login& l = it->second.login;
  Bytes m(28, 0);
  PutLe16(m.data(), kStop);
  std::memcpy(m.data() + 4, l.shareId, 16);
  PutLe32(m.data() + 20, l.localUserId);
  PutLe32(m.data() + 24, l.remoteUserId);
  d.SendPacket(d.viewer, &it->second, std::move(m));
  return true;
}

bool ScreenShareServer::CloseViewer() {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  if (!d.Serving() || d.viewer == 0) return false;
  if (d.mgr != nullptr) d.Mgr()->CloseSession(d.viewer);
  // Erased right away rather than on the close event; should that event still come, erasing the id
  // again does nothing.
  d.sessions.erase(d.viewer);
  d.viewer = 0;
  return true;
}

bool ScreenShareServer::OpenLink(PacketOut out) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  // A link and a session manager exclude each other here, and an empty callback is refused because
  // an empty linkOut means no link.
  if (d.mgr != nullptr || d.linkOut || !out) return false;
  d.linkOut = std::move(out);
  d.sessions.erase(kLinkSession);
  Impl::Session& s = d.sessions[kLinkSession];
  s.login.sessionId = kLinkSession;
  // There is no login on a link: the handshake starts at once, so out may be called with the
  // version before this method returns.
  d.BeginRfb(kLinkSession, &s);
  return true;
}

void ScreenShareServer::LinkPacket(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  if (!d.linkOut || data == nullptr || length == 0) return;
  d.OnPacket(kLinkSession, data, length);
}

void ScreenShareServer::CloseLink() {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  if (!d.linkOut) return;
  d.linkOut = nullptr;
  d.sessions.erase(kLinkSession);
  // The desktop is kept, but with no watcher left the next viewer gets a fresh one.
  if (d.viewer == kLinkSession) d.viewer = 0;
}

std::vector<ScreenShareServer::Login> ScreenShareServer::Logins() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->logins;
}

uint32_t ScreenShareServer::BadLogins() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->badLogins;
}

std::vector<ScreenShareServer::ClientMessage> ScreenShareServer::ClientMessages() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->clientMessages;
}

std::vector<std::vector<uint8_t>> ScreenShareServer::ViewerFrames() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->viewerFrames;
}

std::string ScreenShareServer::ViewerVersion() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->viewerVersion;
}

int ScreenShareServer::ViewerSecurityType() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->viewerSecType;
}

int ScreenShareServer::ViewerShared() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->viewerShared;
}

uint32_t ScreenShareServer::UpdatesSent() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->updatesSent;
}

uint32_t ScreenShareServer::FramesSent() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->framesSent;
}

screenshare::Desktop ScreenShareServer::CurrentDesktop() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  const Impl& d = *impl_;
  // Returns a copy. Without a current viewer it builds the desktop the script describes, which is
  // what the first viewer would get.
  if (d.desktop && d.viewer != 0 && d.sessions.count(d.viewer) != 0) return *d.desktop;
  return Desktop(d.script.width, d.script.height, d.script.seed);
}

ScreenShareServer::PixelFormat ScreenShareServer::CurrentFormat() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  const Impl& d = *impl_;
  // A viewer of 0 matches no session as long as ids start at 1, and a session before BeginRfb has
  // no format yet; both cases fall back to the script's format.
  auto it = d.sessions.find(d.viewer);
  if (it != d.sessions.end() && it->second.phase != Phase::kLogin) return it->second.pf;
  return screenshare::FormatOf(d.script.format);
}

std::vector<uint8_t> ScreenShareServer::ExpectedPixels() const {
  // Each getter takes lock on its own, so the desktop and the format should not be changing while
  // this is called.
  const Desktop desk = CurrentDesktop();
  return desk.Pixels(CurrentFormat(), 0, 0, desk.Width(), desk.Height());
}

bool ScreenShareServer::WaitForLogins(size_t n, uint32_t timeoutMs) const {
  // The records are not cleared, so n is the total since the server was built, not the number of
  // logins since this call. The waits for messages and update requests count the same way.
  return WaitFor([&] { return Logins().size() >= n; }, timeoutMs);
}

bool ScreenShareServer::WaitForClientMessages(size_t n, uint32_t timeoutMs) const {
  return WaitFor([&] { return ClientMessages().size() >= n; }, timeoutMs);
}

bool ScreenShareServer::WaitForUpdateRequests(size_t n, uint32_t timeoutMs) const {
  return WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(impl_->lock);
        return impl_->updateRequests >= n;
      },
      timeoutMs);
}

uint32_t ScreenShareServer::OpenSessions() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  // Counts sessions in whatever phase, including those not yet logged in or already refused, and
  // an open link's session.
  return static_cast<uint32_t>(impl_->sessions.size());
}

bool ScreenShareServer::WaitForOpenSessions(uint32_t n, uint32_t timeoutMs) const {
  // Waits for exactly n, unlike the other waits, so that it can also be used to wait for sessions
  // to go away.
  return WaitFor([&] { return OpenSessions() == n; }, timeoutMs);
}

}  // namespace servers::screenshare
