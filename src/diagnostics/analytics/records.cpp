/*
 * Converts analytics records to and from the platform's Value for storage, and to flat field lists
 * for batches. A table per record type ties each stored key to a text member, and StoreTexts and
 * LoadTexts walk that table, so the ToValue and FromValue overloads share one list of keys and
 * cannot drift apart. Event adds its integer count by hand, since the tables hold text members.
 * The BatchFields overloads use their own names, which differ in places from the stored keys.
 */
#include "analytics/records.h"

namespace analytics {
namespace {

using platform::Value;

// One text property: its stored key and the member it lives in.
template <class R>
struct TextProp {
  // Serves as the dictionary key for both writing and reading. If it is changed, values stored
  // under the former key are no longer found and the member loads with its default.
  const char* key;
  // A pointer to member, so one table serves every instance of R; it is applied to a record as
  // r.*(p.member).
  std::string R::*member;
};

// The count acc is missing here because it is not text; the Event overloads of ToValue and
// FromValue handle it themselves. A new text member needs a row here to be both stored and loaded.
const TextProp<Event> kEventTexts[] = {
    {"event_id", &Event::event_id}, {"time", &Event::time},       {"activity", &Event::activity},
    {"label", &Event::label},       {"version", &Event::version}, {"deviceId", &Event::deviceId},
};
const TextProp<ActivityLog> kActivityTexts[] = {
    {"startMils", &ActivityLog::startMils}, {"endMils", &ActivityLog::endMils},
    {"duration", &ActivityLog::duration},   {"activity", &ActivityLog::activity},
    {"version", &ActivityLog::version},     {"deviceId", &ActivityLog::deviceId},
};
const TextProp<ErrorLog> kErrorTexts[] = {
    {"stackTrace", &ErrorLog::stackTrace}, {"time", &ErrorLog::time},
    {"activity", &ErrorLog::activity},     {"appkey", &ErrorLog::appkey},
    {"osVersion", &ErrorLog::osVersion},   {"deviceId", &ErrorLog::deviceId},
    {"version", &ErrorLog::version},
};
const TextProp<ClientData> kClientTexts[] = {
    {"platform", &ClientData::platform},     {"os_version", &ClientData::os_version},
    {"language", &ClientData::language},     {"resolution", &ClientData::resolution},
    {"deviceId", &ClientData::deviceId},     {"mccmnc", &ClientData::mccmnc},
    {"version", &ClientData::version},       {"network", &ClientData::network},
    {"devicename", &ClientData::devicename}, {"modulename", &ClientData::modulename},
    {"time", &ClientData::time},             {"userid", &ClientData::userid},
    {"latitude", &ClientData::latitude},     {"longitude", &ClientData::longitude},
};
const TextProp<Location> kLocationTexts[] = {
    {"zulq_latitude", &Location::zulq_latitude},
    {"zulq_longitude", &Location::zulq_longitude},
};

// The array is taken by reference so that N is deduced and the loop covers the whole table. Empty
// texts are stored too, so each key of the table is present in the result.
template <class R, size_t N>
Value::Dictionary StoreTexts(const R& r, const TextProp<R> (&props)[N]) {
  Value::Dictionary d;
  for (const auto& p : props) d[p.key] = Value(r.*(p.member));
  return d;
}

// Returns null and leaves r untouched when v is not a dictionary. Otherwise it returns the
// dictionary, so that a caller can go on to read members outside the table.
template <class R, size_t N>
const Value::Dictionary* LoadTexts(const Value& v, R& r, const TextProp<R> (&props)[N]) {
  const Value::Dictionary* d = v.AsDictionary();
  if (d == nullptr) return nullptr;
  // Resetting first means that a key missing from the dictionary leaves the default, not whatever
  // the caller's record held before.
  r = R{};
  for (const auto& p : props) {
    auto it = d->find(p.key);
    // A value of the wrong type is treated like a missing one: the member keeps its default and
    // the rest still loads.
    if (it != d->end() && it->second.AsString() != nullptr) r.*(p.member) = *it->second.AsString();
  }
  return d;
}

}  // namespace

Value ToValue(const Event& r) {
  Value::Dictionary d = StoreTexts(r, kEventTexts);
  d["acc"] = Value(r.acc);
  return Value(std::move(d));
}
Value ToValue(const ActivityLog& r) { return Value(StoreTexts(r, kActivityTexts)); }
Value ToValue(const ErrorLog& r) { return Value(StoreTexts(r, kErrorTexts)); }
Value ToValue(const ClientData& r) { return Value(StoreTexts(r, kClientTexts)); }
Value ToValue(const Location& r) { return Value(StoreTexts(r, kLocationTexts)); }

// Fails only if v is not a dictionary; missing or unusable entries do not make it return false.
// The acc step must follow LoadTexts, which resets the whole record and would wipe a count set
// earlier.
bool FromValue(const Value& v, Event& r) {
  const Value::Dictionary* d = LoadTexts(v, r, kEventTexts);
  if (d == nullptr) return false;
  auto it = d->find("acc");
  // The count is a 32-bit integer; a stored number outside that range is
  // not a count this kit wrote, so the default stays.
  if (it != d->end() && it->second.AsInteger() != nullptr && *it->second.AsInteger() >= INT32_MIN &&
      *it->second.AsInteger() <= INT32_MAX) {
    // The bounds check above makes this cast lossless. A stored 3000000000 is greater than
    // INT32_MAX, 2147483647, and so never gets here.
    r.acc = static_cast<int32_t>(*it->second.AsInteger());
  }
  return true;
}
bool FromValue(const Value& v, ActivityLog& r) { return LoadTexts(v, r, kActivityTexts) != nullptr; }
bool FromValue(const Value& v, ErrorLog& r) { return LoadTexts(v, r, kErrorTexts) != nullptr; }
bool FromValue(const Value& v, ClientData& r) { return LoadTexts(v, r, kClientTexts) != nullptr; }
bool FromValue(const Value& v, Location& r) { return LoadTexts(v, r, kLocationTexts) != nullptr; }

// The names here are those of the batch, not of storage: event_id goes out as "event_code". The
// appkey comes from the caller because the event does not carry one.
Fields BatchFields(const Event& r, const std::string& appkey) {
  return {{"event_code", r.event_id}, {"time", r.time},       {"activity", r.activity},
          {"label", r.label},         {"acc", Value(r.acc)},  {"appkey", appkey},
          {"version", r.version},     {"deviceId", r.deviceId}};
}

// The stored startMils, endMils and activity become "start_millis", "end_millis" and "activities".
// The device id is stored with the record but is not among these fields.
Fields BatchFields(const ActivityLog& r, const std::string& appkey) {
  return {{"start_millis", r.startMils}, {"end_millis", r.endMils}, {"duration", r.duration},
          {"activities", r.activity},    {"appkey", appkey},        {"version", r.version}};
}

// Takes no appkey argument, unlike the other overloads, because an ErrorLog keeps its own from
// when it was filled in. The stored stackTrace and osVersion go out as "stacktrace" and
// "os_version".
Fields BatchFields(const ErrorLog& r) {
  return {{"time", r.time},           {"stacktrace", r.stackTrace}, {"version", r.version},
          {"os_version", r.osVersion}, {"deviceId", r.deviceId},    {"appkey", r.appkey},
          {"activity", r.activity}};
}

// The names match the stored keys here, with the caller's appkey added.
Fields BatchFields(const ClientData& r, const std::string& appkey) {
  return {{"platform", r.platform},     {"os_version", r.os_version}, {"language", r.language},
          {"resolution", r.resolution}, {"deviceId", r.deviceId},     {"userid", r.userid},
          {"mccmnc", r.mccmnc},         {"version", r.version},       {"network", r.network},
          {"devicename", r.devicename}, {"modulename", r.modulename}, {"time", r.time},
          {"appkey", appkey},           {"longitude", r.longitude},   {"latitude", r.latitude}};
}

}  // namespace analytics
