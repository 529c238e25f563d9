#pragma once
// Reading answers from outside services strictly: a member given twice in any object makes
// the whole document unreadable (the usual reader silently keeps the last one), and nothing
// but white space may follow the value.
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trevla {

struct StrictJsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws StrictJsonError with the reader's description of the fault (its position included).
nlohmann::json parse_strict_json(std::string_view text);

}  // namespace trevla
