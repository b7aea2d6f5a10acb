#pragma once
// The chat's attributed text in a QTextDocument (the input box's and the
// message rows'): each emoticon is one object character (U+FFFC) of our own
// object type whose format carries its text code, name, package id and
// image path; it is drawn from its image at the line height of its font, 4
// below the baseline, without making the line taller. Colours, fonts (in
// logical pixels) and the mention's user id travel as character formats.
// Main thread.
//
//   RegisterEmoticonObjects(doc);                  // once per document
//   SetAttributedText(doc, people::EmoticonPackage::AttributedStrWithStr(wire));
//   people::AttributedText t = AttributedTextOf(doc);   // back, e.g. to send:
//   std::string wire = people::EmoticonPackage::ConvertAttributedStrToServerStr(t);
//
// Typing after a character takes its format: a QTextEdit's typing format
// right after a mention or a picture still carries them, so an editor
// clears them from its current format (CharFormatForTyping).
#include <QFont>
#include <QTextCharFormat>
#include <QTextFormat>

#include "screens/people/attributedtext.h"
#include "screens/people/emoticon.h"

class QTextCursor;
class QTextDocument;
class QTextEdit;

namespace people::views {

// The object type of an emoticon (and of a foreign picture) character.
inline constexpr int kEmoticonObjectType = QTextFormat::UserObject + 16;

// The font of a core font: the system font at that many logical pixels.
QFont FontFor(const people::TextFont& font);
// The line height an emoticon takes in a font: its side.
double EmoticonLineHeight(const QFont& font);

// Lets the document draw emoticon characters (again a no-op).
void RegisterEmoticonObjects(QTextDocument* document);

// The character format of a run's attributes over a base format: colour
// as the foreground, font as its pixel size and weight, the mention id,
// and for an object character its picture.
QTextCharFormat CharFormatFor(const people::TextAttributes& attributes, const QTextCharFormat& base = {});
// The attributes of a character format (what CharFormatFor wrote).
people::TextAttributes AttributesOf(const QTextCharFormat& format);
// A typing format: the format without mention and picture.
QTextCharFormat CharFormatForTyping(QTextCharFormat format);

// Inserts the text at the cursor ("\n" starts a new block), each run in its
// format over the base.
void InsertAttributedText(QTextCursor& cursor, const people::AttributedText& text,
                          const QTextCharFormat& base = {});
// Replaces the document's text by the attributed text.
void SetAttributedText(QTextDocument* document, const people::AttributedText& text,
                       const QTextCharFormat& base = {});
// The document's text from one position to another (-1: its end) as
// attributed text: block and line separators become "\n", emoticon
// characters their attachments, pictures of other kinds foreign images.
// Positions are the document's, which count UTF-16 units and one per
// block separator, as the attributed text does.
people::AttributedText AttributedTextOf(const QTextDocument* document, int from = 0, int to = -1);

// An emoticon key pressed into a text edit: the delete key deletes
// backwards once (the selection, or the composed character before the
// caret, as people::InsertEmoticon does); an
// emoticon replaces the selection by its picture in the edit's font and
// puts the caret after it; a blank key changes nothing. The edit's
// textChanged follows any change. Answers whether the text changed.
bool InsertEmoticon(QTextEdit* edit, const people::Emoticon& emoticon);

}  // namespace people::views
