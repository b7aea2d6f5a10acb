#pragma once
// The KCP ARQ engine that gives KCP sessions their reliability, written from
// the published protocol (24-byte little-endian segment head: conversation,
// command, fragment, window, timestamp, sequence, next expected, length).
// Added here: a counter of unacknowledged bytes and a cap on the send queue.
//
// Not thread-safe: the owning session serialises every call with its KCP lock.
#include <cstdint>
#include <vector>

namespace WNET_NETWORK {

// Parameters of this system's KCP sessions.
inline constexpr uint32_t KCP_CONVERSATION = 0x11223344;
inline constexpr uint32_t KCP_MTU = 1400;
inline constexpr uint32_t KCP_HEAD_SIZE = 24;
inline constexpr uint32_t KCP_MSS = KCP_MTU - KCP_HEAD_SIZE;  // 1376
inline constexpr uint32_t KCP_WINDOW = 128;
inline constexpr uint32_t KCP_INTERVAL_MS = 10;
inline constexpr uint32_t KCP_MIN_RTO_MS = 30;
inline constexpr uint32_t KCP_MAX_FRAGMENTS = 255;
inline constexpr uint32_t KCP_SEND_QUEUE_CAP = 2048;
// Largest message the owner can take out of the engine (its receive buffer).
inline constexpr uint32_t KCP_MAX_MESSAGE = 65536;
// A send this long after the last update asks the flush thread for an update now.
inline constexpr uint32_t KCP_FLUSH_REQUEST_MS = 11;

// Recv: the next message was dropped as undeliverable.
inline constexpr int KCP_RECV_DROPPED = -4;

// Segment commands.
enum : uint8_t { KCP_CMD_PUSH = 81, KCP_CMD_ACK = 82, KCP_CMD_WASK = 83, KCP_CMD_WINS = 84 };

class CKcp;
// Emits one datagram (segments packed up to the MTU). Answer ignored.
typedef int (*KcpOutputFn)(const char* data, int len, CKcp* kcp, void* user);

class CKcp {
 public:
  CKcp(uint32_t conv, void* user);
  ~CKcp();
  CKcp(const CKcp&) = delete;
  CKcp& operator=(const CKcp&) = delete;

  void SetOutput(KcpOutputFn output) { output_ = output; }
  void* User() const { return user_; }

  // Window sizes in segments; values <= 0 keep the current one.
  void SetWndSize(int sendWnd, int recvWnd);
  // nodelay (0/1), update interval (10..5000 ms), fast resend count, congestion window off.
  // Negative values keep the current setting.
  void SetNoDelay(int nodelay, int intervalMs, int resend, int noCwnd);
  void SetMinRto(uint32_t ms) { rxMinRto_ = ms; }
  void SetFastResend(uint32_t count) { fastResend_ = count; }
  // Messages larger than this are refused at send and dropped at receive
  // (0 = only the fragment limit applies).
  void SetMaxMessage(uint32_t bytes) { maxMessage_ = bytes; }

  // Queues one message. 0, or -1 when the send queue holds the cap or more,
  // -2 for a too long message (more than 255 fragments or the maximum).
  int Send(const uint8_t* data, uint32_t len);
  // Takes one complete message. Its length, -1 when none is complete,
  // -3 when capacity is too small (the message stays), KCP_RECV_DROPPED when
  // the next message could never be taken and was dropped instead (longer than
  // the maximum message, or more fragments than the receive window holds);
  // call again for the messages after it.
  int Recv(uint8_t* buffer, uint32_t capacity);
  // Messages dropped at receive so far.
  uint64_t DroppedMessages() const { return droppedMessages_; }
  // Length of the next complete message, -1 when none.
  int PeekSize() const;
  // Feeds one received datagram. 0 when every segment was taken; negative when
  // the rest of the datagram was ignored (-1 short/foreign, -2 bad length, -3 bad command).
  int Input(const uint8_t* data, uint32_t size);
  // Drives timers and sends what is due; current is a millisecond clock.
  void Update(uint32_t current);
  // When Update should next be called.
  uint32_t Check(uint32_t current) const;
  void Flush();

