/*
 * Plays a Bluetooth pen kit from a script. The JSON readers turn text into a PenScript, and the
 * kit takes its pens, scans, strokes and events over. Calls such as scan and connect change the
 * kit's state at once and queue the delegate's callbacks through later(), so answers come after
 * the call has returned. Scripted events form a chain beside this: happened() reports a kit call
 * and armNextEvent() starts the clock of the event whose turn it is. The state has no lock, so
 * calls belong on the loop's thread.
 */
#include "platform/pen/simulatedpenkit.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <utility>

#include "platform/mainloop.h"
#include "platform/value.h"
#include "platform/valuejson.h"

namespace platform::pen {

namespace {

// Answers false in every case, so a reader can report and leave in one return; a null error just
// drops the text.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool ReadNumber(const Value& v, double& out) {
  if (const auto* i = v.AsInteger()) {
    out = static_cast<double>(*i);
    return true;
  }
  if (const auto* d = v.AsDouble()) {
    out = *d;
    // An infinite or NaN value has already been written to out here, so callers may use out only
    // after a true answer.
    return std::isfinite(out);
  }
  return false;
}

bool ReadPen(const Value& v, size_t index, SimulatedPen& pen, std::string* error) {
  const std::string where = "pen " + std::to_string(index + 1);
  const auto* d = v.AsDictionary();
  if (!d) return Fail(error, where + " is not an object");
  // A missing optional key answers true and leaves the field at its default; a key that is present
  // with the wrong type fails even when optional.
  auto text = [&](const char* key, std::string& out, bool required) {
    auto it = d->find(key);
    if (it == d->end()) return !required || Fail(error, where + " has no \"" + key + "\"");
    const auto* s = it->second.AsString();
    if (!s) return Fail(error, where + ": \"" + key + "\" is not a text");
    out = *s;
    return true;
  };
  if (!text("identifier", pen.identifier, true) || !text("mac", pen.macAddress, false) ||
      !text("name", pen.name, false))
    return false;
  if (pen.identifier.empty()) return Fail(error, where + ": \"identifier\" is empty");
  if (auto it = d->find("battery"); it != d->end()) {
    const auto* i = it->second.AsInteger();
    // The range is checked before the cast to 32 bits, so a huge number is refused instead of
    // wrapping into range.
    if (!i || *i < 0 || *i > 255) return Fail(error, where + ": \"battery\" is not a whole number from 0 to 255");
    pen.rawBattery = static_cast<int32_t>(*i);
  }
  if (auto it = d->find("connect"); it != d->end()) {
    const auto* s = it->second.AsString();
    if (s && *s == "ok")
      pen.answer = SimulatedPen::Answer::kConnects;
    else if (s && *s == "fail")
      pen.answer = SimulatedPen::Answer::kFails;
    else if (s && *s == "silent")
      pen.answer = SimulatedPen::Answer::kSilent;
    else
      return Fail(error, where + ": \"connect\" is not \"ok\", \"fail\" or \"silent\"");
  }
  return true;
}

// Walks the members that are present, so a misspelt key is refused; ReadPen instead looks up the
// keys it knows.
bool ReadEvent(const Value& v, size_t index, PenScriptEvent& event, std::string* error) {
  const std::string where = "event " + std::to_string(index + 1);
  const auto* d = v.AsDictionary();
  if (!d) return Fail(error, where + " is not an object");
  for (const auto& [key, value] : *d) {
    if (key == "after") {
      static const std::pair<const char*, PenScriptEvent::After> kCalls[] = {
          {"start", PenScriptEvent::After::kStart},          {"scan", PenScriptEvent::After::kScan},
          {"connected", PenScriptEvent::After::kConnected},  {"rename", PenScriptEvent::After::kRename},
          {"disconnect", PenScriptEvent::After::kDisconnect}};
      const auto* s = value.AsString();
      bool known = false;
      for (const auto& [name, after] : kCalls)
        if (s && *s == name) {
          event.after = after;
          known = true;
        }
      if (!known)
        return Fail(error, where + ": \"after\" is not \"start\", \"scan\", \"connected\", \"rename\" or "
                                   "\"disconnect\"");
    } else if (key == "afterMs") {
      // An hour at most: a script is a demonstration, not a schedule.
      const auto* i = value.AsInteger();
      if (!i || *i < 0 || *i > 3600000)
        return Fail(error, where + ": \"afterMs\" is not a whole number from 0 to 3600000");
      event.afterMs = static_cast<uint32_t>(*i);
    } else if (key == "power") {
      const auto* s = value.AsString();
      if (!s || (*s != "on" && *s != "off")) return Fail(error, where + ": \"power\" is not \"on\" or \"off\"");
      event.power = *s == "on";
    } else if (key == "battery") {
      const auto* i = value.AsInteger();
      if (!i || *i < 0 || *i > 255) return Fail(error, where + ": \"battery\" is not a whole number from 0 to 255");
      event.battery = static_cast<int32_t>(*i);
    } else {
      return Fail(error, where + ": unknown member \"" + key + "\"");
    }
  }
  // Tests whether a value was given, not what it is: "power": "off" or "battery": 0 is enough.
  if (!event.power && !event.battery) return Fail(error, where + " changes neither \"power\" nor \"battery\"");
  return true;
}

}  // namespace

