#pragma once
// The global methods' ready-made small views: a section heading between two
// thin lines, and the two-row sign-in panel with its titles and fields.
#include <string>

class QLineEdit;
class QWidget;

namespace shell {
struct LayoutRect;
}

namespace shell::views {

// Adds to view a centred heading (15-pixel system font, (199, 204, 209)) between
// two thin (221, 217, 222) lines, laid out for the view's width.
void noticeView(QWidget* view, const std::string& text);

// A new white panel at frame's origin, frame's width and 88 high, corners
// of 6: the titles right-aligned in (54, 66, 78) tint on the left, the fields
// beside them, a (227, 229, 233) separator between the rows. The panel takes the
// two fields as children.
QWidget* CommonLoginPanel(const LayoutRect& frame, const std::string& title, const std::string& subTitle,
                          QLineEdit* user, QLineEdit* pwd);

}  // namespace shell::views
