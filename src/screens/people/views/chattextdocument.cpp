#include "screens/people/views/chattextdocument.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextObjectInterface>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "platform/ui/uikit.h"

namespace people::views {

namespace {

constexpr int kChatEmoticonObjectType = QTextFormat::UserObject + 61;
enum : int {
  kChatCodeProperty = QTextFormat::UserProperty + 61,
  kChatNameProperty,
  kChatPackageProperty,
  kChatImageProperty,
  kChatSizeProperty,
  kChatHasCodeProperty,
  kChatEmoticonProperty,
};

QImage ChatEmoticonImage(const QString& path) {
  // Each image is read once; a missing file draws nothing.
  static std::map<QString, QImage> cache;
  auto it = cache.find(path);
  if (it == cache.end()) it = cache.emplace(path, QImage(path)).first;
  return it->second;
}

// The document layout finds a handler through its interface cast, which
// this class answers itself (the project builds without moc).
class ChatEmoticonObject : public QObject, public QTextObjectInterface {
 public:
  explicit ChatEmoticonObject(QObject* parent) : QObject(parent) {}
  void* qt_metacast(const char* name) override {
    if (name && std::strcmp(name, qobject_interface_iid<QTextObjectInterface*>()) == 0)
      return static_cast<QTextObjectInterface*>(this);
    return QObject::qt_metacast(name);
  }
  QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
    const double line = QFontMetricsF(format.toCharFormat().font()).height();
    // The picture reaches 4 below the baseline: only the rest stands above.
    return QSizeF(line, std::max(0.0, line - 4));
  }
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override {
    const double line = QFontMetricsF(format.toCharFormat().font()).height();
    const QImage img = ChatEmoticonImage(format.stringProperty(kChatImageProperty));
    if (img.isNull()) return;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(rect.x(), rect.y(), line, line), img);
    painter->restore();
  }
};

QColor ChatToQColor(const shell::RgbaColour& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }
shell::RgbaColour ChatFromQColor(const QColor& c) { return {c.redF(), c.greenF(), c.blueF(), c.alphaF()}; }

QTextCharFormat ChatFormatOf(const TextAttributes& a, const QTextDocument* doc) {
  QTextCharFormat f;
  if (a.colour) f.setForeground(ChatToQColor(*a.colour));
  const QFont base = doc->defaultFont();
  if (a.font) {
    f.setFont(ChatFont(a.font->pointSize));
    f.setFontWeight(a.font->bold ? QFont::Bold : QFont::Normal);
  }
  if (a.attachment) {
    const TextAttachment& t = *a.attachment;
    f.setObjectType(kChatEmoticonObjectType);
    f.setProperty(kChatEmoticonProperty, t.isEmoticon);
    f.setProperty(kChatHasCodeProperty, t.serverStr.has_value());
    f.setProperty(kChatCodeProperty, QString::fromStdString(t.serverStr.value_or("")));
    f.setProperty(kChatNameProperty, QString::fromStdString(t.name));
    f.setProperty(kChatPackageProperty, QString::fromStdString(t.pID));
    f.setProperty(kChatImageProperty, QString::fromStdString(t.imgPath));
    f.setProperty(kChatSizeProperty, t.font.pointSize);
    f.setFont(ChatFont(t.font.pointSize));
  }
  (void)base;
  return f;
}

}  // namespace

QFont ChatFont(double points) { return platform::ui::SystemFontPx(points > 0 ? points : 1); }

void RegisterChatEmoticons(QTextDocument* doc) {
  if (doc->property("korvanaEmoticons").toBool()) return;
  doc->documentLayout()->registerHandler(kChatEmoticonObjectType, new ChatEmoticonObject(doc));
  doc->setProperty("korvanaEmoticons", true);
}

void SetChatDocumentText(QTextDocument* doc, const AttributedText& text) {
  RegisterChatEmoticons(doc);
  doc->clear();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  for (const AttributedText::Run& run : text.runs()) {
    const QString part =
        QString::fromUtf16(text.string().data() + run.range.location, static_cast<qsizetype>(run.range.length));
    const QTextCharFormat format = ChatFormatOf(run.attributes, doc);
    if (run.attributes.attachment) {
      for (qsizetype i = 0; i < part.size(); ++i) cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
      continue;
    }
    // Line breaks become paragraphs, as typing them does.
    const QStringList lines = part.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0) cursor.insertBlock(QTextBlockFormat(), format);
      if (!lines[i].isEmpty()) cursor.insertText(lines[i], format);
    }
  }
  cursor.endEditBlock();
}

AttributedText ChatDocumentText(const QTextDocument* doc) {
  AttributedText out;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    if (block != doc->begin()) out.append(AttributedText(u"\n"));
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.isValid()) continue;
      const QTextCharFormat f = frag.charFormat();
      const QString s = frag.text();
      std::u16string units(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
      TextAttributes a;
      if (f.objectType() == kChatEmoticonObjectType) {
        auto t = std::make_shared<TextAttachment>();
        t->isEmoticon = f.property(kChatEmoticonProperty).toBool();
        if (f.property(kChatHasCodeProperty).toBool()) t->serverStr = f.stringProperty(kChatCodeProperty).toStdString();
        t->name = f.stringProperty(kChatNameProperty).toStdString();
        t->pID = f.stringProperty(kChatPackageProperty).toStdString();
        t->imgPath = f.stringProperty(kChatImageProperty).toStdString();
        t->font = TextFont{f.doubleProperty(kChatSizeProperty), false};
        a.attachment = t;
        a.font = t->font;
        for (char16_t u : units) out.append(AttributedText(std::u16string(1, u), a));
        continue;
      }
      if (f.hasProperty(QTextFormat::ForegroundBrush)) a.colour = ChatFromQColor(f.foreground().color());
      out.append(AttributedText(std::move(units), a));
    }
  }
  return out;
}

TextSize MeasureChatText(const AttributedText& text, double width) {
  if (text.empty()) return {};
  QTextDocument doc;
  doc.setDocumentMargin(0);
  doc.setDefaultFont(ChatFont(15));
  QTextOption option;
  option.setWrapMode(width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  doc.setDefaultTextOption(option);
  SetChatDocumentText(&doc, text);
  if (width > 0) doc.setTextWidth(width);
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

void AttributedTextLabel::setAttributedText(const AttributedText& text) {
  text_ = text;
  SetChatDocumentText(doc_, text);
  doc_->setTextWidth(width());
  updateGeometry();
  update();
}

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

QSize AttributedTextLabel::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(doc_->idealWidth())), static_cast<int>(std::ceil(doc_->size().height())));
}

void AttributedTextLabel::resizeEvent(QResizeEvent*) { doc_->setTextWidth(width()); }

void AttributedTextLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QAbstractTextDocumentLayout::PaintContext ctx;
  ctx.palette = palette();
  ctx.palette.setColor(QPalette::Text, colour_);
  doc_->documentLayout()->draw(&p, ctx);
}

}  // namespace people::views
