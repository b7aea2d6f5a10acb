#pragma once
// The floating whiteboard button over the data area. Touching it slides a
// bar of tools open to its right; touching it again closes the bar. While
// the bar is closed the button can be dragged inside its move range, and
// when the finger lifts it slides back to its home column.
//
// DraggableButtonWithToolBar is the general view (a first button and a
// strip of further buttons, with the dragging); DraggableButtonHandler
// makes the seven buttons with their pictures, builds the view for the
// screen's width and passes the tools' touches to its delegate. The sizes
// and limits are the room core's (screens/room/draggeometry.h).
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "screens/room/draggeometry.h"

class QAbstractButton;
class QPushButton;

namespace platform::ui {
struct GestureEvent;
}

namespace room::views {

class DraggableButtonWithToolBar : public QWidget {
 public:
  // buttons[0] is the first button; the others go into the strip,
  // buttonCap apart. toolBarTopCap is the strip's top offset, firstBtnCap
  // the gap between the first button and the strip; toolBarRightCap is the
  // background picture's own right margin and moves nothing. The closed
  // view's bottom-left corner is at beginInLocation; the open view is as
  // wide as the background picture.
  DraggableButtonWithToolBar(const std::vector<QAbstractButton*>& buttons, float buttonCap, float toolBarTopCap,
                             float firstBtnCap, float toolBarRightCap, QWidget* dragInView, QPointF beginInLocation,
                             const QPixmap& backgroundImage, QWidget* parent = nullptr);
  ~DraggableButtonWithToolBar() override;

  // Puts the buttons side by side into the view, each buttonCap after the
  // last (the top offset is not used).
  void addButtons(const std::vector<QAbstractButton*>& buttons, float buttonCap, float toolBarTopCap, QWidget* inView);
  // The first button's picture names: normal, highlighted, selected,
  // selected highlighted (the first two are shown).
  void setFirstBtnImage(const std::vector<std::string>& names);
  void setFirstBtnImage(const std::string& normal, const std::string& focused);
  // Taken as the drag limits unless its size is zero.
  void setButtonMoveRange(const LayoutRect& r);
  // Moves the view's top-left corner there, size kept.
  void setButtonPosition(QPointF p);
  void setDragInView(QWidget* view) { dragInView_ = view; }

  // The first button's touch: opens the closed bar (a 0.5 s spring) or
  // closes the open one at once.
  void toolBtnTapped();
  // The first button's drag (only while the bar is closed).
  void panView(const platform::ui::GestureEvent& e);
  // Closes the bar at once.
  void hideToolButtonView();

  bool isFolded() const { return isFolded_; }
  int buttonOriginX() const { return buttonOriginX_; }
  void setButtonOriginX(int x) { buttonOriginX_ = x; }
  float viewWidth() const { return viewWidth_; }
  QWidget* dragInView() const { return dragInView_; }
  QWidget* toolBarButtonView() const { return toolBarButtonView_; }
  QAbstractButton* firstBtn() const { return firstBtn_; }
  const std::vector<std::string>& firstBtnImageArray() const { return firstBtnImageArray_; }
  const LayoutRect& moveRange() const { return moveRange_; }
  // How far the strip is shifted from its place (-viewWidth while closed,
  // 0 once open).
  double stripShift() const { return stripShift_; }
  bool firstBtnSelected() const { return firstSelected_; }
  // Whether the open bar's background picture is painted.
  bool showsBackground() const { return showsBackground_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void setStripShift(double shift);
  void setFirstSelected(bool selected);
  void stopAnimation(QPointer<QObject>& owner);
  void fold();
  void slideBack();

  bool isFolded_ = true;
  int buttonOriginX_ = 0;
  float viewWidth_ = 0;
  QPointer<QWidget> dragInView_;
  QWidget* toolBarButtonView_ = nullptr;
  QAbstractButton* firstBtn_ = nullptr;
  QPixmap backgroundImage_;
  std::vector<std::string> firstBtnImageArray_;
  LayoutRect moveRange_;
  LayoutRect stripFrame_;
  double stripShift_ = 0;
  bool firstSelected_ = false;
  bool showsBackground_ = false;
  // The drag: the finger's last point (global), and whether this press
  // became a drag (then it is no touch of the button).
  QPointF lastFinger_;
  bool dragged_ = false;
  // Owners of the running opening and slide-back animations: deleting one
  // stops its animation.
  QPointer<QObject> opening_;
  QPointer<QObject> slidingBack_;
  // Counts the closings, so that an opening that ends after a closing does
  // not mark the bar open.
  uint64_t closings_ = 0;
};

// The tools' messages, each with the touched button; a delegate takes
// the ones it needs.
class DraggableButtonDelegate {
 public:
  virtual ~DraggableButtonDelegate() = default;
  virtual void clickedMarkButton(QAbstractButton* /*button*/) {}
  virtual void clickedCreateWbButton(QAbstractButton* /*button*/) {}
  virtual void clickedFileButton(QAbstractButton* /*button*/) {}
  virtual void clickedPictureButton(QAbstractButton* /*button*/) {}
  virtual void clickedPhotoButton(QAbstractButton* /*button*/) {}
  virtual void clickedSwithButton(QAbstractButton* /*button*/) {}
};

class DraggableButtonHandler {
 public:
  // The tag of the annotate button.
  static constexpr int kMarkButtonTag = 10001;
  // The buttons' size.
  static constexpr int kButtonSide = 42;

