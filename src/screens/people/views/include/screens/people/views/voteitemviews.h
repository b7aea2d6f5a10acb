#pragma once
// One vote item as a row of the vote screen: the question's number and
// text, one check box per option (single or multiple choice) and, once the
// results are shown, a block with one bar and count per option. Every
// rectangle comes from the item's frames (voteframes.h); the views lay out
// nothing of their own except the result block's lines.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/voteobjects.h"
#include "screens/people/voteframes.h"

class QLabel;

namespace people::views {

// Plain text in a font and colour, wrapped between any two characters, with
// an optional range of its characters (UTF-16 units) in a second colour.
// Never rich text: whatever the room sends shows as typed.
class VoteTextLabel : public QWidget {
 public:
  VoteTextLabel(QWidget* parent, double fontPixels, const QColor& colour);
  void setText(const QString& text);
  // Characters [start, start + length) drawn in colour; a length of 0 none.
  void setTintedRange(int start, int length, const QColor& colour);
  const QString& text() const { return text_; }
  int tintStart() const { return tintStart_; }
  int tintLength() const { return tintLength_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QFont font_;
  QColor colour_, tint_;
  int tintStart_ = 0, tintLength_ = 0;
};

// One option row: check box, text and the tap area over the check box's
// column. Its ticked state is the option's own bLocalSel.
class VoteItemBtn : public QWidget {
 public:
  explicit VoteItemBtn(QWidget* parent = nullptr);

  // Shows the option's stored selection and text (one blank for none).
  void setOption(std::shared_ptr<bridge::VoteOptionObj> option);
  const std::shared_ptr<bridge::VoteOptionObj>& option() const { return option_; }
  bool isSelected() const { return selected_; }
  // Stores it in the option too.
  void setSelected(bool selected);
  // Whom a tap tells, with this row; held weakly (nothing once it is gone).
  void addTarget(QObject* target, std::function<void(VoteItemBtn*)> action);
  void didTapItem();

  QLabel* iconView() const { return iconView_; }
  VoteTextLabel* contentLabel() const { return contentLabel_; }
  QWidget* actionView() const { return actionView_; }

 private:
  void config();
  void showTick();

  std::shared_ptr<bridge::VoteOptionObj> option_;
  bool selected_ = false;
  QLabel* iconView_ = nullptr;
  VoteTextLabel* contentLabel_ = nullptr;
  QWidget* actionView_ = nullptr;
  QPointer<QObject> target_;
  std::function<void(VoteItemBtn*)> action_;
};

// The option rows of one item with its choice rule.
class VoteItemOptionListView : public QWidget {
 public:
  explicit VoteItemOptionListView(QWidget* parent = nullptr);

  // Places a row per frame, reusing the rows made before by index; rows
  // beyond the list stay, at the zero rectangle.
  void setOptionFrames(const people::VoteOptionFrames& frames);
  // While set the rows take no taps.
  void setNeedStop(bool needStop);
  bool needStop() const { return needStop_; }
  void setIsSingle(bool single) { isSingle_ = single; }
  bool isSingle() const { return isSingle_; }
  // The tap rule for the tapped row.
  void didSelectItem(VoteItemBtn* button);

  const std::vector<VoteItemBtn*>& voteItemBtnArray() const { return voteItemBtnArray_; }

 private:
  bool isSingle_ = false;
  bool needStop_ = false;
  std::vector<VoteItemBtn*> voteItemBtnArray_;
  people::VoteOptionFrames optionFrames_;
};

// Holds an item's result block.
class voteItemOptionResultView : public QWidget {
 public:
  using QWidget::QWidget;
};

// The share of an option's votes as a bar.
class VoteProgressView : public QWidget {
 public:
  explicit VoteProgressView(QWidget* parent = nullptr) : QWidget(parent) {}
  void setProgress(float progress);
  float progress() const { return progress_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  float progress_ = 0;
};

// One vote item as a table row. The screen gives it, in order, its number,
// whether results show, its frame and whether voting is over.
class VoteItemCell : public QWidget {
 public:
  // The multiple-choice mark's text, whose length decides how much of the
  // question's end is greyed.
  using MarkText = std::function<std::string()>;

  explicit VoteItemCell(QWidget* parent = nullptr, MarkText multiChoiceMark = {});

  void setNumber(unsigned number);
  void setVoteItem(std::shared_ptr<bridge::VoteItemObj> item);
  void setNeedStopVote(bool needStopVote);
  // Read at the next setItemFrame.
  void setNeedShowVoteResult(bool show) { needShowVoteResult_ = show; }
  void setItemFrame(std::shared_ptr<people::VoteInfoItemFrame> frame);

  QLabel* numberLabel() const { return numberLabel_; }
  VoteTextLabel* titleLabel() const { return titleLabel_; }
  VoteItemOptionListView* listView() const { return listView_; }
  voteItemOptionResultView* voteResultView() const { return voteResultView_; }
  QLabel* voteResultLabel() const { return voteResultLabel_; }
  // The result lines built by the last setItemFrame: letter, bar, count.
  struct ResultLine {
    QLabel* letter;
    VoteProgressView* bar;
    QLabel* count;
  };
  const std::vector<ResultLine>& resultLines() const { return resultLines_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void configCell();
  void buildResults();

  MarkText mark_;
  std::shared_ptr<bridge::VoteItemObj> voteItem_;
  std::shared_ptr<people::VoteInfoItemFrame> itemFrame_;
  unsigned number_ = 0;
  bool needStopVote_ = false;
  bool needShowVoteResult_ = false;
  QLabel* numberLabel_ = nullptr;
  VoteTextLabel* titleLabel_ = nullptr;
  VoteItemOptionListView* listView_ = nullptr;
  voteItemOptionResultView* voteResultView_ = nullptr;
  QLabel* voteResultLabel_ = nullptr;
  QWidget* separator_ = nullptr;
  std::vector<ResultLine> resultLines_;
};

}  // namespace people::views
