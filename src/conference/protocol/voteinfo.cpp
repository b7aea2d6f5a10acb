/*
 * Holds one vote with its items, options, voters and tallies, and stores its definition as XML.
 * Save escapes the texts so that white space survives the trip back through Load; Load checks
 * path, size and nesting before it lets TinyXML parse, then limits counts and text lengths. A
 * round begins with StartVote, which empties the tallies that AddVoteResult then fills, while
 * UpdateLocalResult marks options separately in LocalSelected. The id counter is atomic, but the
 * members have no locking.
 */
#include "conference/voteinfo.h"

#include <tinyxml.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/wtime.h"

namespace {

// Limits on what Load accepts, so that a hostile or broken file costs
// bounded memory and stack.
constexpr size_t kMaxPathLen = 255;
constexpr long kMaxFileBytes = 1024 * 1024;
constexpr int kMaxDepth = 32;
constexpr size_t kMaxLoadItems = 1000;
constexpr size_t kMaxLoadOptions = 1000;
// Name, Content and option texts keep at most this many characters.
constexpr size_t kMaxTextChars = 255;

std::atomic<uint32_t> g_voteCounter{0};

bool PathOk(const char* path) {
  return path != nullptr && path[0] != 0 && std::strlen(path) <= kMaxPathLen;
}

// The first maxChars characters of a UTF-8 text, never cutting a character.
std::string CutUtf8(const char* text, size_t maxChars) {
  if (text == nullptr) return std::string();
  size_t bytes = 0;
  size_t chars = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (p[bytes] != 0) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops at the
    // lead byte after the limit, so the last character keeps its tail: with maxChars 1, the bytes
    // C3 A9 61 give C3 A9.
    if ((p[bytes] & 0xC0) != 0x80) {
      if (chars == maxChars) break;
      ++chars;
    }
    ++bytes;
  }
  return std::string(text, bytes);
}

// The leading decimal number of a text (atoi-like), held to the u32 range.
uint32_t LeadingNumber(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  // Text after the digits is ignored and overflow saturates: "12abc" gives 12, "-5" gives 0 and
  // "5000000000" gives 4294967295.
  long long v = std::strtoll(text, nullptr, 10);
  if (v < 0) return 0;
  if (v > static_cast<long long>(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(v);
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Escapes a text for element content. The reader condenses white space, so
// spaces at either end or next to other white space go out as character
// references, as do control characters; every text then reads back byte
// for byte.
void AppendEscaped(std::string& out, const std::string& text) {
  char ref[8];
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      default: break;
    }
    // A single space between two other characters stays plain; two in a row both become
    // references, since each has white space beside it.
    bool significantSpace =
        c == ' ' && (i == 0 || i + 1 == text.size() || IsXmlSpace(text[i - 1]) ||
                     IsXmlSpace(text[i + 1]));
    if (c < 32 || significantSpace) {
      std::snprintf(ref, sizeof(ref), "&#x%02X;", c);
      out += ref;
    } else {
      out += static_cast<char>(c);
    }
  }
}

void AppendTextElement(std::string& out, int indent, const char* name, const std::string& text) {
  out.append(static_cast<size_t>(indent) * 4, ' ');
  out += '<';
  out += name;
  out += '>';
  AppendEscaped(out, text);
  out += "</";
  out += name;
  out += ">\n";
}

void AppendNumberElement(std::string& out, int indent, const char* name, uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%u", value);
  AppendTextElement(out, indent, name, buf);
}

// Nesting depth of the markup, counted without building a tree; the XML
// parser recurses per level, so deep files are refused before parsing.
bool DepthWithin(const std::string& text, int maxDepth) {
  int depth = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    if (text.compare(i, 4, "<!--") == 0) {
      size_t e = text.find("-->", i + 4);
      if (e == std::string::npos) return true;  // the parser reports it
      i = e + 3;
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      size_t e = text.find("]]>", i + 9);
      if (e == std::string::npos) return true;
      i = e + 3;
    } else if (i + 1 < n && (text[i + 1] == '?' || text[i + 1] == '!')) {
      size_t e = text.find('>', i + 2);
      if (e == std::string::npos) return true;
      i = e + 1;
    } else if (i + 1 < n && text[i + 1] == '/') {
      // A stray closing tag cannot push the depth below zero, which would otherwise let later tags
      // nest deeper than maxDepth.
      if (depth > 0) --depth;
      size_t e = text.find('>', i + 2);
      if (e == std::string::npos) return true;
      i = e + 1;
    } else {
      // An opening tag: find its end outside quoted attribute values.
      char quote = 0;
      size_t j = i + 1;
      for (; j < n; ++j) {
        char c = text[j];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (j >= n) return true;
      // A self-closing tag opens no level, so an element holding ten of them still counts as depth
      // 1.
      if (text[j - 1] != '/') {
        if (++depth > maxDepth) return false;
      }
      i = j + 1;
    }
  }
  return true;
}

bool ReadSmallFile(const char* path, std::string& out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  bool ok = false;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    // The size is checked before the buffer is allocated, so an oversized file costs no memory; a
    // failed ftell returns -1 and is refused too.
    if (size >= 0 && size <= kMaxFileBytes && std::fseek(f, 0, SEEK_SET) == 0) {
      out.resize(static_cast<size_t>(size));
      ok = size == 0 || std::fread(out.data(), 1, out.size(), f) == out.size();
    }
  }
  std::fclose(f);
  return ok;
}

