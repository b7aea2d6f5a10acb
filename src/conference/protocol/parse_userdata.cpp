// User data (command 6700): messages between participants that the room
// server relays unread. The envelope names source and destination; the inner
// element "msg" carries the message and its id.
#include <tinyxml.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conference/confeventcallback.h"
#include "conference/conflog.h"
#include "conference/confparse.h"
#include "conference/confrecords.h"
#include "conference/logmask.h"
#include "conference/notifyrecords.h"
#include "conference/voteinfo.h"
#include "framework/textutil.h"
#include "framework/xmlutil.h"
#include "parse_internal.h"

namespace confparse {
namespace {

// Start value for reads that may find nothing. A -1 actually sent looks the same as a missing
// field.
constexpr int kAbsent = -1;
// Vote texts are taken only when shorter than this many bytes.
constexpr size_t kVoteTextLimit = 1024;

// Keeps the low eight bits, so values outside 0 to 255 wrap instead of being clamped: 256 becomes
// 0 and -1 becomes 255.
uint8_t Byte(int value) { return static_cast<uint8_t>(value & 0xFF); }

using confxml::Int;
using confxml::IntOr;
using confxml::Text;
// A vote text as sent (UTF-8), or null when absent or too long for the vote.
const char* VoteText(TiXmlElement* parent, const char* name) {
  const char* t = Text(parent, name);
  // The length is counted in bytes without the terminator, so 1023 bytes pass and 1024 give null.
  // A text that is too long is refused whole, which avoids cutting a UTF-8 sequence in the middle.
  if (t == nullptr || std::char_traits<char>::length(t) >= kVoteTextLimit) return nullptr;
  return t;
}

// Converts UTF-8 to wide text of at most maxChars characters. False when the
// text does not convert or is longer.
bool ToWide(const char* text, size_t maxChars, std::wstring* out) {
  if (text == nullptr) return false;
  // Empty text succeeds here with an empty result, so the test on n below can treat zero as a
  // failure.
  if (*text == '\0') {
    out->clear();
    return true;
  }
  // A character takes at most four bytes: a longer text cannot fit.
  if (std::char_traits<char>::length(text) > 4 * maxChars) return false;
  // The buffer has one unit more than the converter is offered, so a zero follows even if it fills
  // its whole range. With maxChars 4 there are 6 units and 5 are offered; a text of five units
  // that converts gives len 5 and is refused.
  std::vector<wchar_t> buf(maxChars + 2, L'\0');
  // One spare unit so that an over-long text is seen rather than cut.
  int n = WBASELIB::Utf8ToWide(text, buf.data(), static_cast<int>(maxChars + 1));
  if (n <= 0) return false;
  // The length comes from the buffer and not from n, so it does not matter whether n counts a
  // terminator.
  size_t len = wcsnlen(buf.data(), maxChars + 1);
  if (len > maxChars) return false;
  out->assign(buf.data(), len);
  return true;
}

// The parts of one command that the handlers share. The msg pointer refers to an element owned by
// the command's XML tree, so an envelope must not outlive that tree.
struct Envelope {
  uint32_t src = 0;
  uint32_t dst = 0;
  int pastTime = 0;
  TiXmlElement* msg = nullptr;
  int msgId = 0;
};

// 6739 and 6742: the vote and its items; withCounts reads the result form.
void ReadVote(TiXmlElement* msg, bool withCounts, CVoteInfo* vote) {
  int v = 0;
  // A field that is missing, or a text that VoteText refuses, leaves the matching member of the
  // caller's vote as it was.
  if (Int(msg, "ID", &v)) vote->VoteID = static_cast<uint32_t>(v);
  if (Int(msg, "Creator", &v)) vote->CreatorID = static_cast<uint32_t>(v);
  if (const char* t = VoteText(msg, "Name")) vote->Name = t;
  if (const char* t = VoteText(msg, "Desc")) vote->Desc = t;
  if (Int(msg, "Dura", &v)) vote->Duration = static_cast<uint32_t>(v);
  if (Int(msg, "Remem", &v)) vote->RememName = v != 0 ? 1 : 0;
  if (withCounts) {
    if (Int(msg, "UserCount", &v)) vote->AllUserCount = static_cast<uint32_t>(v);
    if (Int(msg, "Voted", &v)) vote->VoteUserCount = static_cast<uint32_t>(v);
    if (Int(msg, "Giveup", &v)) vote->GiveupUserCount = static_cast<uint32_t>(v);
  }
  for (TiXmlElement* it = msg->FirstChildElement("Item"); it; it = it->NextSiblingElement("Item")) {
    int type = 0;
    const char* cont = VoteText(it, "Cont");
    // An item needs both a type and an accepted text. Otherwise it is skipped together with its
    // options, so a position in vote->Items can differ from the position in the message.
    if (!Int(it, "Type", &type) || cont == nullptr) continue;
    VoteItem item;
    item.Type = static_cast<uint32_t>(type);
    item.Content = cont;
    for (TiXmlElement* o = it->FirstChildElement("Opt"); o; o = o->NextSiblingElement("Opt")) {
      const char* text = VoteText(o, "Text");
      // Skipping an option moves the later ones up: if the second of three texts is too long, the
      // third lands at index 1.
      if (text == nullptr) continue;
      VoteOption opt;
      opt.Text = text;
      if (withCounts) opt.Count = static_cast<uint32_t>(IntOr(o, "Count", 0));
      item.Options.push_back(std::move(opt));
    }
    // An item left without options is dropped, so each item added here offers at least one choice.
    if (!item.Options.empty()) vote->Items.push_back(std::move(item));
  }
}

// 6743: one user's answers.
void VoteResult(const Envelope& env, IConfEventCallback* sink) {
  TiXmlElement* msg = env.msg;
  int id = IntOr(msg, "ID", 0);
  int giveup = IntOr(msg, "Giveup", 0);
  std::vector<VoteAnswer> answers;
  // A user who gave up is reported with an empty answer list, whatever Ret elements the message
  // holds. A missing Giveup reads as 0, so the answers are then read.
  if (giveup == 0) {
    for (TiXmlElement* r = msg->FirstChildElement("Ret"); r; r = r->NextSiblingElement("Ret")) {
      VoteAnswer a;
      if (!Int(r, "Item", &a.item)) continue;
      for (TiXmlElement* s = r->FirstChildElement("Sel"); s; s = s->NextSiblingElement("Sel")) {
        int sel = 0;
        // The pointer test covers presence only: a selection of 0 is a valid value and is kept.
        if (s->Attribute("val", &sel) != nullptr) a.options.push_back(sel);
      }
      // A Ret without a selection is left out, so the sink gets no entry for that item rather than
      // one with an empty list.
      if (!a.options.empty()) answers.push_back(std::move(a));
    }
  }
  sink->OnVoteResult(env.src, static_cast<uint32_t>(id), giveup != 0, answers);
}

// 6757: the polling plan. Every element from the first VideoPolling on that
// carries a "val" is an entry; the closing VideoPollingEnd has none.
void VideoPollingNotify(const Envelope& env, IConfEventCallback* sink) {
  std::vector<VideoPollingEntry> entries;
  // Without a VideoPolling element the loop does not run, and the sink is still called with an
  // empty plan.
  for (TiXmlElement* e = env.msg->FirstChildElement("VideoPolling"); e; e = e->NextSiblingElement()) {
    int val = 0;
    if (e->Attribute("val", &val) == nullptr) continue;
    VideoPollingEntry entry;
    entry.Value = Byte(val);
    entry.Type = IntOr(e, "Type", 0);
    entry.Screen = Byte(IntOr(e, "Screen", 0));
    entry.Window = Byte(IntOr(e, "Window", 0));
    // The division below drops the fraction: 2500 becomes 2, and 999 becomes 0, the same result as
    // a missing interval.
    int intervalMs = IntOr(e, "Interval", 0);
    // Milliseconds on the wire, seconds in the record; a negative interval
    // has no meaning and becomes 0.
    entry.Interval = intervalMs > 0 ? static_cast<uint32_t>(intervalMs / 1000) : 0;
    entry.Status = Byte(IntOr(e, "Status", 0));
    if (TiXmlElement* list = e->FirstChildElement("UserList")) {
      // Only the first element has to be named UserID. The step then takes siblings of any name,
      // and the presence of "val" decides which of them count.
      for (TiXmlElement* u = list->FirstChildElement("UserID"); u; u = u->NextSiblingElement()) {
        int id = 0;
        if (u->Attribute("val", &id) != nullptr) entry.UserIDs.push_back(static_cast<uint32_t>(id));
      }
    }
    entries.push_back(std::move(entry));
  }
  sink->OnVideoPollingNotify(entries);
}

// 6719: a user's audio devices and parameters.
void AudioParamRep(const Envelope& env, IConfEventCallback* sink) {
  AudioDeviceReport report;
  // One pass serves both lists, so playback and capture devices may be mixed in the message and
  // each list still keeps the order sent.
  for (TiXmlElement* e = env.msg->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const bool play = e->ValueStr() == "PlayDevice";
    if (!play && e->ValueStr() != "CapDevice") continue;
    std::wstring name;
    // A name that is missing, too long or not convertible costs only that device; the others are
    // still reported.
    if (!ToWide(e->Attribute("val"), AudioDeviceReport::kMaxDeviceNameChars, &name)) continue;
    (play ? report.PlayDevices : report.CapDevices).push_back(std::move(name));
  }
  // The parameters are read from the message element itself, beside the devices, and the report
  // goes out even when both device lists are empty.
  confrecords::ReadAudioParam(env.msg, &report.Param);
  sink->OnAudioParamRep(env.src, env.dst, report);
}

// 6720: a user's video limits and capture devices.
void VideoParamRep(const Envelope& env, IConfEventCallback* sink) {
  TiXmlElement* msg = env.msg;
  VideoDeviceReport report;
  // The leading fields share one value that starts at -1: a field the
  // message lacks repeats the one read before it.
  int value = kAbsent;
  // With MaxVideoWidth 1280, no MaxVideoHeight and MaxQulity 5, the report holds 1280, 1280 and 5.
  // The order of these reads decides what a missing field becomes, so moving one changes the
  // result.
  Int(msg, "MaxVideoWidth", &value);
  report.MaxVideoWidth = value;
  Int(msg, "MaxVideoHeight", &value);
  report.MaxVideoHeight = value;
  Int(msg, "MaxQulity", &value);
  report.MaxQulity = value;
  Int(msg, "MaxBitRate", &value);
  report.MaxBitRate = value;
  Int(msg, "MaxFrameRate", &value);
  report.MaxFrameRate = value;
  Int(msg, "IndexCur", &value);
  report.IndexCur = value;
  Int(msg, "EnableQos", &value);
  // The shared value applies here too: if none of the leading fields was sent it is still -1,
  // which counts as true, while a missing EnableQos after an IndexCur of 0 gives false.
  report.EnableQos = value != 0;
  for (TiXmlElement* p = msg->FirstChildElement("paramitem"); p; p = p->NextSiblingElement("paramitem")) {
    VideoCapDeviceInfo dev;
    // A device without a usable name is skipped as a whole, including its inputs and parameters.
    if (!ToWide(Text(p, "CapDevice"), VideoCapDeviceInfo::kMaxCapDeviceChars, &dev.CapDevice)) continue;
    if (TiXmlElement* list = p->FirstChildElement("VideoInputList")) {
      for (TiXmlElement* in = list->FirstChildElement("Input"); in; in = in->NextSiblingElement("Input")) {
        std::wstring input;
        if (ToWide(in->Attribute("val"), AudioDeviceReport::kMaxDeviceNameChars, &input)) {
          dev.VideoInputs.push_back(std::move(input));
        }
      }
    }
    confrecords::ReadVideoParam(p, &dev.Param, &dev.DefCamera);
    report.CapDevices.push_back(std::move(dev));
  }
  sink->OnVideoParamRep(env.src, env.dst, report);
}

// Turns the inner message id into a sink call. Requests without a body need only the user ids;
// messages that lack a required field are dropped without a call, while optional fields get a
// fallback value.
void Dispatch(const ParseContext& ctx, const Envelope& env) {
  IConfEventCallback* sink = ctx.sink;
  TiXmlElement* msg = env.msg;
  const uint32_t src = env.src;
  const uint32_t dst = env.dst;
  int v = 0;
  GUID guid{};
  switch (env.msgId) {
    case 6701:
      if (Int(msg, "state", &v)) sink->OnVNCControlState(src, dst, Byte(v));
      break;
    case 6702:
      // The command is required, but a missing ID selects 0.
      if (Int(msg, "cmd", &v)) sink->OnControlCamera(src, dst, Byte(v), Byte(IntOr(msg, "ID", 0)));
      break;
    case 6705: {
      VideoParam param;
      confrecords::ReadVideoParam(msg, &param);
      // Starts at 1 so that a message without EnableQos leaves it on; only a 0 that was sent turns
      // it off.
      int qos = 1;
      Int(msg, "EnableQos", &qos);
      sink->OnSetVideoParam(src, dst, qos != 0, param);
      break;
    }
    case 6706:
      WBASELIB::XmlGetValGuid(msg, "Guid", &guid);
      // A missing RecvState is -1 and reaches the sink as 255, which keeps it apart from a 0 that
      // was sent.
      sink->OnTransDataReceiveInfo(src, dst, guid, Byte(IntOr(msg, "RecvState", kAbsent)));
      break;
    case 6707:
      if (Int(msg, "VVDev", &v)) sink->OnSetVVDev(src, dst, v);
      break;
    case 6708: sink->OnCameraParamReq(src, dst); break;
    case 6709: {
      std::vector<DevParamItem> items;
      // Each ParamItem gives one entry, and without any the sink still gets an empty list.
      for (TiXmlElement* p = msg->FirstChildElement("ParamItem"); p; p = p->NextSiblingElement("ParamItem")) {
        DevParamItem item;
        confrecords::ReadDevParamItem(p, &item);
        items.push_back(std::move(item));
      }
      sink->OnCameraParamRep(src, dst, items);
      break;
    }
    case 6710: {
      DevParamItem item;
      // The message element itself takes the place of a ParamItem, so a single setting uses the
      // same reader as the list in 6709.
      confrecords::ReadDevParamItem(msg, &item);
      sink->OnSetCameraParam(src, dst, item);
      break;
    }
    case 6718: sink->OnAudioParamReq(src, dst); break;
    case 6719: AudioParamRep(env, sink); break;
    case 6720: VideoParamRep(env, sink); break;
    case 6721:
      if (WBASELIB::XmlGetValGuid(msg, "GUID", &guid)) {
        // The elapsed time comes from the outer command rather than the message, and is 0 when the
        // command has none.
        sink->OnStartQuickRollCall(src, guid, IntOr(msg, "Duration", 15), env.pastTime);
      }
      break;
    case 6722:
      if (WBASELIB::XmlGetValGuid(msg, "GUID", &guid)) sink->OnStopQuickRollCall(src, guid);
      break;
    case 6723:
      if (WBASELIB::XmlGetValGuid(msg, "GUID", &guid)) sink->OnAckQuickRollCall(src, dst, guid);
      break;
    case 6735: {
      AudioParam param;
      confrecords::ReadAudioParam(msg, &param);
      sink->OnSetAudioParam(src, dst, param);
      break;
    }
    case 6737: sink->OnVideoParamReq(src, dst); break;
    case 6738: {
      int userId = IntOr(msg, "UserID", 0);
      int remain = IntOr(msg, "RemainTime", 0);
      int mediaId = 0;
      // User and remaining time use 0 for missing, so a 0 that was sent is refused as well. Media
      // id 0 is accepted, which is why its presence needs a flag of its own.
      bool hasMedia = Int(msg, "MediaID", &mediaId);
      if (userId != 0 && remain != 0 && hasMedia) {
        sink->OnVideoPollPreNotify(src, static_cast<uint32_t>(userId), Byte(mediaId), remain);
      }
      break;
    }
    case 6739: {
      CVoteInfo vote;
      ReadVote(msg, false, &vote);
      // Set here because the elapsed time belongs to the envelope, which ReadVote does not see.
      vote.PastTime = static_cast<uint32_t>(env.pastTime);
      sink->OnStartVote(src, vote);
      break;
    }
    case 6740:
      if (Int(msg, "ID", &v)) sink->OnStopVote(src, static_cast<uint32_t>(v));
      break;
    case 6741:
      if (Int(msg, "ID", &v)) sink->OnCloseVote(src, static_cast<uint32_t>(v));
      break;
    case 6742: {
      CVoteInfo vote;
      ReadVote(msg, true, &vote);
      sink->OnBrdVoteResult(src, vote);
      break;
    }
    case 6743: VoteResult(env, sink); break;
    case 6748: sink->OnClientWaterMark(src); break;
    case 6749: sink->OnClientWaterMarkRet(src); break;
    case 6752: sink->OnUserData6752(src, dst); break;
    case 6754: {
      // The command text is masked before it is logged. A null text becomes an empty view, since a
      // string_view may not pair a null pointer with a nonzero length.
      CONF_LOG(2, "ConfMsgParser::ParseSetWndState:%s\n",
               conflog::MaskCommandText(std::string_view(ctx.text ? ctx.text : "", ctx.text ? ctx.textLen : 0))
                   .c_str());
      std::vector<WndLayout> layouts;
      bool validFullMode = false;
      uint8_t v3Form = 0;
      // The inner message is read by the same function as a layout command from the server, but
      // the sink gets only the layouts; the flag and the form serve to complete the call.
      if (confrecords::ReadWndLayouts(msg, &layouts, &validFullMode, &v3Form) && !layouts.empty()) {
        sink->OnUserWndState(layouts);
      }
      break;
    }
    case 6755: sink->OnUserData6755(src, dst); break;
    case 6757: VideoPollingNotify(env, sink); break;
    default: break;  // other inner ids are not for this client
  }
}

}  // namespace

// False means only that the command id is a different one. After that every path returns true,
// also for an incomplete envelope or an inner id that Dispatch ignores, so the command counts as
// taken.
bool ParseUserDataFamily(const ParseContext& ctx) {
  if (ctx.cmdId != 6700) return false;
  TiXmlElement* cmd = ctx.cmd;
  if (cmd == nullptr || ctx.sink == nullptr) return true;

  // Source and destination are read into one value: a command without a
  // destination (sent to a user list) arrives with its source as destination.
  Envelope env;
  // With SrcUserID 42 and no DstUserID the second read leaves 42 in place, so dst is 42 too. With
  // neither, both stay -1 and the command is dropped below.
  int value = kAbsent;
  Int(cmd, "SrcUserID", &value);
  const int src = value;
  Int(cmd, "DstUserID", &value);
  const int dst = value;
  // Must come before the casts, which would turn -1 into the ordinary looking id 4294967295.
  if (src == kAbsent || dst == kAbsent) return true;
  env.src = static_cast<uint32_t>(src);
  env.dst = static_cast<uint32_t>(dst);
  env.pastTime = IntOr(cmd, "PastTime", 0);
  env.msg = cmd->FirstChildElement("msg");
  if (env.msg == nullptr || env.msg->Attribute("id", &env.msgId) == nullptr) return true;
  CONF_LOG(2, "ParseTransData MsgID:%d.\n", env.msgId);
  Dispatch(ctx, env);
  return true;
}

}  // namespace confparse
