#pragma once
// A one-line text field whose owner rules each edit the user makes before it
// shows: the edit is told as the replaced range (UTF-16 units of the text
// before it) and the inserted text, and a refused edit leaves the text, the
// cursor and the selection as they were. Accepted edits are reported once
// they show, so that the owner can cut the text afterwards (SetTextCut: a
// cut, like a refusal, clears the undo history). Return asks the owner too.
// The input method's preedit (marked text) is not part of the text until it
// is committed.
#include <QLineEdit>
#include <functional>

namespace platform::ui {

class TextField : public QLineEdit {
 public:
  explicit TextField(QWidget* parent = nullptr);

  // Whether the user's edit may happen: start and length of the replaced
  // range in the text before it, and the inserted text (empty for a
  // deletion). Unset: every edit is allowed.
  std::function<bool(int start, int length, const QString& inserted)> shouldChange;
  // After every edit of the user that was allowed (not after a refused
  // one).
  std::function<void()> editingChanged;
  // Return or Enter; unset does nothing more than QLineEdit's own signal.
  std::function<void()> shouldReturn;

  // Replaces the text as a program change (no filter, no editingChanged)
  // and clears the undo history; nothing when the text is that already.
  void SetTextCut(const QString& text);

  // The look of the sign-in and registration fields: a left inset (an
  // empty left view of that width), the corner radius with clipping, the
  // background and the placeholder's colour.
  void SetInsetLook(int leftInset, int cornerRadius, const QColor& background, const QColor& placeholder,
                    const QColor& textColour);

  // The range and insertion that turn before into after: the longest
  // common prefix and, of the rest, the longest common suffix.
  struct Change {
    int start = 0;
    int length = 0;
    QString inserted;
  };
  static Change Diff(const QString& before, const QString& after);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnEdited(const QString& text);

  QString before_;   // the text before the latest change
  QString current_;  // the text after it
  bool reverting_ = false;
};

}  // namespace platform::ui