size_t CountChildren(const TiXmlElement* parent, const char* name) {
  size_t count = 0;
  for (const TiXmlElement* e = parent->FirstChildElement(name); e != nullptr;
       e = e->NextSiblingElement(name)) {
    ++count;
  }
  return count;
}

}  // namespace

uint32_t CVoteInfo::GenerateVoteID() {
  uint32_t c = g_voteCounter.fetch_add(1, std::memory_order_relaxed);
  uint32_t r = static_cast<uint32_t>(std::rand());
  uint32_t t = WBASELIB::GetTickMs();
  // The low 16 bits come from the counter alone, so 65536 ids in a row from one process differ
  // even if clock and rand repeat. With c = 5 and r + t = 0x12345 the id is 0x23450005.
  return c + ((r + t) << 16);
}

CVoteInfo::CVoteInfo() : VoteID(GenerateVoteID()) {}

CVoteInfo::~CVoteInfo() = default;

void CVoteInfo::RemoveAll() {
  AllUserCount = 0;
  CreatorID = 0;
  Duration = kDefaultDuration;
  RememName = 0;
  Voting = 0;
  StartTime = 0;
  VoteUserCount = 0;
  GiveupUserCount = 0;
  VoteID = GenerateVoteID();
  RemoveAllItem();
}

void CVoteInfo::RemoveAllItem() {
  // Takes at most kMaxRemovePerCall items off the front; a longer list keeps its tail and needs
  // further calls.
  size_t n = Items.size() < kMaxRemovePerCall ? Items.size() : kMaxRemovePerCall;
  Items.erase(Items.begin(), Items.begin() + static_cast<std::ptrdiff_t>(n));
}

void CVoteInfo::DeleteItem(int index) {
  if (index < 0 || static_cast<size_t>(index) >= Items.size()) return;
  Items.erase(Items.begin() + index);
}

int CVoteInfo::FindItem(const char* content) const {
  if (content == nullptr) return 0;
  for (const VoteItem& item : Items) {
    // Exact, case-sensitive comparison; the result says whether such an item exists, not where.
    if (item.Content == content) return 1;
  }
  return 0;
}

int CVoteInfo::FindItemOption(int index, VoteItem& out) const {
  if (index < 0 || static_cast<size_t>(index) >= Items.size()) return 0;
  out = Items[static_cast<size_t>(index)];
  return 1;
}

void CVoteInfo::UpdateItem(int index, const VoteItem& item) {
  if (index < 0 || static_cast<size_t>(index) >= Items.size()) return;
  Items[static_cast<size_t>(index)] = item;
}

