#pragma once
// Times written by a strftime-style pattern, read strictly: every field within its range, a
// numeric field of one digit up to its width, the whole text consumed. (The C library's
// strptime lets one-digit months and trailing text through silently.)
#include <cstdint>
#include <optional>
#include <string_view>

namespace trevla {

// The moment `text` names by `pattern`, as if it were UTC, in Unix milliseconds; fractions of a
// second are dropped. A pattern without an hour and a minute reads a date alone, at midnight.
// nullopt when the text does not read by the pattern.
//
// Directives: %Y (1-4 digits), %y (two-digit year: 69-99 are the 1900s), %m, %d, %e, %H, %k,
// %I with %p, %M, %S, %b/%h and %B (English month names, any case), %a/%A (weekday names,
// read and not checked), %f, %.f, %.3f, %.6f, %.9f, %3f, %6f, %9f (fractions), %F, %T, %R, %D,
// %n, %t, %%; a run of white space in the pattern takes one or more white-space characters.
std::optional<int64_t> parse_pattern_time(std::string_view text, std::string_view pattern);

// Days from 1970-01-01 to a civil date (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

}  // namespace trevla
