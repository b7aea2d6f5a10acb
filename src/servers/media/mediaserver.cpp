#include "servers/media/mediaserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "framework/componentids.h"
#include "servers/sessionhost/sessionhost.h"
#include "wnetwork/wnetwork.h"

namespace servers::media {

namespace {

using Clock = std::chrono::steady_clock;

// Raw packet types.
constexpr uint8_t kRawSendLogin = 1;
constexpr uint8_t kRawRecvLogin = 2;
constexpr uint8_t kRawSendLogout = 3;
constexpr uint8_t kRawRecvLogout = 4;
constexpr uint8_t kRawAudio = 5;
constexpr uint8_t kRawVideo = 6;
constexpr uint8_t kRawSendLoginReply = 17;
constexpr uint8_t kRawRecvLoginReply = 18;
constexpr uint32_t kRawLoginLength = 10;
constexpr uint32_t kRawReplyLength = 6;

// TLV tags and commands.
constexpr uint8_t kTagCommand = 10;
constexpr uint8_t kTagResult = 11;
constexpr uint8_t kTagText1 = 20;
constexpr uint8_t kTagText2 = 21;
constexpr uint8_t kTagText3 = 22;
constexpr uint8_t kTagAudio = 30;
constexpr uint8_t kTagVideo = 31;
constexpr uint8_t kTagData = 40;
constexpr uint8_t kCmdSendLogin = 10;
constexpr uint8_t kCmdSendLoginReply = 11;
constexpr uint8_t kCmdRecvLogin = 12;
constexpr uint8_t kCmdRecvLoginReply = 13;
constexpr uint8_t kCmdAudio = 20;
constexpr uint8_t kCmdVideo = 21;
constexpr uint8_t kCmdData = 24;
constexpr uint32_t kTlvItemHeader = 5;

// A unit held back for reordering goes out at the latest after this.
constexpr auto kReorderHoldLimit = std::chrono::milliseconds(200);
// The sender thread's longest sleep when nothing is due.
constexpr auto kIdleWait = std::chrono::milliseconds(20);

// What a packet carries once its form is taken off.
enum class Kind : uint8_t { kNone, kSendLogin, kRecvLogin, kSendLogout, kRecvLogout, kAudio, kVideo, kData };

struct Packet {
  Kind kind = Kind::kNone;
  const uint8_t* payload = nullptr;  // audio / video / data
  uint32_t length = 0;
  // Logins.
  uint32_t channelId = 0;
  uint32_t checkCode = 0;
  const uint8_t* text[3] = {nullptr, nullptr, nullptr};
  uint32_t textLength[3] = {0, 0, 0};
  bool hasText[3] = {false, false, false};
};

uint32_t ReadU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

bool ParseRaw(const uint8_t* data, uint32_t len, Packet* out) {
  if (len < 1) return false;
  switch (data[0]) {
    case kRawSendLogin:
    case kRawRecvLogin:
      if (len != kRawLoginLength) return false;
      out->kind = data[0] == kRawSendLogin ? Kind::kSendLogin : Kind::kRecvLogin;
      out->channelId = ReadU32(data + 2);
      out->checkCode = ReadU32(data + 6);
      return true;
    case kRawSendLogout:
    case kRawRecvLogout:
      if (len < 2) return false;
      out->kind = data[0] == kRawSendLogout ? Kind::kSendLogout : Kind::kRecvLogout;
      return true;
    case kRawAudio:
    case kRawVideo:
      out->kind = data[0] == kRawAudio ? Kind::kAudio : Kind::kVideo;
      out->payload = data + 1;
      out->length = len - 1;
      return true;
    default:
      return false;
  }
}

// Reads the items in place; an item whose length runs past the data ends the
// reading (the items before it still count). A later item of the same tag
// replaces an earlier one.
bool ParseTlv(const uint8_t* data, uint32_t len, Packet* out) {
  const uint8_t* value[256] = {};
  uint32_t valueLength[256] = {};
  bool present[256] = {};
  uint32_t pos = 0;
  while (len - pos >= kTlvItemHeader) {
    const uint8_t tag = data[pos];
    const uint32_t n = ReadU32(data + pos + 1);
    if (n > len - pos - kTlvItemHeader) break;
    value[tag] = data + pos + kTlvItemHeader;
    valueLength[tag] = n;
    present[tag] = true;
    pos += kTlvItemHeader + n;
  }
  if (!present[kTagCommand] || valueLength[kTagCommand] < 1) return false;
  auto payload = [&](uint8_t tag) {
    if (!present[tag]) return false;
    out->payload = value[tag];
    out->length = valueLength[tag];
    return true;
  };
  switch (value[kTagCommand][0]) {
    case kCmdSendLogin:
    case kCmdRecvLogin: {
      out->kind = value[kTagCommand][0] == kCmdSendLogin ? Kind::kSendLogin : Kind::kRecvLogin;
      const uint8_t tags[3] = {kTagText1, kTagText2, kTagText3};
      for (int i = 0; i < 3; ++i) {
        if (!present[tags[i]]) continue;
        out->hasText[i] = true;
        out->text[i] = value[tags[i]];
        // Texts carry their zero byte; what follows a zero is not text.
        const void* zero = std::memchr(value[tags[i]], 0, valueLength[tags[i]]);
        out->textLength[i] = zero != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - value[tags[i]])
                                             : valueLength[tags[i]];
      }
      // The stream id is the stream's key: a login without it names nothing.
      return out->hasText[0] && out->textLength[0] > 0;
    }
    case kCmdAudio:
      out->kind = Kind::kAudio;
      return payload(kTagAudio);
    case kCmdVideo:
      out->kind = Kind::kVideo;
      return payload(kTagVideo);
    case kCmdData:
      out->kind = Kind::kData;
      return payload(kTagData);
    default:
      return false;
  }
}

// A seeded random draw: deterministic for a given seed and draw sequence.
struct Chance {
  double rate = 0;
  std::mt19937 rng;
  void Set(double r, uint32_t seed) {
    rate = r < 0 ? 0 : (r > 1 ? 1 : r);
    rng.seed(seed);
  }
  bool Hit() {
    if (rate <= 0) return false;
    const double x = static_cast<double>(rng()) / 4294967296.0;
    return x < rate;
  }
};

}  // namespace

