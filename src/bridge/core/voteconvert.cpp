#include "bridge/voteconvert.h"

#include <mutex>

#include "bridge/convert.h"

namespace bridge {
namespace {

std::mutex& LookupMutex() {
  static std::mutex mutex;
  return mutex;
}

VoteTextLookup& Lookup() {
  static VoteTextLookup lookup;
  return lookup;
}

// The engine's text as the app shows it: malformed UTF-8 gives nothing.
std::string Decoded(const std::string& text) { return IsValidUtf8(text) ? text : std::string(); }

}  // namespace

void SetVoteTextLookup(VoteTextLookup lookup) {
  std::lock_guard<std::mutex> lock(LookupMutex());
  Lookup() = std::move(lookup);
}

std::string VoteText(const std::string& key) {
  VoteTextLookup lookup;
  {
    std::lock_guard<std::mutex> lock(LookupMutex());
    lookup = Lookup();
  }
  return lookup ? lookup(key) : key;
}

std::string VoteOptionLetter(size_t index) {
  // Past "Z" the letters go on through the character table ("[", "\", ...)
  // and, for votes of more than 62 options, on as UTF-8 characters, so
  // every option keeps a distinct, well-formed mark.
  const uint64_t cp = 65 + static_cast<uint64_t>(index);
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0xD800) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out = "?";  // tens of thousands of options: no mark of their own
  }
  return out;
}

bool ToAppVoteItem(const VoteItem& item, uint64_t votedUserCount, std::optional<bool> localSelected,
                   VoteItemObj* obj) {
  if (obj == nullptr) return false;
  obj->nType = static_cast<int32_t>(item.Type);
  obj->strContent = Decoded(item.Content);
  if (obj->nType == 2) obj->strContent += "(" + VoteText("voteMulti-Choice") + ")";
  obj->lsOption.reserve(obj->lsOption.size() + item.Options.size());
  for (size_t i = 0; i < item.Options.size(); ++i) {
    const VoteOption& option = item.Options[i];
    VoteOptionObj o;
    o.voteStrText = VoteOptionLetter(i);
    o.strText = o.voteStrText + ". " + Decoded(option.Text);
    o.bLocalSel = localSelected.has_value() ? *localSelected : option.LocalSelected != 0;
    o.nVotedCount = static_cast<int32_t>(option.Count);
    o.ntotalCount = static_cast<int64_t>(votedUserCount);
    obj->lsOption.push_back(std::move(o));
  }
  // Answers are copied as numbers; an index past the options is only data
  // here and is never used to reach an option.
  for (const auto& [userID, chosen] : item.Answers) obj->mapVoteRet[userID] = chosen;
  return true;
}

bool ToEngineVoteItem(const VoteItemObj* obj, VoteItem* item) {
  if (obj == nullptr || item == nullptr) return false;
  item->Type = static_cast<uint32_t>(obj->nType);
  item->Content = obj->strContent;
  for (const VoteOptionObj& o : obj->lsOption) {
    VoteOption option;
    option.Text = o.strText;
    option.LocalSelected = o.bLocalSel ? 1 : 0;
    option.Count = static_cast<uint32_t>(o.nVotedCount);
    item->Options.push_back(std::move(option));
  }
  for (const auto& [userID, chosen] : obj->mapVoteRet) item->Answers.emplace(static_cast<uint32_t>(userID), chosen);
  return true;
}

void ToEngineVoteResults(const std::vector<VoteItemResultObj>& answers, VoteResultList* list) {
  if (list == nullptr) return;
  for (const VoteItemResultObj& answer : answers) list->push_back(VoteResultEntry{answer.nItem, answer.lsSel});
}

}  // namespace bridge
