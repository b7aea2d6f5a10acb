#pragma once
// The new-version guide: full-window pages side by side, scrolled a page at
// a time (drag, wheel, arrow keys), a page control marking the nearest page
// under them, and on the last page the button that runs the model's block
// as soon as it is pressed. Lays itself out again when the window changes
// shape.
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "screens/settings/guidemodel.h"
#include "shell/views/basescreens.h"

class QLabel;
class QPushButton;

namespace settings::views {

// The dots of the pages: the current one "3290f6", the others "d7dceb".
// It takes no input.
class GuidePageControl : public QWidget {
 public:
  explicit GuidePageControl(QWidget* parent = nullptr);
  void setNumberOfPages(int count);
  int numberOfPages() const { return count_; }
  void setCurrentPage(int page);
  int currentPage() const { return current_; }
  // The centre of dot i in the control's coordinates.
  QPoint dotCentre(int i) const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  int count_ = 0;
  int current_ = 0;
};

// The horizontally paged scroll view: its content is moved by the offset;
// every change of the offset is told to onScroll.
class GuideScrollView : public QWidget {
 public:
  explicit GuideScrollView(QWidget* parent = nullptr);
  QWidget* contentView() const { return content_; }
  void setContentWidth(double width);
  double contentWidth() const { return contentWidth_; }
  double contentOffsetX() const { return offset_; }
  // Kept within 0 .. content width - page width (no bouncing).
  void setContentOffsetX(double x);
  // The page the offset rests on, and a move to another.
  int restingPage() const;
  void scrollToPage(int page);
  std::function<void()> onScroll;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  int pageCount() const;
  QWidget* content_ = nullptr;
  double contentWidth_ = 0;
  double offset_ = 0;
  bool dragging_ = false;
  double dragStartX_ = 0;
  int dragStartPage_ = 0;
  int wheelTurn_ = 0;
};

class NewFeaturesViewController : public shell::views::BaseViewController {
 public:
  NewFeaturesViewController();
  // Before the view loads.
  void setModel(NewFeaturesModel model);
  const NewFeaturesModel& model() const { return model_; }

  GuidePageControl* pageControl() const { return pageControl_; }
  GuideScrollView* scrollView() const { return scrollView_; }
  // The widgets of page i (none when the pages were not built or the part
  // is absent).
  QLabel* pictureView(int page) const;
  QLabel* titleLabel(int page) const;
  QLabel* detailLabel(int page) const;
  // The last page's button (none without pages).
  QPushButton* experienceButton() const { return button_; }

  // The button's action: runs the model's block when there is one.
  void ExperienceClick();
  // The scroll view's offset changed: the page control follows.
  void scrollViewDidScroll();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  struct PageViews {
    QLabel* picture = nullptr;
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
  };
  void setupPageControl();
  void setupScrollView();
  void layoutPages();

  NewFeaturesModel model_;
  GuidePageControl* pageControl_ = nullptr;
  GuideScrollView* scrollView_ = nullptr;
  QPushButton* button_ = nullptr;
  std::vector<PageViews> pages_;
};

}  // namespace settings::views
