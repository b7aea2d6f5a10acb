/*
 * Edits chat text with inline emoticons in a text edit that keeps its own pasteboard. Typed
 * characters, deletions, input method commits, emoticons, cuts and pastes all end in apply, which
 * asks the delegate, rebuilds the document from the changed text and reports the change. Ranges
 * are document positions and serve unchanged as offsets into the attributed text, so the two must
 * count the same units.
 */
#include "screens/people/views/chatinputbox.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

#include "screens/people/views/chattextdocument.h"
#include "shell/views/basescreens.h"

namespace people::views {

namespace {

// apply writes this same colour as fractions; the two have to change together.
QTextCharFormat ChatTypingFormat() {
  QTextCharFormat f;
  f.setForeground(QColor(0x28, 0x28, 0x2D));
  f.setFont(ChatFont(15));
  return f;
}

// QString already holds UTF-16, so the units are copied as they are. A character outside the basic
// plane stays two units, as it is in document positions.
AttributedText ChatPlainUnits(const QString& s) {
  return AttributedText(std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size())));
}

}  // namespace

InputBoxTextView::InputBoxTextView(QWidget* parent) : QTextEdit(parent) {
  setObjectName("InputBoxTextView");
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAcceptRichText(false);
  // An undo by the control would change the text without passing through apply and its delegate
  // calls.
  setUndoRedoEnabled(false);
  setAcceptDrops(false);
  setFont(ChatFont(15));
  document()->setDefaultFont(ChatFont(15));
  document()->setDocumentMargin(0);
  RegisterChatEmoticons(document());
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  typingAttributes();
}

InputBoxTextView::~InputBoxTextView() = default;

void InputBoxTextView::typingAttributes() { setCurrentCharFormat(ChatTypingFormat()); }

// Counts the margin twice, for top and bottom, and rounds up so the last line is not cut: four
// lines of 17.6 without margins make 70.4 and give 71.
void InputBoxTextView::setMaxNumberOfLines(int lines) {
  const double line = QFontMetricsF(ChatFont(15)).lineSpacing();
  const double margins = 2 * document()->documentMargin();
  maxHeight_ = std::ceil(line * lines + margins);
}

// The height of the text as laid out, wrapped lines included; it is not capped at maxHeight_ here.
double InputBoxTextView::fittingHeight() const {
  QTextDocument* doc = document();
  return doc->documentLayout()->documentSize().height();
}

AttributedText InputBoxTextView::attributedText() const { return ChatDocumentText(document()); }

// Without a caret position the caret goes to the end, and one beyond the text is pulled back to
// it. The delegate is not asked or told, so that is left to apply.
void InputBoxTextView::setAttributedText(const AttributedText& text, std::optional<size_t> caret) {
  SetChatDocumentText(document(), text);
  QTextCursor c(document());
  c.setPosition(static_cast<int>(std::min(caret.value_or(text.length()), text.length())));
  setTextCursor(c);
  // Has to follow setTextCursor, since a newly set cursor brings the format of the text around it.
  typingAttributes();
}

CharRange InputBoxTextView::selectedRange() const {
  const QTextCursor c = textCursor();
  // characterCount includes the final paragraph separator: an empty document reports 1, which
  // makes the last valid position 0.
  const int64_t end = std::max<int64_t>(0, document()->characterCount() - 1);
  const int64_t from = std::clamp<int64_t>(c.selectionStart(), 0, end);
  const int64_t to = std::clamp<int64_t>(c.selectionEnd(), from, end);
  return {from, to - from};
}

void InputBoxTextView::setSelectedRange(CharRange range) {
  QTextCursor c(document());
  const int end = std::max(0, document()->characterCount() - 1);
  // The first call places both anchor and caret, the second moves only the caret, which so ends up
  // at the range's end.
  c.setPosition(static_cast<int>(std::clamp<int64_t>(range.location, 0, end)));
  c.setPosition(static_cast<int>(std::clamp<int64_t>(range.end(), 0, end)), QTextCursor::KeepAnchor);
  setTextCursor(c);
}

