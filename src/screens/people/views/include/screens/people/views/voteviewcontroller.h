#pragma once
// The vote screen: one vote inside the meeting's data area. The local user
// ticks options against a countdown on the voting button and submits the
// answers, which go to the vote's initiator as a conference message; once
// the initiator broadcasts the results the same screen shows every option's
// count and share. Its host (the data area) keeps one screen per vote and
// drives it with the room's vote events; the screen also draws a thumbnail
// of its list for the host's block list. Main thread only.
#include <QPixmap>
#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/msgwriteradaptor.h"
#include "bridge/voteobjects.h"
#include "platform/ui/viewcontroller.h"
#include "screens/people/textmeasurer.h"
#include "screens/people/voteframes.h"
#include "shell/timers.h"

class QWidget;

namespace platform::ui {
class AlertController;
}

namespace people::views {

class VoteItemCell;

// What the screen reaches beyond itself; every unset one has the product's
// default.
struct VoteScreenLinks {
  // The countdown's one-second ticks; the main loop's by default.
  shell::TickSource* ticks = nullptr;
  // The seconds left to answer; the vote's own count by default.
  std::function<int64_t(const bridge::CVoteInfoObj&)> remainSeconds;
  // The conference message writer the answer goes through; the conference
  // data container's by default (none: nothing is written).
  std::function<bridge::ConfMsgWriterAdaptor*()> msgWriter;
  // The local user's id, the answer's source; the users service's local
  // user by default.
  std::function<uint64_t()> localUserID;
  // Analytics events; nothing by default.
  std::function<void(const std::string&)> postEvent;
  // Shows the alert of an answer without ticks; by default presented from
  // the controller the user sees, unless that one presents something.
  std::function<void(const std::shared_ptr<platform::ui::AlertController>&)> presentAlert;
  // Text sizes for the rows; the window's fonts by default (the measurer
  // must outlive the screen).
  const people::TextMeasurer* measurer = nullptr;
};

class VoteViewController : public platform::ui::ViewController {
 public:
  // The footer's height and the title's.
  static constexpr int kFooterHeight = 76;
  static constexpr int kTitleHeight = 30;

  explicit VoteViewController(VoteScreenLinks links = {});
  ~VoteViewController() override;

  // A screen made for a vote before its view exists: its rows are computed
  // for a width of 0 and again at its first layout.
  static std::shared_ptr<VoteViewController> initWithVoteInfo(std::shared_ptr<bridge::CVoteInfoObj> info,
                                                              VoteScreenLinks links = {});

  // Loads a vote: its name as title, its items (with the selections the
  // vote object holds, replacing ticks not submitted), rows for the
  // table's width, the list at its first item.
  void setVoteInfo(std::shared_ptr<bridge::CVoteInfoObj> info);
  // Ends (true) or resumes voting: the rows lock or unlock and the button
  // follows; ending brings the ended button into view.
  void setNeedStopVote(bool needStopVote);
  // The initiator stopped the vote: read by the next footer.
  void setStop(bool stop) { stop_ = stop; }
  // Lay the rows out with their results from the next computation on (a
  // host sets it before setVoteInfo).
  void setNeedShowVoteResult(bool show) { needShowVoteResult_ = show; }
  // The list as drawn now.
  QPixmap getCurrentThumbnail();

  // The voting button: sends the ticks to the initiator, or asks for a tick
  // when there is none.
  void submit();
  // Abstains (no control offers it).
  void giveup();
  void showTitle();
  void hiddenTitle();
  // One countdown tick.
  void voteCountdown();

  const std::shared_ptr<bridge::CVoteInfoObj>& voteInfo() const { return voteInfo_; }
  const std::string& voteTitle() const { return voteTitle_; }
  const std::vector<std::shared_ptr<bridge::VoteItemObj>>& voteItemList() const { return voteItemList_; }
  const std::vector<std::shared_ptr<people::VoteInfoItemFrame>>& voteItemFrames() const {
    return voteItemFrames_.frames();
  }
  bool needStopVote() const { return needStopVote_; }
  bool stop() const { return stop_; }
  bool needShowVoteResult() const { return needShowVoteResult_; }
  double lastOffset() const { return lastOffset_; }
  bool countdownRunning() const { return timer_ != 0; }

  QWidget* titleView() const { return titleView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QScrollArea* tableView() const { return tableView_; }
  // The voting button of the current footer (none once voting is over).
  QAbstractButton* submitBtn() const { return submitBtn_; }
  // The current footer's button, voting or ended.
  QAbstractButton* footerButton() const { return footerButton_; }
  // The rows of the last reload, in order.
  const std::vector<VoteItemCell*>& cells() const { return cells_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  // After each layout pass: the title, and the rows anew when the table's
  // width changed.
  void viewDidLayoutSubviews();

 private:
  // A layout pass: the subviews placed, then viewDidLayoutSubviews.
  void layoutSubviews();
  // The title and the table placed for the view's size.
  void placeSubviews();
  double tableWidth() const;
  void computeFrames(double width);
  void reloadData();
  void buildFooter(QWidget* content, int top, int width);
  void restoreOffset();
  void startCountdown();
  void stopCountdown();
  int64_t remainSeconds() const;
  bridge::ConfMsgWriterAdaptor* msgWriter() const;
  uint64_t localUserID() const;
  void postEvent(const std::string& name);
  void presentNoChoiceAlert();

  VoteScreenLinks links_;
  std::shared_ptr<bridge::CVoteInfoObj> voteInfo_;
  std::string voteTitle_;
  std::vector<std::shared_ptr<bridge::VoteItemObj>> voteItemList_;
  people::VoteFrameList voteItemFrames_;
  bool needStopVote_ = false;
  bool stop_ = false;
  bool needShowVoteResult_ = false;
  bool needStoreOffset_ = false;
  double lastTableViewWidth_ = 0;
  double lastOffset_ = 0;
  double needScrollOffset_ = 0;
  int titleHeight_ = kTitleHeight;
  int titleViewHeight_ = kTitleHeight;
  uint64_t timer_ = 0;
  // Told to the ticks, so that a tick after the screen is gone does nothing.
  std::shared_ptr<VoteViewController*> self_;

  QPointer<QWidget> titleView_;
  QPointer<QLabel> titleLabel_;
  QPointer<QScrollArea> tableView_;
  QPointer<QAbstractButton> submitBtn_;
  QPointer<QAbstractButton> footerButton_;
  QPointer<QWidget> content_;
  std::vector<VoteItemCell*> cells_;
};

}  // namespace people::views
