#pragma once
// The text box in which a chat line is composed: attributed text with
// emoticon pictures, growing up to a number of lines, with its own cut,
// copy and paste that keep emoticons. What is cut or copied goes to a
// pasteboard of this box alone, in the wire form with emoticon codes, and
// comes back as pictures when pasted; the X clipboard and the primary
// selection are neither read nor written, and nothing is dropped in.
//
// Every change of the text (typing, backspace and delete, line breaks, an
// input method's commit, cut, paste, an emoticon key) is first offered to
// the delegate's shouldChange with the range it replaces and the text that
// replaces it; a refused change leaves the text alone. didChange follows
// each applied change. An input method's composition (preedit) is shown
// but is not part of the text until committed. Main thread.
#include <QTextEdit>

#include <functional>
#include <optional>
#include <string>

#include "screens/people/attributedtext.h"
#include "screens/people/emoticon.h"
#include "screens/people/mention.h"

namespace people::views {

struct InputBoxDelegate {
  std::function<bool(CharRange range, const AttributedText& replacement)> shouldChange;
  std::function<void()> didChange;
};

class InputBoxTextView : public QTextEdit {
 public:
  enum class Action { Cut, Copy, Paste, Select, SelectAll };

  explicit InputBoxTextView(QWidget* parent = nullptr);
  ~InputBoxTextView() override;

  void setDelegate(InputBoxDelegate delegate) { delegate_ = std::move(delegate); }

  // maxHeight ← ceil(line height × n + the document's margins).
  void setMaxNumberOfLines(int lines);
  double maxHeight() const { return maxHeight_; }
  // The text's height laid out in the box's width.
  double fittingHeight() const;

  // The text as attributed text, and setting it (the caret then at `caret`).
  AttributedText attributedText() const;
  void setAttributedText(const AttributedText& text, std::optional<size_t> caret = std::nullopt);
  // The selection in UTF-16 units, cut back to the text.
  CharRange selectedRange() const;
  void setSelectedRange(CharRange range);

  // The edit menu's commands offered now.
  bool canPerformAction(Action action) const;
  void cutToPasteboard();
  void copyToPasteboard();
  void pasteFromPasteboard();
  // Replaces the selection (typing).
  bool replaceSelection(const AttributedText& with);
  // Backspace: the selection, else the character before the caret.
  bool deleteBackward();
  // An emoticon keyboard key: a delete key deletes backward, an emoticon is
  // put in place of the selection with the caret after it, a blank does
  // nothing.
  void insertEmoticon(const Emoticon& emoticon);

  // Nothing of the system's comes in or goes out: no drops, no primary
  // selection, empty data for drags.
  bool canInsertFromMimeData(const QMimeData* source) const override;
  QMimeData* createMimeDataFromSelection() const override;

  // The box's own pasteboard: none until the first cut or copy.
  const std::optional<std::string>& pasteboard() const { return pasteboard_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  bool apply(CharRange range, const AttributedText& with);
  void typingAttributes();

  InputBoxDelegate delegate_;
  double maxHeight_ = 0;
  std::optional<std::string> pasteboard_;
};

}  // namespace people::views
