#pragma once
// The analytics kit's records: what the agent keeps when it cannot or may
// not send at once. Each record is stored as a dictionary whose keys are its
// property names; the batch post takes them as ordered fields with the keys
// the collection service reads.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/value.h"

namespace analytics {

// The members of one batch entry, in the order they are sent.
using Fields = std::vector<std::pair<std::string, platform::Value>>;

// One usage event.
struct Event {
  std::string event_id;
  std::string time;
  std::string activity;
  std::string label;
  int32_t acc = 1;
  std::string version;
  std::string deviceId;
};

// One page time.
struct ActivityLog {
  std::string startMils;
  std::string endMils;
  std::string duration;
  std::string activity;
  std::string version;
  std::string deviceId;
};

// One error or crash record.
struct ErrorLog {
  std::string stackTrace;
  std::string time;
  std::string activity;
  std::string appkey;
  std::string osVersion;
  std::string deviceId;
  std::string version;
};

// One client-data snapshot.
struct ClientData {
  std::string platform;
  std::string os_version;
  std::string language;
  std::string resolution;
  std::string deviceId;
  std::string mccmnc;
  std::string version;
  std::string network;
  std::string devicename;
  std::string modulename;
  std::string time;
  std::string userid;
  std::string latitude;
  std::string longitude;
};

// The last known position; "unknow" after a failed fix.
struct Location {
  std::string zulq_latitude;
  std::string zulq_longitude;
};

// Stored form (property name to value) and back. Reading takes what it finds:
// a missing or mistyped property stays at its default (empty text, acc 1),
// and a value that is no dictionary gives nothing.
platform::Value ToValue(const Event& r);
platform::Value ToValue(const ActivityLog& r);
platform::Value ToValue(const ErrorLog& r);
platform::Value ToValue(const ClientData& r);
platform::Value ToValue(const Location& r);
bool FromValue(const platform::Value& v, Event& r);
bool FromValue(const platform::Value& v, ActivityLog& r);
bool FromValue(const platform::Value& v, ErrorLog& r);
bool FromValue(const platform::Value& v, ClientData& r);
bool FromValue(const platform::Value& v, Location& r);

// Batch entries. Events, page times and client data carry the given
// application key; an error record carries its own.
Fields BatchFields(const Event& r, const std::string& appkey);
Fields BatchFields(const ActivityLog& r, const std::string& appkey);
Fields BatchFields(const ErrorLog& r);
Fields BatchFields(const ClientData& r, const std::string& appkey);

}  // namespace analytics
