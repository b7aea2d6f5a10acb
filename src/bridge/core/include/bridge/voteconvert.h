#pragma once
// Crossings of a vote's items and answers between the engine's vote record
// and the app's vote objects. The two item directions are not inverses: an
// item shown to the app gains a letter before every option text and, for a
// multiple-choice item, the localised mark after its content, and both go
// back to the engine as they are.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/voteobjects.h"
#include "conference/voteinfo.h"

namespace bridge {

// The localised text of a key, for the multiple-choice mark
// ("voteMulti-Choice"). Until the app sets its strings the key itself
// stands in. Set once at start-up, before any vote is shown.
using VoteTextLookup = std::function<std::string(const std::string& key)>;
void SetVoteTextLookup(VoteTextLookup lookup);
std::string VoteText(const std::string& key);

// The letter of the option at index (A, B, C ...): the character 65 + index.
std::string VoteOptionLetter(size_t index);

// Fills obj from an engine item, appending to its options and answers:
// the content (with the multiple-choice mark for type 2), one option per
// engine option with its letter, every option's ntotalCount set to
// votedUserCount and bLocalSel to localSelected when given, else to the
// option's own flag; one answer list per user. False when obj is missing.
bool ToAppVoteItem(const VoteItem& item, uint64_t votedUserCount, std::optional<bool> localSelected,
                   VoteItemObj* obj);

// Fills the engine item from obj, appending options and answers; texts go
// as they are. A user id that repeats once cut to 32 bits keeps its first
// (lowest) entry. False (item untouched) when obj is missing.
bool ToEngineVoteItem(const VoteItemObj* obj, VoteItem* item);

// Appends one result per answer, in order; the list is not emptied.
void ToEngineVoteResults(const std::vector<VoteItemResultObj>& answers, VoteResultList* list);

}  // namespace bridge
