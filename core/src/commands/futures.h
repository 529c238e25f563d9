#pragma once
#include "dispatcher.h"

namespace trevla {

// list_positions, get_position, create_position, delete_position, set_position_note,
// mark_liquidated; list_fills, add_fill, delete_fill, list_cashflows, add_cashflow,
// delete_cashflow; value_position, similar_positions; size_from_risk (needs no journal).
void register_futures_commands(CommandRegistry& registry);

}  // namespace trevla
