#pragma once
// The vote screen's geometry, computed ahead of time for a row width: one
// VoteInfoItemFrame per vote item (question number, question text, option
// list, result block and the row's height) and one VoteOptionFrame per
// option (its row in the option list, check box, tap area and text). Text is
// measured through the people::TextMeasurer, so rows are sized without
// laying out any widget; a row height is a stored number afterwards.
//
// The option records are shared with the screen's item list: an option
// frame holds the very option the list holds (an alias of its item), so a
// tick made through a frame is what the list, and so the answer, reads.
#include <memory>
#include <string>
#include <vector>

#include "bridge/voteobjects.h"
#include "screens/people/textmeasurer.h"
#include "shell/globalmethods.h"

namespace people {

using VoteRect = shell::LayoutRect;

class VoteOptionFrame {
 public:
  // The option as the item list holds it (never null for a frame made by an
  // item frame).
  const std::shared_ptr<bridge::VoteOptionObj>& option() const { return option_; }
  void setOption(std::shared_ptr<bridge::VoteOptionObj> option) { option_ = std::move(option); }

  const VoteRect& optionFrame() const { return optionFrame_; }
  const VoteRect& checkBoxFrame() const { return checkBoxFrame_; }
  const VoteRect& triggerFrame() const { return triggerFrame_; }
  const VoteRect& contentFrame() const { return contentFrame_; }
  void setOptionFrame(const VoteRect& r) { optionFrame_ = r; }
  void setCheckBoxFrame(const VoteRect& r) { checkBoxFrame_ = r; }
  void setTriggerFrame(const VoteRect& r) { triggerFrame_ = r; }
  void setContentFrame(const VoteRect& r) { contentFrame_ = r; }

 private:
  std::shared_ptr<bridge::VoteOptionObj> option_;
  VoteRect optionFrame_, checkBoxFrame_, triggerFrame_, contentFrame_;
};

using VoteOptionFrames = std::vector<std::shared_ptr<VoteOptionFrame>>;

class VoteInfoItemFrame {
 public:
  // The text column between the number and the right margin: the row width
  // less this.
  static constexpr double kTextInset = 70;
  // Every result line, whatever its option's text.
  static constexpr double kResultLineHeight = 42;

  // Measures with measurer, which must outlive the frame.
  explicit VoteInfoItemFrame(const TextMeasurer& measurer) : measurer_(&measurer) {}

  // Stores the item; computes nothing.
  void setVoteItem(std::shared_ptr<bridge::VoteItemObj> item) { voteItem_ = std::move(item); }
  const std::shared_ptr<bridge::VoteItemObj>& voteItem() const { return voteItem_; }

  // The choosing layout for a row maxWidth wide: number, question, a fresh
  // option frame per option and the row height. The result block stays as
  // the last results layout left it.
  void resetFrameWithMaxWidth(double maxWidth);
  // The choosing layout followed by one result line per option.
  void resetVoteResultFrameWithMaxWidth(double maxWidth);
  // The text's height in the system font of fontSize, wrapped between any
  // two characters within maxWidth; as measured, not rounded up.
  double heightForStr(const std::string& text, double fontSize, double maxWidth) const;

  const VoteRect& numFrame() const { return numFrame_; }
  const VoteRect& titleFrame() const { return titleFrame_; }
  const VoteRect& listFrame() const { return listFrame_; }
  const VoteRect& resultListFrame() const { return resultListFrame_; }
  const VoteOptionFrames& optionFrames() const { return optionFrames_; }
  double maxHeight() const { return maxHeight_; }

 private:
  // Steps shared by both layouts; answers the question's height T and the
  // option list's height L.
  void LayOutChoosing(double maxWidth, double* titleHeight, double* listHeight);

  const TextMeasurer* measurer_;
  std::shared_ptr<bridge::VoteItemObj> voteItem_;
  VoteRect numFrame_, titleFrame_, listFrame_, resultListFrame_;
  VoteOptionFrames optionFrames_;
  double maxHeight_ = 0;
};

// The screen's frames, one per item in item order, computed for a width
// while keeping the reading position: given the last recorded scroll offset,
// answers the offset that shows the same place once the rows took their new
// heights (0 when nothing needs restoring). Items wholly above the old
// position count with their new heights, the item the position lay in by
// the share of it scrolled past; a newly made frame ends the scan.
class VoteFrameList {
 public:
  explicit VoteFrameList(const TextMeasurer& measurer) : measurer_(&measurer) {}

  double compute(const std::vector<std::shared_ptr<bridge::VoteItemObj>>& items, double width, bool results,
                 double lastOffset);
  void clear() { frames_.clear(); }
  const std::vector<std::shared_ptr<VoteInfoItemFrame>>& frames() const { return frames_; }

 private:
  const TextMeasurer* measurer_;
  std::vector<std::shared_ptr<VoteInfoItemFrame>> frames_;
};

}  // namespace people
