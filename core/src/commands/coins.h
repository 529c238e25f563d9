#pragma once
#include "dispatcher.h"

namespace trevla {

// The online coin-directory commands: search_coins, link_imported_coins, fetch_asset_icons.
void register_coins_commands(CommandRegistry& registry);

}  // namespace trevla
