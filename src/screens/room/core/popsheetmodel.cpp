/*
 * Turns a loosely typed dictionary into the items of a pop-up sheet and works out where the sheet
 * and its parts go. Parsing tolerates missing or mistyped entries by falling back to empty text,
 * false or a skipped item. The layout functions are pure arithmetic on screen size and device
 * kind, so they can be called in any order, but their constants must agree with each other.
 */
#include "screens/room/popsheetmodel.h"

#include <algorithm>
#include <cctype>

namespace room {

namespace {

std::string TextOf(const platform::Value::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return {};
  const std::string* s = it->second.AsString();
  return s != nullptr ? *s : std::string();
}

}  // namespace

// Accepts a boolean, a number or text. Text counts as true if, after leading spaces, it starts
// with Y or T in either case, or has a nonzero digit after an optional sign and zeros: " -07" is
// true, while "00", "no" and "0x1" are false.
bool ReadSelectedFlag(const platform::Value& value) {
  if (const bool* b = value.AsBool()) return *b;
  if (const int64_t* i = value.AsInteger()) return *i != 0;
  if (const double* d = value.AsDouble()) return *d != 0;
  const std::string* s = value.AsString();
  if (s == nullptr) return false;
  size_t i = 0;
  while (i < s->size() && std::isspace(static_cast<unsigned char>((*s)[i]))) ++i;
  if (i == s->size()) return false;
  char c = (*s)[i];
  if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
  if (c == '+' || c == '-') ++i;
  while (i < s->size() && (*s)[i] == '0') ++i;
  return i < s->size() && (*s)[i] >= '1' && (*s)[i] <= '9';
}

PopSheetItemData PopoverSheetModel::ItemFromDictionary(const platform::Value::Dictionary& d) {
  PopSheetItemData item;
  item.imgName = TextOf(d, "imgName");
  item.title = TextOf(d, "title");
  auto selected = d.find("isSelected");
  item.isSelected = selected != d.end() && ReadSelectedFlag(selected->second);
  item.selector = TextOf(d, "selector");
  return item;
}

PopoverSheetModel::PopoverSheetModel(const platform::Value::Dictionary& d) {
  headerTitle = TextOf(d, "headerTitle");
  auto it = d.find("dataSource");
  if (it == d.end()) return;
  const platform::Value::List* list = it->second.AsList();
  if (list == nullptr) return;
  for (const platform::Value& element : *list)
    if (const platform::Value::Dictionary* item = element.AsDictionary()) dataSource.push_back(ItemFromDictionary(*item));
}

// With the phone metrics this is 38 + 103 + 7 for the items plus 54 + 7 for the cancel section,
// about 209, the fixed height PopSheetFrame uses. Change them together.
double PopSheetTableMetrics::ContentHeight() const {
  double h = header0 + itemRow + footer;
  if (sections > 1) h += otherHeader + cancelRow + footer;
  return h;
}

PopSheetTableMetrics PopSheetTable(bool tablet) {
  PopSheetTableMetrics m;
  if (tablet) {
    m.sections = 1;
    m.header0 = 50;
    m.itemRow = 65;
    m.footer = 0;
    m.titleTop = 12;
  } else {
    m.sections = 2;
    m.header0 = 38;
    m.itemRow = 103;
    m.cancelRow = 54;
    m.otherHeader = 0.0000001;
    m.footer = 7;
    m.titleTop = 22;
  }
  return m;
}

double PopSheetRowWidth(bool tablet, bool landscape, double screenWidth, double screenHeight) {
  if (tablet) return 358;
  return (landscape ? screenHeight : screenWidth) - 20;
}

double PopSheetItemGap(double rowWidth, int itemCount) {
  // A negative count becomes 0, which keeps the divisor n + 1 at 1 or more. The gap is also
  // clamped, so items too wide for the row touch and run past its right edge instead of
  // overlapping.
  const int n = std::max(itemCount, 0);
  return std::max(0.0, (rowWidth - kPopSheetItemWidth * n) / (n + 1));
}

std::vector<SheetRect> PopSheetItemFrames(double rowWidth, double rowHeight, int itemCount) {
  std::vector<SheetRect> frames;
  const double g = PopSheetItemGap(rowWidth, itemCount);
  const double y = std::max(0.0, (rowHeight - kPopSheetItemHeight) / 2);
  for (int i = 0; i < itemCount; ++i)
    frames.push_back({g + i * (kPopSheetItemWidth + g), y, kPopSheetItemWidth, kPopSheetItemHeight});
  return frames;
}

// On a tablet the sheet is centred on the button while its left edge stays above 0: a centre of
// 500 gives x = 321, but 100 would give -79, so x becomes 36. A notched 375 by 812 phone gives x =
// 10, y = 593, width 355.
PopSheetPlacement PopSheetFrame(bool tablet, bool notched, bool landscape, double W, double H, double buttonX,
                                double buttonCenterX) {
  PopSheetPlacement p;
  if (tablet) {
    const double c = buttonCenterX;
    p.frame = {c - 179 > 0 ? c - 179 : c - 64, H - 176 - 54, 358, 176};
    p.ipadPopoverDirectionType = buttonX != 0 ? 1 : 0;
    return p;
  }
  const double w = (landscape ? H : W) - 20;
  p.frame = {(W - w) / 2, H - 209 - (notched ? 10 : 0), w, 209};
  return p;
}

CardCorners PopSheetCardCorners(SheetPart part) {
  switch (part) {
    case SheetPart::Header:
      return {true, true, false, false};
    case SheetPart::ItemRow:
      return {false, false, true, true};
    case SheetPart::CancelRow:
      return {true, true, true, true};
  }
  return {};
}

}  // namespace room