struct MediaServer::Impl {
  struct Stream;

  struct Session {
    Form form = Form::kUnknown;
    Side side = Side::kNone;
    Stream* stream = nullptr;  // set while logged in
    // A data unit held back to be swapped with the next one.
    std::vector<uint8_t> held;
    bool hasHeld = false;
    Clock::time_point heldSince;
    // The subscriber's last QoS report, for the downstream figures.
    bool hasReport = false;
    uint8_t plr = 0, pld = 0, fplr = 0;
  };

  struct Stream {
    std::vector<uint16_t> publishers;
    std::vector<uint16_t> subscribers;
    StreamStats stats;
    uint32_t burst = 0;
    const std::string* key = nullptr;  // the map's own key
    bool fillFigures = false;
    DownstreamFigures figures;
    uint64_t reportsFilled = 0;
    // The good condition from the publisher's configuration message.
    uint8_t goodFecplr = 0;
    uint8_t goodPlr = 10;
    // The subscriber whose transport feedback goes to the publishers (0:
    // none yet).
    uint16_t feedbackFrom = 0;
    // The subscriber whose QoS reports go to the publishers while the
    // server fills the downstream figures (0: none yet).
    uint16_t reportFrom = 0;
  };

  struct Pending {
    Clock::time_point due;
    uint16_t sessionId = 0;
    std::vector<uint8_t> bytes;
  };

  explicit Impl(IComponentFactory* f)
      : factory(f),
        host(f, lock,
             servers::sessionhost::SessionHost::Handlers{[this](uint16_t id) { sessions[id]; },
                                   [this](uint16_t id, const uint8_t* data, uint32_t len) { OnData(id, data, len); },
                                   [this](uint16_t id) { Forget(id); }}) {}

  void Forget(uint16_t id) {
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    Unlink(id, &it->second);
    sessions.erase(it);
  }