// Fills a local script and moves it to out at the very end, so a failed read leaves the caller's
// script as it was.
bool PenScriptFromJson(const std::string& text, PenScript& out, std::string* error) {
  Value::Dictionary doc;
  std::string why;
  if (!DictionaryFromJson(text, doc, &why, 20)) return Fail(error, why);
  PenScript script;
  for (const auto& [key, v] : doc) {
    if (key == "power") {
      const auto* s = v.AsString();
      if (!s || (*s != "on" && *s != "off")) return Fail(error, "\"power\" is not \"on\" or \"off\"");
      script.poweredOn = *s == "on";
    } else if (key == "pens") {
      const auto* list = v.AsList();
      if (!list) return Fail(error, "\"pens\" is not a list");
      std::set<std::string> seen;
      for (size_t i = 0; i < list->size(); ++i) {
        SimulatedPen pen;
        if (!ReadPen((*list)[i], i, pen, error)) return false;
        // Lookups stop at the first pen with a matching identifier, so a second entry could not be
        // reached.
        if (!seen.insert(pen.identifier).second) return Fail(error, "pen \"" + pen.identifier + "\" is listed twice");
        script.pens.push_back(std::move(pen));
      }
    } else if (key == "scans") {
      const auto* list = v.AsList();
      if (!list) return Fail(error, "\"scans\" is not a list");
      for (const auto& scan : *list) {
        auto ids = scan.AsStrings();
        if (!ids) return Fail(error, "a scan is not a list of texts");
        script.scans.push_back(std::move(*ids));
      }
    } else if (key == "strokes") {
      const auto* list = v.AsList();
      if (!list) return Fail(error, "\"strokes\" is not a list");
      for (const auto& p : *list) {
        const auto* xyz = p.AsList();
        double x = 0, y = 0, state = 0;
        // The size test must come before the indexing. The limit of 1e9 keeps the touch state
        // within int32_t for the cast below, and the floor test refuses a state such as 1.5.
        if (!xyz || xyz->size() != 3 || !ReadNumber((*xyz)[0], x) || !ReadNumber((*xyz)[1], y) ||
            !ReadNumber((*xyz)[2], state) || std::fabs(x) > 1e9 || std::fabs(y) > 1e9 || state != std::floor(state) ||
            std::fabs(state) > 1e9)
          return Fail(error, "a stroke point is not [x, y, touch state]");
        script.strokes.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<int32_t>(state)});
      }
    } else if (key == "events") {
      const auto* list = v.AsList();
      if (!list) return Fail(error, "\"events\" is not a list");
      for (size_t i = 0; i < list->size(); ++i) {
        PenScriptEvent event;
        if (!ReadEvent((*list)[i], i, event, error)) return false;
        script.events.push_back(event);
      }
    } else {
      return Fail(error, "unknown member \"" + key + "\"");
    }
  }
  // Waits until the whole document is read, so the check does not depend on "pens" coming before
  // "scans".
  for (const auto& scan : script.scans)
    for (const auto& id : scan) {
      bool known = false;
      for (const auto& pen : script.pens) known = known || pen.identifier == id;
      if (!known) return Fail(error, "a scan names the unknown pen \"" + id + "\"");
    }
  out = std::move(script);
  return true;
}

