#pragma once
// The chat's attributed text in Qt documents (through the emoticon text's
// document conversion): characters go in as characters (names and messages
// from the room are never read as markup), runs keep their colour and size,
// and an emoticon is one object character drawn from its image. Also the
// label that shows such a text and the measurement of a text laid out as
// that label lays it out. Main thread.
#include <QColor>
#include <QFont>
#include <QWidget>

#include "screens/people/attributedtext.h"
#include "screens/people/textmeasurer.h"

class QTextDocument;

namespace people::views {

// The system font at a size in points (logical pixels).
QFont ChatFont(double points);

// Makes the document draw emoticon objects.
void RegisterChatEmoticons(QTextDocument* doc);
// Replaces the document's text; unset attributes take the document's
// defaults.
void SetChatDocumentText(QTextDocument* doc, const AttributedText& text);
// The document's text: paragraphs joined by "\n", emoticons as their
// attachments, colours and sizes where set.
AttributedText ChatDocumentText(const QTextDocument* doc);

// The size of the text in the 15-point system font, word wrapped in the
// width (0 or less: one line), without margins.
TextSize MeasureChatText(const AttributedText& text, double width);

// A label of attributed text, word wrapped in its width, in a default colour
// and font for unset attributes.
class AttributedTextLabel : public QWidget {
 public:
  explicit AttributedTextLabel(QWidget* parent = nullptr);
  ~AttributedTextLabel() override;
  void setAttributedText(const AttributedText& text);
  const AttributedText& attributedText() const { return text_; }
  void setDefaultColour(const QColor& colour);
  void setDefaultFont(const QFont& font);
  QTextDocument* document() const { return doc_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QTextDocument* doc_;
  AttributedText text_;
  QColor colour_;
};

}  // namespace people::views