  static void RemoveId(std::vector<uint16_t>* v, uint16_t id) {
    for (size_t i = 0; i < v->size(); ++i) {
      if ((*v)[i] == id) {
        v->erase(v->begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

  void Unlink(uint16_t id, Session* s) {
    if (s->stream != nullptr) {
      RemoveId(&s->stream->publishers, id);
      RemoveId(&s->stream->subscribers, id);
      if (s->stream->feedbackFrom == id) s->stream->feedbackFrom = 0;
      if (s->stream->reportFrom == id) s->stream->reportFrom = 0;
      s->stream->stats.publishers = static_cast<uint32_t>(s->stream->publishers.size());
      s->stream->stats.subscribers = static_cast<uint32_t>(s->stream->subscribers.size());
    }
    s->stream = nullptr;
    s->side = Side::kNone;
    s->hasHeld = false;
    s->hasReport = false;
  }

  void OnData(uint16_t id, const uint8_t* data, uint32_t len) {
    auto it = sessions.find(id);
    if (it == sessions.end()) it = sessions.emplace(id, Session()).first;
    Session& s = it->second;
    Packet p;
    const bool tlv = data[0] == kTagCommand;
    const bool ok = tlv ? ParseTlv(data, len, &p) : ParseRaw(data, len, &p);
    if (!ok) {
      ++malformed;
      return;
    }
    // Data packets travel as TLV in both forms, so they do not tell the form.
    if (s.form == Form::kUnknown && p.kind != Kind::kData) s.form = tlv ? Form::kTlv : Form::kRaw;
    switch (p.kind) {
      case Kind::kSendLogin:
      case Kind::kRecvLogin:
        OnLogin(id, &s, p, tlv, data, len);
        break;
      case Kind::kSendLogout:
        if (s.side == Side::kSend) Unlink(id, &s);
        break;
      case Kind::kRecvLogout:
        if (s.side == Side::kRecv) Unlink(id, &s);
        break;
      case Kind::kAudio:
      case Kind::kVideo:
      case Kind::kData:
        if (s.stream == nullptr) {
          ++malformed;
        } else if (s.side == Side::kSend) {
          FromPublisher(s.stream, p);
        } else if (p.kind == Kind::kAudio) {
          // Subscribers do not publish data units.
          ++malformed;
        } else {
          ToPublishers(s.stream, id, &s, p);
        }
        break;
      case Kind::kNone:
        ++malformed;
        break;
    }
  }

  void OnLogin(uint16_t id, Session* s, const Packet& p, bool tlv, const uint8_t* data, uint32_t len) {
    LoginRecord r;
    r.sessionId = id;
    r.form = tlv ? Form::kTlv : Form::kRaw;
    r.side = p.kind == Kind::kSendLogin ? Side::kSend : Side::kRecv;
    if (tlv) {
      std::string* texts[3] = {&r.text1, &r.text2, &r.text3};
      for (int i = 0; i < 3; ++i)
        if (p.hasText[i]) texts[i]->assign(reinterpret_cast<const char*>(p.text[i]), p.textLength[i]);
      r.key = r.text1;
    } else {
      r.channelId = p.channelId;
      r.checkCode = p.checkCode;
      r.key = std::to_string(p.channelId);
    }
    r.bytes.assign(data, data + len);
    auto refusal = refused.find(r.key);
    if (refusal != refused.end()) {
      r.result = refusal->second;
    } else if (tlv && !TokenAccepted(r)) {
      r.result = kTokenRefused;
    } else {
      r.result = refuseAll;
    }
    if (r.result == 0) {
      // A new login replaces whatever the session was linked to before.
      Unlink(id, s);
      Stream& st = StreamFor(r.key);
      s->stream = &st;
      s->side = r.side;
      if (r.side == Side::kSend) {
        st.publishers.push_back(id);
        st.stats.publishers = static_cast<uint32_t>(st.publishers.size());
      } else {
        st.subscribers.push_back(id);
        st.stats.subscribers = static_cast<uint32_t>(st.subscribers.size());
      }
    }
    // The reply goes in the form of this login.
    uint8_t reply[12];
    uint32_t replyLen = 0;
    if (tlv) {
      reply[0] = kTagCommand;
      PutU32(reply + 1, 1);
      reply[5] = r.side == Side::kSend ? kCmdSendLoginReply : kCmdRecvLoginReply;
      reply[6] = kTagResult;
      PutU32(reply + 7, 1);
      reply[11] = r.result;
      replyLen = 12;
    } else {
      std::memset(reply, 0, sizeof(reply));
      reply[0] = r.side == Side::kSend ? kRawSendLoginReply : kRawRecvLoginReply;
      reply[1] = r.result;
      replyLen = kRawReplyLength;
    }
    host.Send(id, reply, replyLen);
    logins.push_back(std::move(r));
  }

  // A stream with a token table admits only logins that carry its token for
  // their side.
  bool TokenAccepted(const LoginRecord& r) const {
    auto it = tokens.find(r.key);
    if (it == tokens.end()) return true;
    const std::string& wanted = r.side == Side::kSend ? it->second.first : it->second.second;
    return r.text2 == wanted;
  }

  // Writes the packet in the form of the receiving session into `out`.
  // Data packets go to raw sessions as audio packets: a raw reader knows
  // only types 5 and 6, and data is read as audio by both sides anyway.
  static void Frame(Form form, Kind kind, const uint8_t* payload, uint32_t length, std::vector<uint8_t>* out) {
    if (form == Form::kTlv) {
      const uint8_t cmd = kind == Kind::kAudio ? kCmdAudio : (kind == Kind::kVideo ? kCmdVideo : kCmdData);
      const uint8_t tag = kind == Kind::kAudio ? kTagAudio : (kind == Kind::kVideo ? kTagVideo : kTagData);
      out->resize(2 * kTlvItemHeader + 1 + length);
      uint8_t* w = out->data();
      w[0] = kTagCommand;
      PutU32(w + 1, 1);
      w[5] = cmd;
      w[6] = tag;
      PutU32(w + 7, length);
      if (length > 0) std::memcpy(w + 11, payload, length);
    } else {
      out->resize(1 + length);
      (*out)[0] = kind == Kind::kVideo ? kRawVideo : kRawAudio;
      if (length > 0) std::memcpy(out->data() + 1, payload, length);
    }
  }

  Chance* UnitLossFor(const std::string* key) {
    auto it = unitLoss.find(*key);
    if (it != unitLoss.end()) return &it->second;
    it = unitLoss.find(std::string());
    return it != unitLoss.end() ? &it->second : nullptr;
  }

  Stream& StreamFor(const std::string& key) {
    auto it = streams.try_emplace(key).first;
    it->second.key = &it->first;
    return it->second;
  }

  void FromPublisher(Stream* st, const Packet& p) {
    // Configuration message (control packet sub-type 4, 11 bytes): bytes 3
    // and 4 are the good condition's fecplr and plr.
    if (p.kind == Kind::kVideo && p.length == 11 && p.payload[0] == 0x43 && p.payload[1] == 11 &&
        p.payload[2] == 0) {
      st->goodFecplr = p.payload[3];
      st->goodPlr = p.payload[4];
    }
    if (p.kind != Kind::kAudio) {
      for (uint16_t sub : st->subscribers) {
        auto it = sessions.find(sub);
        if (it == sessions.end()) continue;
        Frame(it->second.form, p.kind, p.payload, p.length, &out);
        Emit(sub, out.data(), static_cast<uint32_t>(out.size()));
        if (p.kind == Kind::kVideo)
          ++st->stats.controlRelayed;
        else
          ++st->stats.dataRelayed;
      }
      return;
    }
    ++st->stats.unitsIn;
    bool burst = false;
    if (st->burst > 0) {
      --st->burst;
      burst = true;
    }
    Chance* loss = nullptr;
    if (!burst && !unitLoss.empty()) loss = UnitLossFor(st->key);
    for (uint16_t sub : st->subscribers) {
      auto it = sessions.find(sub);
      if (it == sessions.end()) continue;
      Session& s = it->second;
      if (burst || (loss != nullptr && loss->Hit())) {
        ++st->stats.unitsDropped;
        continue;
      }
      ++st->stats.unitsRelayed;
      Frame(s.form, Kind::kAudio, p.payload, p.length, &out);
      if (s.hasHeld) {
        // The held unit goes after this one: the two are swapped.
        Emit(sub, out.data(), static_cast<uint32_t>(out.size()));
        Emit(sub, s.held.data(), static_cast<uint32_t>(s.held.size()));
        s.hasHeld = false;
      } else if (reorder.Hit()) {
        s.held.assign(out.begin(), out.end());
        s.hasHeld = true;
        s.heldSince = Clock::now();
        anyHeld = true;
      } else {
        Emit(sub, out.data(), static_cast<uint32_t>(out.size()));
      }
    }
  }

  // The downstream figures of a stream from its subscribers' last reports.
  DownstreamFigures FiguresFromSubscribers(const Stream& st) const {
    uint32_t counted = 0, over = 0, plr = 0, pld = 0, fplr = 0;
    for (uint16_t sub : st.subscribers) {
      auto it = sessions.find(sub);
      if (it == sessions.end() || !it->second.hasReport) continue;
      const Session& s = it->second;
      ++counted;
      plr += s.plr;
      pld += s.pld;
      fplr += s.fplr;
      if (s.fplr > st.goodFecplr || s.plr > st.goodPlr) ++over;
    }
    DownstreamFigures f;
    if (counted == 0) return f;
    f.bc = static_cast<uint16_t>(counted);
    f.bovr = static_cast<uint8_t>(over * 100 / counted);
    f.bplr = static_cast<uint8_t>(plr / counted);
    f.bpld = static_cast<uint8_t>(pld / counted);
    f.bfplr = static_cast<uint8_t>(fplr / counted);
    return f;
  }

  // The largest loss, loss run and loss after repair among the stream's
  // subscribers' last reports (each field on its own).
  void WorstLoss(const Stream& st, uint8_t* plr, uint8_t* pld, uint8_t* fplr) const {
    for (uint16_t sub : st.subscribers) {
      auto it = sessions.find(sub);
      if (it == sessions.end() || !it->second.hasReport) continue;
      *plr = std::max(*plr, it->second.plr);
      *pld = std::max(*pld, it->second.pld);
      *fplr = std::max(*fplr, it->second.fplr);
    }
  }

  // Whether a subscriber's packet of a kind that only one subscriber may
  // send on goes on: the first subscriber that sends one is chosen, until
  // it leaves (then *chosen is 0 again).
  static bool FromChosen(uint16_t* chosen, uint16_t fromId) {
    if (*chosen == 0) *chosen = fromId;
    return *chosen == fromId;
  }

  void ToPublishers(Stream* st, uint16_t fromId, Session* from, const Packet& p) {
    // Transport feedback (control packet, sub-type 6) reports the arrival of
    // every unit the publisher sent. Each subscriber reports the same
    // numbers on its own clock, and the sender's history matches a number
    // once, so only one subscriber's feedback is passed on.
    if (p.kind == Kind::kVideo && p.length >= 3 && p.payload[0] == 0x63 && !FromChosen(&st->feedbackFrom, fromId)) {
      ++st->stats.feedbackLeftOut;
      return;
    }
    Packet q = p;
    // QoS report: type 2 in the low four bits of byte 0, 14 bytes at least.
    if (p.kind == Kind::kVideo && p.length >= 14 && (p.payload[0] & 0x0F) == 2) {
      from->hasReport = true;
      from->plr = p.payload[1];
      from->pld = p.payload[2];
      from->fplr = p.payload[3];
      if (st->fillFigures || relayFigures) {
        // A relaying server reports once a period for all its receivers:
        // one subscriber's reports go on, the first that sends one until it
        // leaves. The publisher reads its rates per report, and reports of
        // several receivers, each on its own clock, would come moments
        // apart. The downstream figures carry every subscriber's losses,
        // and the loss fields the worst subscriber's, so that the
        // publisher's repair still covers the receiver that loses most.
        if (!FromChosen(&st->reportFrom, fromId)) {
          ++st->stats.reportsLeftOut;
          return;
        }
        const DownstreamFigures f = st->fillFigures ? st->figures : FiguresFromSubscribers(*st);
        report.assign(p.payload, p.payload + p.length);
        WorstLoss(*st, &report[1], &report[2], &report[3]);
        report[4] = f.bovr;
        report[5] = f.bplr;
        report[6] = f.bpld;
        report[7] = f.bfplr;
        report[8] = static_cast<uint8_t>(f.bc);
        report[9] = static_cast<uint8_t>(f.bc >> 8);
        q.payload = report.data();
        ++st->reportsFilled;
      }
    }
    for (uint16_t pub : st->publishers) {
      auto it = sessions.find(pub);
      if (it == sessions.end()) continue;
      if (controlLoss.Hit()) {
        ++st->stats.toPublisherDropped;
        continue;
      }
      Frame(it->second.form, q.kind, q.payload, q.length, &out);
      host.Send(pub, out.data(), static_cast<uint32_t>(out.size()));
      ++st->stats.toPublisher;
    }
  }

  // Sends to a subscriber now, or after the configured delay. Called under
  // `lock`.
  void Emit(uint16_t id, const uint8_t* data, uint32_t len) {
    const uint32_t delay = delayMs;
    if (delay == 0) {
      host.Send(id, data, len);
      return;
    }
    std::lock_guard<std::mutex> g(delayLock);
    Pending item;
    item.due = Clock::now() + std::chrono::milliseconds(delay);
    item.sessionId = id;
    if (!spare.empty()) {
      item.bytes = std::move(spare.back());
      spare.pop_back();
    }
    item.bytes.assign(data, data + len);
    // Kept in due order; with a fixed delay that is the back.
    auto pos = pending.end();
    while (pos != pending.begin() && std::prev(pos)->due > item.due) --pos;
    pending.insert(pos, std::move(item));
    delayCv.notify_one();
  }

  // -- sender: delayed packets and reorder hold-backs --
  void Sender() {
    std::vector<Pending> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> g(delayLock);
        if (senderStop) return;
        auto wake = Clock::now() + kIdleWait;
        if (!pending.empty() && pending.front().due < wake) wake = pending.front().due;
        delayCv.wait_until(g, wake, [&] { return senderStop || (!pending.empty() && pending.front().due <= Clock::now()); });
        if (senderStop) return;
        const auto now = Clock::now();
        while (!pending.empty() && pending.front().due <= now) {
          batch.push_back(std::move(pending.front()));
          pending.pop_front();
        }
      }
      for (Pending& item : batch)
        host.Send(item.sessionId, item.bytes.data(), static_cast<uint32_t>(item.bytes.size()));
      {
        std::lock_guard<std::mutex> g(delayLock);
        for (Pending& item : batch) spare.push_back(std::move(item.bytes));
      }
      batch.clear();
      FlushHeld(false);
    }
  }

  // Sends held units whose time is up (all of them when `all`).
  void FlushHeld(bool all) {
    std::lock_guard<std::mutex> g(lock);
    if (!anyHeld || !host.Running()) return;
    const auto now = Clock::now();
    bool still = false;
    for (auto& [id, s] : sessions) {
      if (!s.hasHeld) continue;
      if (all || now - s.heldSince >= kReorderHoldLimit) {
        s.hasHeld = false;
        Emit(id, s.held.data(), static_cast<uint32_t>(s.held.size()));
      } else {
        still = true;
      }
    }
    anyHeld = still;
  }

  IComponentFactory* factory;
  std::mutex startStop;  // serialises Start and Stop
  Options options;

  mutable std::mutex lock;  // the host's state and everything below up to the sender
  std::map<uint16_t, Session> sessions;
  std::map<std::string, Stream> streams;
  std::map<std::string, uint8_t> refused;
  std::map<std::string, std::pair<std::string, std::string>> tokens;  // key -> publish, subscribe
  uint8_t refuseAll = 0;
  std::map<std::string, Chance> unitLoss;
  Chance reorder;
  Chance controlLoss;
  bool relayFigures = true;  // a relaying server fills them by default
  uint32_t delayMs = 0;
  bool anyHeld = false;
  std::vector<LoginRecord> logins;
  uint64_t malformed = 0;
  std::vector<uint8_t> out;  // framing buffer, reused
  std::vector<uint8_t> report;  // a relayed QoS report being filled in, reused

  // Its handlers run with `lock` held.
  servers::sessionhost::SessionHost host;

  std::mutex delayLock;
  std::condition_variable delayCv;
  std::deque<Pending> pending;
  std::vector<std::vector<uint8_t>> spare;
  bool senderStop = false;
  std::thread sender;
};

// ---- public face ------------------------------------------------------------

MediaServer::MediaServer(IComponentFactory* factory) : impl_(std::make_unique<Impl>(factory)) {}

MediaServer::~MediaServer() { Stop(); }

bool MediaServer::Start(const Options& options) {
  std::lock_guard<std::mutex> run(impl_->startStop);
  StopLocked();
  Impl& d = *impl_;
  servers::sessionhost::SessionHost::Listens listens;
  listens.tcp = options.tcp;
  listens.tcpPort = options.tcpPort;
  listens.udp = options.udp;
  listens.udpPort = options.udpPort;
  const bool started = d.host.Start(options.appId, options.securityType, listens, [&] {
    // A fresh run counts from zero; scripts and impairments stay as set.
    d.logins.clear();
    d.malformed = 0;
    for (auto& [key, st] : d.streams) st.stats = StreamStats();
    d.options = options;
  });
  if (!started) return false;
  {
    std::lock_guard<std::mutex> g(d.delayLock);
    d.senderStop = false;
  }
  d.sender = std::thread([&d] { d.Sender(); });
  return true;
}

bool MediaServer::Start() { return Start(Options()); }

void MediaServer::Stop() {
  std::lock_guard<std::mutex> run(impl_->startStop);
  StopLocked();
}

void MediaServer::StopLocked() {
  Impl& d = *impl_;
  {
    std::lock_guard<std::mutex> g(d.lock);
    if (!d.host.Running()) return;
  }
  // Delayed packets are discarded: the sender goes first.
  {
    std::lock_guard<std::mutex> g(d.delayLock);
    d.senderStop = true;
  }
  d.delayCv.notify_all();
  if (d.sender.joinable()) d.sender.join();
  d.host.Stop(
      [&] {
        for (auto& [id, s] : d.sessions) d.host.Close(id);
      },
      [&] {
        d.sessions.clear();
        for (auto& [key, st] : d.streams) {
          st.publishers.clear();
          st.subscribers.clear();
          st.stats.publishers = 0;
          st.stats.subscribers = 0;
        }
        d.anyHeld = false;
      });
  std::lock_guard<std::mutex> g(d.delayLock);
  for (auto& item : d.pending) d.spare.push_back(std::move(item.bytes));
  d.pending.clear();
}

bool MediaServer::Running() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->host.Running();
}

uint16_t MediaServer::AppId() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->options.appId;
}

