/*
 * Works out the vote's texts, ticks and answer as functions without shared state. The share from
 * VoteOptionProgress is a fraction from 0 to 1, which VoteResultCountText turns into a percentage.
 * VoteTapTicks decides on plain flags, while VoteAnswers reads the ticks from the items' options.
 */
#include "screens/people/votetexts.h"

#include <cinttypes>
#include <cstdio>

namespace people {

std::string VoteCountdownTitle(const std::string& votingText, int64_t remainSeconds) {
  const int64_t seconds = remainSeconds > 0 ? remainSeconds : 0;
  char tail[48];
  std::snprintf(tail, sizeof tail, "(%02" PRId64 ":%02" PRId64 ")", seconds / 60, seconds % 60);
  return votingText + tail;
}

float VoteOptionProgress(int32_t votedCount, int64_t totalCount) {
  // Also keeps the division from meeting a total of 0.
  if (votedCount <= 0 || totalCount <= 0 || votedCount > totalCount) return 0.0f;
  return static_cast<float>(votedCount) / static_cast<float>(totalCount);
}

std::string VoteResultCountText(int32_t votedCount, float progress) {
  char text[64];
  // Rounds each share by itself, so three options with one vote of three each read 33% and add up
  // to 99.
  std::snprintf(text, sizeof text, "%d(%.0f%s)", static_cast<int>(votedCount), static_cast<double>(progress * 100.0f),
                "%");
  return text;
}

std::vector<bool> VoteTapTicks(const std::vector<bool>& ticks, size_t index, bool single) {
  std::vector<bool> next = ticks;
  if (index >= next.size()) return next;
  if (!next[index]) {
    if (single) {
      // Clears the former tick in the same pass that sets the new one.
      for (size_t i = 0; i < next.size(); ++i) next[i] = i == index;
    } else {
      next[index] = true;
    }
  } else if (!single) {
    next[index] = false;
  }
  return next;
}

std::vector<bridge::VoteItemResultObj> VoteAnswers(const std::vector<std::shared_ptr<bridge::VoteItemObj>>& items,
                                                   bool* anyTicked) {
  std::vector<bridge::VoteItemResultObj> answers;
  bool any = false;
  answers.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    bridge::VoteItemResultObj answer;
    answer.nItem = static_cast<int32_t>(i);
    // A null item still gets an entry without selections, which keeps nItem equal to the item's
    // position.
    if (items[i]) {
      const auto& options = items[i]->lsOption;
      for (size_t o = 0; o < options.size(); ++o) {
        if (!options[o].bLocalSel) continue;
        answer.lsSel.push_back(static_cast<int32_t>(o));
        any = true;
      }
    }
    answers.push_back(std::move(answer));
  }
  if (anyTicked != nullptr) *anyTicked = any;
  return answers;
}

}  // namespace people
