#pragma once
// Command texts are logged whole for diagnosis; secrets and called numbers in
// them must not reach the log files.
#include <string>
#include <string_view>

namespace conflog {

// Returns text with the "val" of every secret field (passwords, tokens, chair
// passwords, check codes) replaced by "***" and every called phone number
// shortened by MaskPhoneNumber. Anything else is copied unchanged.
std::string MaskCommandText(std::string_view text);

// Keeps the first three characters of a phone number and replaces the rest by
// '*' (a number of three characters or fewer becomes "***").
std::string MaskPhoneNumber(std::string_view number);

}  // namespace conflog
