/*
 * Lays out emoticon keys on pages that sit side by side, sizes the panel around them, and applies
 * a pressed key to the composed text. Prepare fits key size, insets and gaps to the view and then
 * caches one frame per item through FrameForItem, so the grid, item count and device flags must be
 * set before it runs. InsertEmoticon is independent of the layout and edits the caller's text and
 * selection together.
 */
#include "screens/people/emoticonkeyboard.h"

#include "shell/stringhelpers.h"

namespace people {

EmoticonGrid EmoticonGridFor(bool isLandscape, bool isPhone) {
  if (isLandscape || !isPhone) return {3, 14};
  return {5, 8};
}

void EmoticonHorizontalFlowLayout::Prepare(double width, double height) {
  // Each pass fits from the defaults again: a fit to a smaller view must not
  // stay once the view is larger.
  kItemWidth = kDefaultItemWidth;
  kTopInset = kDefaultTopInset;
  kLeftInset = kDefaultLeftInset;
  allAttributes.clear();
  width_ = width;
  height_ = height;
  const double r = row < 1 ? 1 : row;
  const double c = column < 1 ? 1 : column;
  if (!isPhone && !isLandscape) {
    // The spare height is split into r + 2 units: 1.5 above, 1.5 below and one in each of the r -
    // 1 gaps. With 3 rows and 100 spare, the unit is 20: 30 + 2 * 20 + 30.
    const double spare = height - kItemWidth * r;
    const double unit = spare / (r + 2);
    kTopInset = 1.5 * unit;
    rowGap = unit;
  } else {
    // Insets give way first; keys shrink only when they don't fit even without insets.
    if (kItemWidth * r + 2 * kTopInset > height) {
      if (kItemWidth * r > height) {
        kTopInset = 0;
        kItemWidth = height / r;
      } else {
        kTopInset = (height - kItemWidth * r) / 2;
      }
    }
    // Uses the key size left by the height fit, since keys stay square.
    if (kItemWidth * c + 2 * kLeftInset > width) {
      if (kItemWidth * c > width) {
        kLeftInset = 0;
        kItemWidth = width / c;
      } else {
        kLeftInset = (width - kItemWidth * c) / 2;
      }
    }
    // One row has no gap between rows.
    rowGap = r > 1 ? (height - kItemWidth * r - 2 * kTopInset) / (r - 1) : 0;
  }
  columnGap = c > 1 ? (width - kItemWidth * c - 2 * kLeftInset) / (c - 1) : 0;
  allAttributes.reserve(size_t(total > 0 ? total : 0));
  for (int i = 0; i < total; ++i) allAttributes.push_back(FrameForItem(i));
}

KeyFrame EmoticonHorizontalFlowLayout::FrameForItem(int item) const {
  const int r = row < 1 ? 1 : row;
  const int c = column < 1 ? 1 : column;
  const int perPage = r * c;
  const int page = item / perPage;
  const int k = item % perPage;
  // Items fill row by row within a page. With 3 rows of 14, item 59 is on page 1 with k = 17, so
  // column 3 of row 1.
  return {page * width_ + kLeftInset + (columnGap + kItemWidth) * (k % c), kTopInset + (rowGap + kItemWidth) * (k / c),
          kItemWidth, kItemWidth};
}

double EmoticonHorizontalFlowLayout::contentWidth() const {
  if (row < 1 || column < 1 || total < 1) return 0;
  return width_ * double(total / (row * column));
}

double EmoticonHorizontalFlowLayout::contentHeight() const {
  if (row < 1 || column < 1 || total < 1) return 0;
  return height_;
}

EmoticonPanelMargins EmoticonPanelMarginsFor(bool isLandscape, bool isNotchedPhone) {
  EmoticonPanelMargins m;
  if (isNotchedPhone && isLandscape) m.left = m.right = 44;
  if (isNotchedPhone) m.bottom = 20;
  return m;
}

double EmoticonPanelHeight(bool isLandscape) { return isLandscape ? 158 : 250; }

bool InsertEmoticon(AttributedText& text, TextRange& selection, const Emoticon& emoticon, TextFont font) {
  // Widened to whole characters so that an edit can't split a surrogate pair.
  const TextRange sel = text.characterRange(selection);
  if (emoticon.isRemoveBtn) {
    if (sel.length > 0) {
      text.erase(sel);
      selection = {sel.location, 0};
      return true;
    }
    if (sel.location == 0) return false;
    const size_t start = shell::ComposedCharacterStart(text.string(), sel.location - 1);
    text.erase({start, sel.location - start});
    selection = {start, 0};
    return true;
  }
  if (emoticon.imgPath.empty()) return false;
  AttributedText picture = EmoticonPackage::ImageText(emoticon, font);
  picture.setFont({0, 1}, font);
  text.replace(sel, picture);
  // The picture is one object character, so the caret moves one unit past it.
  selection = {sel.location + 1, 0};
  return true;
}

}  // namespace people
