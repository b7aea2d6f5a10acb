#pragma once
// A cell that hosts one video tile (SingleVideoView) held to its edges, and
// the tile's current view model: a new view model pauses the tile, then is
// given to it and shown. Main thread only.
#include <QWidget>

#include <memory>

#include "screens/room/singlevideoviewmodel.h"

namespace room::views {

class SingleVideoView;

class SingleVideoCell : public QWidget {
 public:
  // Makes the hosted tile.
  explicit SingleVideoCell(QWidget* parent = nullptr);
  ~SingleVideoCell() override;

  SingleVideoView* videoView() const { return videoView_; }
  // Hosts another tile (the cell takes it; the tile held before goes).
  void setVideoView(SingleVideoView* view);

  const std::shared_ptr<SingleVideoViewModel>& viewModel() const { return viewModel_; }
  // The one it holds does nothing. Otherwise the tile pauses, the view
  // model is kept, and one that is not none goes to the tile, which shows
  // it; none leaves the tile with its old view model, paused.
  void setViewModel(std::shared_ptr<SingleVideoViewModel> viewModel);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  SingleVideoView* videoView_ = nullptr;
  std::shared_ptr<SingleVideoViewModel> viewModel_;
};

}  // namespace room::views