bool LoadPenScript(const std::string& path, PenScript& out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, "cannot read " + path);
  std::ostringstream text;
  // A script is a few pens; anything large is not one.
  constexpr size_t kMaxBytes = 1 << 20;
  // One byte more than the limit shows an oversized file without reading the rest: 1048576 bytes
  // pass, 1048577 do not.
  std::string buf(kMaxBytes + 1, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  // A file shorter than the buffer ends the read early, so gcount, not the stream's state, tells
  // how much text there is.
  buf.resize(static_cast<size_t>(in.gcount()));
  if (buf.size() > kMaxBytes) return Fail(error, path + " is larger than 1 MB");
  std::string why;
  if (!PenScriptFromJson(buf, out, &why)) return Fail(error, path + ": " + why);
  return true;
}

// The script's lists are moved out one by one, which leaves its poweredOn flag readable for the
// last initialiser. The loop is kept as a plain pointer and must outlive the kit.
SimulatedPenKit::SimulatedPenKit(PenScript script, MainLoop* loop, Delay delay)
    : delay_(std::move(delay)),
      events_(std::move(script.events)),
      loop_(loop ? loop : &MainLoop::Main()),
      pens_(std::move(script.pens)),
      scanScript_(std::move(script.scans)),
      strokes_(std::move(script.strokes)),
      poweredOn_(script.poweredOn) {
  if (!delay_) {
    MainLoop* on = loop_;
    delay_ = [on](uint32_t ms, std::function<void()> fn) { on->PostDelayed(ms, std::move(fn)); };
  }
  // Needs delay_ and events_ in place, so it comes last; the clock of a leading "start" event runs
  // from construction.
  armNextEvent();
}

SimulatedPenKit::~SimulatedPenKit() = default;

// The step carries a weak token, since this may be destroyed before the loop gets to it, and the
// link count at posting time. For example, connect posts link steps with count 0; a disconnect
// raises link_ to 1, and those steps then do nothing.
void SimulatedPenKit::later(std::function<void()> step, bool linkStep) {
  std::weak_ptr<Alive> alive = alive_;
  uint64_t link = link_;
  loop_->Post([this, alive, link, linkStep, step = std::move(step)] {
    if (!alive.lock()) return;
    if (linkStep && link != link_) return;
    step();
  });
}

// Only the event whose turn it is listens. A call made earlier, or while that event's clock
// already runs, is not remembered for a later event.
void SimulatedPenKit::happened(PenScriptEvent::After what) {
  if (nextEvent_ >= events_.size() || eventArmed_ || events_[nextEvent_].after != what) return;
  eventArmed_ = true;
  armNextEvent();
}

void SimulatedPenKit::armNextEvent() {
  if (nextEvent_ >= events_.size()) return;
  const PenScriptEvent& event = events_[nextEvent_];
  if (event.after == PenScriptEvent::After::kStart) eventArmed_ = true;
  if (!eventArmed_) return;
  std::weak_ptr<Alive> alive = alive_;
  delay_(event.afterMs, [this, alive] {
    if (!alive.lock()) return;
    const PenScriptEvent run = events_[nextEvent_++];
    eventArmed_ = false;
    // Power goes first: an event that switches off and also gives a battery value has dropped the
    // pen by then, so the battery is not reported.
    if (run.power) setPower(*run.power);
    if (run.battery) reportBattery(*run.battery);
    armNextEvent();
  });
}

void SimulatedPenKit::tell(const std::function<void(PenKitDelegate&)>& call) {
  // The locked pointer keeps the delegate alive until the call returns, even if its owner lets go
  // of it meanwhile.
  if (auto d = delegate_.lock()) call(*d);
}

