/*
 * Builds a ranked device list from numbered keys in one XML section. Load walks the kinds in table
 * order and the ranks upwards, and Kind and Name then read the result by index.
 */
#include "conference/devpriorlist.h"

#include <cstdio>

#include "conference/conflog.h"

namespace {

constexpr char kSection[] = "PriorityItem";

struct KindPrefix {
  const char* prefix;
  int32_t kind;
};

constexpr KindPrefix kKinds[] = {
    {"Microphone_", kDevKindMicrophone},
    {"Speaker_", kDevKindSpeaker},
    {"Camera_", kDevKindCamera},
};

// Cuts UTF-8 text to at most max bytes without splitting a character.
void CutUtf8(std::string& text, size_t max) {
  // With max 255, text of 254 ASCII bytes plus one two-byte character has a continuation byte at
  // 255, so n steps back to 254 and the character is dropped whole.
  if (text.size() <= max) return;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

}  // namespace

std::string CDevPriorList::PathInFolder(const std::string& folder) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += kDevPriorListFileName;
  return path;
}

bool CDevPriorList::Load(const char* path) {
  if (persist_.Open(path) == 0) {
    CONF_LOG(3, "Open device priority list failed: %s.", path != nullptr ? path : "");
    return false;
  }
  for (const KindPrefix& k : kKinds) {
    if (persist_.FindSection(kSection) == 0) break;
    for (int rank = 0;; ++rank) {
      char key[32];
      std::snprintf(key, sizeof(key), "%s%d", k.prefix, rank);
      std::string name;
      // The first missing or empty rank ends the kind: with Camera_0 and Camera_2 present, just
      // Camera_0 is read.
      if (persist_.ReadString(key, name) == 0 || name.empty()) break;
      CutUtf8(name, kMaxNameLen);
      entries_.push_back(Entry{k.kind, std::move(name)});
    }
  }
  persist_.CloseSection();
  return true;
}

int32_t CDevPriorList::Kind(int index) const {
  if (index < 0 || index >= Count()) return kDevKindNone;
  return entries_[static_cast<size_t>(index)].kind;
}

const char* CDevPriorList::Name(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return entries_[static_cast<size_t>(index)].name.c_str();
}
