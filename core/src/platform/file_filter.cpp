/*
 * Widens a file-name pattern for a case-sensitive glob matcher by turning each ASCII letter into a
 * two-letter set: "*.csv" becomes "*.[cC][sS][vV]".
 */
#include "platform/platform.h"

namespace trevla {

std::string any_case_glob(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
    if (!lower && !upper) {
      out += c;
      continue;
    }
    const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
    out += '[';
    out += l;
    out += static_cast<char>(l - 'a' + 'A');
    out += ']';
  }
  return out;
}

}  // namespace trevla
