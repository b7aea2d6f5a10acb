#pragma once
// The local camera's view: the camera preview over the whole view (a video
// widget whose native view the capture object draws into) and, over it, the
// picture "disable" while the user's video broadcast is switched off. Each
// layout pass prepares the capture again with the configured parameters
// (the capture object leaves a camera running with unchanged values alone).
#include <memory>

#include <QWidget>

#include "screens/room/localvideo.h"

class QLabel;

namespace platform::ui {
class VideoWidget;
}

namespace room::views {

class MyVideoView : public QWidget {
 public:
  // A view model made with these links (the product's when empty).
  explicit MyVideoView(QWidget* parent = nullptr, MyVideoViewModel::Links links = {});
  ~MyVideoView() override;

  const std::shared_ptr<MyVideoViewModel>& viewModel() const { return viewModel_; }
  platform::ui::VideoWidget* preview() const { return preview_; }
  QLabel* disableImageView() const { return disableImageView_; }

  // Shows the picture over the preview when true, hides it when false.
  void setDisableImage(bool disable);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setupSubviews();
  void layoutSubviews();

  platform::ui::VideoWidget* preview_ = nullptr;
  QLabel* disableImageView_ = nullptr;
  std::shared_ptr<MyVideoViewModel> viewModel_;
};

}  // namespace room::views
