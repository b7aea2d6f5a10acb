#pragma once
// Reading and writing the two XML forms of the engine over TinyXML: the
// attribute form (<name val="..."/> children and the "id"/"ver" attributes of a
// <cmd> element) and the child-text form (<name>text</name> children).
// Every routine answers null, 0 or false for a null element or name.
#include <tinyxml.h>

#include <cstdint>

#include "framework/wtypes.h"

namespace WBASELIB {

// Parses the file at path into doc. Only a regular file (of at most maxBytes,
// when given) is read: the XML library sizes its buffer from the file's
// reported length, which for a folder or a device is meaningless and would
// take the process down, and a pipe would block it. False when the file is
// missing, not a regular file, too large or not XML.
bool XmlLoadRegularFile(TiXmlDocument* doc, const char* path, TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING,
                        long long maxBytes = -1);

// Parses text (at most length bytes, up to its terminating zero) into element as
// UTF-8. Answers the position after the parsed element when its name is "cmd",
// else null (also for malformed text).
const char* XmlGetCmdElement(TiXmlElement* element, const char* text, int length);

// The integer attribute "id" (16 bits kept in out); answers its text or null.
const char* XmlGetCmdId(TiXmlElement* element, uint16_t* out);
bool XmlSetCmdId(TiXmlElement* element, int id);
// The attribute "ver", or null.
const char* XmlGetCmdVer(TiXmlElement* element);
bool XmlSetCmdVer(TiXmlElement* element, const char* text);

// The attribute "val" of the first child element called name. With out, copies
// it when it is shorter than size, else answers null and copies nothing.
const char* XmlGetValString(TiXmlElement* element, const char* name, char* out, int size);
// Appends <name val="text"/>.
bool XmlAddValString(TiXmlElement* element, const char* name, const char* text);
// The child's "val" converted from UTF-8 to wide text into out; answers out, or
// null when the conversion writes nothing.
const wchar_t* XmlGetValWString(TiXmlElement* element, const char* name, wchar_t* out, int chars);
// Appends the child with "val" = text in UTF-8; when the text cannot be
// converted the child stays without "val" and the answer is false.
bool XmlAddValWString(TiXmlElement* element, const char* name, const wchar_t* text);
// The child's integer "val"; answers its text or null.
const char* XmlGetValInt(TiXmlElement* element, const char* name, int* out);
bool XmlAddValInt(TiXmlElement* element, const char* name, int value);
// The child's "val" read as id text into out. Answers the text, or null when it
// is missing or not a valid id text (out is then untouched).
const char* XmlGetValGuid(TiXmlElement* element, const char* name, GUID* out);
// Appends the child with "val" = the id text.
bool XmlAddValGuid(TiXmlElement* element, const char* name, const GUID& id);

// The text of the first child node of the first child element called name (""
// for an empty node); null when either is missing.
const char* XmlGetChildText(TiXmlElement* element, const char* name);
// The same text copied into out with at most size bytes (no terminating zero
// when it fills size); answers the text or null.
const char* XmlGetChildTextBuf(TiXmlElement* element, const char* name, char* out, int size);
// The same text read as a decimal integer or a floating-point number; answer
// the text or null.
const char* XmlGetChildInt(TiXmlElement* element, const char* name, int* out);
const char* XmlGetChildDouble(TiXmlElement* element, const char* name, double* out);
// Sets the text of the child called name: appends the child when missing,
// replaces its first child's text when that is a text node, else appends a text node.
bool XmlSetChildText(TiXmlElement* element, const char* name, const char* text);
bool XmlSetChildInt(TiXmlElement* element, const char* name, int value);
// Appends <name>text</name>.
bool XmlAddChildText(TiXmlElement* element, const char* name, const char* text);
bool XmlAddChildInt(TiXmlElement* element, const char* name, int value);

}  // namespace WBASELIB
