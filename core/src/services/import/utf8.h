#pragma once
// UTF-8 checks for the import readers.
#include <cstddef>
#include <string>
#include <string_view>

namespace trevla::utf8 {

// The length of the longest valid UTF-8 prefix of `text` (text.size() when all of it is valid).
// Overlong forms, surrogates and code points above U+10FFFF are invalid.
size_t valid_up_to(std::string_view text);
inline bool is_valid(std::string_view text) { return valid_up_to(text) == text.size(); }

// `text` with every invalid sequence replaced by U+FFFD.
std::string sanitized(std::string_view text);

// Appends the UTF-8 form of `cp` (U+FFFD for a surrogate or a value above U+10FFFF).
void append(std::string& out, char32_t cp);

}  // namespace trevla::utf8
