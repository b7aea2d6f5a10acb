#pragma once
// The marking screen: the active block (in practice a whiteboard) moved
// into a frame of its own with a tool bar under it (portrait) or over its
// bottom edge (landscape): the pen, whose picture shows the chosen colour,
// eight colour buttons, the eraser and the done button. It draws nothing
// itself: the chosen tool and colour go to the data-area service, where
// the page canvases read them. The data area screen places the block back
// once the screen has gone. Main thread only.
#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/viewcontroller.h"
#include "screens/data/wbmark.h"

class QLabel;
class QPushButton;

namespace dataarea::views {

class DataBlockView;

// A round colour button: the colour's disc, a ring around it while chosen;
// paler while disabled (the pen is off).
class WBMarkColorButton : public QAbstractButton {
 public:
  WBMarkColorButton(uint64_t tag, QColor colour, QWidget* parent = nullptr);
  uint64_t tag() const { return tag_; }
  QColor colour() const { return colour_; }
  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The screen sets the state; a click only reports.
  void nextCheckState() override {}

 private:
  uint64_t tag_;
  QColor colour_;
};

// The pen and eraser buttons: a picture per state, drawn at the button's
// opacity (the pen is drawn at half while off).
class WBMarkToolButton : public QAbstractButton {
 public:
  explicit WBMarkToolButton(QWidget* parent = nullptr);
  void setPictures(const std::string& normal, const std::string& selected);
  const std::string& shownPicture() const { return isChecked() ? selected_ : normal_; }
  void setOpacity(double opacity);
  double opacity() const { return opacity_; }
  QSize sizeHint() const override { return {44, 44}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}

 private:
  std::string normal_;
  std::string selected_;
  double opacity_ = 1.0;
};

// What the marking screen reaches beyond itself; unset ones have the product's.
struct WBMarkScreenLinks {
  WBMarkLinks core;
  // A notched phone's profile; the device profile's by default.
  std::function<bool()> isNotch;
};

class WhiteBoardMarkViewController : public platform::ui::ViewController {
 public:
  explicit WhiteBoardMarkViewController(WBMarkScreenLinks links = {});
  ~WhiteBoardMarkViewController() override;

  static std::shared_ptr<WhiteBoardMarkViewController> initWithDataBlockView(DataBlockView* block,
                                                                             WBMarkScreenLinks links = {});

  void onPenButtonTap();
  void onEraserBtnTap();
  void onColorBtnTap(uint64_t tag);
  void onDoneButtonTap();
  bool isMarking() const { return viewModel_->isMarking(); }

  WBMarkViewModel& viewModel() { return *viewModel_; }
  DataBlockView* contentView() const { return contentView_; }
  // The shown layout's parts.
  QWidget* markContainerView() const { return markContainerView_; }
  WBMarkToolButton* penBtn() const { return penBtn_; }
  WBMarkToolButton* eraserBtn() const { return eraserBtn_; }
  WBMarkColorButton* colorButton(uint64_t tag) const;
  QPushButton* shownDoneButton() const;
  bool showsLandscape() const;
  QWidget* verticalWBMarkView() const { return verticalWBMarkView_; }
  QWidget* landscapeWBMarkView() const { return landscapeWBMarkView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QWidget* landscapeToolView() const { return landscapeToolView_; }
  QWidget* verticalBottomView() const { return verticalBottomView_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  struct Layout {
    QPointer<QWidget> view;
    QPointer<QWidget> container;
    QPointer<QWidget> toolBar;
    QPointer<WBMarkToolButton> pen;
    QPointer<WBMarkToolButton> eraser;
    QPointer<QPushButton> done;
    std::array<QPointer<WBMarkColorButton>, 8> colours;
  };
  void buildLayout(Layout& layout, bool landscape);
  void screenOrientationChange(bool landscape);
  void refreshButtons();
  void layoutSubviews();
  void close();
  bool handleKey(int key);

  WBMarkScreenLinks links_;
  std::unique_ptr<WBMarkViewModel> viewModel_;
  QPointer<DataBlockView> contentView_;
  Layout vertical_;
  Layout landscape_;
  bool showsLandscape_ = false;
  std::shared_ptr<bool> alive_;

  QPointer<QWidget> markContainerView_;
  QPointer<WBMarkToolButton> penBtn_;
  QPointer<WBMarkToolButton> eraserBtn_;
  QPointer<QWidget> verticalWBMarkView_;
  QPointer<QWidget> landscapeWBMarkView_;
  QPointer<QWidget> titleView_;
  QPointer<QLabel> titleLabel_;
  QPointer<QWidget> verticalBottomView_;
  QPointer<QWidget> landscapeToolView_;
};

}  // namespace dataarea::views
