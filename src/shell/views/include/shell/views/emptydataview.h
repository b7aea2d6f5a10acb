#pragma once
// The placeholder a list shows while it has no data: an optional image, a
// description under it and an optional button, centred as a group in the
// list's area. What it shows is given by the list's owner; an empty
// placeholder (no image, text or button) draws nothing. Main thread.
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace shell::views {

struct EmptyDataContent {
  std::string imageName;    // none: no image
  std::string description;  // none: no text
  QFont descriptionFont;
  QColor descriptionColour;
  std::string buttonTitle;  // none: no button
  QFont buttonFont;
  QColor buttonTitleColour = Qt::white;
  std::string buttonBackgroundImage;
  QSize buttonSize{160, 40};
  std::function<void()> onButton;
};

class EmptyDataView : public QWidget {
 public:
  explicit EmptyDataView(QWidget* parent = nullptr);
  void setContent(EmptyDataContent content);
  const EmptyDataContent& content() const { return content_; }

  QLabel* imageView() const { return image_; }
  QLabel* descriptionLabel() const { return text_; }
  QPushButton* button() const { return button_; }
  // Whether anything is shown.
  bool hasContent() const;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void layoutContent();
  EmptyDataContent content_;
  QLabel* image_;
  QLabel* text_;
  QPushButton* button_;
};

}  // namespace shell::views
