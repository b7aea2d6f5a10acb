#pragma once
// How a file is opened as a whiteboard follows its extension: pictures,
// files converted locally, documents converted on the server, or none of
// these (opened by name). The file filter lists the extensions of chosen
// kinds.
#include <cstdint>
#include <string>
#include <string_view>

namespace multiwhiteboard {

// Bits of the file filter's kinds.
inline constexpr uint32_t kFileKindDocument = 1;
inline constexpr uint32_t kFileKindPicture = 2;
inline constexpr uint32_t kFileKindLocalConvert = 4;

// Splits a path at its last "/" and the last "." after it: folder keeps
// its "/" (empty when there is none), extension follows the dot, name lies
// between. False, with the outputs untouched, when the last part of the
// path has no "." (a dot in a folder name is not an extension).
bool GetFilePathInfo(std::string_view path, std::string* folder, std::string* name, std::string* extension);

// The text after the last "." (the whole name without one), lower-cased.
std::string GetFileExtension(std::string_view fileName);

bool IsPictureFile(std::string_view fileName);
bool IsLocalConvertFile(std::string_view fileName);
bool IsDocumentFile(std::string_view fileName);

// Empties text, then appends the extensions of the documents (bit 1),
// pictures (bit 2) and local-convert (bit 4) sets, in byte order, each
// followed by ";".
void GetFileFilterText(uint32_t kinds, std::string* text);

}  // namespace multiwhiteboard