void SimulatedPenKit::setDelegate(std::weak_ptr<PenKitDelegate> delegate) {
  delegate_ = std::move(delegate);
  later([this] {
    // Read when the step runs, so a switch made since setDelegate is already included.
    PowerState state = powerState();
    tell([state](PenKitDelegate& d) { d.powerStateChanged(state); });
  });
}

// Makes a new record on each call, so two reports of one pen differ in address, and a later rename
// leaves records already handed out unchanged.
PenRecordPtr SimulatedPenKit::recordOf(const SimulatedPen& pen) const {
  auto r = std::make_shared<PenRecord>();
  r->identifier = pen.identifier;
  r->macAddress = pen.macAddress;
  r->deviceName = pen.name;
  r->peripheralName = pen.name;
  r->rawBattery = pen.rawBattery;
  return r;
}

// The pointer leads into pens_ and may dangle once addPen grows the list, so use it at once.
SimulatedPen* SimulatedPenKit::findPenEntry(const std::string& identifier) {
  for (auto& p : pens_)
    if (p.identifier == identifier) return &p;
  return nullptr;
}

const SimulatedPen* SimulatedPenKit::pen(const std::string& identifier) const {
  for (const auto& p : pens_)
    if (p.identifier == identifier) return &p;
  return nullptr;
}

// Replacing keeps the pen's place in the list, and so its place in scans that report every pen.
void SimulatedPenKit::addPen(SimulatedPen pen) {
  if (auto* p = findPenEntry(pen.identifier))
    *p = std::move(pen);
  else
    pens_.push_back(std::move(pen));
}

void SimulatedPenKit::scan(bool /*reportEveryPen*/) {
  // With the power off the call leaves no trace: no callback, and no entry of the scan script is
  // used up.
  if (!poweredOn_) return;
  scanning_ = true;
  traced("scan");
  happened(PenScriptEvent::After::kScan);
  // The count before this scan is its index: with two scripted scans, the first two calls use
  // entries 0 and 1, and the third reports every pen.
  size_t index = static_cast<size_t>(scansStarted_++);
  std::vector<std::string> ids;
  if (index < scanScript_.size()) {
    ids = scanScript_[index];
  } else {
    for (const auto& p : pens_) ids.push_back(p.identifier);
  }
  for (const auto& id : ids)
    later([this, id] {
      // Checked again for each pen, so a delegate that calls stopScan from penFound hears of no
      // further pens from this scan.
      if (scanning_) findPen(id);
    });
}

// Calls the delegate directly instead of posting; true means the pen was reported, even if no
// delegate was there to hear it.
bool SimulatedPenKit::findPen(const std::string& identifier) {
  const auto* p = pen(identifier);
  if (!scanning_ || !poweredOn_ || !p) return false;
  auto record = recordOf(*p);
  traced("found " + identifier);
  tell([record](PenKitDelegate& d) { d.penFound(record); });
  return true;
}

PenRecordPtr SimulatedPenKit::connectedPen() const {
  // Looked up afresh, so the record shows the pen's present name and battery.
  const auto* p = pen(connected_);
  return p ? recordOf(*p) : nullptr;
}

