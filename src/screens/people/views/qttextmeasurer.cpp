#include "screens/people/views/qttextmeasurer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QTextDocument>
#include <QTextOption>

#include "platform/ui/uikit.h"

namespace people::views {

people::TextSize QtTextMeasurer::Measure(std::string_view text, people::TextFont font, double maxWidth,
                                         people::TextWrap wrap) const {
  if (text.empty()) return {};
  // The screens' sizes are logical pixels: the font is the one the labels
  // draw with, sized in pixels, not in typographic points.
  const QFont f = platform::ui::SystemFontPx(font.pointSize > 0 ? font.pointSize : 1, font.bold);
  // A document lays the text out as the widgets will: wrapping at the box's
  // width, line breaks kept, the font's leading included.
  QTextDocument doc;
  doc.setDocumentMargin(0);
  doc.setDefaultFont(f);
  QTextOption option;
  option.setWrapMode(maxWidth <= 0                        ? QTextOption::NoWrap
                     : wrap == people::TextWrap::Character ? QTextOption::WrapAnywhere
                                                           : QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc.setDefaultTextOption(option);
  doc.setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  if (maxWidth > 0) doc.setTextWidth(maxWidth);
  const QSizeF size = doc.size();
  return {doc.idealWidth(), size.height()};
}

}  // namespace people::views
