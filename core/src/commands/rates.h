#pragma once
#include "dispatcher.h"

namespace trevla {

// The provider cool-down (refresh_cooldown, fee_price_cooldown) and the online price commands:
// refresh_rates, fee_price_on_day, price_fee_batch.
void register_rates_commands(CommandRegistry& registry);

}  // namespace trevla
