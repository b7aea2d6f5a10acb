#pragma once
// The pieces of the pop-up action sheet and of the presentation that slides
// it up from the bottom edge over a dimming mask:
// - PopSheetItemModel: one action, made from a dictionary;
// - PopSheetViewItem: an action's cell, icon over title;
// - PopSheetCancelCell: the cancel row;
// - PopoverAnimation: slides the presented view up (0.2 s) and down
//   (0.15 s, then the cancel block), on phones only;
// - PopoverPresentationController: places the presented view at the frame
//   its owner computes and dims the rest of the screen; a tap on the dimmed
//   area dismisses.
// The sheet itself belongs to the room screen.
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPropertyAnimation;

namespace shell::views {

class PopSheetItemModel {
 public:
  PopSheetItemModel() = default;
  // Keys "imgName", "title", "isSelected" (its truth value) and "selector"
  // (an action name); a missing key leaves empty text, false or no action.
  explicit PopSheetItemModel(const QVariantMap& dictionary);
  QString imgName;
  QString title;
  bool isSelected = false;
  std::string selector;  // empty: no action
};

class PopSheetViewItem : public QWidget {
 public:
  explicit PopSheetViewItem(QWidget* parent = nullptr);
  void layoutUIWithModel(const PopSheetItemModel& model);
  void setupSubViews();
  QLabel* imgView();
  QLabel* titleLabel();
  // The picture shown: "<imgName>_focus" when selected and it exists.
  QString shownImageName() const { return shownImage_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QLabel* img_ = nullptr;
  QLabel* title_ = nullptr;
  QString shownImage_;
};

class PopSheetCancelCell : public QWidget {
 public:
  explicit PopSheetCancelCell(QWidget* parent = nullptr);
  void setupSubViews();
  void setText(const QString& text);
  QLabel* cancelLabel();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QLabel* label_ = nullptr;
};

using FrameBlock = std::function<QRect()>;

class PopoverPresentationController;

// What a transition works on: the container layer, the view that comes or
// goes, and the call that ends the transition.
struct PopoverTransitionContext {
  QWidget* containerView = nullptr;
  QWidget* view = nullptr;
  std::function<void(bool)> completeTransition;
};

class PopoverAnimation : public std::enable_shared_from_this<PopoverAnimation> {
 public:
  bool isPresented = false;
  std::function<void()> cancel;
  FrameBlock presentedAnimationBlock;

  std::unique_ptr<PopoverPresentationController> presentationControllerForPresentedViewController(QWidget* presented,
                                                                                                 QWidget* host);
  PopoverAnimation* animationControllerForPresentedController();
  PopoverAnimation* animationControllerForDismissedController();
  double transitionDuration() const { return isPresented ? 0.2 : 0.15; }
  void animateTransition(const PopoverTransitionContext& ctx);

  // Presents the view in a layer over the host (the app window), this
  // object as its transitioning delegate; the controller lives until the
  // dismissal ends.
  PopoverPresentationController* present(QWidget* view, QWidget* host);
  PopoverPresentationController* controller() const { return controller_.get(); }

 private:
  friend class PopoverPresentationController;
  std::unique_ptr<PopoverPresentationController> controller_;
};

class PopoverPresentationController {
 public:
  PopoverPresentationController(QWidget* presented, QWidget* host);
  ~PopoverPresentationController();
  PopoverPresentationController(const PopoverPresentationController&) = delete;
  PopoverPresentationController& operator=(const PopoverPresentationController&) = delete;

  FrameBlock presentedViewBlock;
  void containerViewWillLayoutSubviews();
  // The mask's tap: dismisses, animated.
  void dismissPresentedViewController();
  QWidget* maskView();
  QWidget* containerView() const { return container_; }
  QWidget* presentedView() const { return presented_; }
  bool dismissing() const { return dismissing_; }

 private:
  friend class PopoverAnimation;
  // Guarded: the host (the window) may go first, taking them along.
  QPointer<QWidget> host_;
  QPointer<QWidget> presented_;
  QPointer<QWidget> container_;
  QPointer<QWidget> mask_;
  QPointer<QObject> resizeWatch_;
  std::weak_ptr<PopoverAnimation> animation_;
  bool dismissing_ = false;
};

}  // namespace shell::views
