#include "platform/ui/textfield.h"

#include <QKeyEvent>
#include <QPalette>
#include <algorithm>

namespace platform::ui {

TextField::TextField(QWidget* parent) : QLineEdit(parent) {
  // Every change of the text, the user's or the program's, is followed
  // here; a user's edit also comes as textEdited (never a setText), before
  // or after textChanged as the Qt version has it, so the base an edit is
  // ruled on is the text before the latest change or the latest text.
  // The field's own text, not the signal's: a cut or a refusal made while
  // Qt reports the edit is followed by the edit's late textChanged.
  connect(this, &QLineEdit::textChanged, this, [this](const QString&) {
    if (QLineEdit::text() == current_) return;
    before_ = current_;
    current_ = QLineEdit::text();
  });
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) { OnEdited(text); });
}

TextField::Change TextField::Diff(const QString& before, const QString& after) {
  Change change;
  const int b = static_cast<int>(before.size());
  const int a = static_cast<int>(after.size());
  int prefix = 0;
  while (prefix < b && prefix < a && before[prefix] == after[prefix]) ++prefix;
  int suffix = 0;
  while (suffix < b - prefix && suffix < a - prefix && before[b - 1 - suffix] == after[a - 1 - suffix]) ++suffix;
  // Never split a surrogate pair at either edge of the range.
  while (prefix > 0 && before[prefix - 1].isHighSurrogate()) --prefix;
  while (suffix > 0 && before[b - suffix].isLowSurrogate() && b - suffix > prefix) --suffix;
  change.start = prefix;
  change.length = b - prefix - suffix;
  change.inserted = after.mid(prefix, a - prefix - suffix);
  return change;
}

void TextField::OnEdited(const QString& text) {
  if (reverting_) return;
  const QString before = current_ == text ? before_ : current_;
  const Change change = Diff(before, text);
  if (shouldChange && !shouldChange(change.start, change.length, change.inserted)) {
    reverting_ = true;
    // setText clears the undo history, as a refusal does.
    QLineEdit::setText(before);
    // The cursor goes back behind the range the edit replaced.
    setCursorPosition(std::min(change.start + change.length, static_cast<int>(before.size())));
    reverting_ = false;
    return;
  }
  if (editingChanged) editingChanged();
}

void TextField::SetTextCut(const QString& text) {
  if (text == QLineEdit::text()) return;
  QLineEdit::setText(text);
}

void TextField::SetInsetLook(int leftInset, int cornerRadius, const QColor& background, const QColor& placeholder,
                             const QColor& textColour) {
  setFrame(false);
  setTextMargins(leftInset, 0, 0, 0);
  setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: %2px; color: %3; }")
                    .arg(background.name(QColor::HexArgb))
                    .arg(cornerRadius)
                    .arg(textColour.name()));
  QPalette pal = palette();
  pal.setColor(QPalette::PlaceholderText, placeholder);
  setPalette(pal);
}

void TextField::keyPressEvent(QKeyEvent* event) {
  QLineEdit::keyPressEvent(event);
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && shouldReturn) shouldReturn();
}

}  // namespace platform::ui