// Writes only the definition: VoteID, tallies, voters and the running state stay out of the file.
// Returns 1 only if all of it was written.
int CVoteInfo::Save(const char* path) const {
  if (!PathOk(path)) return 0;
  // Laid out as the XML library prints it; written by hand so that white
  // space inside the texts survives the reader's condensing.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Vote>\n";
  AppendTextElement(xml, 1, "Name", Name);
  AppendTextElement(xml, 1, "Desc", Desc);
  AppendNumberElement(xml, 1, "Duration", Duration);
  AppendNumberElement(xml, 1, "RememName", RememName != 0 ? 1 : 0);
  for (const VoteItem& item : Items) {
    xml += "    <VoteItem>\n";
    AppendNumberElement(xml, 2, "Type", item.Type);
    AppendTextElement(xml, 2, "Content", item.Content);
    for (const VoteOption& option : item.Options) {
      AppendTextElement(xml, 2, "Option", option.Text);
    }
    xml += "    </VoteItem>\n";
  }
  xml += "</Vote>\n";
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
  // fclose flushes the buffer, so its failure means lost data. It stands first in the expression
  // so that the file is closed even after a short write.
  ok = std::fclose(f) == 0 && ok;
  return ok ? 1 : 0;
}

// Returns 1 only when at least one usable item was read. Name, Duration and RememName are required
// elements; Desc is optional.
int CVoteInfo::Load(const char* path) {
  if (!PathOk(path)) return 0;
  std::string text;
  if (!ReadSmallFile(path, text)) return 0;
  if (!DepthWithin(text, kMaxDepth)) return 0;
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error()) return 0;
  TiXmlElement* root = doc.FirstChildElement("Vote");
  if (root == nullptr) return 0;

  // Absurd item or option counts are refused before anything changes.
  if (CountChildren(root, "VoteItem") > kMaxLoadItems) return 0;
  for (TiXmlElement* e = root->FirstChildElement("VoteItem"); e != nullptr;
       e = e->NextSiblingElement("VoteItem")) {
    if (CountChildren(e, "Option") > kMaxLoadOptions) return 0;
  }

  TiXmlElement* nameEl = root->FirstChildElement("Name");
  if (nameEl == nullptr) return 0;
  Name = CutUtf8(nameEl->GetText(), kMaxTextChars);
  TiXmlElement* durationEl = root->FirstChildElement("Duration");
  if (durationEl == nullptr) return 0;
  Duration = LeadingNumber(durationEl->GetText());
  TiXmlElement* rememEl = root->FirstChildElement("RememName");
  if (rememEl == nullptr) return 0;
  RememName = LeadingNumber(rememEl->GetText()) != 0 ? 1 : 0;
  // Without a Desc element the previous Desc stays; with an empty one, for which GetText gives
  // null, it becomes empty.
  if (TiXmlElement* descEl = root->FirstChildElement("Desc")) {
    const char* d = descEl->GetText();
    Desc = d != nullptr ? d : "";
  }

  Items.clear();
  for (TiXmlElement* e = root->FirstChildElement("VoteItem"); e != nullptr;
       e = e->NextSiblingElement("VoteItem")) {
    TiXmlElement* typeEl = e->FirstChildElement("Type");
    TiXmlElement* contentEl = e->FirstChildElement("Content");
    // One incomplete item does not spoil the file: it is skipped and the rest are read.
    if (typeEl == nullptr || contentEl == nullptr) continue;
    VoteItem item;
    item.Type = LeadingNumber(typeEl->GetText());
    item.Content = CutUtf8(contentEl->GetText(), kMaxTextChars);
    for (TiXmlElement* o = e->FirstChildElement("Option"); o != nullptr;
         o = o->NextSiblingElement("Option")) {
      const char* optionText = o->GetText();
      if (optionText == nullptr) continue;
      VoteOption option;
      option.Text = CutUtf8(optionText, kMaxTextChars);
      item.Options.push_back(std::move(option));
    }
    // Nobody could answer an item without options, so it is dropped, as is one whose Option
    // elements all lacked text.
    if (!item.Options.empty()) Items.push_back(std::move(item));
  }
  return Items.empty() ? 0 : 1;
}

