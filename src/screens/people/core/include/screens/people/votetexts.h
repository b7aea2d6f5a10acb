#pragma once
// The vote screen's rules that need no widget: the voting button's
// countdown text, an option's share of an item's votes and its count text,
// the tap rule of an item's check boxes, and the answer built from the
// local ticks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/voteobjects.h"

namespace people {

// The voting text followed by the minutes and seconds left, both at least
// two digits: "Vote(02:05)"; minutes are not capped ("(60:00)" for an hour).
std::string VoteCountdownTitle(const std::string& votingText, int64_t remainSeconds);

// An option's share of all votes cast on its item's options, 0 when no vote
// was cast (or the count makes no sense: negative or above the total).
float VoteOptionProgress(int32_t votedCount, int64_t totalCount);
// "3(75%)": the count and the share in whole per cent.
std::string VoteResultCountText(int32_t votedCount, float progress);

// A tap on the option at index: the ticks afterwards. Single choice: an
// unticked option becomes the only tick, a ticked one stays ticked.
// Multiple choice: the tapped option toggles. An index out of range changes
// nothing.
std::vector<bool> VoteTapTicks(const std::vector<bool>& ticks, size_t index, bool single);

// The answer to every item, in item order: the item's number (from 0) and
// the indexes of its ticked options; an item with no tick gets an empty
// selection. anyTicked tells whether some option of the vote is ticked.
std::vector<bridge::VoteItemResultObj> VoteAnswers(const std::vector<std::shared_ptr<bridge::VoteItemObj>>& items,
                                                   bool* anyTicked);

}  // namespace people
