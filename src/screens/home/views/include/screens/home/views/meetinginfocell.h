#pragma once
// A title-and-value row of the meeting information page: the title at the
// left, the value right-aligned after it, wrapping between any characters.
#include <QWidget>
#include <optional>
#include <string>

class QLabel;

namespace home::views {

// Text painted right-aligned and wrapped between any two characters.
class CharWrapLabel : public QWidget {
 public:
  explicit CharWrapLabel(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setColor(const QColor& color);
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QColor color_;
};

class MeetingInfoCell : public QWidget {
 public:
  MeetingInfoCell(int style, std::string reuseIdentifier, QWidget* parent = nullptr);

  QLabel* title() const { return title_; }
  // The value label, made on first use.
  CharWrapLabel* valueLabel();
  const std::optional<std::string>& value() const { return value_; }
  void setValue(std::optional<std::string> value);
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }

  // The distance of the texts from the sides now: 59 on a notched phone in
  // landscape, else 15.
  int sideMargin() const;

  static constexpr int kSideMargin = 15;
  static constexpr int kNotchedLandscapeMargin = 59;
  static constexpr int kGap = 10;

 protected:
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent* e) override;

 private:
  void layoutTexts();

  std::string reuseIdentifier_;
  QLabel* title_ = nullptr;
  CharWrapLabel* value_label_ = nullptr;
  std::optional<std::string> value_;
};

}  // namespace home::views
