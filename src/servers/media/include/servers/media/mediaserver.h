#pragma once
// A loopback media server for tests and the in-process demo meeting.
//
// It accepts media sessions through our own session layer (TCP, UDP and KCP
// on 127.0.0.1, one registered application id), reads the media session
// protocol in both of its forms (raw: first byte 1..6; TLV: items, command
// tag 10 first) and relays each published stream to its subscribers:
//   - a send login (raw 1 / TLV command 10) makes a session the publisher of
//     a stream, a recv login (raw 2 / TLV 12) a subscriber; the stream key is
//     the channel id in decimal text for the raw form and login text 1 (the
//     stream id) for the TLV form;
//   - each login is answered in the session's own form (raw 17/18, 6 bytes;
//     TLV 11/13 with a result item), accepted (0) or refused as scripted or
//     for a token the stream's token table does not hold;
//   - from a publisher, audio packets (data units), video packets (control
//     packets) and data packets go to every subscriber of its stream; from a
//     subscriber, video and data packets go to the stream's publisher; each
//     packet is rewritten into the receiving session's form;
//   - transport feedback (control sub-type 6) goes to the publisher from one
//     subscriber of the stream only, the first that sends it, until that
//     one leaves: the sender's feedback matches each of its packets with one
//     arrival, on one receiver's clock;
//   - unknown or malformed packets are dropped and counted.
// Loss, loss bursts, a fixed delay and reordering can be switched on for the
// relay path to subscribers, and loss for control packets towards the
// publisher; all random decisions come from seeded generators, so counts are
// deterministic for a given packet sequence.
//
// Every public operation is safe to call from any thread. The server shares
// the process's socket layer through the component factory it is given (one
// socket layer per process) but runs its own session manager.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/frameunknown.h"

namespace servers::media {

class MediaServer {
 public:
  // Packet form of a session, fixed by its first packet.
  enum class Form : uint8_t { kUnknown = 0, kRaw = 1, kTlv = 2 };
  // Which login a session made.
  enum class Side : uint8_t { kNone = 0, kSend = 1, kRecv = 2 };

  struct Options {
    uint16_t appId = 1;      // the media application id the clients address
    uint16_t tcpPort = 0;    // 0: a free port
    uint16_t udpPort = 0;    // 0: a free port (the UDP listen also carries KCP)
    bool tcp = true;
    bool udp = true;
    uint8_t securityType = 0;  // as RegisterApplication takes it
  };

  // One login as the server read it.
  struct LoginRecord {
    uint16_t sessionId = 0;  // the server's id of the session
    Form form = Form::kUnknown;
    Side side = Side::kNone;
    std::string key;  // the stream key
    uint32_t channelId = 0;  // raw form
    uint32_t checkCode = 0;  // raw form
    std::string text1, text2, text3;  // TLV form, without their zero bytes
    uint8_t result = 0;  // what the server answered (0 accepted)
    std::vector<uint8_t> bytes;  // the login packet as received
  };

  // Counters of one stream (all counts since Start or ResetCounters).
  struct StreamStats {
    uint32_t publishers = 0;   // logged-in publishing sessions now
    uint32_t subscribers = 0;  // logged-in subscribing sessions now
    uint64_t unitsIn = 0;      // audio packets (data units) from publishers
    uint64_t unitsRelayed = 0;  // data-unit copies sent to subscribers
    uint64_t unitsDropped = 0;  // data-unit copies dropped by loss or burst
    uint64_t controlRelayed = 0;  // publisher video packets sent to subscribers
    uint64_t dataRelayed = 0;     // publisher data packets sent to subscribers
    uint64_t toPublisher = 0;     // subscriber packets sent to the publisher
    uint64_t toPublisherDropped = 0;  // subscriber packets dropped by control loss
    uint64_t feedbackLeftOut = 0;     // transport feedback of the other subscribers
    uint64_t reportsLeftOut = 0;      // QoS reports of the other subscribers (figures filled)
  };

  explicit MediaServer(IComponentFactory* factory);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Starts the session manager, the listens and the worker threads; false
  // (nothing left running) when a listen or the session layer fails. A
  // running server is stopped first; counters start from zero, refusal
  // scripts and impairments stay as set.
  bool Start(const Options& options);
  bool Start();  // default options
  // Closes every session, stops the session manager and joins the threads.
  // Packets still waiting for their delay are discarded. Idempotent.
  void Stop();
  bool Running() const;

  uint16_t AppId() const;
  uint16_t TcpPort() const;
  uint16_t UdpPort() const;
  // "tcp:127.0.0.1:P;UDP:127.0.0.1:Q;KCP:127.0.0.1:Q;" (the enabled listens).
  std::string AddrLink() const;
  std::string TcpLink() const;  // "tcp:127.0.0.1:P;" ("" without TCP)
  std::string UdpLink() const;  // "UDP:127.0.0.1:Q;" ("" without UDP)
  std::string KcpLink() const;  // "KCP:127.0.0.1:Q;" ("" without UDP)

