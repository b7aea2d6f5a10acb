/*
 * Carries attributed text into a QTextDocument and back, with each emoticon as one object
 * character whose format holds what is needed to rebuild it. On the way in, runs become character
 * formats and line feeds become blocks; on the way out, blocks and fragments are walked and their
 * formats read again, so both directions must agree on the properties. The handler that measures
 * and draws pictures has to be registered with the document's layout, which the inserting
 * functions do themselves. Formats meant for typing lose picture and mention, so neither spreads
 * to the text that follows.
 */
#include "screens/people/views/emoticontext.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QTextObjectInterface>

#include <cstring>
#include <map>
#include <memory>

#include "platform/ui/uikit.h"

namespace people::views {

namespace emoticontext_detail {

// Properties of an object character's format.
enum : int {
  kPropIsEmoticon = QTextFormat::UserProperty + 160,
  // Keeps a missing server string apart from an empty one, since both are stored as an empty
  // kPropServerStr.
  kPropHasServerStr,
  kPropServerStr,
  kPropName,
  kPropPackage,
  kPropImgPath,
  kPropMadeForPx,
  kPropMadeForBold,
  kPropMention,
};

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The pictures drawn so far, by file (main thread only).
const QPixmap& PictureOf(const QString& path) {
  // A file that fails to load stays here as a null pixmap and is not tried again. Entries are
  // never removed and map nodes do not move, so returned references stay valid.
  static std::map<QString, QPixmap> cache;
  auto it = cache.find(path);
  if (it == cache.end()) it = cache.emplace(path, QPixmap(path)).first;
  return it->second;
}

// The picture's side is the line height of the font it was made for, not of the text around it;
// without a recorded size, 15 is taken.
double SideOf(const QTextFormat& format) {
  const QTextCharFormat f = format.toCharFormat();
  const double px = f.hasProperty(kPropMadeForPx) ? f.doubleProperty(kPropMadeForPx) : 15;
  return EmoticonLineHeight(FontFor({px, f.boolProperty(kPropMadeForBold)}));
}

// Draws emoticon characters. QTextDocumentLayout finds the interface by
// qobject_cast, which asks qt_metacast for the interface's id: answered
// here by hand, as moc would.
class EmoticonObjectHandler : public QObject, public QTextObjectInterface {
 public:
  explicit EmoticonObjectHandler(QObject* parent) : QObject(parent) { setObjectName("korvanaEmoticonObjects"); }

  void* qt_metacast(const char* name) override {
    // The cast matters: the interface is the second base, so its address is not that of the
    // QObject.
    if (name && std::strcmp(name, qobject_interface_iid<QTextObjectInterface*>()) == 0)
      return static_cast<QTextObjectInterface*>(this);
    return QObject::qt_metacast(name);
  }

  // Laid out one side wide and the side less 4 high: the picture reaches 4
  // below the baseline into the line's descent, so the line keeps its
  // height.
  QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
    const double side = SideOf(format);
    // A side of 20 gives 20 by 16, while drawObject paints 20 by 20 from the top of that box. A
    // side under 4 gives height 0, not a negative one.
    return {side, std::max(0.0, side - 4)};
  }

  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override {
    const QPixmap& picture = PictureOf(format.stringProperty(kPropImgPath));
    if (picture.isNull()) return;
    const double side = rect.width();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(QRectF(rect.left(), rect.top(), side, side), picture, QRectF(picture.rect()));
    painter->restore();
  }
};

QTextCharFormat ObjectFormat(const people::TextAttachment& a, QTextCharFormat format) {
  format.setObjectType(kEmoticonObjectType);
  format.setProperty(kPropIsEmoticon, a.isEmoticon);
  format.setProperty(kPropHasServerStr, bool(a.serverStr));
  format.setProperty(kPropServerStr, Q(a.serverStr.value_or("")));
  format.setProperty(kPropName, Q(a.name));
  format.setProperty(kPropPackage, Q(a.pID));
  format.setProperty(kPropImgPath, Q(a.imgPath));
  format.setProperty(kPropMadeForPx, a.font.pointSize);
  format.setProperty(kPropMadeForBold, a.font.bold);
  return format;
}

}  // namespace emoticontext_detail

QFont FontFor(const people::TextFont& font) { return platform::ui::SystemFontPx(font.pointSize, font.bold); }

double EmoticonLineHeight(const QFont& font) { return QFontMetricsF(font).lineSpacing(); }

// May be called before every insertion: the handler is a child of the document, found again by the
// object name its constructor sets, and is deleted with the document.
void RegisterEmoticonObjects(QTextDocument* document) {
  if (!document) return;
  if (document->findChild<QObject*>("korvanaEmoticonObjects", Qt::FindDirectChildrenOnly)) return;
  auto* handler = new emoticontext_detail::EmoticonObjectHandler(document);
  document->documentLayout()->registerHandler(kEmoticonObjectType, handler);
}