// Replaces the range after asking shouldChange. A refusal returns false with the text untouched
// and didChange not called.
bool InputBoxTextView::apply(CharRange range, const AttributedText& with) {
  if (delegate_.shouldChange && !delegate_.shouldChange(range, with)) return false;
  AttributedText text = attributedText();
  // Typed characters take the typing look, not the look of what is before
  // them (a blue mention).
  AttributedText piece = with;
  // Runs that bring their own colour keep it, and attachments are left alone.
  for (const AttributedText::Run& run : with.runs())
    if (!run.attributes.attachment && !run.attributes.colour) piece.setColour(run.range, {0x28 / 255.0, 0x28 / 255.0, 0x2D / 255.0, 1});
  text.replace(TextRange{static_cast<size_t>(range.location), static_cast<size_t>(range.length)}, piece);
  // Rebuilding the document and setting the caret can move the view, so the scroll value is put
  // back afterwards.
  const int scroll = verticalScrollBar()->value();
  // The caret lands behind the new piece: two units put in at 3 leave it at 5.
  setAttributedText(text, static_cast<size_t>(range.location) + with.length());
  verticalScrollBar()->setValue(scroll);
  if (delegate_.didChange) delegate_.didChange();
  return true;
}

bool InputBoxTextView::replaceSelection(const AttributedText& with) { return apply(selectedRange(), with); }

