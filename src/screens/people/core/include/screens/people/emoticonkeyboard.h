#pragma once
// The emoticon keyboard's geometry without widgets: the grid of one page
// (rows, columns), the key size, insets and gaps fitted to the grid view's
// size, each key's frame page after page, the content size, the grid's
// margins inside the panel, and the insertion of a key into a text with its
// selection.
#include <cstddef>
#include <vector>

#include "screens/people/attributedtext.h"
#include "screens/people/emoticon.h"

namespace people {

struct KeyFrame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const KeyFrame&) const = default;
};

// Rows and columns of one page: 3 x 14 in landscape or on a tablet, 5 x 8
// on a phone in portrait (the package's page size, 42 or 40 keys).
struct EmoticonGrid {
  int row = 5;
  int column = 8;
  bool operator==(const EmoticonGrid&) const = default;
};
EmoticonGrid EmoticonGridFor(bool isLandscape, bool isPhone);

// The paged grid layout. Every Prepare starts from the default key size and
// insets, so that a pass never inherits the fit of an earlier, smaller view.
class EmoticonHorizontalFlowLayout {
 public:
  static constexpr double kDefaultTopInset = 10;
  static constexpr double kDefaultLeftInset = 16;
  static constexpr double kDefaultItemWidth = 40;

  int row = 5, column = 8;
  int total = 0;
  bool isLandscape = false;
  bool isPhone = true;

  // Fits the keys into a grid view of width x height and places every item.
  void Prepare(double width, double height);

  double kTopInset = kDefaultTopInset;
  double kLeftInset = kDefaultLeftInset;
  double kItemWidth = kDefaultItemWidth;
  double rowGap = 0;
  double columnGap = 0;
  // The frames of every item, in item order (after Prepare).
  std::vector<KeyFrame> allAttributes;

  // The frame of one item: left to right, top to bottom, page after page.
  KeyFrame FrameForItem(int item) const;
  // Whole pages wide and the view high; 0 x 0 when the grid or the list is
  // empty.
  double contentWidth() const;
  double contentHeight() const;

 private:
  double width_ = 0, height_ = 0;
};

// The grid's margins inside the panel: 44 on each side on a notched phone
// in landscape, 20 below it on any notched phone, none otherwise.
struct EmoticonPanelMargins {
  double left = 0, right = 0, bottom = 0;
  bool operator==(const EmoticonPanelMargins&) const = default;
};
EmoticonPanelMargins EmoticonPanelMarginsFor(bool isLandscape, bool isNotchedPhone);

// The panel's height: 250 in portrait, 158 side-on (there is no on-screen
// keyboard whose height it would take).
double EmoticonPanelHeight(bool isLandscape);

// A key pressed into a text with its selection (a caret when the length is
// 0), as the input box does: the delete key deletes the selection or the
// composed character before the caret; an emoticon replaces the selection
// by its picture in the given font and puts the caret after it; a blank
// changes nothing. Answers whether the text changed.
bool InsertEmoticon(AttributedText& text, TextRange& selection, const Emoticon& emoticon, TextFont font);

}  // namespace people