// Lays the attributes over `base`; a colour or font that is not set leaves the base's own. The
// attachment comes last, as ObjectFormat extends the format built so far.
QTextCharFormat CharFormatFor(const people::TextAttributes& attributes, const QTextCharFormat& base) {
  using namespace emoticontext_detail;
  QTextCharFormat format = base;
  if (attributes.colour) {
    const auto& c = *attributes.colour;
    format.setForeground(QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
  }
  if (attributes.font) {
    const QFont f = FontFor(*attributes.font);
    format.setFontFamilies({f.family()});
    format.setProperty(QTextFormat::FontPixelSize, f.pixelSize());
    format.setFontWeight(attributes.font->bold ? QFont::Bold : QFont::Normal);
  }
  // Zero means no mention and is not written, so a mention already in `base` stays.
  if (attributes.mentionUserId != 0) format.setProperty(kPropMention, attributes.mentionUserId);
  if (attributes.attachment) format = ObjectFormat(*attributes.attachment, format);
  return format;
}

people::TextAttributes AttributesOf(const QTextCharFormat& format) {
  using namespace emoticontext_detail;
  people::TextAttributes a;
  if (format.hasProperty(QTextFormat::ForegroundBrush)) {
    const QColor c = format.foreground().color();
    a.colour = shell::RgbaColour{c.redF(), c.greenF(), c.blueF(), c.alphaF()};
  }
  // Weight is reduced to bold or not: 700 reads as bold, 600 as plain. A size in points alone
  // gives no font.
  if (format.hasProperty(QTextFormat::FontPixelSize))
    a.font = people::TextFont{double(format.intProperty(QTextFormat::FontPixelSize)),
                              format.fontWeight() >= QFont::Bold};
  if (format.hasProperty(kPropMention)) a.mentionUserId = uint32_t(format.property(kPropMention).toUInt());
  if (format.objectType() == kEmoticonObjectType) {
    people::TextAttachment t;
    t.isEmoticon = format.boolProperty(kPropIsEmoticon);
    if (format.boolProperty(kPropHasServerStr)) t.serverStr = S(format.stringProperty(kPropServerStr));
    t.name = S(format.stringProperty(kPropName));
    t.pID = S(format.stringProperty(kPropPackage));
    t.imgPath = S(format.stringProperty(kPropImgPath));
    t.font = {format.doubleProperty(kPropMadeForPx), format.boolProperty(kPropMadeForBold)};
    a.attachment = std::make_shared<const people::TextAttachment>(std::move(t));
  } else if (format.isImageFormat()) {
    // A picture of another kind: no emoticon, so no code on the wire.
    people::TextAttachment t;
    t.imgPath = S(format.toImageFormat().name());
    a.attachment = std::make_shared<const people::TextAttachment>(std::move(t));
  }
  return a;
}

QTextCharFormat CharFormatForTyping(QTextCharFormat format) {
  using namespace emoticontext_detail;
  format.clearProperty(kPropMention);
  if (format.objectType() == kEmoticonObjectType || format.isImageFormat()) {
    // With the object type left in place, AttributesOf would still read a picture from ordinary
    // characters typed in this format.
    format.setObjectType(0);
    for (int p : {int(kPropIsEmoticon), int(kPropHasServerStr), int(kPropServerStr), int(kPropName),
                  int(kPropPackage), int(kPropImgPath), int(kPropMadeForPx), int(kPropMadeForBold),
                  int(QTextFormat::ImageName), int(QTextFormat::ImageWidth), int(QTextFormat::ImageHeight),
                  int(QTextFormat::TextToolTip)})
      format.clearProperty(p);
  }
  return format;
}

void InsertAttributedText(QTextCursor& cursor, const people::AttributedText& text, const QTextCharFormat& base) {
  if (cursor.isNull()) return;
  if (QTextDocument* doc = cursor.document()) RegisterEmoticonObjects(doc);
  // One edit block makes the insertion a single undo step, however many runs and lines it has.
  cursor.beginEditBlock();
  const std::u16string& s = text.string();
  for (const auto& run : text.runs()) {
    const QTextCharFormat format = CharFormatFor(run.attributes, base);
    if (run.attributes.attachment) {
      // Goes unit by unit, since one run may hold several pictures as well as characters that are
      // none, and these need different formats.
      for (size_t i = run.range.location; i < run.range.end(); ++i) {
        if (s[i] == people::AttributedText::kObjectCharacter) {
          cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
        } else {
          // A character that is no object stays text, in the run's
          // format without the picture.
          cursor.insertText(QString(QChar(s[i])), CharFormatForTyping(format));
        }
      }
      continue;
    }
    // Line feeds become blocks: "ab\n\ncd" inserts "ab", a block, another block with no text
    // before it, then "cd".
    size_t start = run.range.location;
    const size_t end = run.range.end();
    while (start < end) {
      size_t nl = start;
      while (nl < end && s[nl] != u'\n') ++nl;
      if (nl > start)
        cursor.insertText(QString::fromUtf16(s.data() + start, qsizetype(nl - start)), format);
      if (nl < end) {
        // The new paragraph takes over the block format of the one before it, and an empty line
        // still gets the run's character format.
        cursor.insertBlock(cursor.blockFormat(), format);
        ++nl;
      }
      start = nl;
    }
  }
  cursor.endEditBlock();
}

void SetAttributedText(QTextDocument* document, const people::AttributedText& text, const QTextCharFormat& base) {
  if (!document) return;
  RegisterEmoticonObjects(document);
  document->clear();
  QTextCursor cursor(document);
  InsertAttributedText(cursor, text, base);
}

// Positions are the document's, in UTF-16 units, each block separator counting as one. A negative
// or too large `to` means the end, and an empty or reversed range gives empty text.
people::AttributedText AttributedTextOf(const QTextDocument* document, int from, int to) {
  people::AttributedText out;
  if (!document) return out;
  const int last = document->characterCount() - 1;  // the final separator is no character of the text
  if (to < 0 || to > last) to = last;
  if (from < 0) from = 0;
  if (from >= to) return out;
  for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() < to;
       block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      // Cuts the fragment to the range: one at 5 of length 4, with a range of 7 to 20, gives 7 to
      // 9, so mid(2, 2).
      const int a = std::max(from, fragment.position());
      const int b = std::min(to, fragment.position() + fragment.length());
      if (a >= b) continue;
      const people::TextAttributes attributes = AttributesOf(fragment.charFormat());
      const QString piece = fragment.text().mid(a - fragment.position(), b - a);
      if (attributes.attachment) {
        // Neighbouring pictures of equal format share one fragment, so the same emoticon twice in
        // a row arrives here as two object characters.
        for (QChar c : piece) {
          if (c == QChar::ObjectReplacementCharacter) {
            people::AttributedText one = people::AttributedText::WithAttachment(*attributes.attachment);
            people::TextAttributes whole = attributes;
            one.setAttributes({0, 1}, whole);
            out.append(one);
          } else {
            people::TextAttributes plain = attributes;
            plain.attachment.reset();
            out.append(people::AttributedText(std::u16string(1, char16_t(c.unicode())), plain));
          }
        }
        continue;
      }
      std::u16string units(reinterpret_cast<const char16_t*>(piece.utf16()), size_t(piece.size()));
      // Qt marks a break inside a block with U+2028. It becomes a line feed, and so starts a new
      // block if the text is inserted again.
      for (char16_t& u : units)
        if (u == u'\u2028' || u == u'\u2029') u = u'\n';
      out.append(people::AttributedText(std::move(units), attributes));
    }
    // The separator after the block (none after the last) is a line break
    // of the text, also when the next block is empty.
    const int separator = block.position() + block.length() - 1;
    // With "ab" and "cd" in two blocks, the first starts at 0 with length 3, so its separator is
    // at 2. The line break carries no attributes.
    if (block.next().isValid() && separator >= from && separator < to) out.append(u"\n", people::TextAttributes{});
  }
  return out;
}

