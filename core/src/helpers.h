#pragma once
// Small shared helpers: time, identifiers, calendar days, Unicode white space.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trevla {

// Current UTC time in whole milliseconds (truncated). Test builds can pin it.
int64_t now_millis();
#ifdef TREVLA_TEST_SEAMS
// Pins now_millis() to a value (nullopt: the system clock again). Test builds only.
void set_test_clock(std::optional<int64_t> millis);
#endif

// Random version-4 UUID, lower-case, hyphenated (36 characters).
std::string new_uuid();

// The UTC calendar day of a Unix-millisecond time as "%Y-%m-%d"; years outside 0000..9999
// give "1970-01-01".
std::string day_key(int64_t millis);

// True for every code point of the Unicode White_Space property.
bool is_unicode_space(char32_t cp);
// Removes Unicode white space at both ends of UTF-8 text (invalid bytes are kept as they are).
std::string_view trim_unicode(std::string_view text);

// How a message or an answer shows a value it was handed (an argument, a cell): at most
// `max_chars` characters, then "…" and the whole length ("… (10000000 characters)"), with control
// characters and the marks that turn text around (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) written as \u escapes and bytes that are not UTF-8 as \x escapes, so the text is
// short, printable, drawn in its own order and valid UTF-8 whatever came in. Only for showing: what
// is read and stored is never cut.
inline constexpr size_t kShownChars = 120;
std::string shown_text(std::string_view value, size_t max_chars = kShownChars);
// The same for `start`, the start of a longer value of which no more was kept: cut like any long
// value, with the whole value's length in characters, or when its end was never read,
// "… (more than N characters)" counting those of `start`.
std::string shown_start_text(std::string_view start, std::optional<uint64_t> whole_chars,
                             size_t max_chars = kShownChars);
// The JSON reader's description of text it could not read, with the token it quotes (the one it
// stopped in, or a number out of range, which may be megabytes long and hold the reader's own
// words) passed through shown_text, and the whole description cut and escaped as well.
std::string shown_parse_error(std::string_view what);

}  // namespace trevla