uint16_t MediaServer::TcpPort() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->host.TcpPort();
}

uint16_t MediaServer::UdpPort() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->host.UdpPort();
}

std::string MediaServer::TcpLink() const { return servers::sessionhost::LoopbackLink("tcp", TcpPort()); }
std::string MediaServer::UdpLink() const { return servers::sessionhost::LoopbackLink("UDP", UdpPort()); }
std::string MediaServer::KcpLink() const { return servers::sessionhost::LoopbackLink("KCP", UdpPort()); }
std::string MediaServer::AddrLink() const { return TcpLink() + UdpLink() + KcpLink(); }

void MediaServer::RefuseStream(const std::string& key, uint8_t result) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (result == 0)
    impl_->refused.erase(key);
  else
    impl_->refused[key] = result;
}

void MediaServer::RefuseAll(uint8_t result) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->refuseAll = result;
}

void MediaServer::SetStreamTokens(const std::string& key, const std::string& publishToken,
                                      const std::string& subscribeToken) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->tokens[key] = {publishToken, subscribeToken};
}

void MediaServer::ClearStreamTokens(const std::string& key) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->tokens.erase(key);
}

void MediaServer::ClearAllStreamTokens() {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->tokens.clear();
}

void MediaServer::SetUnitLoss(double rate, uint32_t seed, const std::string& key) {
  std::lock_guard<std::mutex> g(impl_->lock);
  if (rate <= 0)
    impl_->unitLoss.erase(key);
  else
    impl_->unitLoss[key].Set(rate, seed);
}

