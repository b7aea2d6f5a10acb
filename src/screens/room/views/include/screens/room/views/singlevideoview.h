#pragma once
// One video tile of the video area: the shell's VideoWidget hosts the
// picture (the tile's render draws into its native view), and plain widgets
// above it show the user's name in a small bar, a loading indicator and a
// covering mask while a paused or new stream has no picture. A tile without
// a user is an empty place: no picture, only its outline in the strip. A
// click is a tap, reported once the double-click interval has passed
// without a second click; a double click is a double tap. The video area
// and the paged strip show and hide the tile through SingleViewProtocol.
// Main thread only.
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>

#include "platform/reactive/disposable.h"
#include "screens/room/singlevideoviewmodel.h"
#include "screens/room/views/customscrollview.h"

class QLabel;
class QTimer;

namespace platform::ui {
class VideoWidget;
}
namespace shell::views {
class ActivityIndicatorView;
}

namespace room::views {

// What the video area and the strip ask of a tile.
class SingleViewProtocol {
 public:
  virtual ~SingleViewProtocol() = default;
  // Starts or resumes receiving (not while the application is inactive).
  virtual void showView() = 0;
  // Pauses receiving behind the mask (remove false), or stops it and lets
  // the user go (remove true).
  virtual void hideView(bool remove) = 0;
};

// A strip tile itself: the strip shows and hides it through the same two
// calls.
class SingleVideoView : public StripTile, public SingleViewProtocol {
 public:
  // Makes the tile's widgets and its view model, then binds them.
  explicit SingleVideoView(QWidget* parent = nullptr);
  // Writes the release line.
  ~SingleVideoView() override;

  const std::shared_ptr<SingleVideoViewModel>& viewModel() const { return viewModel_; }
  // The user and name observers and the taps follow the view model held;
  // the loading state stays with the one made with the tile.
  void setViewModel(std::shared_ptr<SingleVideoViewModel> viewModel);

  platform::ui::VideoWidget* videoView() const { return videoView_; }
  QWidget* topView() const { return topView_; }
  QLabel* userNameLabel() const { return userNameLabel_; }
  shell::views::ActivityIndicatorView* loadingView() const { return loadingView_; }
  QWidget* maskLayer() const { return maskLayer_; }

  // The frame to return to after full screen; kept for the video area.
  QRect originRect() const { return originRect_; }
  void setOriginRect(const QRect& rect) { originRect_ = rect; }
  // The local camera view when this is the local user's tile; set by the
  // video area, which also places it in the tile.
  QWidget* localVideoView() const { return localVideoView_; }
  void setLocalVideoView(QWidget* view) { localVideoView_ = view; }

  // SingleViewProtocol.
  void showView() override;
  void hideView(bool remove) override;

  // Shows (true) or hides the mask; brings mask, name bar and indicator to
  // the front in that order and starts the indicator.
  void startLoadingView(bool showMask);
  // Stops and hides the indicator and hides the mask.
  void stopLoadingView();
  // Places the name bar and its label (tilegeometry.h); zero frames for an
  // empty name.
  void setUserNameViewFrame();
  // The width the label's text takes in the system font of that size,
  // measured within the tile's width, breaking anywhere.
  double calculateUserNameLabelWidthWithFont(double fontSize) const;

  // Colours of the tile's own widgets.
  static constexpr const char* kMaskColour = "2B3547";
  static constexpr const char* kNameBarColour = "000000";
  static constexpr double kNameBarAlpha = 0.5;
  // The outline of an empty place in the strip (a tile without a user shows
  // no picture).
  static constexpr const char* kEmptyPlaceOutlineColour = "FFFFFF";
  static constexpr double kEmptyPlaceOutlineAlpha = 0.25;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void BindViewModel();
  void BindUser();
  void CentreLoadingView();

  std::shared_ptr<SingleVideoViewModel> viewModel_;
  platform::ui::VideoWidget* videoView_ = nullptr;
  QWidget* maskLayer_ = nullptr;
  QWidget* topView_ = nullptr;
  QLabel* userNameLabel_ = nullptr;
  shell::views::ActivityIndicatorView* loadingView_ = nullptr;
  QPointer<QWidget> localVideoView_;
  QRect originRect_;
  // A click waiting out the double-click interval.
  QTimer* singleTap_ = nullptr;
  // The release that ends a double click is no tap.
  bool swallowRelease_ = false;
  platform::reactive::CompositeDisposable loading_;
  platform::reactive::Disposable userWatch_;
  platform::reactive::Disposable nameWatch_;
};

}  // namespace room::views
