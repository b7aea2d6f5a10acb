#pragma once
// The overlay of the in-meeting main screen: a white title bar at the top
// (silence, change-camera, room name, exit) and a dark tool bar at the
// bottom (microphone, camera, share, participants, chat, more), with an
// open area between them. It keeps the buttons' images, titles and colours
// in step with the room (room::ToolBarModel), slides both bars in and out
// together and tells the screen, on statueBarHidden, whether the status bar
// should hide.
//
// The buttons carry no actions: the main screen wires them, and a click on
// the open area reaches it through onEndShowTapped. Main thread only.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/subject.h"
#include "screens/room/toolbarmodel.h"
#include "shell/views/customtoolbarbutton.h"

class QLabel;

namespace room::views {

// The tool bar's image-over-title button is the shell's.
using shell::views::CustomToolBarButton;

class MeetingRoomToolView : public QWidget {
 public:
  // Binds at once (the first observed values arrive now); shown, bars in.
  explicit MeetingRoomToolView(ToolBarSources sources, QWidget* parent = nullptr);
  ~MeetingRoomToolView() override;

  QWidget* headView() const { return head_; }
  QWidget* bottomContainerView() const { return bottom_; }
  QWidget* endShowView() const { return endShow_; }
  QWidget* bottomToolsView() const { return tools_; }
  CustomToolBarButton* slienceButton() const { return silence_; }
  CustomToolBarButton* changeCameraButton() const { return changeCamera_; }
  CustomToolBarButton* exitButton() const { return exit_; }
  QLabel* MeetingRoomNameLabel() const { return name_; }
  CustomToolBarButton* audioButton() const { return button(ToolButton::Audio); }
  CustomToolBarButton* videoButton() const { return button(ToolButton::Video); }
  CustomToolBarButton* shareButton() const { return button(ToolButton::Share); }
  CustomToolBarButton* participantButton() const { return button(ToolButton::Participant); }
  CustomToolBarButton* chatButton() const { return button(ToolButton::Chat); }
  CustomToolBarButton* moreButton() const { return button(ToolButton::More); }
  CustomToolBarButton* button(ToolButton which) const { return buttons_[static_cast<int>(which)]; }
  // The bottom buttons shown, in order.
  const std::vector<CustomToolBarButton*>& toolsButtons() const { return toolsButtons_; }

  bool isShowingToolsBar() const { return model_->isShowingToolsBar(); }
  // Shown and slid in: the bars stand where they rest (the slide's last
  // steps, under a pixel, no longer move them).
  bool barsIn() const;
  // YES when the bars hide, NO when they show; completes with the view.
  platform::reactive::Subject<bool>& statueBarHidden() { return model_->statueBarHidden; }
  ToolBarModel& model() { return *model_; }

  // Slide both bars in or out (0.3 s); hidden at the end, the view takes no
  // clicks.
  void showTitleAndToolBarView();
  void hideTitleAndToolBarView();

  void setAudioButtonDisable() { model_->setAudioButtonDisable(); }
  void setVideoButtonDisable() { model_->setVideoButtonDisable(); }
  void updateAudioButtonIconWithState(uint8_t state) { model_->updateAudioButtonIconWithState(state); }
  void updateVideoButtonIconWithDisplayingLocalVideo(bool displaying, bool stateDone, bool receive) {
    model_->updateVideoButtonIcon(displaying, stateDone, receive);
  }

  // A click on the open area between the bars.
  std::function<void()> onEndShowTapped;
  // The desktop's way: the open area takes no clicks, which reach what lies
  // under the view (the view takes clicks on its bars only).
  void setOpenAreaPassesClicks(bool passes);
  // How a tip is shown: by default its localised text in the app's
  // transient overlay on the main window.
  std::function<void(const std::string& key)> showTip;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void apply();
  void relayout();
  void placeBars(double progressShown);
  void slide(bool show);

  std::unique_ptr<ToolBarModel> model_;
  QWidget* head_ = nullptr;
  QWidget* bottom_ = nullptr;
  QWidget* tools_ = nullptr;
  QWidget* endShow_ = nullptr;
  QLabel* name_ = nullptr;
  CustomToolBarButton* silence_ = nullptr;
  CustomToolBarButton* changeCamera_ = nullptr;
  CustomToolBarButton* exit_ = nullptr;
  CustomToolBarButton* buttons_[6] = {};
  std::vector<CustomToolBarButton*> toolsButtons_;
  // 1 bars in, 0 bars out; between while sliding.
  double shown_ = 1;
  uint64_t slideGeneration_ = 0;
  bool openAreaPasses_ = false;
};

}  // namespace room::views