  // -- scripted login answers --
  // Refuses logins of one stream key with the result (0 clears the script).
  void RefuseStream(const std::string& key, uint8_t result);
  // Refuses every login with the result (0 clears); a per-stream script wins.
  void RefuseAll(uint8_t result);

  // -- stream tokens --
  // The tokens a stream accepts: a TLV send login on the key must carry the
  // publish token and a TLV recv login the subscribe token as login text 2,
  // else it is refused with kTokenRefused. A per-stream refusal script wins;
  // keys without an entry take any token; raw logins carry none.
  static constexpr uint8_t kTokenRefused = 4;
  void SetStreamTokens(const std::string& key, const std::string& publishToken, const std::string& subscribeToken);
  void ClearStreamTokens(const std::string& key);
  void ClearAllStreamTokens();

  // -- impairments of the relay path (all thread-safe) --
  // Random loss of data units, drawn per subscriber copy. An empty key
  // applies to every stream. Rate in [0, 1].
  void SetUnitLoss(double rate, uint32_t seed, const std::string& key = "");
  // Drops the next n data units published on the stream (for all its
  // subscribers).
  void DropNextUnits(const std::string& key, uint32_t n);
  // Delays every packet to subscribers by ms (0: sent at once).
  void SetDelay(uint32_t ms);
  // Swaps a data unit with the next one of the same subscriber with the
  // probability (0: off). A held unit is sent after at most 200 ms even if
  // no next unit comes.
  void SetReorder(double probability, uint32_t seed);
  // Random loss of packets from subscribers to the publisher.
  void SetControlLoss(double rate, uint32_t seed);
  // The downstream statistics a relaying server puts into the QoS reports it
  // passes to a publisher (bytes 4-9 of a report): what the receivers behind
  // it see. By default the server fills them in from the reports of the
  // stream's subscribers, as a relaying server does, keeping the last report
  // of each: bc the subscribers counted, bplr / bpld / bfplr the means of
  // their plr / pld / fplr, and bovr the percentage of them over the good
  // condition that the publisher's configuration message set (fplr above its
  // fecplr, or plr above its plr; 0 and 10 until that message is seen).
  //
  // SetRelayFigures(false): a plain relay that passes the subscribers'
  // reports on as they are (a receiving client writes these figures as 0).
  void SetRelayFigures(bool on);
  // Fixed figures for one stream, as a relaying server with other receivers
  // behind it would report them; they win over the computed ones. Reports
  // shorter than a report are passed on untouched.
  struct DownstreamFigures {
    uint8_t bovr = 0;
    uint8_t bplr = 0;
    uint8_t bpld = 0;
    uint8_t bfplr = 0;
    uint16_t bc = 0;
  };
  void SetDownstreamFigures(const std::string& key, const DownstreamFigures& figures);
  void ClearDownstreamFigures(const std::string& key);
  // QoS reports relayed to the publishers of the stream with figures filled in.
  uint64_t ReportsFilled(const std::string& key) const;

  // All impairments off (pending bursts cleared).
  void ClearImpairments();

  // -- counters and waits --
  uint32_t Publishers(const std::string& key) const;
  uint32_t Subscribers(const std::string& key) const;
  // Logged-in sessions of the stream (publishers + subscribers).
  uint32_t SessionsOnStream(const std::string& key) const;
  // Sessions the server holds open now (logged in or not).
  uint32_t OpenSessions() const;
  // Logged-in sessions over every stream.
  uint32_t LoggedInSessions() const;
  StreamStats Stats(const std::string& key) const;
  std::vector<LoginRecord> Logins() const;
  size_t LoginCount() const;
  // The last login packet received (empty when none).
  std::vector<uint8_t> LastLoginBytes() const;
  // Packets no rule applied to (unknown, malformed, before login).
  uint64_t DroppedMalformed() const;
  void ResetCounters();

  // Bounded waits on the counters; true when reached within timeoutMs.
  bool WaitForPublishers(const std::string& key, uint32_t n, uint32_t timeoutMs = 10000) const;
  bool WaitForSubscribers(const std::string& key, uint32_t n, uint32_t timeoutMs = 10000) const;
  bool WaitForLogins(size_t n, uint32_t timeoutMs = 10000) const;
  bool WaitForOpenSessions(uint32_t n, uint32_t timeoutMs = 10000) const;

 private:
  struct Impl;
  void StopLocked();
  std::unique_ptr<Impl> impl_;
};

}  // namespace servers::media
