#pragma once
#include "dispatcher.h"

namespace trevla {

// list_assets, create_asset, update_asset, delete_asset, archive_asset;
// list_pairs, create_pair, delete_pair, archive_pair.
void register_assets_commands(CommandRegistry& registry);

}  // namespace trevla
