#pragma once
// One row of the chat's message table: the heading line above a bubble as
// wide as its text. Received messages (ChatMessageSendToMeCell) keep their
// bubble 15 from the left edge, "FFFFFF" with "28282D" text; the local
// user's (ChatMessageISendCell) 15 from the right, "3290F6" with white text.
// The bubble's free side stands at the bound message's bubble constant from
// the other edge; the title keeps ceil(screen width × 0.144) free on its
// far side. Main thread.
#include <QWidget>

#include <memory>

#include "platform/reactive/disposable.h"
#include "screens/people/chatmessage.h"
#include "screens/people/views/chattextdocument.h"

namespace people::views {

inline constexpr char kChatMessageSendToMeIdentifier[] = "ChatMessageSendToMeIdentifier";
inline constexpr char kChatMessageISendIdentifier[] = "ChatMessageISendIdentifier";
inline constexpr char kChatOwnBubbleColour[] = "3290F6";
inline constexpr char kChatOtherBubbleColour[] = "FFFFFF";

class ChatMessageCell : public QWidget {
 public:
  ~ChatMessageCell() override;

  // Shows the message and follows its title and bubble constants (and no
  // longer those of a message bound before).
  void bindViewModel(const std::shared_ptr<ChatMessageViewModel>& message);
  const std::shared_ptr<ChatMessageViewModel>& viewModel() const { return viewModel_; }
  // The local user's message (bubble on the right).
  bool isOwn() const { return own_; }
  const char* reuseIdentifier() const { return own_ ? kChatMessageISendIdentifier : kChatMessageSendToMeIdentifier; }

  AttributedTextLabel* titleLabel() const { return title_; }
  AttributedTextLabel* contentLabel() const { return content_; }
  QWidget* bubble() const;
  double bubbleLeadingOrTrailingConstant() const { return bubbleConstant_; }
  double titleLabelTrailingConstant() const { return titleTrailing_; }
  // The width the title's free side is measured from (the window's).
  void setScreenWidth(double width);

 protected:
  ChatMessageCell(bool own, QWidget* parent);
  void resizeEvent(QResizeEvent*) override;

 private:
  class Bubble;
  void layoutSubviews();

  bool own_;
  AttributedTextLabel* title_;
  Bubble* bubble_;
  AttributedTextLabel* content_;
  double bubbleConstant_ = 0;
  double titleTrailing_ = 0;
  double screenWidth_ = 375;
  std::shared_ptr<ChatMessageViewModel> viewModel_;
  std::unique_ptr<platform::reactive::CompositeDisposable> following_;
};

class ChatMessageSendToMeCell : public ChatMessageCell {
 public:
  explicit ChatMessageSendToMeCell(QWidget* parent = nullptr) : ChatMessageCell(false, parent) {}
};

class ChatMessageISendCell : public ChatMessageCell {
 public:
  explicit ChatMessageISendCell(QWidget* parent = nullptr) : ChatMessageCell(true, parent) {}
};

}  // namespace people::views