void MediaServer::DropNextUnits(const std::string& key, uint32_t n) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->StreamFor(key).burst = n;
}

void MediaServer::SetDelay(uint32_t ms) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->delayMs = ms;
}

void MediaServer::SetReorder(double probability, uint32_t seed) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->reorder.Set(probability, seed);
}

void MediaServer::SetControlLoss(double rate, uint32_t seed) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->controlLoss.Set(rate, seed);
}

void MediaServer::SetRelayFigures(bool on) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->relayFigures = on;
}

void MediaServer::SetDownstreamFigures(const std::string& key, const DownstreamFigures& figures) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl::Stream& st = impl_->StreamFor(key);
  st.fillFigures = true;
  st.figures = figures;
}

void MediaServer::ClearDownstreamFigures(const std::string& key) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->StreamFor(key).fillFigures = false;
}

uint64_t MediaServer::ReportsFilled(const std::string& key) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->streams.find(key);
  return it == impl_->streams.end() ? 0 : it->second.reportsFilled;
}

void MediaServer::ClearImpairments() {
  {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->unitLoss.clear();
    impl_->reorder.Set(0, 0);
    impl_->controlLoss.Set(0, 0);
    impl_->delayMs = 0;
    for (auto& [key, st] : impl_->streams) st.burst = 0;
  }
  // Units held back for reordering are let go now rather than stranded.
  impl_->FlushHeld(true);
}

