#pragma once
#include "dispatcher.h"

namespace trevla {

// check_for_update (online).
void register_update_commands(CommandRegistry& registry);

}  // namespace trevla
