#pragma once
// The user's preferred devices ("DevPriorlist.xml" in the user data folder),
// best first per kind. Read only: the program never writes entries into it.
#include <cstdint>
#include <string>
#include <vector>

#include "conference/xmlpersist.h"

// Device kind codes of the list.
inline constexpr int32_t kDevKindNone = 1;
inline constexpr int32_t kDevKindMicrophone = 2;
inline constexpr int32_t kDevKindSpeaker = 3;
inline constexpr int32_t kDevKindCamera = 4;

inline constexpr char kDevPriorListFileName[] = "DevPriorlist.xml";

class CDevPriorList {
 public:
  struct Entry {
    int32_t kind;
    std::string name;  // UTF-8
  };

  // Longest device name read (bytes); a longer one is cut at a character boundary.
  static constexpr size_t kMaxNameLen = 255;

  // The file's path in a user data folder.
  static std::string PathInFolder(const std::string& folder);

  // Reads the file and appends its entries: microphones by rank, then
  // speakers, then cameras. A missing or unparsable file is replaced by an
  // empty one. False only when the document cannot be opened or created.
  bool Load(const char* path);

  int Count() const { return static_cast<int>(entries_.size()); }
  // Kind code of an entry; kDevKindNone for an index outside the list.
  int32_t Kind(int index) const;
  // Name of an entry; null for an index outside the list.
  const char* Name(int index) const;
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  CXmlPersist persist_;
  std::vector<Entry> entries_;
};
