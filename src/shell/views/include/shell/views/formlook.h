#pragma once
// The look the form screens share (sign-in, registration, joining): the primary button
// (stretchable "login_btn" backgrounds, white title, pale blue when
// disabled, a blue shadow under it) and the rounded text fields with their
// grey placeholder and 15-point inset.
#include <QPushButton>
#include <functional>
#include <string>

#include "shell/views/imagedrawing.h"

class QScrollArea;

namespace platform::ui {
class TextField;
}

namespace shell::views {

// Colours of the shared look (RRGGBB).
inline constexpr char kTitleColour[] = "FFFFFF";
inline constexpr char kTitleDisabledColour[] = "93C6FF";
inline constexpr char kShadowColour[] = "2886FF";
inline constexpr char kPlaceholderColour[] = "BBBEC3";
inline constexpr int kFieldInset = 15;
inline constexpr int kFieldRadius = 20;

// A button drawn over two stretchable background pictures (normal and
// pressed), the title in one colour when enabled and another when not, no
// dimming of the pictures, and a shadow of radius 8, offset (0, 7), opacity
// 0.44 in the shadow colour.
class StretchButton : public QPushButton {
 public:
  StretchButton(const std::string& normal, const std::string& pressed, QWidget* parent = nullptr);
  // Colours as RRGGBB.
  void SetTitleColours(const char* normal, const char* disabled);
  void SetShadowColour(const char* colour);
  QColor titleColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Loaded once: painting reads no file.
  shell::views::StretchableImage normal_;
  shell::views::StretchableImage pressed_;
  QColor title_;
  QColor titleDisabled_;
};

// A screen's page: one background colour, its children laid out again on
// every resize; keys it is sent go to `keys` first (true: taken).
class LayoutPage : public QWidget {
 public:
  LayoutPage(const QColor& background, std::function<void()> layout, std::function<bool(QKeyEvent*)> keys = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> layout_;
  std::function<bool(QKeyEvent*)> keys_;
};

// A form screen's view: a white scroll area (no frame, no horizontal bar)
// over its page, which `relayout` lays out again whenever the visible area
// changes size.
QScrollArea* MakeFormScrollArea(QWidget* page, const QString& objectName, std::function<void()> relayout);

// The primary button: "login_btn" and "login_btn_pressed", titles
// "FFFFFF" and "93C6FF", shadow "2886FF", font 16.
StretchButton* MakePrimaryButton(const QString& title, QWidget* parent);

// The field look: a background (transparent when invalid), no border,
// corner radius 20, an empty 15-point left inset, placeholder "BBBEC3" in
// the field's font.
void StyleRoundField(platform::ui::TextField* field, const QString& placeholder, const QColor& background = QColor());

}  // namespace shell::views
