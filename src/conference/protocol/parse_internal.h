#pragma once
// Readers of single value children ("<Name val=.../>") shared by the
// command parsers and the record readers. Internal to the module.
#include <tinyxml.h>

#include <cstdint>

#include "framework/xmlutil.h"

namespace confxml {

// Reads an integer child into a 32-bit field of either signedness; answers
// whether the child was there (the field keeps its value when not).
template <typename T>
inline bool GetInt(TiXmlElement* parent, const char* name, T* out) {
  int value = 0;
  if (WBASELIB::XmlGetValInt(parent, name, &value) == nullptr) return false;
  *out = static_cast<T>(value);
  return true;
}

// A 0/1 switch kept in a byte: any non-zero value is 1.
inline bool GetFlag(TiXmlElement* parent, const char* name, uint8_t* out) {
  int value = 0;
  if (WBASELIB::XmlGetValInt(parent, name, &value) == nullptr) return false;
  *out = value != 0 ? 1 : 0;
  return true;
}

// Integer field: true when present (value replaced), false when absent
// (value keeps the caller's default).
inline bool Int(TiXmlElement* parent, const char* name, int* value) {
  return WBASELIB::XmlGetValInt(parent, name, value) != nullptr;
}

inline int IntOr(TiXmlElement* parent, const char* name, int def) {
  int v = def;
  Int(parent, name, &v);
  return v;
}

// Text field: the "val" as sent, or null when absent.
inline const char* Text(TiXmlElement* parent, const char* name) {
  return WBASELIB::XmlGetValString(parent, name, nullptr, 0);
}

}  // namespace confxml