void SimulatedPenKit::connect(const PenRecordPtr& record) {
  if (!record) return;
  if (!poweredOn_) {
    later([this] { tell([](PenKitDelegate& d) { d.penDeviceState(kDeviceConnectFailed); }); });
    return;
  }
  const auto* p = pen(record->identifier);
  std::string id = record->identifier;
  // A pen the kit does not hold is treated as one that refuses the connection.
  SimulatedPen::Answer answer = p ? p->answer : SimulatedPen::Answer::kFails;
  connecting_ = id;
  traced("connecting " + id);
  // This and the steps below belong to the link, so a disconnect before they run silences them.
  later([this] { tell([](PenKitDelegate& d) { d.penDeviceState(kDeviceConnecting); }); }, true);
  // connecting_ stays set, so disconnect can still give up the attempt and report it.
  if (answer == SimulatedPen::Answer::kSilent) return;
  if (answer == SimulatedPen::Answer::kFails) {
    later(
        [this, id] {
          connecting_.clear();
          traced("connect failed " + id);
          tell([](PenKitDelegate& d) { d.penDeviceState(kDeviceConnectFailed); });
        },
        true);
    return;
  }
  later(
      [this, id] {
        connecting_.clear();
        // Set before the delegate is told, so connectedPen() already answers the pen inside that
        // callback.
        connected_ = id;
        traced("connected " + id);
        tell([](PenKitDelegate& d) { d.penDeviceState(kDeviceConnected); });
        happened(PenScriptEvent::After::kConnected);
      },
      true);
  // Queued behind the connected step, since sendPoint drops points without a connected pen. It
  // also drops them while optimised output is off, so a delegate can still switch that on when
  // told of the connection.
  for (const auto& point : strokes_) later([this, point] { sendPoint(point); }, true);
}

// Also ends an attempt still in progress; with neither a pen nor an attempt nothing is counted or
// reported.
void SimulatedPenKit::disconnect() {
  if (connected_.empty() && connecting_.empty()) return;
  ++disconnects_;
  ++link_;
  traced("disconnected " + (connected_.empty() ? connecting_ : connected_));
  happened(PenScriptEvent::After::kDisconnect);
  connected_.clear();
  connecting_.clear();
  // Posted as a plain step, because the report has to outlive the link it ends.
  later([this] { tell([](PenKitDelegate& d) { d.penDeviceState(kDeviceDisconnected); }); });
}

void SimulatedPenKit::dropLink() { disconnect(); }

void SimulatedPenKit::rename(const std::string& name) {
  auto* p = findPenEntry(connected_);
  if (!p) return;
  // Changes the kit's own entry, so later scans and connectedPen() show the new name; the delegate
  // gets no callback.
  p->name = name;
  traced("renamed " + p->identifier + " to " + name);
  happened(PenScriptEvent::After::kRename);
}

void SimulatedPenKit::setPointOutput(bool /*raw*/, bool optimised, bool /*transformed*/) { optimised_ = optimised; }

void SimulatedPenKit::setSceneSize(float width, float height, bool /*horizontal*/) {
  sceneWidth_ = width;
  sceneHeight_ = height;
}

void SimulatedPenKit::setPower(bool on) {
  if (on == poweredOn_) return;
  if (!on) {
    scanning_ = false;
    // Comes before the power report is posted, so the disconnected code is queued ahead of the
    // power change.
    disconnect();
  }
  poweredOn_ = on;
  traced(on ? "power on" : "power off");
  // Carries the value of this switch, so going off and on quickly posts both states, not the last
  // one twice.
  later([this, on] {
    PowerState state = on ? PowerState::kPoweredOn : PowerState::kPoweredOff;
    tell([state](PenKitDelegate& d) { d.powerStateChanged(state); });
  });
}

// Sends the code alone: code 2 does not make connectedPen() answer a pen.
void SimulatedPenKit::sendDeviceState(int32_t code) {
  later([this, code] { tell([code](PenKitDelegate& d) { d.penDeviceState(code); }); });
}

bool SimulatedPenKit::sendPoint(OptimisedPoint point) {
  if (connected_.empty() || !optimised_) return false;
  tell([point](PenKitDelegate& d) { d.penPoint(point); });
  return true;
}

bool SimulatedPenKit::reportBattery(int32_t raw, int32_t storedNotes, int32_t storagePercent) {
  auto* p = findPenEntry(connected_);
  if (!p) return false;
  // Stored before the delegate is told, so a record fetched in the callback agrees. The raw value
  // is passed on unmapped: 254 arrives as 254, while that record's batteryLevel() gives 7.
  p->rawBattery = raw;
  traced("battery " + std::to_string(raw));
  tell([=](PenKitDelegate& d) { d.penStorageAndBattery(storedNotes, raw, storagePercent); });
  return true;
}

}  // namespace platform::pen
