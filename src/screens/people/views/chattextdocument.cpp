/*
 * Moves attributed chat text in and out of a QTextDocument, measures it and paints it in a label.
 * MeasureChatText and a label left at its default font use the same zero margin, font size and
 * word wrapping, so a measured size matches what the label draws at that width. A change to one of
 * these settings has to be made in both places.
 */
#include "screens/people/views/chattextdocument.h"

#include "screens/people/views/emoticontext.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>

#include <cmath>

#include "platform/ui/uikit.h"

namespace people::views {

// Font sizes must be above zero, so zero or a negative size becomes 1.
QFont ChatFont(double points) { return platform::ui::SystemFontPx(points > 0 ? points : 1); }

void RegisterChatEmoticons(QTextDocument* doc) { RegisterEmoticonObjects(doc); }

void SetChatDocumentText(QTextDocument* doc, const AttributedText& text) { SetAttributedText(doc, text); }

AttributedText ChatDocumentText(const QTextDocument* doc) {
  AttributedText text = AttributedTextOf(doc);
  // A text ending in a line break ends in an empty paragraph, which the
  // conversion leaves out: the document counts one unit more than the text.
  const QTextBlock last = doc->lastBlock();
  // For "a" and a line break the document counts 3 characters with its final separator, so 3 - 1 =
  // 2 against a converted length of 1, and the break is added back. An empty document has a single
  // block, which is also the first, and gets nothing.
  if (last.isValid() && last.length() == 1 && last != doc->firstBlock() &&
      text.length() + 1 == static_cast<size_t>(doc->characterCount() - 1))
    text.append(AttributedText(u"\n"));
  return text;
}

// Empty text measures as zero by zero. A width of zero or less means no wrapping, so only explicit
// breaks start new lines.
TextSize MeasureChatText(const AttributedText& text, double width) {
  if (text.empty()) return {};
  QTextDocument doc;
  doc.setDocumentMargin(0);
  doc.setDefaultFont(ChatFont(15));
  QTextOption option;
  option.setWrapMode(width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  doc.setDefaultTextOption(option);
  // Text without attributes (most received lines) lays out the same as
  // plain text, which the document takes in one step.
  const bool plain = text.runs().size() == 1 && text.runs()[0].attributes.empty();
  if (plain)
    doc.setPlainText(QString::fromUtf16(text.string().data(), static_cast<qsizetype>(text.length())));
  else
    SetChatDocumentText(&doc, text);
  if (width > 0) doc.setTextWidth(width);
  // The ideal width is what the laid-out lines really use, so short text reports less than the
  // width offered.
  return {doc.idealWidth(), doc.size().height()};
}

AttributedTextLabel::AttributedTextLabel(QWidget* parent) : QWidget(parent), doc_(new QTextDocument(this)) {
  doc_->setDocumentMargin(0);
  doc_->setDefaultFont(ChatFont(15));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc_->setDefaultTextOption(option);
  RegisterChatEmoticons(doc_);
  colour_ = QColor(0x28, 0x28, 0x2D);
}

AttributedTextLabel::~AttributedTextLabel() = default;

// The text is also kept in text_, from which setDefaultFont fills the document again.
void AttributedTextLabel::setAttributedText(const AttributedText& text) {
  text_ = text;
  SetChatDocumentText(doc_, text);
  doc_->setTextWidth(width());
  updateGeometry();
  update();
}

// The colour is applied only while painting, so a repaint is enough and no new layout is needed.
void AttributedTextLabel::setDefaultColour(const QColor& colour) {
  colour_ = colour;
  update();
}

void AttributedTextLabel::setDefaultFont(const QFont& font) {
  doc_->setDefaultFont(font);
  SetChatDocumentText(doc_, text_);
  doc_->setTextWidth(width());
  update();
}

// The hint follows the current text width: a narrower label wraps into more lines and reports a
// greater height.
QSize AttributedTextLabel::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(doc_->idealWidth())), static_cast<int>(std::ceil(doc_->size().height())));
}

void AttributedTextLabel::resizeEvent(QResizeEvent*) { doc_->setTextWidth(width()); }

void AttributedTextLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QAbstractTextDocumentLayout::PaintContext ctx;
  ctx.palette = palette();
  // The palette's text colour reaches only text without a colour of its own; coloured runs keep
  // theirs.
  ctx.palette.setColor(QPalette::Text, colour_);
  doc_->documentLayout()->draw(&p, ctx);
}

}  // namespace people::views
