#pragma once
#include "dispatcher.h"

namespace trevla {

// list_exchanges, create_exchange, rename_exchange, delete_exchange;
// check_against_exchange, exchange_check.
void register_venues_commands(CommandRegistry& registry);

}  // namespace trevla
