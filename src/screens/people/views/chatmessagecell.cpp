/*
 * Draws one chat row: a title label above a rounded bubble that holds the message text. Binding a
 * message fills both labels and subscribes to its later changes. Changes of the cell's size, the
 * screen width or the bubble constant end in layoutSubviews, which places the parts from those
 * three values. Which side the row hugs, right for own messages and left for others, is fixed at
 * construction.
 */
#include "screens/people/views/chatmessagecell.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QTextOption>

#include <cmath>

#include "shell/views/viewhelpers.h"

namespace people::views {

namespace {
// The title's top and height; the bubble starts below it and pads its text
// by 12 at each side and 15 above and below (70 with the title).
constexpr int kChatTitleTop = 12;
constexpr int kChatTitleHeight = 21;
constexpr int kChatBubbleTop = 40;
constexpr int kChatBubbleSidePadding = 12;
constexpr int kChatBubbleVerticalPadding = 15;
constexpr double kChatBubbleRadius = 8;
}  // namespace

class ChatMessageCell::Bubble : public QWidget {
 public:
  Bubble(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour) {}

 protected:
  // Only the rounded shape is filled, so the corners keep showing what lies behind the bubble.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kChatBubbleRadius, kChatBubbleRadius);
    p.fillPath(path, colour_);
  }

 private:
  QColor colour_;
};

ChatMessageCell::ChatMessageCell(bool own, QWidget* parent)
    : QWidget(parent),
      own_(own),
      title_(new AttributedTextLabel(this)),
      bubble_(new Bubble(shell::views::ColorFromHex(own ? kChatOwnBubbleColour : kChatOtherBubbleColour), this)),
      content_(new AttributedTextLabel(bubble_)) {
  setObjectName(reuseIdentifier());
  title_->setObjectName("titleLabel");
  content_->setObjectName("contentLabel");
  bubble_->setObjectName("bubble");
  title_->setDefaultColour(shell::views::ColorFromHex(kChatTitleGrey));
  content_->setDefaultColour(own ? QColor(Qt::white) : shell::views::ColorFromHex("28282D"));
  if (own) {
    QTextOption option = title_->document()->defaultTextOption();
    option.setAlignment(Qt::AlignRight);
    title_->document()->setDefaultTextOption(option);
  }
}

ChatMessageCell::~ChatMessageCell() = default;

QWidget* ChatMessageCell::bubble() const { return bubble_; }

// The bubble constant is stored before the final layout, so the row is right even if neither
// constant changes again. With a null message it returns before touching labels or layout.
void ChatMessageCell::bindViewModel(const std::shared_ptr<ChatMessageViewModel>& message) {
  // Only the message bound now is followed.
  following_ = std::make_unique<platform::reactive::CompositeDisposable>();
  viewModel_ = message;
  if (!message) return;
  content_->setAttributedText(message->content);
  title_->setAttributedText(message->title.Get());
  // Both orientations' constants as one stream: the one written last wins.
  auto apply = [this](const double& constant) {
    // The stored value was narrowed to float. Without the casts a constant such as 0.1 would
    // differ from its own stored copy and cause a new layout each time.
    if (static_cast<float>(constant) == static_cast<float>(bubbleConstant_)) return;
    bubbleConstant_ = static_cast<float>(constant);
    layoutSubviews();
  };
  *following_ += message->title.Signal().Subscribe([this](const AttributedText& t) { title_->setAttributedText(t); });
  *following_ += message->horizontalConstant.Signal().Skip(1).Subscribe(apply);
  *following_ += message->verticalConstant.Signal().Skip(1).Subscribe(apply);
  // Of the two current values the portrait one comes last.
  bubbleConstant_ = static_cast<float>(message->verticalConstant.Get());
  layoutSubviews();
}

void ChatMessageCell::setScreenWidth(double width) {
  screenWidth_ = width;
  layoutSubviews();
}

void ChatMessageCell::resizeEvent(QResizeEvent*) { layoutSubviews(); }

void ChatMessageCell::layoutSubviews() {
  titleTrailing_ = std::ceil(screenWidth_ * kChatFreeSideShare);
  const int w = width();
  const int trailing = static_cast<int>(titleTrailing_);
  // A cell narrower than its margins gives zero, not a negative width; the bubble and its text are
  // held the same way.
  const int titleWidth = std::max(0, w - static_cast<int>(kChatBubbleEdge) - trailing);
  title_->setGeometry(own_ ? trailing : static_cast<int>(kChatBubbleEdge), kChatTitleTop, titleWidth, kChatTitleHeight);
  // The constant is the space left free beside the bubble: the larger it is, the narrower the
  // bubble.
  const int bubbleWidth = std::max(0, static_cast<int>(std::lround(w - kChatBubbleEdge - bubbleConstant_)));
  const int bubbleHeight = std::max(0, height() - kChatBubbleTop);
  // An own bubble is placed from the right, so its right edge keeps the same margin whatever its
  // width.
  const int x = own_ ? w - static_cast<int>(kChatBubbleEdge) - bubbleWidth : static_cast<int>(kChatBubbleEdge);
  bubble_->setGeometry(x, kChatBubbleTop, bubbleWidth, bubbleHeight);
  // These are coordinates inside the bubble. A row 91 high gives a bubble of 91 - 40 = 51 and
  // leaves 51 - 30 = 21 for the text.
  content_->setGeometry(kChatBubbleSidePadding, kChatBubbleVerticalPadding, std::max(0, bubbleWidth - 2 * kChatBubbleSidePadding),
                        std::max(0, bubbleHeight - 2 * kChatBubbleVerticalPadding));
}

}  // namespace people::views