// False means that nothing was changed: no edit, a delete key at the start of the text, or a key
// without a picture.
bool InsertEmoticon(QTextEdit* edit, const people::Emoticon& emoticon) {
  if (!edit) return false;
  QTextCursor cursor = edit->textCursor();
  if (emoticon.isRemoveBtn) {
    if (!cursor.hasSelection()) {
      if (cursor.atStart()) return false;
      // The whole character before the caret (a surrogate pair, a flag, an
      // emoji with its modifiers), as backspace deletes on a phone.
      cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    edit->setTextCursor(cursor);
    return true;
  }
  if (emoticon.imgPath.empty()) return false;
  RegisterEmoticonObjects(edit->document());
  const QFont font = edit->font();
  // pixelSize() is -1 for a font sized in points, so the font's height is taken as the size then.
  const people::TextFont made{double(font.pixelSize() > 0 ? font.pixelSize() : QFontMetricsF(font).height()),
                              font.bold()};
  people::AttributedText picture = people::EmoticonPackage::ImageText(emoticon, made);
  picture.setFont({0, 1}, made);
  // Removing the selection and inserting the picture are undone together; the edit block of
  // InsertAttributedText nests in this one.
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  // The picture takes the edit's font, nothing of the character before it.
  InsertAttributedText(cursor, picture, CharFormatForTyping(cursor.charFormat()));
  cursor.endEditBlock();
  // Typing after it is plain again.
  cursor.setCharFormat(CharFormatForTyping(cursor.charFormat()));
  edit->setTextCursor(cursor);
  // The caret stands behind an object character, whose format the edit would otherwise carry into
  // the next typed text.
  edit->setCurrentCharFormat(CharFormatForTyping(edit->currentCharFormat()));
  return true;
}

}  // namespace people::views
