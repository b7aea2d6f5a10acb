#pragma once
// The in-meeting chat screen: the meeting's messages in a table above an
// input bar (emoticon button, input box, send button). The emoticon button
// swaps in the emoticon panel (250 high, 158 side-on; the desktop has no
// on-screen keyboard); typing "@" while private chat is allowed opens the
// participant list to pick the private target, whose mention then shows in
// blue ("3290F6") with the caret after it; the placeholder tells when the
// host does not allow chatting. All chat state lives in the ChatViewModel,
// which the room keeps for its whole stay (one screen per meeting).
//
// Made by the room once per meeting, with its links:
//   auto chat = std::make_shared<ChatViewController>(links);
//   badge ← chat->viewModel()->unreadMessageCount
// and pushed onto the room's navigation stack when the user opens the chat.
// Main thread.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "platform/reactive/disposable.h"
#include "screens/people/chatviewmodel.h"
#include "screens/people/emoticon.h"
#include "shell/views/basescreens.h"

class QAbstractButton;
class QPushButton;
class QScrollArea;

namespace shell::views {
class EdgeInsetsLabel;
}

namespace people::views {

class ChatMessageCell;
class InputBoxTextView;

struct ChatScreenLinks {
  // The view model's room (the room's own services by default).
  std::function<ChatSources()> sources;
  // The participant list in chat-target mode over this screen's view model
  // (it sets the target and the insert index 0 when a user is picked); none
  // leaves "@" as plain text.
  std::function<std::shared_ptr<platform::ui::ViewController>(const std::shared_ptr<ChatViewModel>&)>
      makeParticipantList;
  // The emoticon panel, calling back with each touched key; the emoticon
  // keyboard (EmoticonViewController) when unset.
  std::function<std::shared_ptr<platform::ui::ViewController>(std::function<void(const Emoticon&)> onKey)>
      makeEmoticonPanel;
  // Whether the device has a network connection (the network-use service's
  // by default).
  std::function<bool()> isEnableInterNet;
  // Whether the room screen is side-on; the view's own shape when unset.
  std::function<bool()> isLandscape;
};

// Text keys and colours of the screen.
inline constexpr char kChatTitleKey[] = "Chat";
inline constexpr char kChatSendKey[] = "Send";
inline constexpr char kHostDoesntAllowToChatKey[] = "HostDoesn'tAllowToChat";
inline constexpr char kNetworkNoExistKey[] = "NetworkNoExist";
inline constexpr char kSendEnabledColour[] = "3290f6";
inline constexpr char kSendEnabledTitleColour[] = "ffffff";
inline constexpr char kSendDisabledColour[] = "f0f2f6";
inline constexpr char kSendDisabledTitleColour[] = "adb0b5";
inline constexpr char kMentionColour[] = "3290F6";
inline constexpr char kTypingColour[] = "28282D";
// How far above the end of the list a reader may be and still follow new
// messages.
inline constexpr double kFollowEndSlack = 86;

class ChatViewController : public shell::views::BaseViewController {
 public:
  explicit ChatViewController(ChatScreenLinks links = {});
  ~ChatViewController() override;

  const std::shared_ptr<ChatViewModel>& viewModel() const { return viewModel_; }

  // ---- parts (null before the view loads)
  QScrollArea* tableView() const { return table_; }
  QWidget* bottomView() const { return bottom_; }
  InputBoxTextView* inputBoxTextView() const { return input_; }
  QPushButton* sendButton() const { return send_; }
  QAbstractButton* emoticonButton() const { return emoticonButton_; }
  shell::views::EdgeInsetsLabel* placeholderLabel() const { return placeholder_; }
  QWidget* emoticonView() const;
  bool isEmoticonViewShown() const { return emoticonShown_; }
  // The rows now in the table, top to bottom.
  const std::vector<ChatMessageCell*>& cells() const { return cells_; }
  std::shared_ptr<platform::ui::ViewController> participantVC() const { return participantVC_.lock(); }

  // ---- the input bar's numbers
  double bottomViewHeight() const { return barHeight_; }
  double bottomViewBottom() const { return barBottom_; }
  double emoticonViewHeight() const;
  bool isScrollToBottom() const { return isScrollToBottom_; }

  // ---- actions
  void sendAction();
  void showOrHideEmoticonView(bool show);
  void reloadData();
  void scrollMessageContentViewToBottom();
  // A tap on the table: the box and the panel go.
  void onTapGestureHandle();
  void backToSuperViewContoller();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  class Page;
  class Table;
  friend class Page;
  friend class Table;

  void setupUI();
  void bindViewModel();
  void viewDidLayoutSubviews();
  void setSendButtonColor(bool enabled);
  void setAttributedStringForegroundColor(const ChatViewModel::PublishedText& text);
  void textViewDidChange();
  bool shouldChangeText(CharRange range, const AttributedText& replacement);
  double bottonViewHeight() const;
  void autoUpdateTextViewHeight();
  void updateBottomViewConstraint(bool raised);
  void checkBottom();
  bool landscape() const;
  std::shared_ptr<platform::ui::ViewController> emoticonVC();

  ChatScreenLinks links_;
  std::shared_ptr<ChatViewModel> viewModel_;
  QScrollArea* table_ = nullptr;
  QWidget* tableContent_ = nullptr;
  QWidget* bottom_ = nullptr;
  QWidget* bottomLine_ = nullptr;
  QWidget* inputBackground_ = nullptr;
  InputBoxTextView* input_ = nullptr;
  QPushButton* send_ = nullptr;
  QAbstractButton* emoticonButton_ = nullptr;
  shell::views::EdgeInsetsLabel* placeholder_ = nullptr;
  std::shared_ptr<platform::ui::ViewController> emoticonVC_;
  std::weak_ptr<platform::ui::ViewController> participantVC_;
  std::vector<ChatMessageCell*> cells_;
  bool emoticonShown_ = false;
  bool isScrollToBottom_ = true;
  bool sendEnabled_ = false;
  double barHeight_ = 44;
  double barBottom_ = 0;
  double toolBottom_ = 6;
  platform::reactive::CompositeDisposable bindings_;
};

}  // namespace people::views
