/*
 * Keeps one video tile stretched over the cell and hands it each new view model, pausing the
 * outgoing one's stream first.
 */
#include "screens/room/views/singlevideocell.h"

#include <QResizeEvent>

#include "screens/room/views/singlevideoview.h"

namespace room::views {

SingleVideoCell::SingleVideoCell(QWidget* parent) : QWidget(parent) {
  setVideoView(new SingleVideoView());
}

SingleVideoCell::~SingleVideoCell() = default;

void SingleVideoCell::setVideoView(SingleVideoView* view) {
  // Without this return, setting the same view again would delete the tile still in use.
  if (view == videoView_) return;
  SingleVideoView* old = videoView_;
  videoView_ = view;
  if (view != nullptr) {
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
  }
  delete old;
}

void SingleVideoCell::setViewModel(std::shared_ptr<SingleVideoViewModel> viewModel) {
  if (viewModel == viewModel_) return;
  // hideView acts on the model the tile still holds, so it must run before the swap; false pauses
  // reception but keeps the user.
  if (videoView_ != nullptr) videoView_->hideView(false);
  viewModel_ = std::move(viewModel);
  if (viewModel_ && videoView_ != nullptr) {
    videoView_->setViewModel(viewModel_);
    videoView_->showView();
  }
}

void SingleVideoCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (videoView_ != nullptr) videoView_->setGeometry(rect());
}

}  // namespace room::views
