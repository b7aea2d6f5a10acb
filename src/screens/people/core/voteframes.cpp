#include "screens/people/voteframes.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace people {
namespace {

constexpr double kVoteQuestionFontSize = 16;
constexpr double kVoteOptionFontSize = 15;
// An option row is at least this high; a taller text adds 10 to its height.
constexpr double kVoteOptionMinRow = 28;
constexpr double kVoteOptionGap = 12;
constexpr double kVoteCheckBoxColumn = 50;

}  // namespace

double VoteInfoItemFrame::heightForStr(const std::string& text, double fontSize, double maxWidth) const {
  // A column squeezed below nothing is no column: measured as one without
  // width (the measurer's unbounded line), never with a negative box.
  const double width = std::max(0.0, maxWidth);
  return measurer_->Measure(text, TextFont{fontSize, false}, width, TextWrap::Character).height;
}

void VoteInfoItemFrame::LayOutChoosing(double maxWidth, double* titleHeight, double* listHeight) {
  // Rows narrower than the number column and margins keep a text column of
  // 0 rather than a negative width.
  const double column = std::max(0.0, maxWidth - kTextInset);
  const double t = voteItem_ ? heightForStr(voteItem_->strContent, kVoteQuestionFontSize, column) : 0;
  numFrame_ = {20, 20, 30, 20};
  titleFrame_ = {50, 20, column, t};
  maxHeight_ = t + 20;
  optionFrames_.clear();
  double y = 0;
  if (voteItem_) {
    for (bridge::VoteOptionObj& option : voteItem_->lsOption) {
      // An option without text shows one blank (the item views) and is
      // measured as it shows: measured as nothing, its 28-high row would lie
      // on a pitch of 12 and cover the next option's check box.
      const double h =
          heightForStr(option.strText.empty() ? std::string(" ") : option.strText, kVoteOptionFontSize, column);
      const double row = h > kVoteOptionMinRow ? h + 10 : kVoteOptionMinRow;
      auto frame = std::make_shared<VoteOptionFrame>();
      // Shares the item's ownership: the option lives as long as the frame.
      frame->setOption(std::shared_ptr<bridge::VoteOptionObj>(voteItem_, &option));
      frame->setCheckBoxFrame({20, 5, 18, 18});
      frame->setContentFrame({kVoteCheckBoxColumn, 5, column, h});
      frame->setOptionFrame({0, y, maxWidth, row});
      frame->setTriggerFrame({0, 0, kVoteCheckBoxColumn, row});
      optionFrames_.push_back(std::move(frame));
      y += h + kVoteOptionGap;
    }
  }
  listFrame_ = {0, t + 35, maxWidth, y};
  *titleHeight = t;
  *listHeight = y;
}

void VoteInfoItemFrame::resetFrameWithMaxWidth(double maxWidth) {
  double t = 0, l = 0;
  LayOutChoosing(maxWidth, &t, &l);
  maxHeight_ = t + 20 + l + 20;
}

void VoteInfoItemFrame::resetVoteResultFrameWithMaxWidth(double maxWidth) {
  double t = 0, l = 0;
  LayOutChoosing(maxWidth, &t, &l);
  maxHeight_ = t + 20 + l + 20;
  const double lines = kResultLineHeight * static_cast<double>(optionFrames_.size());
  // Starts 10 below the option list, and so 5 below the height the row had
  // before its result lines.
  resultListFrame_ = {0, maxHeight_ + 5, maxWidth, lines};
  maxHeight_ += lines;
}

double VoteFrameList::compute(const std::vector<std::shared_ptr<bridge::VoteItemObj>>& items, double width,
                              bool results, double lastOffset) {
  double restore = 0;
  if (items.empty()) return restore;
  double above = lastOffset;
  bool scanning = true;
  for (size_t i = 0; i < items.size(); ++i) {
    double oldHeight = 0;
    if (i < frames_.size()) {
      oldHeight = frames_[i]->maxHeight();
    } else {
      frames_.push_back(std::make_shared<VoteInfoItemFrame>(*measurer_));
    }
    VoteInfoItemFrame& frame = *frames_[i];
    frame.setVoteItem(items[i]);
    if (results) {
      frame.resetVoteResultFrameWithMaxWidth(width);
    } else {
      frame.resetFrameWithMaxWidth(width);
    }
    if (!scanning) continue;
    if (oldHeight <= 0) {
      scanning = false;
    } else if (above >= oldHeight) {
      restore += frame.maxHeight();
      above -= oldHeight;
    } else {
      restore += above * (frame.maxHeight() / oldHeight);
      scanning = false;
    }
  }
  return restore;
}

}  // namespace people
