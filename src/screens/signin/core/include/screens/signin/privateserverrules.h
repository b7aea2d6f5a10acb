#pragma once
// The rules of the private-server screen's two fields: which characters
// each admits, how long each may grow, and whether an address and port may
// be applied. Texts are UTF-8. Pure functions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace signin {

// The port a server gets when none is given.
inline constexpr char kDefaultServerPort[] = "1089";
// The longest texts, in bytes of UTF-8.
inline constexpr size_t kServerAddressMaxBytes = 128;
inline constexpr size_t kServerPortMaxBytes = 5;

// Whether a user's edit may insert the text: every character must be one
// of the field's set. The address admits 88: the digits, the English
// letters in both cases and ".`\~!@#$%^&*()-_+=[]{}<>/?" (no space, colon,
// comma, semicolon, quote or vertical bar); the port the ten digits. An
// empty insertion (a deletion) is always allowed.
bool IsServerAddressInsertionAllowed(std::string_view inserted);
bool IsServerPortInsertionAllowed(std::string_view inserted);

// The length rule after an edit: a text longer than maxBytes bytes becomes
// its first maxBytes characters (whole characters; with the fields' single
// byte characters, maxBytes bytes); none when it may stay.
std::optional<std::string> CutServerField(std::string_view text, size_t maxBytes);

// The port's integer value: leading blanks skipped, an optional sign, then
// the leading digits (0 when there are none); held to the 32-bit range.
int64_t ServerPortValue(std::string_view port);

// Whether the screen may apply the address and port: an address that is
// not blank, a port that is not empty, an address that neither begins nor
// ends with "." and holds no "..", no Chinese character and at least one
// ".", and a port value from 0 to 65535.
bool IsValidServerInput(std::string_view address, std::string_view port);

}  // namespace signin
