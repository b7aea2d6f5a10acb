#pragma once
// The tool bar's button: an image above a title, each at a frame given from
// outside and both centred horizontally in the button. Images are named
// per state (normal, highlighted while pressed, disabled); a state without
// its own image shows the normal one.
#include <QAbstractButton>
#include <QColor>
#include <QRectF>
#include <QString>

class QLabel;

namespace shell::views {

class CustomToolBarButton : public QAbstractButton {
 public:
  explicit CustomToolBarButton(QWidget* parent = nullptr);

  // Frames of the image and of the title (button coordinates; each is then
  // centred horizontally).
  QRectF imageViewFrame;
  QRectF titleViewFrame;
  void setImageViewFrame(const QRectF& frame);
  void setTitleViewFrame(const QRectF& frame);

  enum class State { Normal, Highlighted, Disabled };
  // The image name of a state ("" none).
  void setImageName(State state, const QString& name);
  QString imageName(State state) const;
  // The name of the picture shown now.
  QString shownImageName() const { return shown_; }

  void setTitle(const QString& title);
  void setTitleColor(const QColor& color);
  void setTitleFontPixels(double pixels);

  QLabel* imageView() const { return image_; }
  QLabel* titleLabel() const { return title_; }

  // The button's own layout pass: frames, then centring.
  void layoutSubviews();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent* e) override;

 private:
  void refreshImage();

  QLabel* image_ = nullptr;
  QLabel* title_ = nullptr;
  QString names_[3];
  QString shown_;
};

}  // namespace shell::views
