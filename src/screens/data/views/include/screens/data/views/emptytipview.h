#pragma once
// The empty state: a picture with one line of text under it, centred a
// little above the middle.
#include <QImage>
#include <QWidget>
#include <string>

class QLabel;

namespace dataarea::views {

class EmptyTipView : public QWidget {
 public:
  explicit EmptyTipView(QWidget* parent = nullptr);
  ~EmptyTipView() override;

  const QImage& tipImage() const { return tipImage_; }
  void setTipImage(const QImage& image);
  const std::string& tipStr() const { return tipStr_; }
  void setTipStr(const std::string& text);

  QLabel* imageLabel() const { return imageView_; }
  QLabel* textLabel() const { return textLabel_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  QImage tipImage_;
  std::string tipStr_;
  QLabel* imageView_ = nullptr;
  QLabel* textLabel_ = nullptr;
};

}  // namespace dataarea::views