uint32_t MediaServer::Publishers(const std::string& key) const { return Stats(key).publishers; }

uint32_t MediaServer::Subscribers(const std::string& key) const { return Stats(key).subscribers; }

uint32_t MediaServer::SessionsOnStream(const std::string& key) const {
  const StreamStats s = Stats(key);
  return s.publishers + s.subscribers;
}

uint32_t MediaServer::OpenSessions() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return static_cast<uint32_t>(impl_->sessions.size());
}

uint32_t MediaServer::LoggedInSessions() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  uint32_t n = 0;
  for (const auto& [id, s] : impl_->sessions)
    if (s.stream != nullptr) ++n;
  return n;
}

MediaServer::StreamStats MediaServer::Stats(const std::string& key) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->streams.find(key);
  return it != impl_->streams.end() ? it->second.stats : StreamStats();
}

std::vector<MediaServer::LoginRecord> MediaServer::Logins() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->logins;
}

size_t MediaServer::LoginCount() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->logins.size();
}

std::vector<uint8_t> MediaServer::LastLoginBytes() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->logins.empty() ? std::vector<uint8_t>() : impl_->logins.back().bytes;
}

uint64_t MediaServer::DroppedMalformed() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->malformed;
}

void MediaServer::ResetCounters() {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->logins.clear();
  impl_->malformed = 0;
  for (auto& [key, st] : impl_->streams) {
    const uint32_t pubs = st.stats.publishers;
    const uint32_t subs = st.stats.subscribers;
    st.stats = StreamStats();
    st.stats.publishers = pubs;
    st.stats.subscribers = subs;
  }
}

bool MediaServer::WaitForPublishers(const std::string& key, uint32_t n, uint32_t timeoutMs) const {
  return servers::sessionhost::PollUntil([&] { return Publishers(key) == n; }, timeoutMs);
}

bool MediaServer::WaitForSubscribers(const std::string& key, uint32_t n, uint32_t timeoutMs) const {
  return servers::sessionhost::PollUntil([&] { return Subscribers(key) == n; }, timeoutMs);
}

bool MediaServer::WaitForLogins(size_t n, uint32_t timeoutMs) const {
  return servers::sessionhost::PollUntil([&] { return LoginCount() >= n; }, timeoutMs);
}

bool MediaServer::WaitForOpenSessions(uint32_t n, uint32_t timeoutMs) const {
  return servers::sessionhost::PollUntil([&] { return OpenSessions() == n; }, timeoutMs);
}

}  // namespace servers::media
