#pragma once
// What the settings screens share of their look: the page's grey, the
// separators' colour, the texts of the string tables, a filled background,
// a root view that follows its size.
#include <QColor>
#include <QPalette>
#include <QWidget>
#include <functional>
#include <string>

#include "shell/views/viewhelpers.h"

namespace settings::views::look {

inline constexpr char kPageHex[] = "F0F2F6";
inline constexpr char kSeparatorHex[] = "DDDEE1";
inline constexpr char kRowTitleHex[] = "28282D";
inline constexpr char kFocusHex[] = "3290F6";

inline std::string Text(const std::string& key) { return shell::views::Localized(key); }

inline void PaintBackground(QWidget* w, const QColor& color) {
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, color);
  w->setPalette(pal);
}

using shell::views::ResizingView;

}  // namespace settings::views::look
