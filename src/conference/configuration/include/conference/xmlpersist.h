#pragma once
// A small settings file kept as one XML document: <Root>, one element per
// section under it, one element per key under a section whose text is the value.
#include <tinyxml.h>

#include <string>

class CXmlPersist {
 public:
  // Paths, section and key names longer than this are refused.
  static constexpr size_t kMaxNameLen = 255;

  CXmlPersist() = default;
  virtual ~CXmlPersist();
  CXmlPersist(const CXmlPersist&) = delete;
  CXmlPersist& operator=(const CXmlPersist&) = delete;

  // Loads the file; a missing or unreadable one starts an empty document that
  // is written at once. Answers 1 when a "Root" element exists afterwards.
  int Open(const char* path);
  // Selects the section, adding it when missing. 1 when a section is selected.
  int SelectSection(const char* name);
  // Selects the section only when it exists.
  int FindSection(const char* name);
  // Writes the file if anything changed, then no section is current.
  void CloseSection();
  // The key's text into buffer (zero-terminated, at most length bytes with the
  // zero). 0 without a current section or key element.
  int ReadText(const char* key, char* buffer, int length);
  // The key's whole text into value; 0 (value untouched) when it is missing.
  int ReadString(const char* key, std::string& value);
  // Sets the key's text in the current section; nothing without one.
  void WriteString(const char* key, const char* value);
  // Closes the section and empties the document.
  void Reset();

  bool Changed() const { return changed_; }

 private:
  bool Save();

  TiXmlDocument doc_;
  std::string path_;
  TiXmlElement* root_ = nullptr;
  TiXmlElement* section_ = nullptr;
  bool changed_ = false;
};