// Deletes the selection if there is one, otherwise the character before the caret. At the very
// start it returns false without asking the delegate.
bool InputBoxTextView::deleteBackward() {
  CharRange r = selectedRange();
  if (r.length == 0) {
    if (r.location == 0) return false;
    QTextCursor c = textCursor();
    c.clearSelection();
    // Moving by cursor step rather than subtracting 1 takes a surrogate pair as a whole, giving a
    // range of length 2.
    c.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
    r = {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
  }
  return apply(r, AttributedText());
}

// The remove button acts as a backspace, and an emoticon without an image path inserts nothing.
void InputBoxTextView::insertEmoticon(const Emoticon& emoticon) {
  if (emoticon.isRemoveBtn) {
    deleteBackward();
    return;
  }
  if (emoticon.imgPath.empty()) return;
  replaceSelection(EmoticonPackage::ImageText(emoticon, TextFont{15, false}));
}

// An empty box offers at most Paste. Otherwise Cut and Copy need a selection, while Select and
// SelectAll are offered only without one.
bool InputBoxTextView::canPerformAction(Action action) const {
  const bool hasPaste = pasteboard_ && !pasteboard_->empty();
  if (document()->isEmpty()) return action == Action::Paste && hasPaste;
  const bool selected = selectedRange().length > 0;
  switch (action) {
    case Action::Cut:
    case Action::Copy:
      return selected;
    case Action::Paste:
      return hasPaste;
    case Action::Select:
    case Action::SelectAll:
      return !selected;
  }
  return false;
}

// Emoticons are kept in their server string form, which pasteFromPasteboard turns back into
// images. didChange is called although the text stays the same, so a listener can't take it as
// proof of an edit.
void InputBoxTextView::copyToPasteboard() {
  const CharRange r = selectedRange();
  if (r.length == 0) return;
  const AttributedText part = attributedText().substr({static_cast<size_t>(r.location), static_cast<size_t>(r.length)});
  pasteboard_ = EmoticonPackage::ConvertAttributedStrToServerStr(part);
  if (delegate_.didChange) delegate_.didChange();
}

void InputBoxTextView::cutToPasteboard() {
  const CharRange r = selectedRange();
  if (r.length == 0) return;
  const AttributedText part = attributedText().substr({static_cast<size_t>(r.location), static_cast<size_t>(r.length)});
  pasteboard_ = EmoticonPackage::ConvertAttributedStrToServerStr(part);
  // apply reports a successful cut itself. After a refusal the text stays but the pasteboard has
  // been filled, so didChange is called here; either way it is called once.
  if (!apply(r, AttributedText()) && delegate_.didChange) delegate_.didChange();
}

void InputBoxTextView::pasteFromPasteboard() {
  if (!pasteboard_ || pasteboard_->empty()) return;
  AttributedText p = EmoticonPackage::AttributedStrWithStr(*pasteboard_);
  p.setFont(TextRange{0, p.length()}, TextFont{15, false});
  apply(selectedRange(), p);
}

// Editing keys are handled here so that they reach apply. The shortcuts are tested before the
// printable text, and the control gets only what no case has claimed.
void InputBoxTextView::keyPressEvent(QKeyEvent* e) {
  if (e == QKeySequence::Copy) return copyToPasteboard();
  if (e == QKeySequence::Cut) return cutToPasteboard();
  if (e == QKeySequence::Paste) return pasteFromPasteboard();
  if (e == QKeySequence::Undo || e == QKeySequence::Redo) return;
  if (e == QKeySequence::InsertParagraphSeparator || e == QKeySequence::InsertLineSeparator) {
    replaceSelection(AttributedText(u"\n"));
    return;
  }
  // A selection is deleted as it stands; only a bare caret is extended by the move. If the move
  // goes nowhere, as at the end of the text, the delegate is not asked.
  auto deleteMoving = [this](QTextCursor::MoveOperation op) {
    QTextCursor c = textCursor();
    if (!c.hasSelection()) c.movePosition(op, QTextCursor::KeepAnchor);
    const CharRange r{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    if (r.length > 0) apply(r, AttributedText());
  };
  if (e == QKeySequence::DeleteStartOfWord) return deleteMoving(QTextCursor::PreviousWord);
  if (e == QKeySequence::DeleteEndOfWord) return deleteMoving(QTextCursor::EndOfWord);
  // The end of the block is the end of the paragraph, not of the wrapped line on screen.
  if (e == QKeySequence::DeleteEndOfLine) return deleteMoving(QTextCursor::EndOfBlock);
  // Empties the caret's paragraph but keeps its break, as the range stops before it.
  if (e == QKeySequence::DeleteCompleteLine) {
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::StartOfBlock);
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    const CharRange r{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    if (r.length > 0) apply(r, AttributedText());
    return;
  }
  if (e->key() == Qt::Key_Backspace) {
    deleteBackward();
    return;
  }
  if (e->key() == Qt::Key_Delete) return deleteMoving(QTextCursor::NextCharacter);
  const QString text = e->text();
  const bool command = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  if (!command && !text.isEmpty() && text.at(0).isPrint()) {
    replaceSelection(ChatPlainUnits(text));
    return;
  }
  // A tab is not printable and so fails the test above.
  if (!text.isEmpty() && !command && text.at(0) == QLatin1Char('\t')) {
    replaceSelection(AttributedText(u"\t"));
    return;
  }
  // The rest moves the caret or the selection.
  QTextEdit::keyPressEvent(e);
}

void InputBoxTextView::inputMethodEvent(QInputMethodEvent* e) {
  // The committed text goes in through apply, and the event passed on below carries no commit
  // string, so the control does not insert it a second time.
  if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
    CharRange r = selectedRange();
    if (e->replacementLength() > 0 || e->replacementStart() != 0) {
      // The replacement start is relative to the caret: at 5, a start of -2 with length 2 gives
      // the range from 3 to 5.
      const int64_t from = std::max<int64_t>(0, r.location + e->replacementStart());
      r = {from, std::max<int64_t>(0, e->replacementLength())};
    }
    apply(r, ChatPlainUnits(e->commitString()));
  }
  // Only the composition reaches the text control: it shows in the layout's
  // preedit area, not in the text.
  QInputMethodEvent preedit(e->preeditString(), e->attributes());
  QTextEdit::inputMethodEvent(&preedit);
}

// Lists only the actions possible at this moment and opens no menu if there are none.
void InputBoxTextView::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  struct Item {
    Action action;
    const char* text;
  };
  const Item items[] = {{Action::Cut, "Cut"}, {Action::Copy, "Copy"}, {Action::Paste, "Paste"},
                        {Action::Select, "Select"}, {Action::SelectAll, "SelectAll"}};
  for (const Item& item : items) {
    if (!canPerformAction(item.action)) continue;
    const Action a = item.action;
    menu.addAction(QString::fromStdString(shell::views::LocalizedText(item.text)), [this, a] {
      switch (a) {
        case Action::Cut: cutToPasteboard(); break;
        case Action::Copy: copyToPasteboard(); break;
        case Action::Paste: pasteFromPasteboard(); break;
        case Action::Select: {
          QTextCursor c = textCursor();
          c.select(QTextCursor::WordUnderCursor);
          setTextCursor(c);
          break;
        }
        case Action::SelectAll: selectAll(); break;
      }
    });
  }
  if (!menu.isEmpty()) menu.exec(e->globalPos());
}

// Nothing of the box's text leaves it through the system: the primary
// selection and drags get empty data, and nothing comes in from them.
QMimeData* InputBoxTextView::createMimeDataFromSelection() const { return new QMimeData(); }
bool InputBoxTextView::canInsertFromMimeData(const QMimeData*) const { return false; }
// The control's own paste would end here too, so it inserts nothing.
void InputBoxTextView::insertFromMimeData(const QMimeData*) {}

}  // namespace people::views
