#pragma once
// The text form of 16-byte ids: "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in
// lower-case hexadecimal (38 characters): the 32-bit field, the two 16-bit
// fields, then the eight bytes in order.
#include "framework/wtypes.h"

namespace WBASELIB {

inline constexpr int kGuidTextLength = 38;

// Writes the text with its terminating zero; answers the characters written
// (38), or 0 when out is null or size is below 39.
int GuidToString(const GUID& id, char* out, int size);
// The same as wide text; size in characters.
int GuidToWString(const GUID& id, wchar_t* out, int size);

// E_INVALIDARG when text or out is null; S_FALSE when the text is not exactly
// 38 characters long or does not have the form above (out is then untouched).
// Otherwise lower-cases the caller's text in place, reads the id into out and
// answers S_OK.
HRESULT WStringToGuid(wchar_t* text, GUID* out);

// A new id from the current time, the process id, a random number and a
// process-wide counter; never all zeros. E_POINTER for a null out.
HRESULT CreateGuid(GUID* out);

}  // namespace WBASELIB
