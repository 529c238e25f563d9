#pragma once
#include "dispatcher.h"

namespace trevla {

// record_price, record_manual_price, record_manual_fiat_rate, pair_price;
// valuation, take_snapshot, value_history, allocation_history.
void register_prices_commands(CommandRegistry& registry);

}  // namespace trevla
