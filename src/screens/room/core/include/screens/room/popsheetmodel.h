#pragma once
// The in-meeting pop sheet without widgets: its title and items read from a
// sheet dictionary, and every size and position of the sheet, its table and
// its row of items, for phones and tablets.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/value.h"

namespace room {

// One item of a sheet dictionary ("imgName", "title", "isSelected",
// "selector").
struct PopSheetItemData {
  std::string imgName;
  std::string title;
  bool isSelected = false;
  std::string selector;  // empty: no action
  bool operator==(const PopSheetItemData&) const = default;
};

// "isSelected" as a text read as a Boolean: after leading blanks, "Y", "y",
// "T", "t" or a whole number other than 0 is true ("1", "YES"); anything
// else false ("0", "NO", ""). A Boolean or a number value is taken as such.
bool ReadSelectedFlag(const platform::Value& value);

class PopoverSheetModel {
 public:
  PopoverSheetModel() = default;
  // Reads "headerTitle" and "dataSource" (items in display order). A key of
  // the wrong shape reads as missing; a list element that is no dictionary
  // is left out.
  explicit PopoverSheetModel(const platform::Value::Dictionary& dictionary);
  static PopSheetItemData ItemFromDictionary(const platform::Value::Dictionary& dictionary);

  std::string headerTitle;
  std::vector<PopSheetItemData> dataSource;
};

// ---- Geometry ----

// A frame in points, origin top left.
struct SheetRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const SheetRect&) const = default;
};

// The sheet's table: phones show the item card and a Cancel card below it,
// tablets the item card only.
struct PopSheetTableMetrics {
  int sections = 0;
  double header0 = 0;       // header of section 0
  double itemRow = 0;       // section 0's row
  double cancelRow = 0;     // section 1's row (phones)
  double otherHeader = 0;   // header of section 1 (phones: effectively none)
  double footer = 0;        // footer of every section
  double titleTop = 0;      // the title label's top inside header 0
  double titleHeight = 18;
  // The sum of every header, row and footer.
  double ContentHeight() const;
};
PopSheetTableMetrics PopSheetTable(bool tablet);

// The width the row of items spreads over: 358 on tablets; on phones the
// screen's width minus 20, in landscape its height minus 20.
double PopSheetRowWidth(bool tablet, bool landscape, double screenWidth, double screenHeight);

constexpr double kPopSheetItemWidth = 64;
constexpr double kPopSheetItemHeight = 65;

// The gap before, between and after n items 64 wide in a row of that width,
// equal everywhere. Never below 0: items that do not fit lie side by side
// and the row scrolls.
double PopSheetItemGap(double rowWidth, int itemCount);
// The frames of the n items in a row of that width and height (the row's
// own coordinates): one item per column, centred in the row's height.
std::vector<SheetRect> PopSheetItemFrames(double rowWidth, double rowHeight, int itemCount);

// Where the presenter puts the sheet, in the main screen's coordinates:
// phones (landscape ? H : W) - 20 wide and 209 high, centred, on the bottom
// edge (10 higher on a notched phone); tablets 358 x 176 above the 54-point
// tool bar, near the button whose centre x is given.
struct PopSheetPlacement {
  SheetRect frame;
  int64_t ipadPopoverDirectionType = 0;  // tablets: 1 when the button's x is not 0
};
PopSheetPlacement PopSheetFrame(bool tablet, bool notched, bool landscape, double screenWidth, double screenHeight,
                                double buttonX, double buttonCenterX);

// The corners a card shape rounds (radius 8).
struct CardCorners {
  bool topLeft = false, topRight = false, bottomLeft = false, bottomRight = false;
  bool operator==(const CardCorners&) const = default;
};
enum class SheetPart { Header, ItemRow, CancelRow };
CardCorners PopSheetCardCorners(SheetPart part);
constexpr double kPopSheetCornerRadius = 8;

}  // namespace room
