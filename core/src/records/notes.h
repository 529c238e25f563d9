#pragma once
// Notes as the page sends and reads them.
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/notes.h"
#include "records/fields.h"

namespace trevla {

// The levels as the page names them, in list order.
inline constexpr std::array<Variant<Importance>, 4> kImportances{{
    {"VeryImportant", Importance::very_important},
    {"Important", Importance::important},
    {"Todo", Importance::todo},
    {"Normal", Importance::normal},
}};

nlohmann::ordered_json to_json(const Note& note);

}  // namespace trevla