void CVoteInfo::StartVote() {
  StartTime = WBASELIB::GetTickMs();
  Voting = 1;
  // AddVoteResult ignores users already in these lists and items already in Answers, so both must
  // be emptied, or voters of the last round could not vote again.
  VotedUsers.clear();
  GiveupUsers.clear();
  VoteUserCount = 0;
  GiveupUserCount = 0;
  for (VoteItem& item : Items) {
    for (VoteOption& option : item.Options) {
      option.Count = 0;
      option.LocalSelected = 0;
    }
    item.Answers.clear();
  }
}

void CVoteInfo::StopVote() { Voting = 0; }

void CVoteInfo::AddVoteResult(uint32_t userId, bool giveUp, const VoteResultList& results) {
  std::list<uint32_t>& users = giveUp ? GiveupUsers : VotedUsers;
  // A user already in the list that giveUp selects is ignored, so a repeated result does not
  // change the counts.
  for (uint32_t id : users) {
    if (id == userId) return;
  }
  users.push_back(userId);
  if (giveUp) {
    ++GiveupUserCount;
    return;
  }
  for (const VoteResultEntry& entry : results) {
    if (entry.item < 0 || static_cast<size_t>(entry.item) >= Items.size()) continue;
    VoteItem& item = Items[static_cast<size_t>(entry.item)];
    // Only the first entry for an item counts when one result names the item twice.
    if (item.Answers.count(userId) != 0) continue;
    // The answer is kept as received, while only indexes that exist are counted: with three
    // options, an answer of 0, 2 and 7 raises Count for 0 and 2, and Answers holds all three.
    item.Answers[userId] = entry.options;
    for (int32_t opt : entry.options) {
      if (opt >= 0 && static_cast<size_t>(opt) < item.Options.size()) {
        ++item.Options[static_cast<size_t>(opt)].Count;
      }
    }
  }
  ++VoteUserCount;
}

// Copies voters, tallies and item contents from another vote; VoteID, Name, Desc, Duration,
// StartTime and Voting keep their own values, and the number of items does not change.
void CVoteInfo::Assign(const CVoteInfo& other) {
  GiveupUserCount = other.GiveupUserCount;
  VoteUserCount = other.VoteUserCount;
  VotedUsers = other.VotedUsers;
  GiveupUsers = other.GiveupUsers;
  AllUserCount = other.AllUserCount;
  // Only the items and options both votes have are copied.
  for (size_t i = 0; i < Items.size() && i < other.Items.size(); ++i) {
    VoteItem& mine = Items[i];
    const VoteItem& theirs = other.Items[i];
    mine.Content = theirs.Content;
    mine.Type = theirs.Type;
    mine.Answers = theirs.Answers;
    for (size_t k = 0; k < mine.Options.size() && k < theirs.Options.size(); ++k) {
      // LocalSelected is left out, so marks made by UpdateLocalResult survive the copy.
      mine.Options[k].Text = theirs.Options[k].Text;
      mine.Options[k].Count = theirs.Options[k].Count;
    }
  }
}

void CVoteInfo::UpdateLocalResult(const VoteResultList& results) {
  for (const VoteResultEntry& entry : results) {
    // Stricter than AddVoteResult: a bad item index ends the whole call and a bad option index
    // ends its entry. Marks set before that point stay until StartVote clears them.
    if (entry.item < 0 || static_cast<size_t>(entry.item) >= Items.size()) return;
    VoteItem& item = Items[static_cast<size_t>(entry.item)];
    for (int32_t opt : entry.options) {
      if (opt < 0 || static_cast<size_t>(opt) >= item.Options.size()) break;
      item.Options[static_cast<size_t>(opt)].LocalSelected = 1;
    }
  }
}