  // Builds the buttons and the floating view for a main screen of that
  // width (the narrow bar below 375).
  explicit DraggableButtonHandler(double screenWidth);
  // The floating view goes with the view it was added to; one never added
  // goes with the handler.
  ~DraggableButtonHandler();
  DraggableButtonHandler(const DraggableButtonHandler&) = delete;
  DraggableButtonHandler& operator=(const DraggableButtonHandler&) = delete;

  // Adds the floating view to view, in front, and measures drags there.
  void setDraggableBtnSuperView(QWidget* view);
  // The view's bottom edge 30 above p.
  void setDraggableBtnPosition(QPointF p);
  // Home column r.x; move range (r.x, 40, r.width, r.height - 30).
  void setDraggableBtnMoveRange(const LayoutRect& r);
  // The view's x or y is 0 or less.
  bool needResetPosition() const;
  void bringDraggableBtnToFront();
  void isHiddenDraggableBtn(bool hidden);
  void hideToolButtonView();

  // Held weakly: messages go to it while it lives.
  void setDelegate(std::weak_ptr<DraggableButtonDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<DraggableButtonDelegate> delegate() const { return delegate_.lock(); }

  DraggableButtonWithToolBar* draggableBtn() const { return draggableBtn_; }
  QPushButton* toolBtn() const { return toolBtn_; }
  QPushButton* markBtn() const { return markBtn_; }
  QPushButton* createWbBtn() const { return createWbBtn_; }
  QPushButton* fileBtn() const { return fileBtn_; }
  QPushButton* pictureBtn() const { return pictureBtn_; }
  QPushButton* photoBtn() const { return photoBtn_; }
  QPushButton* switchBtn() const { return switchBtn_; }
  const ToolBarMetrics& metrics() const { return metrics_; }

 private:
  ToolBarMetrics metrics_;
  QPushButton* toolBtn_ = nullptr;
  QPushButton* markBtn_ = nullptr;
  QPushButton* createWbBtn_ = nullptr;
  QPushButton* fileBtn_ = nullptr;
  QPushButton* pictureBtn_ = nullptr;
  QPushButton* photoBtn_ = nullptr;
  QPushButton* switchBtn_ = nullptr;
  QPointer<DraggableButtonWithToolBar> draggableBtn_;
  std::weak_ptr<DraggableButtonDelegate> delegate_;
  // The tools' connections, ended with the handler (the view may outlive it).
  std::vector<QMetaObject::Connection> connections_;
  // Keeps the view's distance to the bottom of its super view.
  QPointer<QObject> bottomKeeper_;
};

}  // namespace room::views
