#pragma once
#include "dispatcher.h"

namespace trevla {

// create_spot_trade, update_spot_trade, delete_spot_trade, list_spot_trades,
// similar_spot_trades, preview_spot_trade, fee_gaps, set_fee_value, link_trades,
// relink_trades, unlink_trades, simulate_spot_trade.
void register_spot_commands(CommandRegistry& registry);

}  // namespace trevla
