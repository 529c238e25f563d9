#pragma once
// Small text steps the import readers share. Each takes a fast path for ASCII, which is what
// exports nearly always hold, and ICU's root-locale mapping for anything else.
#include <string>
#include <string_view>

namespace trevla {

// Upper- and lower-cased (full case mapping; ß -> SS).
std::string upper_text(std::string_view text);
std::string lower_text(std::string_view text);
// Only the letters and digits of any script, lower- or upper-cased ("Date(UTC)" -> "dateutc").
std::string alnum_lower(std::string_view text);
std::string alnum_upper(std::string_view text);

}  // namespace trevla
