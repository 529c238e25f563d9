#pragma once
// Reading answers from outside services strictly: a member given twice in any object makes
// the whole document unreadable (the usual reader silently keeps the last one), and nothing
// but white space may follow the value.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trevla {

struct StrictJsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Levels of arrays and objects an answer may hold. Every answer we read is a few levels deep; a
// deeper one is refused as it is read, since walking or freeing a value nested 100,000 levels
// deep would overflow the stack.
inline constexpr size_t kMaxAnswerDepth = 256;

// Throws StrictJsonError with the reader's description of the fault (its position included).
nlohmann::json parse_strict_json(std::string_view text);

}  // namespace trevla