  uint64_t UnackedBytes() const { return unackedBytes_; }
  uint32_t SendQueueCount() const { return sndQueue_.count; }
  uint32_t SendBufferCount() const { return sndBuf_.count; }
  // Segments handed to the engine and not yet acknowledged.
  uint32_t WaitSend() const { return sndQueue_.count + sndBuf_.count; }
  bool IsDead() const { return state_ != 0; }
  uint32_t RxRto() const { return rxRto_; }
  uint64_t TotalRetransmits() const { return xmit_; }

 private:
  struct Segment {
    Segment* prev;
    Segment* next;
    uint32_t conv, cmd, frg, wnd, ts, sn, una, len;
    uint32_t resendts, rto, fastack, xmit;
    uint8_t data[KCP_MSS];
  };
  struct List {
    Segment head;  // sentinel
    uint32_t count = 0;
    List();
    bool Empty() const { return head.next == &head; }
    Segment* First() const { return head.next; }
    Segment* Last() const { return head.prev; }
    static void Unlink(Segment* s);
    static void InsertAfter(Segment* pos, Segment* s);
    void PushBack(Segment* s) {
      InsertAfter(head.prev, s);
      ++count;
    }
  };

  Segment* NewSegment();
  void FreeSegment(Segment* s);
  void FreeList(List* list);
  uint8_t* Encode(uint8_t* p, const Segment& s) const;
  void Emit(int len);
  void UpdateAck(int32_t rtt);
  void ShrinkBuf();
  void ParseAck(uint32_t sn);
  void ParseUna(uint32_t una);
  void ParseFastAck(uint32_t sn);
  void ParseData(Segment* seg);
  // Moves the in-order segments at the head of the receive buffer into the
  // receive queue while it has room.
  void MoveReadyToQueue();
  // Frees the fragments of a dropped message that reached the queue head;
  // true when the queue was full before (the window re-opened).
  bool DiscardHeadFragments();
  // True when the message at the queue head can never be taken.
  bool HeadUndeliverable() const;
  void RemoveAcked(Segment* s);
  uint32_t WndUnused() const;

  uint32_t conv_;
  void* user_;
  KcpOutputFn output_ = nullptr;
  uint32_t mtu_ = KCP_MTU, mss_ = KCP_MSS, state_ = 0;
  uint32_t sndUna_ = 0, sndNxt_ = 0, rcvNxt_ = 0;
  uint32_t ssthresh_ = 2;
  int32_t rxRttVal_ = 0, rxSrtt_ = 0;
  uint32_t rxRto_ = 200, rxMinRto_ = 100;
  uint32_t sndWnd_ = 32, rcvWnd_ = KCP_WINDOW, rmtWnd_ = 32, cwnd_ = 0, probe_ = 0;
  uint32_t current_ = 0, interval_ = 100, tsFlush_ = 100;
  uint64_t xmit_ = 0;
  uint32_t nodelay_ = 0, updated_ = 0;
  uint32_t tsProbe_ = 0, probeWait_ = 0;
  uint32_t deadLink_ = 20, incr_ = 0;
  uint32_t fastResend_ = 0;
  uint32_t noCwnd_ = 0;
  uint32_t maxMessage_ = 0;
  bool discarding_ = false;  // the rest of a dropped message is still to come
  uint64_t droppedMessages_ = 0;
  uint64_t unackedBytes_ = 0;
  List sndQueue_, rcvQueue_, sndBuf_, rcvBuf_;
  List freeSegs_;
  std::vector<uint32_t> ackList_;  // sn, ts pairs; capacity kept between flushes
  std::vector<uint8_t> buffer_;    // one outgoing datagram
};

// Signed distance next - now on the 32-bit clock: used as is when its magnitude
// is at most 999999 ms, otherwise taken as a clock wrap and reversed.
int64_t KcpTimeDiff(uint32_t next, uint32_t now);
inline bool KcpTimeReached(uint32_t next, uint32_t now) { return KcpTimeDiff(next, now) <= 0; }

// Makes an engine with this system's parameters (windows 128/128, no-delay,
// 10 ms interval, fast resend 1, no congestion window, message mode, minimum
// RTO 30 ms, messages up to 65536 bytes) and runs its first update at now.
CKcp* CreateSessionKcp(void* user, KcpOutputFn output, uint32_t now);

}  // namespace WNET_NETWORK
