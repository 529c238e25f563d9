#pragma once
#include "dispatcher.h"

namespace trevla {

// holdings, holdings_ever, balances_by_exchange, first_activity, available_for_pair,
// available_for_asset, contract_size.
void register_ledger_commands(CommandRegistry& registry);

}  // namespace trevla
